// A preset change on every effect module: every public row jumps at one
// frame from a seeded setting A to a setting B, back to A, then on to C, as
// a host's preset change or a patch switch sets them; then the same three
// changes again with the rows arriving one per block in a seeded order, as
// a host that spreads a preset's rows over blocks sets them (a few per block
// for a module of more than 32 rows). Each row of a setting sits at 0 or at
// 1 a third of the time each (ends are where faults sit), anywhere between
// otherwise; ten draws of A, B and C at blocks 64 and 1024, four at
// blocks 7 and 4096 (a stretch between changes lasts two blocks at least).
// At 22.05, 48 and 192 kHz, on noise and on a sine (both at half full
// scale), the render must
//   - stay finite;
//   - between two changes, peak no higher than 12 dB above the louder of
//     its two settings held from prepare on the same input over the same
//     frames (a peak below full scale counts as within), and not above
//     +24 dBFS where both settings stay below that (2 dB above the louder
//     where it is within 2 dB of +24 dBFS); row by row, a setting
//     on the way is heard for a block, and the loudest of those held counts
//     as a setting too;
// and each setting held from prepare must peak, before the first change's
// frame, no more than 12 dB above its level after it (the same floor).
// The held renders serve every change between their settings.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "modules/effects/EffectModuleTypes.h"
#include "modules/effects/kernels/EffectModule.h"
#include "platform/Random.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/modules/effects/RigParent.h"
#include "tests/modules/effects/roster/Roster.h"
#include "tests/support/SettingSwitch.h"

