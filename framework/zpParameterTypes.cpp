/*
 * Defines the program's shared parameter type objects, grouped in namespaces by the instrument,
 * effect or settings page that uses them. Each is a const object of a type from the header, built
 * once during static initialisation and never changed afterwards. The objects turn a normalised
 * value 0..1 into value and unit texts, so any thread may read them. A string type splits its '|'
 * text into items, so step i of a parameter shows item i. Equal definitions in different
 * namespaces are separate objects.
 */
#include "framework/zpParameterTypes.h"

// The thirty-two output names shared by two bus lists, which differ only in their first item: with
// "None|" before it, step 0 is None and step k is "Out k" for k from 1 to 32.
#define RUX_OUTPUTS_1_TO_32                                                                         \
    "Out 1|Out 2|Out 3|Out 4|Out 5|Out 6|Out 7|Out 8|Out 9|Out 10|Out 11|Out 12|Out 13|Out 14|"     \
    "Out 15|Out 16|Out 17|Out 18|Out 19|Out 20|Out 21|Out 22|Out 23|Out 24|Out 25|Out 26|Out 27|"   \
    "Out 28|Out 29|Out 30|Out 31|Out 32"

namespace zpTypes {

const zpParameterTypeOnOff onOff;
const zpParameterTypePercent percent("%.0f", "%", 0.0f, 100.0f);
// Linear from -100 to 100, so x = 0.25 gives -50 and shows "-50", and x = 0.5 shows "+0" under the
// forced sign of "%+.0f".
const zpParameterTypeBiPercent biPercent("%+.0f", "%", -100.0f, 100.0f);

namespace VyInstance {
// The plain value is 20 log10(x^2) + 12. At x = 1 that is +12 dB, and x^2 = 0.1 gives -20 + 12 =
// "-8.0". Any plain value below -100 dB shows "-Inf".
const zpParameterTypedB masterVolume("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const zpParameterTypeFloat masterFineTune("%+.1f", "cents", -100.0f, 100.0f);
// Integer steps -24..24, so x = 0.5 gives step index -24 + round(48 * 0.5) = 0, which shows "+0".
// A coarse increment moves 12 semitones.
const zpParameterTypeInt masterTranspose("%+d", "semi", -24, 24, 12);
// Steps 32..1024, so a voice count below 32 cannot be chosen.
const zpParameterTypeInt maxPolyphony("%d", nullptr, 32, 1024, 10);
const zpParameterTypeInt knobDefaultCC("%d", nullptr, 0, 119, 10);
// Shows note names. With the default noteOctaveBase of 3, note 60 reads "C3"; with base 0 it shows
// the plain number.
const zpParameterTypeNote keyswitchStart("%s%d", nullptr, 0, 127, 10);
// The three items are how note 60 reads as a plain number, under octave base 3 and under octave
// base 4.
const zpParameterTypeString octaveDisplay("60|C3|C4");
const zpParameterTypeFloat maxCPUUsage("%.0f", "%", 20.0f, 90.0f);
} // namespace VyInstance

namespace VyPatch {
const zpParameterTypedB levelTrim("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const zpParameterTypedB level("%+.1f", "dB", -100.0f, 6.0f, "-Inf");
// Plain value 0..200 linear, so x = 0.5 gives 100, the centre, shown as "<C>".
const zpParameterTypePan pan("LCR", 200.0f);
const zpParameterTypeString outputBus("None|" RUX_OUTPUTS_1_TO_32);
// Step 0 shows "OMNI" and steps 1..16 are the channels, with a coarse step of 1.
const zpParameterTypeOff123 midiChannel("OMNI", nullptr, 0, 16, 1);
const zpParameterTypeString midiBus("A|B|C|D|E|F|G|H|FX");
const zpParameterTypeFloat fineTune("%+.1f", "cents", -100.0f, 100.0f);
// "E#" in "-8" and "+4" is what stored settings contain; keep it.
const zpParameterTypeString liveTranspose(
    "-12  (C)|-11  (C#)|-10  (D)|-9  (D#)|-8  (E#)|-7  (F)|-6  (F#)|-5  (G)|-4  (G#)|-3  (A)|"
    "-2  (A#)|-1  (B)|0  (C)|+1  (C#)|+2  (D)|+3  (D#)|+4  (E#)|+5  (F)|+6  (F#)|+7  (G)|"
    "+8  (G#)|+9  (A)|+10  (A#)|+11  (B)|+12  (C)");
const zpParameterTypeInt bendRange("%d", nullptr, 0, 24, 12);
const zpParameterTypeNote keyLow("%s%d", nullptr, 0, 127, 10);
const zpParameterTypeInt keyLowFade("%d", nullptr, 0, 127, 10);
const zpParameterTypeInt velLow("%d", nullptr, 1, 127, 10);
const zpParameterTypeString monoMode("-|Poly|Mono");
const zpParameterTypeString glideMode("-|Off|Legato|On");
// plain = 1000 * x^3.321928. For x = 0.5 that is about 1000 / 10, which shows "100" with unit "%".
const zpParameterTypePower glideTime("%.0f", "%", 0.0f, 1000.0f, 3.321928f);
const zpParameterTypeOff123 maxPoly("Any", nullptr, 0, 256, 10);
const zpParameterTypeString priority("Low|Normal|High");
const zpParameterTypeString mod1Trig("Off|1st|On");
// With b = 2 and c = 64: x = 0 gives 1 - 2 * 0.5 = 0, x = 0.5 gives 1 s, and x = 1 gives 1 + (64 *
// 0.25 + 2) * 0.5 = 10. These match the stated range 0..10.
const Rux::Vy::zpParameterTypeLfoRate mod1Delay(nullptr, "s", 0.0f, 10.0f, 2.0f, 64.0f);
const zpParameterTypeString mod1Dest("-|Pitch|Cutoff|Reso|Amp|Pan");
// Same settings as VyInstance::masterTranspose, but a separate object.
const zpParameterTypeInt masterTranspose("%+d", "semi", -24, 24, 12);
// Steps -1..31 under "%+d", so step -1 shows "-1" and step 0 shows "+0".
const zpParameterTypeInt currentKeyswitch("%+d", nullptr, -1, 31, 10);
const zpParameterTypeString automationChannel("-|A|B|C|D|E|F|G|H|I|J|K|L|M|N|O|P");
const zpParameterTypeString auxEffectPatch("-|Master|Send 1|Send 2|Send 3|Send 4");
const zpParameterTypeString editDisplay("Value|Percent|Bipolar");
const zpParameterTypeInt muteGroupPoly("%d", nullptr, 1, 32, 10);
const zpParameterTypeString uiGroup("A|B|C|D|E|F|G|H");
const zpParameterTypeString sfFiltMode(
    "OFF|LP24|LP12|LP6|BP24|BP12|HP24|HP12|HQ LP24|HQ LP18|HQ LP12|HQ LP6|HQ BP24|HQ BP12|"
    "HQ HP24|HQ HP18|HQ HP12|HQ HP6|HQ BR24|HQ BR12|ECO LP6|Multiple");
} // namespace VyPatch

namespace FilterGroup {
const zpParameterTypeString outputBus("Patch|" RUX_OUTPUTS_1_TO_32);
} // namespace FilterGroup

namespace Sampler {
const zpParameterTypeString modDest(
    "-|Delay|Pitch|Cutoff|Reso|Amp|Pan|Filt Attack|Filt Hold|Filt Decay|Filt Release|"
    "Amp Attack|Amp Hold|Amp Decay|Amp Release|LFO 3 Rate|LFO 4 Rate|Bus A|Bus B|Detune");
} // namespace Sampler

namespace AudioInputSynth {
const zpParameterTypeInt pitch("%+d", nullptr, -24, 24, 12);
const zpParameterTypeFloat fine("%+.0f", "cents", -100.0f, 100.0f);
// Steps 1..8 with a coarse step of 1, so fine and coarse increments both move one voice.
const zpParameterTypeInt polyphony("%d", "voices", 1, 8, 1);
const zpParameterTypeString input("Stereo|Left|Right|Noise");
const zpParameterTypeString mode("Gate|Ring|Reso");
// Square curve: x = 0.5 gives 500 * 0.25 = "125.0" ms.
const zpParameterTypeSquared hold("%.1f", "ms", 0.0f, 500.0f);
const zpParameterTypedB thru("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
} // namespace AudioInputSynth

namespace DiffuserDelay {
const zpParameterTypeString delay(
    "1/64|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|2/4|4/4T|3/4|4/4");
} // namespace DiffuserDelay

namespace ElectricPianoModel {
// Exponential: x = 0.5 gives 0.25 * sqrt(52), about "1.80" Hz.
const zpParameterTypeExp tremoloRate("%.2f", "Hz", 0.25f, 13.0f);
const zpParameterTypeString tremoloMode("Trem|Pan");
const zpParameterTypeInt bellTune("%d", "semi", 0, 60, 12);
// No linear factor. x = 0.5 gives 0.1 * sqrt(200), about 1.41 s, and x = 0 gives 0.1 s, which
// shows in ms because it is below one second.
const zpParameterTypeSec decay(nullptr, 0.1f, 20.0f);
const zpParameterTypeSec release(nullptr, 0.1f, 5.0f);
const zpParameterTypeSec bellDecay(nullptr, 0.1f, 7.0f);
const zpParameterTypeSec noiseDecay(nullptr, 0.1f, 3.0f);
// The whole range, 0.003..0.05 s, lies below one second, so every value shows in ms.
const zpParameterTypeSec attackMode(nullptr, 0.003f, 0.05f);
const zpParameterTypedB bellMix("%+.1f", "dB", -100.0f, 6.0f, "-Inf");
const zpParameterTypeInt noiseAttack("%d", "ms", 1, 50, 10);
const zpParameterTypeInt polyphony("%d", "Voices", 1, 48, 10);
// No format, so values take an engineering prefix: x = 0.5 gives 200 * sqrt(80), about 1789 Hz,
// shown in kHz.
const zpParameterTypeExp noiseFreq(nullptr, "Hz", 200.0f, 16000.0f);
const zpParameterTypeFloat pickupDistance("%.1f", "mm", 0.1f, 10.0f);
const zpParameterTypeFloat pickupHeight("%.1f", "mm", 0.0f, 5.0f);
} // namespace ElectricPianoModel

namespace Gate {
// Linear decibels from -60 to 0, unlike the dB types: x = 0.5 shows "-30.0".
const zpParameterTypeFloat thresh("%.1f", "dB", -60.0f, 0.0f);
// Exponential over five decades: x = 0.5 gives 0.00001 * sqrt(100000), about 0.00316 s, shown with
// a milli prefix.
const zpParameterTypeExp attack(nullptr, "s", 0.00001f, 1.0f);
const zpParameterTypeExp hold(nullptr, "s", 0.001f, 10.0f);
const zpParameterTypeExp lowpass(nullptr, "Hz", 20.0f, 20000.0f);
const zpParameterTypeExp highpass(nullptr, "Hz", 20.0f, 20000.0f);
} // namespace Gate

namespace GrainCloud {
const zpParameterTypeExp rate(nullptr, "Hz", 1.0f, 100.0f);
// Square curve: x = 0.5 gives 800 * 0.25 = "200.0" %.
const zpParameterTypeSquared length("%.1f", "%", 0.0f, 800.0f);
const zpParameterTypeString direction("Forwards|Reverse|Alternating|Random");
const zpParameterTypeFloat pitch("%+.2f", "semi", -12.0f, 12.0f);
const zpParameterTypeSquared randomPitch("%.1f", "%", 0.0f, 100.0f);
const zpParameterTypeString pitchQuantize("Off|1 semi|2 semi|Major|Minor|Fifths|Octaves");
const zpParameterTypeSquared delay("%.0f", "ms", 0.0f, 4000.0f);
const zpParameterTypeSquared randomDelay("%.0f", "ms", 0.0f, 2000.0f);
} // namespace GrainCloud

namespace GraphicEQ {
// Linear and symmetric: x = 0.5 shows "+0.0" dB. The type sets flag 0.
const zpParameterTypeCutBoost band("%+.1f", "dB", -12.0f, 12.0f);
const zpParameterTypeCutBoost output("%+.1f", "dB", -20.0f, 20.0f);
} // namespace GraphicEQ

namespace Harmonizer {
const zpParameterTypedB thru("%+.1f", "dB", -100.0f, 0.0f, "-Inf");
const zpParameterTypeString mode("Relative|Absolute");
const zpParameterTypeFloat formant("%+.2f", nullptr, -12.0f, 12.0f);
} // namespace Harmonizer

namespace Maximizer {
const zpParameterTypeFloat threshold("%.1f", "dB", -40.0f, 0.0f);
const zpParameterTypeFloat ceiling("%.1f", "dB FS", -20.0f, 0.0f);
const zpParameterTypeSquared lookAhead("%.1f", "ms", 0.0f, 20.0f);
const zpParameterTypeExp release(nullptr, "s", 0.01f, 10.0f);
} // namespace Maximizer

namespace Metronome {
// x = 0.5 gives 250 * sqrt(16) = 1000 Hz.
const zpParameterTypeExp pitch(nullptr, "Hz", 250.0f, 4000.0f);
const zpParameterTypeOff123 outputBus("Patch", nullptr, 0, 16, 1);
} // namespace Metronome

namespace MidiTransformer {
const zpParameterTypeString input(
    "Note Pitch|Note Vel|Pitch Bend|Aftertouch|Mod Wheel|Expression|Sustain|Sostenuto|Soft Pedal");
// Square curve: x = 0.1 gives 100 * 0.01 = "1.00" s.
const zpParameterTypeSquared smooth("%.2f", "s", 0.0f, 100.0f);
const zpParameterTypeString convert("Off|On|Replace|Offset");
} // namespace MidiTransformer

namespace MultiTapDelay {
const zpParameterTypeString preset(
    "Init|One Tap|Ping Pong|Shuffle|L-C-R|Four Taps|Four-And Pan|Four Swing Pan|Four Autopan|"
    "Five Fade|Checkin' It Out|House Pattern|Gallop Cloud|Three Fast|Three Slow|Three Early|"
    "Three Swung");
// "to" puts Input first, so Tap n is item n there but item n - 1 in "from".
const zpParameterTypeString from("Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
const zpParameterTypeString to("Input|Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
} // namespace MultiTapDelay

namespace PitchShifter {
const zpParameterTypeString mode("Vocal|Instrument|Bass|Beats|Chords|Textures|FSU");
// Linear from -48 to 48 without a forced sign: x = 0.25 shows "-24.0".
const zpParameterTypeFloat shift("%.1f", nullptr, -48.0f, 48.0f);
} // namespace PitchShifter

namespace PolyArp {
const zpParameterTypeString rate(
    "1/4 note|1/8 dotted|1/4 triplet|1/8 note|1/16 dotted|1/8 triplet|1/16 note|1/32 dotted|"
    "1/16 triplet|1/32 note");
const zpParameterTypeString mode("Up|Down|Up/Down|Up Alt|Down Alt|Random");
// Item 12, the last, is "Never"; the items before it are counts.
const zpParameterTypeString resetEvery("2|3|4|5|6|7|8|12|16|24|32|64|Never");
const zpParameterTypeString accentEvery(
    "--|3|4|5|6|7|8|3/4|3/5|3/6|3/7|3/8|4/5|4/6|4/7|4/8|5/6|5/7|5/8|6/7|6/8|7/8");
const zpParameterTypeString scale(
    "A|Am|A#|A#m|B|Bm|C|Cm|C#|C#m|D|Dm|D#|D#m|E|Em|F|Fm|F#|F#m|G|Gm|G#|G#m");
} // namespace PolyArp

namespace Preview {
const zpParameterTypeString play("Stop|Play");
// Steps -12..12, so one coarse step of 12 covers half the range.
const zpParameterTypeInt pitch("%+d", "Semi", -12, 12, 12);
const zpParameterTypedB level("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const zpParameterTypeInt out("%d", nullptr, 1, 32, 10);
} // namespace Preview

namespace SafetyLimiter {
const zpParameterTypeExp attack(nullptr, "s", 0.00001f, 1.0f);
const zpParameterTypeExp release(nullptr, "s", 0.001f, 10.0f);
} // namespace SafetyLimiter

namespace Slicer {
const zpParameterTypeString stepLength("1/64|1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4T|1/4|1/2T|1/2");
const zpParameterTypeString pattern(
    "AABB|ABCC|AACD|ABC.|A.C.|A.CC|A...C...|ABcccc|AAccdd|AB..dd|AA..dd|ABC<|AB.<|AA.<|A.B.C<|"
    "AB<<|<<<<|AABB Fd1|AABB Fd2|AABB Fd3");
} // namespace Slicer

namespace StereoPanTrim {
const zpParameterTypeString phase("+|-");
} // namespace StereoPanTrim

namespace SustainResonance {
// x = 0.5 gives 0.01 * sqrt(10000) = "1.0" dB/sec.
const zpParameterTypeExp timeToLevel("%.01f", "dB/sec", 0.01f, 100.0f);
const zpParameterTypeExp timeToVelocity("%.01f", "/sec", 0.01f, 100.0f);
} // namespace SustainResonance

namespace TalkBox {
// Same range as Harmonizer::formant, but the format has no forced sign.
const zpParameterTypeFloat formant("%.2f", nullptr, -12.0f, 12.0f);
} // namespace TalkBox

namespace TestSynth {
const zpParameterTypedB level("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
} // namespace TestSynth

namespace TonewheelOrgan {
// Nine integer steps, 0..8, each coarse increment moving one step.
const zpParameterTypeInt drawbar("%d", nullptr, 0, 8, 1);
} // namespace TonewheelOrgan

namespace Transient {
const zpParameterTypeExp fastEnv(nullptr, "s", 0.00001f, 0.1f);
// Linear: x = 0.5 gives "100" Hz.
const zpParameterTypeFloat hpFilterCutoff("%.0f", "Hz", 0.0f, 200.0f);
const zpParameterTypeCutBoost output("%+.1f", "dB", -20.0f, 20.0f);
} // namespace Transient

namespace VintageBassline {
const zpParameterTypedB level("%+.1f", "dB", -100.0f, 6.0f, "-Inf");
const zpParameterTypeString driveType("Full|Bright");
const zpParameterTypeExp glide(nullptr, "s", 0.01f, 2.0f);
const zpParameterTypeExp cutoff(nullptr, "Hz", 20.0f, 20000.0f);
} // namespace VintageBassline

namespace VintagePhaser {
// x = 0.5 gives 0.1 * sqrt(100) = "1.00" Hz.
const zpParameterTypeExp rate("%.2f", "Hz", 0.1f, 10.0f);
} // namespace VintagePhaser

namespace Vinyl {
const zpParameterTypeExp freq(nullptr, "Hz", 50.0f, 5000.0f);
// x = 0.5 gives 3500 * sqrt(4) = 7000 Hz.
const zpParameterTypeExp tone(nullptr, "Hz", 3500.0f, 14000.0f);
const zpParameterTypeExp hold(nullptr, "s", 0.01f, 10.0f);
} // namespace Vinyl

namespace Vocoder {
// Two items, so step 0 is Left and step 1 is Right.
const zpParameterTypeString modulator("Left|Right");
const zpParameterTypeString mode("Digital|Analog");
} // namespace Vocoder

} // namespace zpTypes