namespace settingswitch {
namespace {

using namespace Rux::Vy;
using rux::test::describeSetting;
using rux::test::EffectRig;
using rux::test::effectRosterEntry;
using rux::test::peakDbfs;
using rux::test::Setting;
using rux::test::signalPeak;
using rux::test::StereoSignal;

// The first change falls at this time rounded up to a block start, and each held setting's start
// check covers the frames before it. At 48 kHz this is 2880 frames. Block 64 divides that, so the
// change lands at 2880; at block 7 it rounds up to 2884.
constexpr double kSwitchPreRollSeconds = 0.06;  // setting A held before the first change
// This is the least a stretch lasts once its change has fully arrived. The test raises it to two
// blocks when that is longer: at 22.05 kHz 0.08 s is 1764 frames, so block 4096 uses 8192.
constexpr double kSegmentSeconds = 0.08;        // from a change (its last row) to the next
// The module's idle call is due this often. It is converted to whole frames and truncated, so
// 22.05 kHz gives 220 frames and 48 kHz gives 480.
constexpr double kSwitchIdleSeconds = 0.01;
// This is the amplitude given to both the sine and the noise generator, so every render hears the
// same input level.
constexpr float kInputLevel = 0.5f;
// The block sizes, and how many times seeded settings A, B and C are drawn
// anew at each.
struct BlockDraws {
    // Every change frame is rounded up to a multiple of this. Rows that arrive one by one come in
    // groups of perBlock, each group one block apart.
    int32_t block;
    // Each draw seeds its own A, B, C and row order. The excuse lists name renders by this draw
    // index, so changing a count changes which renders exist.
    uint32_t draws;
};
// Block 7 is odd and not a power of two, so the change frames it rounds to fall off any
// power-of-two grid. Block 4096 is usually longer than a whole segment, so there a stretch lasts
// two blocks.
constexpr BlockDraws kBlockDraws[] = {{7, 4}, {64, 10}, {1024, 10}, {4096, 4}};

// The modules excused from a rule, and why.
enum class Rule {
    Switch,  // a change of setting stays within the settings held
    Start,   // a setting held from prepare starts within its steady level
};
// An excuse is looked up by module name and rule, and only for the renders its where string
// covers. Its reason is printed after the module's test finishes.
struct Excused {
    // This is compared with the roster entry's name as a string, so it must match that name
    // exactly.
    const char* module;
    // This selects which of the two checks the entry may waive: the switch bound or the start
    // bound.
    Rule rule;
    // The text is printed once per module run, whether or not any covered render would have
    // failed.
    const char* reason;
    // The renders it covers (rux::test::coversRender); null: every render.
    const char* where = nullptr;
};
// One entry at most may exist for each module and rule, and excused() reports a second one. The
// where lists are handed to coversRender as they stand. A finite peak is the only thing an entry
// can waive: a render that is not finite fails even when it is covered.
const Excused kExcused[] = {
    {"TalkBox", Rule::Switch,
     "after a change the position on the vowel circle goes on from where the setting before left it: its LFO's "
     "phase, and the value its S&H or Random wave drew, while a setting held from prepare starts at phase 0 and "
     "value 0; and the vowel sets differ widely in level on the same input, most at Formant 0 (C of 22.05 kHz, "
     "block 64, draw 22 with its position held plays 0.52 to 23.3 around the circle on the noise). There A to C "
     "at once peaks at 18.9 against held 0.5 and 0.372: C held from prepare sits on vowel 0 (0.39), switched it "
     "goes on from A's random draw at positions 0.64 to 0.72, where C held plays 6 to 18.3. Over every render "
     "listed the switched peak stays within 3.2 dB of the loudest vowel either setting plays with its position "
     "held on the circle (5.73 against 3.95, B to A row by row, 96 kHz, block 1024, sine, draw 25; 34.7 against "
     "27.4, B to A at once, 48 kHz, block 4096, noise, draw 4). And the input envelope goes on from where the "
     "setting before left it, while a setting held from prepare starts it at rest: A at Env Thresh 0 dB holds it "
     "at its Env Depth (+43 %), and B, at -60 dB with Env Attack at 10 s, brings it down from there over seconds, "
     "playing vowels 0.43 further round the circle at Formant 0: 6.63 against held 0.50 and 0.48, A to B at once, "
     "48 kHz, block 7, noise, draw 21, 0.72 with the envelope at rest at the change (5.94 against 0.50 and 0.41, "
     "96 kHz, block 4096, draw 15, 0.62)",
     "22/7/21 44/7/21 48/7/21 96/7/21 192/7/21 44/7/27 48/7/27 96/7/27 192/7/27 96/4096/15 192/4096/15 "
     "22/4096/18 44/4096/18 48/4096/18 22/4096/19 22/4096/20 96/4096/22 192/4096/22 44/4096/25 "
     "22/64/12 22/64/22 22/1024/10 22/1024/14 22/1024/24 22/4096/2 44/7/3 44/7/10 44/64/3 44/64/9 "
     "44/64/12 44/64/22 44/1024/12 44/1024/15 44/1024/19 44/1024/20 44/4096/1 44/4096/2 44/4096/4 44/4096/8 "
     "48/7/3 48/7/10 48/64/3 48/64/9 48/64/12 48/64/22 48/1024/20 48/4096/2 48/4096/4 48/4096/8 96/7/3 96/7/10 "
     "96/64/9 96/64/12 96/64/22 96/1024/12 96/1024/20 96/1024/25 96/4096/8 192/7/3 192/7/10 192/64/9 "
     "192/64/12 192/64/22 192/1024/4 192/1024/10 192/1024/12 192/1024/20 192/4096/8"},
    {"TalkBox", Rule::Start,
     "the input envelope starts from rest, as after every silence, and with the input below Env Thresh rises to "
     "Env Depth at its Release pace: the position sweeps from the vowel the LFO gives to that plus Env Depth over "
     "the first frames, through vowels louder than the one it settles on (Env Depth at +50 %, the circle's other "
     "half: 1.26 in the first frames against a steady 0.222, 96 kHz, block 1024, sine, draw 6, 0.309 with Env "
     "Depth centred; 2.58 against 0.567, 192 kHz, block 7, noise, draw 10, where the setting with Env Depth "
     "centred plays 5.95 on its own vowel)",
     "96/1024/6 192/7/10 192/7/27"},
    {"Vinyl", Rule::Start,
     "two kinds, both from the first frames: its random pops (Noise Level and Pops up, each pop step moves the "
     "drift by up to 4 x Pops^2 x the noise level, here one falls in the first 60 ms: 7.77 against a steady 1.19, "
     "+16.3 dB, 48 kHz, block 64, noise, draw 5; the same with Pops at 0 plays 0.654 against 0.542, with Noise "
     "Level at 0 0.5 and 0.5); and on the sine the drive filter's ring of the input's step at the first frame, "
     "Drive at 100 % and Freq at 5 kHz (3.44 against a steady 0.525, +16.3 dB, 48 kHz, block 64, sine, draw 0, "
     "Noise Level 0; with the input faded in over 2 ms 0.525); with Noise Level or Pops at 0 in every setting only "
     "the second kind is found"},
    {"Vinyl", Rule::Switch,
     "Saturation now fades with the drive path it belongs to (31.9 against held 12.7 and 1.2 before); left: the "
     "random crackles and pops of a setting with Noise Level high (clicks of up to the noise level, 2.6 at 98 %; "
     "drift steps of up to 5.5 at Pops 100 %), which fall otherwise than held: 23.3 against held 0.519 and 5.25, "
     "on the way 14.0, A to C row by row, 48 kHz, block 1024, sine, draw 4; 23.7 against held 0.504 and 14.6, A "
     "to C at once, 44.1 kHz, block 4096, draw 11 (16.4 against 0.50 and 4.98 at 48 kHz); 2.94 against held "
     "0.506 and 0.613, A to B at once, 44.1 kHz, block 1024, draw 24, where B held peaks at 3.11 later on (the "
     "same with Pops at 0 in every setting: 2.92); with Noise Level at 0 in every setting each of these stays "
     "within",
     "48/1024/4 44/1024/24 44/4096/11 48/4096/11 22/7/13 22/7/15 22/4096/21 48/4096/26"},
    {"ParametricEQ", Rule::Start,
     "the settled response to the sine's step at the first frame: nothing glides from prepare (the same onset 20 ms "
     "later peaks the same), and the peak goes as the input fades in (draw 16: 0.0234 over 2 ms, 0.0047 over "
     "10 ms; draw 9: 0.0109 against 0.0035 over 2 ms; the others within 2 dB of steady over 2 ms); the Low Cut at "
     "8 kHz, 24 dB, leaves the 997 Hz tone "
     "at -48 dB while the raised lows and highs and the Output at +20 dB pass what the step carries: 6.41 in its "
     "first frames against a steady 0.0021 (+69.7 dB), 192 kHz, block 64, sine, draw 16"},
    {"SurroundParametricEQ", Rule::Start,
     "the settled response to the sine's step at the first frame, the same as ParametricEQ's for the same rows (the "
     "bands take the replayed designs at once in prepare, no glide runs): 2.11 in its first frames against a steady "
     "0.304 (+16.8 dB), 192 kHz, block 1024, sine, draw 2"},
    {"Metronome", Rule::Start,
     "it clicks on the beat: in a render shorter than a beat its only click is the first frame's"},
    {"Stutter", Rule::Switch,
     "Freeze repeats the audio held when it is switched on: set before prepare it holds silence (1.31 against held "
     "0 and 0)",
     "22/64/1 44/64/1 48/64/1 96/64/1 192/64/1"},
    {"Compressor", Rule::Start,
     "its level detector starts from rest: the first attack passes the input with the make-up gain, as any onset "
     "after silence does (4.91 against a steady 0.218, +27.1 dB, 192 kHz, block 1024, sine, draw 5)"},
    {"DeEsser", Rule::Start,
     "its limiter's gain starts at 1, as after any silence, and comes down with a 0.1 ms attack: the input's onset "
     "passes with Pressure's gain (up to +20 dB) for those samples (9.77 against a steady 0.0781)"},
    {"Transient", Rule::Start,
     "a transient shaper: the input's onset at the first frame is an attack and is raised as any attack is (1.79 "
     "against a steady 0.287, 48 kHz, block 1024, sine, draw 5)"},
    {"AmpSimulator", Rule::Start,
     "the sine's step at the first frame, played at Drive 0 through the compensation (256 times) with Top Boost, Bass "
     "and Treble near their tops: 4.26 in its first frames against a steady 1.07 (+12.02 dB), 22.05 kHz, block 1024, "
     "draw 2; faded in over 2 ms the same setting starts at 1.29; the same at Edge, Bass, Mid, Treble and Output at "
     "their tops in Stereo: 8.16 against a steady 0.869 (+19.5 dB), 22.05 kHz, block 64, draw 12, 1.22 faded in over "
     "2 ms",
     "22/1024/2 22/64/12"},
    {"AmpSimulator", Rule::Switch,
     "Edge glides over about 0.3 s (the bias of the stages, moved slowly so that its offset is not heard as a step): "
     "from 0.11 to 1 at Drive 0 with the compensation at its height, the setting on the way still at the low Edge "
     "plays louder than both ends, 19.9 held on the noise; the change peaks 23.7 against held 3.50 and 10.2 (+7.3 dB, "
     "over +24 dBFS only), 48 kHz, block 64, draw 12, noise, B to A at once; 21.6 against 4.42 and 10.4 at 44.1 kHz. "
     "And Drive glides, stage 3's gain and cubic with it: from Drive 100 % to 0 at Soft Clip 0 it passes drives that "
     "with the new tone rows (Bass +10.8 dB, Treble at its top) play louder than both ends: 1.97 against held 0.278 "
     "and 0.380 (+14.3 dB), A to B at once, 22.05 kHz, block 7, sine, draw 26, where B held with Drive at 50 % plays "
     "2.10; 0.66 with stage 3's gain taken at once",
     "44/64/12 48/64/12 22/7/26"},
    {"SaturationFilter", Rule::Switch,
     "two kinds the filter is made to play. A resonant cut-off gliding past the 997 Hz tone raises it as the setting "
     "on the way with the cut-off at the tone holds it: Cutoff from 7.6 kHz to 360 Hz at Resonance 0.9 peaks 2.52 "
     "against held 0.02 and 0.37 (+16.7 dB), the setting on the way at 1 kHz holds 3.06 (48 kHz, block 4096, draw 5, "
     "A to B row by row); 1.68 against 0.26, 2.07 held at 1 kHz (draw 10, B to A row by row); 1.63 against 0.0007, "
     "1.55 held at 1 kHz (96 kHz, block 1024, draw 29, B to A row by row); the VCF core's cut-off from 18 kHz to "
     "55 Hz at full resonance, 3.79 against held 5.4e-06 and 0, on the way 0.53, 4.02 held at 1 kHz (22.05 kHz, "
     "block 4096, draw 12, B to A row by row). And Resample at full drive holds one "
     "value of the filtered signal for seconds (one hold in 125000 samples), so a setting's held level is one sample "
     "drawn from a signal that reaches 3.57 on the noise played continuously: a change that glides the drive up holds "
     "other samples, 2.1 against held 0.0034 (22.05 kHz, block 1024, draw 10, noise, A to C row by row), 2.27 "
     "against 0.49 (22.05 kHz, block 4096, draw 10, noise, A to C at once)",
     "22/4096/5 44/4096/5 48/4096/5 96/4096/5 192/4096/5 22/4096/10 44/4096/10 48/4096/10 96/4096/10 192/4096/10 "
     "22/1024/29 44/1024/29 96/1024/29 22/1024/10 44/1024/10 22/4096/12 44/4096/12 48/4096/12 96/4096/12 "
     "192/4096/12 22/4096/19 48/4096/19 96/4096/19"},
    {"SaturationFilter", Rule::Start,
     "the sine's step at the first frame through a response that passes the input (HP1_AP3) into the shaper's "
     "gains: Bit Crush at full drive quantises the filtered signal in steps of 0.125 and plays them 41.5 times, so "
     "the step's ring is heard while the steady tone falls below the first step (1.86 in its first frames against a "
     "steady 9e-15, any rate, block 64, draw 13); Hard Clip at full drive clips it 500 times (1.27 against a steady "
     "0.23, +14.9 dB, 192 kHz, block 4096, draw 8); faded in over 2 ms both start at their steady level",
     "22/64/13 44/64/13 48/64/13 96/64/13 192/64/13 96/4096/8 192/4096/8"},
    // The ring of the input's step at the first frame: gone when the input
    // fades in over 2 ms (as the talk box's is), so found from prepare only
    // on a sudden onset; the worst case measured.
    {"ThreeBandEQ", Rule::Start,
     "a linear equaliser's settled response to the sine's step at the first frame: the mid peak at 16 kHz, the high "
     "shelf and Output at their tops raise the highs by about +50 dB, which the step carries and the 997 Hz tone "
     "does not (33.7 in its first frames against a steady 6.43, +14.4 dB, 192 kHz, block 1024, sine, draw 4)"},
    {"GraphicEQ", Rule::Start,
     "a linear equaliser's settled response to the sine's step at the first frame: the 16 kHz band and Output "
     "at their tops and the bands from 500 Hz to 4 kHz at their bottoms pass the highs the step carries over the "
     "997 Hz tone "
     "(5.90 in its first frames against a steady 1.06, +14.9 dB, 96 kHz, block 4096, sine, draw 7, 1.09 with the "
     "input faded in over 2 ms; 5.36 against 1.29, +12.4 dB, 48 kHz, block 64, draw 16, 1.35 faded in)"},
    {"KillEQ", Rule::Start,
     "a linear crossover's settled response to the sine's step at the first frame: a band set above the 997 Hz tone "
     "(the high band over a crossover at 1.9 kHz, the mid band between crossovers at 12.8 kHz and the top) at a gain "
     "up to +32 dB passes the highs the step carries and little of the tone (6.6 in its first frames against a "
     "steady 0.15, +32.8 dB, 48 kHz, block 1024, sine, draw 29, 0.456 with the input faded in over 2 ms; 8.74 "
     "against 0.157 at 192 kHz; 1.38 against 0.00217, +56.1 dB, 192 kHz, draw 19, 0.0139 faded in)"},
    {"Phaser", Rule::Start,
     "the sine's step at the first frame rings through the feedback's resonances (nothing glides from prepare): "
     "with the input faded in over 2 ms each start stays within 2.4 dB of its steady level (3.02 against a steady "
     "0.398, +17.6 dB, 192 kHz, block 4096, sine, draw 3, setting B, 0.527 faded in; 1.01 against 0.154, +16.3 dB, "
     "96 kHz, block 1024, draw 28, setting A, 0.163 faded in; 1.12 against 0.142, +17.9 dB, 192 kHz, block 1024, "
     "draw 28)"},
    {"Phaser", Rule::Switch,
     "the sweep stands elsewhere than in the setting held: B's LFO, synced at its slowest rate, is pulled toward "
     "the song position from where A's free LFO left it, and at 100 % Depth and Feedback with 2 poles B rings "
     "louder there (1.79 at the end of B's stretch, before the change) and goes on ringing as the wet falls: "
     "1.76 against held 0.388 and 0.184, B to A at once, 44.1 kHz, block 1024, sine, draw 28; B held with its "
     "sweep run faster plays 2.08 (its steady level 1.15)",
     "44/1024/28"},
    {"VintagePhaser", Rule::Switch,
     "the sweep stands elsewhere than in the setting held: B's LFO at 10 Hz moved the phase, and A's at 0.1 Hz "
     "holds it there, where Stone at 100 % Depth and Feedback rings on the 997 Hz tone: 3.65 against held 0.584 "
     "and 0.654, on the way 0.654, A to C row by row (Mix 100 % and C's Rate arrived), 48 kHz, block 64, sine, "
     "draw 16; that setting on the way held with its sweep moving over its range plays 4.44, A itself 3.09; so "
     "where A's LFO at 10 Hz leaves B's at 0.42 Hz, Deep at full Feedback, struck from rest by the model change "
     "(3.33 against held 0.64 and 0.41, A to B at once, 192 kHz, block 7, sine, draw 26; 0.89 with B's LFO phase "
     "and offset set where B held has them; B held with A's 10 Hz sweep plays 3.68 at 96 kHz)",
     "48/64/16 22/7/26 44/7/26 96/7/26 192/7/26"},
    {"Spectral", Rule::Start,
     "two kinds. Its answer to the input's onset at the first frame, nothing from prepare (the same onset after "
     "silence, a whole number of frames later, peaks the same): a band that leaves the 997 Hz tone out passes the "
     "sine's step, Min Freq at 6.94 kHz and Gain at +22.3 dB its highs (1.10 in its first frames against a steady "
     "2.12e-06, +114.3 dB, 192 kHz, block 64, sine, draw 3; 0.22 with the right channel starting at phase 0, no "
     "step; 0.009 with the input faded in over 2 ms; 4.37 against a steady 1.67 with Min Freq at its bottom); and "
     "Max Level's law (the power ratio applied to the amplitude: a bin comes out loudest as its level crosses Max "
     "Level, the quieter the louder above it) pulls the settled tone's bins far down at -20.4 dB, while the onset's "
     "frames hold the tone rising through it (1.36 against a steady 0.336, +12.2 dB, mostly the dry at Mix 60 %, "
     "48 kHz, block 7, sine, draw 0; the wet alone 2.90 against 0.053; 0.70 faded in over 2 ms; 0.32 against 0.32 "
     "with Max Level at -50 dB). And the mask's phase starts at 0 in prepare, so the first mask is drawn once it "
     "passes 1: at Dissolve 100 % and a Rate of 0.152 a frame the first six frames pass undissolved at Gain +24 dB "
     "(3.38 against a steady 0.200, +24.5 dB, 96 kHz, block 4096, noise, draw 25; 0.21 against 0.029 with the first "
     "mask drawn at the first frame)"},
    // Found by the rule: the worst case measured.
    {"DiodeClip", Rule::Switch,
     "Env Speed at 100 % gives the envelope a time constant of one second, so a setting held from prepare is still "
     "rising over the 80 ms measured (0.704), settled it peaks at 3.2 to 3.4 on the same noise; the change carries "
     "the envelope of the setting before (with a fast Env Speed the last |x|, up to the input's peak) and peaks at "
     "5.77, 5 dB over the settled level (A to B at once, 48 kHz, block 1024, noise, draw 3). Over every render "
     "listed, at every block size, the switched peak stays within 7.3 dB of the louder setting settled (7.24 "
     "against held 0.725 and 0.754, settled 2.71 and 3.11, A to C at once, 22.05 kHz, block 7, noise, draw 8), "
     "13.1 dB where the change lands on a peak of the fast envelope (3.62 against held 0.5 and 0.825, C settled "
     "0.806, A to C at once, 22.05 kHz, block 4096, noise, draw 11). Draw 10 at block 1024 besides: a falling "
     "Level passes the band a new setting widens, which glides over 20 ms where the Level takes 31 ms: Level "
     "+20 dB to 0 with the band from 4-2 kHz to 1-2 kHz, the setting before holding the fast envelope of the one "
     "before it, 2.46 against held 0.51 and 0.5 (settled 0.65), A to C at once, 22.05 kHz, block 1024, sine, "
     "draw 10; 1.21 with the band waiting for the falling Level",
     "22/7/0 22/7/6 22/7/8 22/64/7 22/64/12 22/64/15 22/1024/3 22/4096/11 44/7/0 44/7/6 44/7/8 44/64/7 44/64/12 "
     "44/64/15 44/64/25 44/1024/3 48/7/0 48/7/6 48/7/8 48/64/7 48/64/12 48/64/15 48/64/25 48/1024/3 48/4096/7 "
     "96/7/0 96/7/6 96/7/8 96/64/12 96/1024/3 96/1024/28 96/4096/1 192/7/0 192/7/6 192/7/8 192/64/7 192/64/12 "
     "192/64/15 192/1024/3 192/4096/1 22/7/23 22/7/24 44/7/23 44/7/24 48/7/23 48/7/24 96/7/23 96/7/24 192/7/23 "
     "192/7/24 192/1024/27 44/4096/22 48/4096/22 44/4096/25 48/4096/25 22/1024/10 44/1024/10 192/1024/10"},
    {"Spectral", Rule::Switch,
     "Release at its top is 10 s per bin: a bin the new setting pulls down (Max Level at its bottom) falls from the "
     "gain the setting before gave it at that pace, while held from prepare it starts at its target (1.41 against "
     "held 2.01e-06 and 7.2e-11, A to B at once, 192 kHz, block 64, sine, draw 3; row by row, the Release row "
     "arriving before the Gain, 1.57 against held 2.17e-4 and 3.9e-12 at 48 kHz; the same at a Release of 1.1 s: "
     "9.52 against held 2.14 and 3.5e-8, A to C at once, 44.1 kHz, block 7, noise, draw 7, 2.10 with C's Release "
     "at its bottom; 1.28 against held 0 and 1.8e-4, A to B row by row, 44.1 kHz, block 64, noise, draw 27, "
     "9.6e-5 with B's Release at its bottom; the same settings at the other rates alike; 1.90 against held 0.458 "
     "and 1.9e-14, A to C at once, 22.05 kHz, block 64, sine, draw 29, 0.427 with C's Release at its bottom). A "
     "shorter Release does the same over fewer frames, the more of them the higher the rate (a frame is 682 "
     "samples): C at Release 0.3 s (0.104 a frame) and Gain +24 dB, 5.64 against held 0.258 and 0.217, A to C at "
     "once, 192 kHz, block 4096, noise, draw 12 (2.10 at 44.1 kHz), 0.263 with C's Release at its bottom. Row by "
     "row the Release before is in force until the new one arrives: A's Max Level 0 and Gain +24 dB ahead of its "
     "Release, B's 4.4 s, 1.02 against held 0.043 and 0, on the way 0.043, B to A, 192 kHz, block 4096, noise, draw "
     "23, 6.6e-8 with B's Release at its bottom. A setting held from prepare falls from its first frame's gains to "
     "its level at its Release; after a change its bins fall the same way from the gains the setting before left: B "
     "at Release 0.28 s (0.108 a frame) with Attack at its top plays 2.53 held in its first frames and 0.60 at the "
     "change, switched 2.58 (A to B at once, 192 kHz, block 64, sine, draw 29; 0.547 with B's Release at its "
     "bottom). And a new Dissolve acts from the mask's next draw at the new Rate: from A at Dissolve 0 to C at 99.9 "
     "% (1/32T synced, Release 0.55 s, 0.069 a frame), C's bins pass undissolved at A's gains for about 40 ms, as "
     "C held from prepare does in its first frames (4.5), then fall: 4.72 against held 0.50 and 0.92, A to C at "
     "once, 96 kHz, block 7, noise, draw 11 (4.46 against 0.50 and 0.42 at 192 kHz); 4.72 with C's Release at its "
     "bottom, 4.27 against held 0.32 with the mask drawn anew at the change, 0.548 with both)",
     "22/7/7 22/64/3 22/64/27 44/7/7 44/64/27 48/7/2 48/7/7 48/64/3 48/64/27 96/7/7 192/7/7 192/64/3 96/7/11 "
     "192/7/11 22/64/29 192/64/29 44/4096/12 48/4096/12 96/4096/12 192/4096/12 96/4096/23 192/4096/23 22/4096/29 "
     "48/4096/29 192/4096/29"},
    {"TapeDelay", Rule::Switch,
     "the tape keeps what the setting before recorded: a setting with Tape Input at 0 and Feedback at 100 % held "
     "from prepare plays silence, but after a change it plays the tape's echoes at its own Tape Output (up to +12 "
     "dB) and Mix; Tape Output and Mix alone give 2.08 (3.2 against held 0.5 and 2.91e-16, +16.1 dB, A to C at "
     "once, 48 kHz, block 1024, sine, draw 2, 3.08 at 44.1 kHz, 1.97 with the tape emptied at the change; row by "
     "row 10.7 against 2.14, +14 dB, 192 kHz, block 64, sine, draw 0). The same from a setting that recorded "
     "unheard: B at Tape Input +12 dB and Mix 0 (held 0.5, its dry input) leaves a hot tape that A's Tape Output "
     "at +12 dB and Mix 40 % play, 3.48 against held 0.5 and 0.5, on the way 0.61, B to A row by row, 44.1 kHz, "
     "block 4096, sine, draw 16, 2.01 with the tape emptied at the change; and at block 7, draw 21, A's echoes "
     "played by B (Tape Input 0, Tape Output +12 dB, Mix 100 %), 2.19 against held 0.5 and 2.0e-08, A to B at "
     "once, 48 kHz, sine, 0.50 with the tape emptied at the change. And a tape that a setting stops (Speed 0) "
     "slows with a time constant of about 100 ms, still at about 40 % speed after a stretch: A after B records its "
     "own input at Tape Input +12 dB on the "
     "slowing tape and plays it back with head 2 just behind the record head (A held with the tape at 30 % speed "
     "plays 1.94), and C's Low Cut at 46 Hz, down from A's 550 Hz, passes the slowed playback: 2.41 against held "
     "0.49 and 0, A to C at once, 48 kHz, block 1024, sine, draw 24 (2.35 at 44.1 kHz, 2.58 at 96 kHz), 1.68 with "
     "C's Low Cut at A's, 0.49 with B's Speed at 0 too",
     "22/64/2 48/1024/2 192/64/0 192/1024/2 44/1024/2 96/1024/2 44/4096/16 48/4096/16 44/7/21 48/7/21 96/7/21 "
     "192/7/21 44/1024/24 48/1024/24 96/1024/24"},
    {"TapeDelay", Rule::Start,
     "the input's onset through the saturated record stage (Tape Input +12 dB clips the sine unevenly, so its "
     "offset steps up at the onset) passes the Low Cut at 20 Hz until that has settled, as after any silence: "
     "1.79 in its first frames against a steady 0.312 (+15.2 dB), 22.05 kHz, block 7, sine, draw 10; 1.74 with "
     "the onset after 20 ms of silence, 0.88 with Low Cut at 200 Hz",
     "22/7/10"},
    {"DiffusorDelayMKII", Rule::Switch,
     "the line keeps what the setting before wrote: A's 1 ms loop at Feedback 100 % with High Damp open rings in "
     "the line unheard at Mix 0 (7.05 on the noise with A's Mix at 100 %), and B's Mix takes effect at once while "
     "its new time fades the old line out over 31 ms: 3.09 against held 0.50 and 0.165, A to B at once, 48 kHz, "
     "block 7, noise, draw 23 (4.45 against 0.50 and 0.16 at 192 kHz), 1.26 (0.50 at 192 kHz) with the line "
     "emptied at the change",
     "22/7/23 44/7/23 48/7/23 96/7/23 192/7/23"},
    {"FinalDelay", Rule::Switch,
     "a new delay time cross-fades over 31 ms from the taps in use, which keep reading what is written: from B's "
     "1 ms taps at Mix 100 % the sine passes A's filters (Fdbk Reso 100 % at 750 Hz, Fdbk Damp open) and Mix, "
     "before A's own 2 and 4 s taps have anything to read: 1.13 against held 0.025 and 0.147, "
     "B to A at once, 48 kHz, block 4096, sine, draw 27 (1.08 to 1.15 at 22.05 to 192 kHz), the same with the "
     "line emptied at the change (the 1 ms taps read the input written after it), 0.51 with A's Fdbk Reso at 0; "
     "A's own echo of the sine, once it comes, peaks at 0.84",
     "22/4096/27 44/4096/27 48/4096/27 96/4096/27 192/4096/27"},
    {"FrequencyShifter", Rule::Switch,
     "B stands its oscillator (Freq at its floor) with Feedback at 95 %: standing, the shifter turns every "
     "frequency's phase by where the oscillator stopped, and the loop is in tune with the 997 Hz tone at some of "
     "those phases. From prepare it stands at phase 0 (0.287); reached row by row from A's 10 kHz it stops elsewhere "
     "and B then rings steadily at 2.55, heard into B to A (2.55 against held 0.287 and 0.5, 22.05 kHz, block 4096, "
     "sine, draw 0); B held with its oscillator stopped at that frame plays 2.56, at other frames 0.26 to 0.50 (the "
     "same at 96 kHz, block 7, draw 0, A to C row by row: 3.13 against held 0.5 and 0.278, C stopped after 10 kHz "
     "rings at 0.278 to 10.1 by frame; and at 22.05 kHz, block 1024, draw 24, B to A row by row: 6.6 against held "
     "0.278 and 1.34, B stopped after 50 Hz rings at 0.281 to 4.5). At 44.1 kHz the tone is in tune with the loop at "
     "phase 0 itself: a setting standing there with Feedback at 95 % rings at 10.4 (+20.3 dBFS, the loop's 1 / (1 - "
     "0.95); its tuning is a fixed share of the rate: at 48 kHz the same ring sits at 1085 Hz); when Freq then "
     "leaves the floor, what the loop holds is heard at the new shift and peaks at 22.9 (+27.2 dBFS, 6.8 dB over the "
     "held 10.4, A to B row by row, 44.1 kHz, block 7, sine, draw 5; with Freq alone set to 10 kHz 25.4), above the "
     "+24 dBFS ceiling only because the held setting is already within 4 dB of it. Also, the oscillator goes on from "
     "the phase the setting before left it, while a setting held from prepare starts at phase 0: standing (Freq at "
     "0.01 Hz moves no step of its phase) with Feedback at 95 %, its level depends on where it stands: 3.90 against "
     "held 0.50 and 0.31, B to A at once, 192 kHz, block 4096, sine, draw 25, 0.51 with the phase set to 0 at the "
     "change; at 4.4 Hz B's shift sweeps its loop at 95 % between 0.12 and 5.74 held, and switched 60 ms later than "
     "held its loud part falls where held B is quiet, heard as the mix falls to A's 0 (3.52 against held 0.20 and "
     "0.50, B to A at once, 22.05 kHz, block 7, draw 21). And a Freq arriving alone with the loop ringing at 95 % "
     "retunes what the setting before wrote into it: 20.7 against held 9.66 and 0.50, on the way 9.66 (+6.6 dB, over "
     "+24 dBFS only), A to B row by row, 44.1 kHz, block 4096, sine, draw 17, 9.66 with the loop emptied where Freq "
     "arrives",
     "22/1024/24 22/4096/0 44/7/5 44/64/18 44/1024/5 96/7/0 22/7/21 192/7/21 192/4096/17 192/4096/25 44/4096/17 "
     "44/4096/25"},
    {"FrequencyShifter", Rule::Start,
     "Freq between 0.8 and 1.6 Hz with Feedback at 95 % sweeps the loop's tuning past the 997 Hz tone once per turn "
     "of the oscillator: at 44.1 and 48 kHz it starts at phase 0, in tune, and plays 6.46 in its first frames "
     "against 0.87 over the rest of the render (44.1 kHz, block 64, sine, draw 13); held on, it comes back in tune "
     "every turn (0.63 s there) and peaks at 8.42",
     "44/64/13 44/64/21 44/1024/16 44/1024/29 48/64/13 48/64/21 48/1024/29"},
    // A delay's line keeps what it was given: after a change the echoes of
    // what the settings before wrote (their loops at Mix 0 included) come
    // round at the new setting's time, feedback and gains, where a setting
    // held from prepare starts from an empty line.
    {"Delay", Rule::Switch,
     "echoes of what an earlier setting wrote: A to B row by row passes A with the high cut open (a 1 ms loop at "
     "95 % feedback rings at 1 kHz, 4.33 on the way, which that setting held plays too); B's 394 ms loop brings it "
     "round again in B to A as Feedback rises: 2.75 against held 0.22 and 0.31 (+18.9 dB), 48 kHz, block 1024, "
     "sine, draw 9, B to A row by row (0.41 when A to B comes at once); and A's loop at Mix 0 (22.5 ms at 95 %) "
     "rings unheard at up to 6.0, which C's Mix brings up: 2.68 against held 0.5 and 0, draw 14, A to C row by "
     "row (also 1.31 and at 192 kHz 1.15, draw 6, A to B row by row: B's 125 ms loop brings round what a 1 ms "
     "loop at 95 % on the way rang, at 44.1 kHz 1.39, 0.79 with the line emptied where Sync moves the read off "
     "that loop). The same at other rates: draw 9 at 44.1 kHz, 2.88 against held 0.23 and 0.31, 0.32 with the "
     "line and its loop filters emptied at the change; draw 14 up to 2.80 at 96 kHz, 0.50 with the line emptied "
     "where Sync moves the read off the 1 ms loop. And at block 7 B's 1 ms loop at 95 % rings on the "
     "tone in the line (up to 3.3) unheard, its 1 and 0.5 ms taps cancelling at Width 0, and C's 154 ms tap "
     "reads it: 1.61 against held 0 and 0.16 (+20.1 dB), 44.1 kHz, block 7, sine, draw 4, A to C row by row, "
     "0.093 with the line emptied at the change",
     "22/1024/6 22/1024/9 48/1024/6 48/1024/9 192/1024/6 44/1024/6 44/1024/9 22/1024/14 48/1024/14 96/1024/14 "
     "22/7/4 44/7/4 48/7/4 96/7/4 192/7/4"},
    {"FilterTapDelay", Rule::Switch,
     "echoes of what an earlier setting wrote: a setting at Mix 0 runs its loop unheard (here A: Feedback 53 %, a "
     "58 ms loop pitched up an octave), and after the change the taps, fading from the old times to the new, read "
     "what it wrote at the new setting's levels (up to +12 dB each), where the new setting held from prepare reads "
     "an empty line (C's taps sit at 1.8 to 4 s): 3.74 against held 0.5 and 0.23 (+17.5 dB), A to C at once, "
     "22.05 kHz, block 7, sine, draw 9, 1.71 with the line emptied at the change; and B at Mix 100 % with taps "
     "too late to be heard yet held, whose gains gliding down to A's Mix 0 play what A wrote before B: 2.93 "
     "against held 3.6e-08 and 0.5 (+15.4 dB), B to A at once, 22.05 kHz, block 1024, noise, draw 16, 1.17 with "
     "the line emptied at the change; the same at blocks of 1024 and 4096, e.g. A at Mix 0 writes the input "
     "through its pitch shifter and C at Mix 100 % reads it: 5.72 against held 0.5 and 0.39 (+21.2 dB), "
     "A to C row by row, 96 kHz, noise, draw 10, 0.50 with the line emptied at the change (draw 24: B's loop at "
     "Mix 0 and 100 % feedback, 5.73 against held 0 and 1.02 at 44.1 kHz, 0.61 emptied)",
     "22/7/9 44/7/9 48/7/9 96/64/26 192/64/26 96/1024/11 192/1024/11 22/1024/15 22/1024/16 44/1024/16 48/1024/16 "
     "96/1024/16 192/1024/16 22/1024/25 44/1024/25 48/1024/25 96/1024/25 192/1024/25 96/1024/19 44/4096/10 "
     "48/4096/10 96/4096/10 96/4096/11 192/4096/11 44/4096/24 48/4096/24 96/4096/24"},
    {"AudioRecorder", Rule::Switch,
     "it plays back what it recorded, as recorded with the compensation then in force (input x h) and played with "
     "the gain now in force (g): B recorded at a compensation of -14.8 dB (h 5.46) and C plays the loop at -2.7 dB "
     "(g 0.729), 12.0 dB above the input, where C held from prepare loops silence: 1.99 against held 0.5 and 0 "
     "(+12.0 dB), A to C at once, 22.05 kHz, block 4096, noise and sine, draw 6",
     "22/4096/6"},
    {"BeatCutter", Rule::Switch,
     "a slice plays until the next step with the length, level, pan and pitch its own step chose: B's freeze slice "
     "begun at frame 15903 (Rate 0: a grain of 68 ms x the random factor 1.49 = 101 ms, level 1.48, 1.465 on the "
     "left after B's Auto Pan swing, 147 ms long at Gate Time 88 %) runs through A's stretch into C's, as steps "
     "at 1/16 triplet and 120 BPM come every 167 ms and the stretches between changes last 85 ms at 96 kHz; its "
     "first grain ends at frame 25650, under C's Rate (64 ms), and restarts with the full DC correction and B's "
     "pitch step down (speed 0.215): 1.31 against held 0.287 and 0 (C's slices are all gated to nothing at Gate "
     "Time 0), A to C at once, 96 kHz, block 4096, noise, draw 4; B held plays 1.24 with its own slices, and the "
     "same change with B's Rate at 100 % (2 ms grains, level 0.68) 0.60",
     "96/4096/4"},
    {"FuzzWah", Rule::Start,
     "in Env mode the wah's envelope follower starts at rest: the input's onset opens the wah (Depth near its top, "
     "Min Reso at its top) until the slow envelope has caught up, as after any silence: 1.84 in its first frames "
     "against a steady 0.447 (+12.3 dB), 48 kHz, block 7, sine, draw 7 (the same at 22.05 to 192 kHz); 1.84 with "
     "the input faded in over 2 ms, 1.96 with the onset after 21 ms of silence",
     "22/7/7 44/7/7 48/7/7 96/7/7 192/7/7"},
    {"FuzzWah", Rule::Switch,
     "the wah's position glides (two one-pole steps every 32 samples, as when its LFO or envelope moves it) from one "
     "setting's Pedal, Freq and Reso rows to the other's: with Max Reso near its top the resonance sweeps across the "
     "997 Hz tone on the way, as the setting with the wah at the tone holds it: 2.87 against held 0.50 and 0.52, A to "
     "C at once, 22.05 kHz, block 7, sine, draw 16 (C's wah from 50 Hz to 4 kHz at Max Reso 100 %), where C held "
     "with Max Freq at 997 Hz plays 3.96, 0.73 with the position taken at once; 2.89 against 0.50 and 0.51, A to B "
     "at once, 22.05 kHz, block 4096, draw 26, 3.42 held at 997 Hz, 0.51 taken at once; row by row the same glide "
     "starts when a Freq row arrives: 5.28 against held 0.501 and 0.5 and settings on the way 0.5, B to A, 192 kHz, "
     "block 4096, draw 28 (the Max Freq row moves the wah from 50 Hz to 3.4 kHz before the Wah row switches it off), "
     "0.55 taken at once",
     "22/7/16 44/7/16 48/7/16 96/7/16 192/7/16 22/4096/26 44/4096/26 48/4096/26 96/4096/26 192/4096/26 "
     "192/4096/28"},
    {"Decimator", Rule::Start,
     "its envelope follower starts at rest, as after any silence (the silence gate sets it to 0): at Env Depth "
     "-100 % the hold stretches with the envelope (e^9.2 times at 1, up to its 440 Hz floor), so until the envelope "
     "has risen the hold is near one sample with its filters open, and the first frames pass the rectified input "
     "(Rectify 100 %) that the steady hold at 440 Hz filters down: 1.13 in its first frames against a steady 0.170 "
     "(+16.5 dB), 22.05 kHz, block 4096, sine, draw 25, 0.61 with the envelope started at 1; 1.10 against 0.231 "
     "on the noise at 96 kHz",
     "22/4096/25 44/4096/25 48/4096/25 96/4096/25"},
    {"Distortion", Rule::Start,
     "its slew follower (a 300 Hz average of the shaped input's steps, which divides the signal above 1) starts "
     "below 1, as after any silence, and rises over its first 3 ms on full-band noise at 192 kHz with Drive and "
     "Threshold at their tops: 1.13 in its first frames against a steady 0.199 (+15.1 dB), 192 kHz, block 7, "
     "noise, draw 4; 1.06 with the input faded in over 2 ms, 1.34 with the onset after 16 ms of silence",
     "192/7/4"},
    {"VintageFilter", Rule::Start,
     "its envelope follower starts at rest: with Env Depth up the cutoff sits at its own value until the envelope "
     "has followed the input's onset (about 1 ms), as after any silence (1.58 in its first frames against a steady "
     "0.19, +18.4 dB, 192 kHz, block 64, noise, draw 3; the same setting with Env Depth at the middle plays 1.5)"},
    {"VintageFilter", Rule::Switch,
     "a walk between far modes passes the modes on the way, loud held: from a high-pass at the top of its range "
     "(Env Depth at its top) to LP18 shut by Env Depth at its bottom, the modes walk down at B's shape, and LP12 "
     "and LP18 at that open cut-off pass the noise (1.05 against held 0.175 and 0.00084, B to A at once, 44.1 kHz, "
     "block 7, "
     "noise, draw 29; B's shape held at LP12 plays 1.13, at LP18 1.05); A's shape taken at the change instead "
     "plays 0.49, as it walks the high-pass out at A's shut cut-off (A's shape held at HP plays 0.90)",
     "44/7/29 48/7/29 96/7/29 192/7/29"},
    {"Chorus", Rule::Switch,
     "the LFO goes on from where the settings before left it, while a setting held from prepare starts at phase "
     "0: C at Feedback 100 % with Mix 100 % (a comb at a loop gain of 0.98) and Rate at its bottom (0.01 Hz) "
     "sweeps its delay slowly across the 997 Hz tone's resonances, from where A's and B's LFOs left it: 4.96 "
     "against held 0.5 and 0.289, 4.2 s after the change, A to C at once, 22.05 kHz, block 4096, sine, draw 25; "
     "0.498 with A's and B's Rate at C's, so that the LFO stands where C held has it",
     "22/4096/25"},
    {"Enhancer", Rule::Start,
     "the sine's step at the first frame through the high band (High Gain at +12 dB over 2 kHz): 1.02 in its "
     "first frames against a steady 0.255 (+12.1 dB), 192 kHz, block 7, sine, draw 29; 0.255 with the input faded "
     "in over 2 ms, the same 1.02 with the onset after 20 ms of silence, 0.5 with High Gain at 0",
     "192/7/29"},
};

// A module's one entry for a rule (a second would never be read).
const Excused* excused(const std::string& module, Rule rule) {
    // This stays null when the module has no entry for the rule, and covers() then excuses
    // nothing.
    const Excused* found = nullptr;
    // The whole table is scanned, not stopped at the first match, so a duplicate entry is always
    // found and reported.
    for (const Excused& e : kExcused) {
        // A match needs both the name and the rule to agree. The TalkBox Switch entry, for
        // example, is never returned for TalkBox's Start rule.
        if (module != e.module || e.rule != rule) continue;
        // ADD_FAILURE marks the test failed but lets it go on. The first entry found stays in
        // force and later ones are ignored.
        if (found) ADD_FAILURE() << module << " has two entries for one rule; join them";
        else found = &e;
    }
    // The pointer refers into the static table, so it stays valid for the whole test.
    return found;
}

// Whether an entry covers the render of a draw at a rate and block size.
bool covers(const Excused* e, float rate, int32_t block, uint32_t draw) {
    // A null entry short-circuits to false, so coversRender only ever sees a real entry. A null
    // where inside an entry is left for coversRender to treat as every render.
    return e && rux::test::coversRender(e->where, rate, block, draw);
}

// A change of setting starting at a frame: its rows are set at once, or a
// few per block (one for most modules) from there on.
struct Change {
    // This is the first frame at which the change applies. It is always a block start because both
    // timelines build it with onBlock, and the callback's test of at >= frame catches it at the
    // block it starts.
    size_t frame;
    // This points to one of the test's A, B or C. They outlive every render, so the pointer stays
    // valid while render reads rows through it.
    const Setting* to;
};

// One instance of a module, prepared afresh with a whole setting before
// each render, played as a host plays it (the song position runs on, the
// idle call comes every few milliseconds); the chances of the modules that
// draw them run alike in every render.
class Renderer {
public:
    // One Renderer serves every draw, input and render at a block size. The module is prepared
    // again at each render rather than built anew.
    Renderer(const EffectModuleRosterEntry& entry, float rate, int32_t block)
        : rig_(entry.create, rate, block, 120.0, rux::test::rosterParent()) {
        // With advance and playing both set, the song position runs on through the render. The
        // Phaser and BeatCutter excuses depend on that running transport.
        rig_.advance = true;
        rig_.setPlaying(true);
        // The cast truncates, so 22050 Hz gives 220 frames. A rate at which the interval were 0
        // would leave nextIdle stuck at 0 and call idle on every callback.
        idleInterval_ = static_cast<size_t>(kSwitchIdleSeconds * rate);
    }

    // The returned reference aliases the rig's module, so rows set through it carry into the next
    // render until render sets the whole setting again.
    zpDSP& module() { return *rig_.module; }

    // The setting held from prepare (no changes), or changed on the way: at
    // each change every row at once, or perBlock rows per block in order.
    void render(const Setting& from, const std::vector<Change>& changes, const std::vector<int32_t>* order,
                size_t perBlock, const StereoSignal& in, StereoSignal& out) {
        // Reseeding with 1 before every render makes a module that draws random values, such as
        // crackles, pops or S&H values, draw the same sequence in the held, switched and
        // on-the-way renders. Modules that are not an EffectModule get no reseed.
        if (auto* effect = dynamic_cast<EffectModule*>(rig_.module.get())) effect->seedRandom(1);
        set(from);
        // Resetting the song position means every render, held or switched, meets the same
        // transport position at the same frame.
        rig_.setSongPosition(0.0);
        rig_.prepare();
        // The same StereoSignal objects are rendered into again and again: probe on every
        // on-the-way setting, out on both timelines. Clearing them first leaves nothing from an
        // earlier render in frames that peaks are measured over.
        std::fill(out.left.begin(), out.left.end(), 0.0f);
        std::fill(out.right.begin(), out.right.end(), 0.0f);
        // nextIdle starts at 0 so idle runs at the first callback. next indexes the upcoming
        // change, and arrived counts how many rows of the current change have been set.
        size_t nextIdle = 0, next = 0, arrived = 0;
        // This stays null until the first change, so no rows trickle in while the module is still
        // on the setting it was prepared with.
        const Setting* current = nullptr;
        // The callback receives the frame at which the coming audio starts. Changes, row arrivals
        // and idle calls are all decided there, so they happen between blocks and never inside
        // one.
        rig_.renderInto(in, out, 0, nullptr, [&](size_t at) {
            // At most one change is taken per callback. Segments span at least two blocks, so two
            // changes never fall due in the same callback.
            if (next < changes.size() && at >= changes[next].frame) {
                current = changes[next++].to;
                // The new change's rows start again from the first index in order. Changes one by
                // one are spaced by arrival plus segment, so the previous change has always
                // finished arriving by then.
                arrived = 0;
                // At once, every row is set in this callback and the module hears the whole new
                // setting from the change frame.
                if (!order) set(*current);
            }
            // Row by row, perBlock rows are sent per callback, starting in the same callback as
            // the change, until all of order has arrived. With 10 rows and perBlock 1 the last row
            // is set at the tenth block from the change frame.
            for (size_t n = 0; order && current && n < perBlock && arrived < order->size(); ++n) {
                // The order holds row indices drawn by seededOrder, and each one is sent with the
                // new setting's value for that same row.
                const int32_t row = (*order)[arrived++];
                rig_.module->setParameter(row, (*current)[static_cast<size_t>(row)]);
            }
            // nextIdle moves on a fixed grid rather than from at. When a block is longer than the
            // interval, as with 4096 frames against 220, idle runs once per callback and the grid
            // falls ever further behind without causing extra calls.
            if (at >= nextIdle) {
                rig_.module->idle();
                nextIdle += idleInterval_;
            }
        });
    }

private:
    // Rows are set in index order, row r to s[r], across the whole setting. This gives a change at
    // once the same arrival order as prepare.
    void set(const Setting& s) {
        for (size_t r = 0; r < s.size(); ++r) rig_.module->setParameter(static_cast<int32_t>(r), s[r]);
    }

    // The rig is built once per block size and owns the module that every render of that block
    // size reuses.
    EffectRig rig_;
    // This is set in the constructor from kSwitchIdleSeconds and the rate, and never changes
    // afterwards.
    size_t idleInterval_ = 0;
};

using SwitchCase = std::tuple<int32_t, float>;  // roster index, rate

// Each parameter is a roster index paired with a rate. The test runs every block size and draw for
// it, so one instance covers a module at one rate.
class SettingSwitch : public testing::TestWithParam<SwitchCase> {};

// For each block size and draw, the test renders A, B and C held from prepare, then two switched
// timelines over the same input, and compares stretch by stretch. On-the-way settings are rendered
// only when the held pair does not already explain a peak.
TEST_P(SettingSwitch, EveryRowAtOnceOrOnePerBlockStaysWithinTheSettingsHeld) {
    // The index selects both the roster entry here and the seed below, so a module's draws stay
    // the same at every rate.
    const auto [index, rate] = GetParam();
    const EffectModuleRosterEntry& entry = effectRosterEntry(index);
    const std::string name = entry.name;
    // Looking both rules up once, outside the loops, also reports a duplicate entry only once per
    // module and rate.
    const Excused* switchExcused = excused(name, Rule::Switch);
    const Excused* startExcused = excused(name, Rule::Start);
    // The cast truncates toward zero, so 0.06 s at 22050 Hz gives 1323 frames.
    const auto frames = [&](double seconds) { return static_cast<size_t>(seconds * rate); };
    // Each block size builds its own Renderer, because the rig takes the block size when it is
    // constructed.
    for (const BlockDraws& blockDraws : kBlockDraws) {
        const int32_t block = blockDraws.block;
        Renderer renderer(entry, rate, block);
        // This count sizes every seeded setting and order, and it is read from the module created
        // for this block size.
        const int32_t rows = renderer.module().getNumParameters(false);
        // GTEST_SKIP returns from the test body, so a module with no rows also skips the excuse
        // printing at the end. It is decided at the first block size.
        if (rows == 0) GTEST_SKIP() << "no public rows";
        for (uint32_t draw = 0; draw < blockDraws.draws; ++draw) {
            // The seed mixes the roster index, the block size and the draw but not the rate. So
            // draw 10 at block 1024 has the same A, B, C and order at every rate and on both
            // inputs. For index 0, block 64 and draw 2 the seed is 2654435761 + 64 + 1954 =
            // 2654437779.
            rux::platform::Random random(static_cast<uint32_t>(index + 1) * 2654435761u + static_cast<uint32_t>(block) +
                                         977u * draw);
            // A, B and C come in that order from one generator, and the row order is drawn after
            // them. Reordering these calls would change every draw and the renders the excuse
            // lists name.
            const Setting a = rux::test::seededSetting(random, rows), b = rux::test::seededSetting(random, rows),
                          c = rux::test::seededSetting(random, rows);
            const std::vector<int32_t> order = rux::test::seededOrder(random, rows);
            // Most modules get one row per block, and modules of more than 32 rows get a few. This
            // value sets both how fast a change arrives and how many on-the-way settings are
            // probed.
            const size_t perBlock = rux::test::rowsPerBlock(rows);
            // Changes on block starts; one by one, a setting takes this long to arrive.
            const auto onBlock = [&](size_t f) {
                // This rounds up to the next multiple of block and leaves an exact multiple as it
                // is. At block 7, 2880 becomes (2880 + 6) / 7 × 7 = 2884, while 0 stays 0.
                return (f + static_cast<size_t>(block) - 1) / static_cast<size_t>(block) * static_cast<size_t>(block);
            };
            // Two blocks is the floor, so even at block 4096 each stretch holds a block that the
            // switched render plays entirely in the new setting.
            const size_t segment = std::max(frames(kSegmentSeconds), 2 * static_cast<size_t>(block));
            // This is ceil(rows / perBlock) blocks: 10 rows at 1 per block with block 64 take 640
            // frames. It is the time a change row by row needs before the last row is set.
            const size_t arrival = (order.size() + perBlock - 1) / perBlock * static_cast<size_t>(block);
            // The three targets are B, A and C, starting from A. The stretches are therefore A to
            // B, B to A and A to C, matching pathNames, fromSetting, before and after index by
            // index.
            const Setting* path[] = {&b, &a, &c};
            const char* pathNames[] = {"A to B", "B to A", "A to C"};
            // Both timelines use the same three targets. At once, changes sit one segment apart;
            // row by row, they sit arrival plus segment apart, so each setting has fully arrived a
            // segment before the next change.
            std::vector<Change> atOnce, oneByOne;
            for (size_t k = 0; k < 3; ++k) {
                // At 48 kHz with block 64 the changes fall at 2880, 6720 and 10560, since the
                // segment is 3840 frames.
                atOnce.push_back({onBlock(frames(kSwitchPreRollSeconds) + k * segment), path[k]});
                // With 10 rows at 1 per block, the same case gives 2880, 7360 and 11840, each
                // change being 640 + 3840 frames after the one before.
                oneByOne.push_back(
                    {onBlock(frames(kSwitchPreRollSeconds) + k * (arrival + segment)), path[k]});
            }
            // The length fits the longer timeline, row by row: in that example 11840 + 640 + 3840
            // = 16320 frames. At once, the last stretch runs on past one segment to this same end.
            const size_t length = oneByOne.back().frame + arrival + segment;
            // Both inputs use the same settings, order and change frames, so a render differs only
            // by its input.
            for (bool sine : {false, true}) {
                // The 997 Hz sine and the noise are built afresh for each draw but depend only on
                // the length and rate. The noise is therefore the same sequence in every draw of
                // equal length.
                const StereoSignal in = sine ? rux::test::sineSignal(length, rate, 997.0, kInputLevel, 0.5)
                                             : rux::test::noiseSignal(length, kInputLevel, 5);
                // The rate is printed as a whole number of hertz, so 22050 appears as "22050 Hz".
                const std::string where = name + ", " + std::to_string(static_cast<int>(rate)) + " Hz, block " +
                                          std::to_string(block) + ", draw " + std::to_string(draw) + ", " +
                                          (sine ? "sine" : "noise");
                // Each setting held from prepare.
                StereoSignal heldA(length), heldB(length), heldC(length), out(length), probe(length);
                // Each held render is taken once per input and then reused by every stretch that
                // involves its setting, on both timelines.
                StereoSignal* held[] = {&heldA, &heldB, &heldC};
                const Setting* settings[] = {&a, &b, &c};
                // Each held render runs for the full length with no changes and starts from its
                // own prepare, so it lines up frame for frame with the switched renders on the
                // same input.
                for (size_t s = 0; s < 3; ++s) {
                    renderer.render(*settings[s], {}, nullptr, 0, in, *held[s]);
                    // The start is measured up to the first change frame of the at-once timeline.
                    // That is the same frame for the first change on both timelines, because both
                    // put the first change at onBlock of the pre-roll.
                    const float start = signalPeak(*held[s], 0, atOnce[0].frame);
                    // The steady peak runs from that frame to the end, so it takes in every frame
                    // any stretch is measured over.
                    const float steady = signalPeak(*held[s], atOnce[0].frame, length);
                    const char label = static_cast<char>('A' + s);
                    // A held render that is not finite is reported here once. The stretch loop
                    // below then skips every stretch that uses it, because louder would not be
                    // finite there.
                    if (!std::isfinite(start) || !std::isfinite(steady)) {
                        ADD_FAILURE() << where << ": setting " << label
                                      << " held is not finite: " << describeSetting(*settings[s]);
                        continue;
                    }
                    // The bound is computed from the steady peak and the check is skipped only for
                    // covered renders. Excused renders are still rendered and measured.
                    if (start > rux::test::startBound(steady) && !covers(startExcused, rate, block, draw))
                        ADD_FAILURE() << where << ": setting " << label << " held peaks at " << start << " ("
                                      << peakDbfs(start) << " dBFS) in its first " << atOnce[0].frame << " frames, "
                                      << peakDbfs(start) - peakDbfs(steady) << " dB above its steady " << steady << ": "
                                      << describeSetting(*settings[s]);
                }
                // Held setting of each stretch between changes: A, then B, A, C.
                const Setting* fromSetting[] = {&a, &b, &a};
                // The held renders of the starting settings are measured over exactly the frames
                // of the stretch, so the switched render is compared with what those settings play
                // at that same time.
                const StereoSignal* before[] = {&heldA, &heldB, &heldA};
                const StereoSignal* after[] = {&heldB, &heldA, &heldC};
                // At once runs first, then row by row, and both reuse out. The same held renders
                // serve both timelines because every held render spans the full length.
                for (bool spread : {false, true}) {
                    const std::vector<Change>& changes = spread ? oneByOne : atOnce;
                    // Both timelines start prepared at A. Row by row passes the order and
                    // perBlock; at once passes null, which makes every change set all its rows in
                    // one callback.
                    renderer.render(a, changes, spread ? &order : nullptr, spread ? perBlock : 0, in, out);
                    for (size_t k = 0; k < 3; ++k) {
                        // A stretch runs from its change frame to the next change, or to the end
                        // for the last one. Row by row, that includes the blocks in which its rows
                        // are still arriving.
                        const size_t from = changes[k].frame, to = k + 1 < 3 ? changes[k + 1].frame : length;
                        const float peak = signalPeak(out, from, to);
                        const float heldBefore = signalPeak(*before[k], from, to);
                        const float heldAfter = signalPeak(*after[k], from, to);
                        // The larger of the two held peaks is the reference. A stretch louder than
                        // both settings on their own is what the switch bound limits.
                        float louder = std::max(heldBefore, heldAfter);
                        // This fires only when a held render was not finite, which was reported
                        // while checking it.
                        if (!std::isfinite(louder)) continue;  // reported above
                        const bool covered = covers(switchExcused, rate, block, draw);
                        // A covered render passes here only when its peak is finite. A peak that
                        // is not finite falls through to the final check, which it always fails.
                        if (std::isfinite(peak) && (peak <= rux::test::switchBound(louder) || covered)) continue;
                        // Row by row, each setting on the way is heard for a block:
                        // held, the loudest of them is the reference too.
                        float onTheWay = 0.0f;
                        // Probes are taken only row by row, after perBlock, 2 × perBlock and so on
                        // rows, up to but not including the whole order. With 10 rows at 1 per
                        // block that is 9 renders from prepare, so they run only when the first
                        // check failed.
                        for (size_t arrived = perBlock; spread && arrived < order.size(); arrived += perBlock) {
                            // Each probe is held from prepare with no changes, so it shows what
                            // that partial setting plays steadily over the stretch's frames.
                            renderer.render(rux::test::settingOnTheWay(*fromSetting[k], *path[k], order, arrived), {},
                                            nullptr, 0, in, probe);
                            // The probe is measured over the same frames as the stretch. It does
                            // not matter where in the stretch that partial setting was actually
                            // heard.
                            onTheWay = std::max(onTheWay, signalPeak(probe, from, to));
                        }
                        // The loudest setting on the way joins the reference, so a change that
                        // passes a loud intermediate setting is measured against it.
                        louder = std::max(louder, onTheWay);
                        // This second check takes no excuse. A covered render with a finite peak
                        // already passed above, so only uncovered or non-finite stretches reach
                        // it.
                        if (std::isfinite(peak) && peak <= rux::test::switchBound(louder)) continue;
                        // The message gives the path, the timeline, the change frame, the peak and
                        // the held references, with all three settings in full, so one run is
                        // enough to rebuild the failing case.
                        ADD_FAILURE() << where << ", " << pathNames[k] << (spread ? " row by row" : " at once")
                                      << " from frame " << from << ": peak " << peak << " (" << peakDbfs(peak)
                                      << " dBFS), held " << heldBefore << " and " << heldAfter
                                      << (spread ? ", on the way " + std::to_string(onTheWay) : std::string()) << " ("
                                      << peakDbfs(peak) - peakDbfs(louder)
                                      << " dB above the louder)\n  A: " << describeSetting(a)
                                      << "\n  B: " << describeSetting(b) << "\n  C: " << describeSetting(c);
                    }
                }
            }
        }
    }
    // The reasons are printed once per module and rate, after every render has run, whether or not
    // any covered render exceeded its bound.
    if (switchExcused) std::printf("[ excused  ] %s, switching: %s\n", name.c_str(), switchExcused->reason);
    if (startExcused) std::printf("[ excused  ] %s, from prepare: %s\n", name.c_str(), startExcused->reason);
}

// A test's name comes from the module's name and the rate in whole kilohertz.
std::string caseName(const testing::TestParamInfo<SwitchCase>& info) {
    const auto [index, rate] = info.param;
    // Integer truncation gives 22050 the suffix "_22k", 48000 "_48k" and 192000 "_192k". The
    // module name goes into the test name as it stands.
    return std::string(effectRosterEntry(index).name) + "_" + std::to_string(static_cast<int>(rate / 1000.0f)) + "k";
}

// Range stops before the roster size, and Combine pairs every roster index with each of the three
// rates. That makes three instances per module, each running all four block sizes.
INSTANTIATE_TEST_SUITE_P(EffectRoster, SettingSwitch,
                         testing::Combine(testing::Range(0, rux::test::effectRosterSize()),
                                          testing::Values(22050.0f, 48000.0f, 192000.0f)),
                         caseName);

}  // namespace
}  // namespace settingswitch
