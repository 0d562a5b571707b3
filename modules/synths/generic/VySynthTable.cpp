// The generic synth's block of 192 parameter rows.
#include "modules/synths/generic/VySynth.h"

#include <cstdio>

#include "framework/zpParameterTypes.h"
#include "modules/synths/generic/ModMatrix.h"
#include "modules/synths/voice/Envelope.h"

namespace Rux::Vy {

namespace {

namespace T = zpTypes::VySynth;

// Packs four characters into one 32-bit value; the six data rows built below carry it as their
// group, and every other row gets group 0.
constexpr int32_t kTextGroup = ('t' << 24) | ('e' << 16) | ('x' << 8) | 't';

// The rows store the addresses of these types, so they are file-scope objects that stay alive as
// long as the static table that points at them.
const zpParameterTypeString offOn("Off|On");
const zpParameterTypeString monoModeList("Last|First|Lowest|Highest");
const zpParameterTypeString keyPolyList("Any|1|2|3|4");
const zpParameterTypeOff123 unisonVoices("Off", nullptr, 0, 8, 1);
const zpParameterTypeSquared unisonDetune("%.1f", "cents", 0.0f, 100.0f);
const zpParameterTypeInt octave("%+d", "oct", -4, 4, 1);
const zpParameterTypeInt semitones("%+d", "semi", -12, 12, 1);
const zpParameterTypeBiSquared cents("%+.1f", "cents", -100.0f, 100.0f);
const zpParameterTypeFloat pitchKeytrack("%.2f", "%", -100.0f, 300.0f);
const zpParameterTypeString glideModeList("Off|Legato|On");
const zpParameterTypeString filterModeList("OFF|LP24|LP18|LP12|LP6|BP24|BP12|HP24|HP12|EQ");
// The cutoff row's range runs from 20 Hz to 40000 Hz.
const zpParameterTypeExp cutoff(nullptr, "Hz", 20.0f, 40000.0f);
const zpParameterTypeFloat filterKeytrack("%.0f", "%", 0.0f, 200.0f);
const zpParameterTypeFloat filterVelSens("%+.0f", "%", -100.0f, 100.0f);
const zpParameterTypeExp overlap(nullptr, "s", 0.001f, 1.0f);
const zpParameterTypedB envLevel("%+.1f", "dB", -100.0f, 0.0f, "-Inf");
const zpParameterTypeFloat envPercent("%+.0f", "%", -100.0f, 100.0f);
const zpParameterTypeSquared velSens("%.1f", "dB", 0.0f, 96.0f);
const zpParameterTypeString velCurve("Inverse|Linear|Normal|Squared|Cubed|dB");
const zpParameterTypeString lfoMode("Ramp|Step");
const zpParameterTypeLfoRate lfoRate(nullptr, "Hz", 0.01f, 20.0f, 1.98f, 144.08f);
const zpParameterTypeFloat lfoRandomDepth("%.0f", "%", 0.0f, 200.0f);

// One row's static description; makeRow turns it into a ParameterInfo.
struct Row {
    const char* key;
    const char* name;
    float def;
    const zpParameterType* type;
    const char* description;
};

// Adds kLeadingRows to turn block row r into its table id, so block row 0 (MidiMute) gets id 3. A
// null description becomes an empty string, and the group is always 0.
ParameterInfo makeRow(int32_t r, const Row& row) {
    return ParameterInfo{r + VySynth::kLeadingRows, row.key, 0, row.def, row.name, row.type,
                         row.description ? row.description : "", 0, nullptr};
}

// Builds all 192 block rows once; the static instance in vySynthBlockRows is the only one made.
struct BlockTable {
    // Indexed by block row, so rows[r] always holds the row whose id is r + 3.
    ParameterInfo rows[VySynth::kBlockRows];
    // Keys and names of the built rows (envelope, LFO and matrix rows).
    char keys[VySynth::kBlockRows][24];
    // Only the LFO and matrix rows point into keys and names; every other row uses string
    // literals. The rows hold pointers into these arrays, so the arrays must live as long as rows
    // does.
    char names[VySynth::kBlockRows][32];

    BlockTable() {
        // One time type is shared by Delay, GlideTime and every envelope time row (attack, hold,
        // decay, release).
        const zpParameterType* time = &envelopeTimeType();
        // The entries must follow the BlockRow order from MidiMute (0) to FiltEnvOn (35), because
        // entry r is stored at rows[r]. The high key and velocity rows reuse the low rows' types
        // and default to 1.
        const Row head[36] = {
            {"MidiMute", "MIDI Mute", 0.0f, &T::midiMute, "Part receives MIDI events"},
            {"KeyLow", "Key Range Low", 0.0f, &T::keyLow, nullptr},
            {"KeyLowFade", "Key Fade Low", 0.0f, &T::keyLowFade, nullptr},
            {"KeyHigh", "Key Range High", 1.0f, &T::keyLow, nullptr},
            {"KeyHighFade", "Key Fade High", 0.0f, &T::keyLowFade, nullptr},
            {"VelLow", "Vel Range Low", 0.0f, &T::velLow, nullptr},
            {"VelLowFade", "Vel Fade Low", 0.0f, &T::keyLowFade, nullptr},
            {"VelHigh", "Vel Range High", 1.0f, &T::velLow, nullptr},
            {"VelHighFade", "Vel Fade High", 0.0f, &T::keyLowFade, nullptr},
            {"Mono", "Mono", 0.0f, &offOn, nullptr},
            {"MonoMode", "Mono Mode", 0.0f, &monoModeList, nullptr},
            {"Legato", "Legato", 0.0f, &offOn, "Don't retrigger voice when playing mono legato"},
            {"KeyPoly", "Key Poly", 0.0f, &keyPolyList, "Limit simultaneous voices per key"},
            {"MaxPoly", "Max Poly", 0.0f, &zpTypes::VyPatch::maxPoly, "Limit total voices used by part"},
            {"Priority", "Priority", 0.5f, &zpTypes::VyPatch::priority, "Low priority voices are stolen first"},
            {"UnisonVoices", "Unison Voices", 0.0f, &unisonVoices, nullptr},
            {"UnisonDetune", "Unison Detune", 0.5f, &unisonDetune, nullptr},
            {"UnisonPan", "Unison Pan", 0.5f, &zpTypes::percent, nullptr},
            {"DelaySync", "Delay Sync", 0.0f, &zpTypes::onOff, "Sync note-on delay time to tempo"},
            {"Delay", "Delay", 0.0f, time, "Delay before voice starts playing"},
            {"Octave", "Octave", 0.5f, &octave, nullptr},
            {"Semitones", "Semitones", 0.5f, &semitones, nullptr},
            {"Cents", "Fine Tune", 0.5f, &cents, nullptr},
            {"PitchKeytrack", "Keytrack", 0.5f, &pitchKeytrack, nullptr},
            {"PitchBend", "Pitch Bend", 1.0f, &zpTypes::onOff, "Receive pitch bend (range specified in patch)"},
            {"GlideMode", "Glide Mode", 0.0f, &glideModeList, nullptr},
            {"GlideTime", "Glide Time", 0.25f, time, nullptr},
            {"FilterMode", "Filter Mode", 0.0f, &filterModeList, nullptr},
            {"Cutoff", "Cutoff", 1.0f, &cutoff, nullptr},
            {"Resonance", "Resonance", 0.0f, &zpTypes::percent, nullptr},
            {"FilterKeytrack", "Filter Keytrack", 0.5f, &filterKeytrack, nullptr},
            {"FilterRootKey", "Filter Keytrack Root", 0.475f, &T::keyLow, "Pivot point for filter keytracking"},
            {"FilterVelSens", "Filter Vel Sens", 0.5f, &filterVelSens, nullptr},
            {"FilterEnvDepth", "Filt Env Depth", 0.0f, &zpTypes::percent, nullptr},
            {"FilterEnvInvert", "Filt Env Invert", 0.0f, &zpTypes::onOff, nullptr},
            {"FiltEnvOn", "Filt Env", 1.0f, &zpTypes::onOff, nullptr},
        };
        // This fills block rows 0..35; FilterEnvFirst (36) starts right after.
        for (int32_t r = 0; r < 36; ++r) rows[r] = makeRow(r, head[r]);

        // Envelope rows: 22 per envelope.
        struct EnvRow {
            const char* filterKey;
            const char* filterName;
            const char* ampKey;
            const char* ampName;
            float filterDefault;
            float ampDefault;
            const zpParameterType* type;
        };
        // Each entry yields two rows at the same offset t: the filter row at 36 + t and the amp
        // row at 60 + t. The offset is the envelope setting type. The two columns of defaults
        // differ for sustain (0 and 1), release (0.25 and 0.158) and velocity sensitivity (1 and
        // 0.5).
        const EnvRow env[22] = {
            {"FiltInitLevel", "Filt Env Init Level", "AmpInitLevel", "Init Level", 0, 0, &envLevel},
            {"FiltAttack", "Filt Env Attack", "AmpAttack", "Attack", 0, 0, time},
            {"FiltAttackVel", "Filt Env Attack Vel", "AmpAttackVel", "Attack Vel", 0.5f, 0.5f, &envPercent},
            {"FiltAttackCurve", "Filt Env Attack Curve", "AmpAttackCurve", "Attack Curve", 0.25f, 0.25f, &envPercent},
            {"FiltAttackLevel", "Filt Env Attack Level", "AmpAttackLevel", "Attack Level", 1, 1, &envLevel},
            {"FiltHold", "Filt Env Hold", "AmpHold", "Hold", 0, 0, time},
            {"FiltHoldVel", "Filt Env Hold Vel", "AmpHoldVel", "Hold Vel", 0.5f, 0.5f, &envPercent},
            {"FiltHoldCurve", "Filt Env Hold Curve", "AmpHoldCurve", "Hold Curve", 0, 0, &envPercent},
            {"FiltHoldLevel", "Filt Env Hold Level", "AmpHoldLevel", "Hold Level", 1, 1, &envLevel},
            {"FiltDecay", "Filt Env Decay", "AmpDecay", "Decay", 0.5f, 0.5f, time},
            {"FiltDecayVel", "Filt Env Decay Vel", "AmpDecayVel", "Decay Vel", 0.5f, 0.5f, &envPercent},
            {"FiltDecayCurve", "Filt Env Decay Curve", "AmpDecayCurve", "Decay Curve", 0, 0, &envPercent},
            {"FiltSustain", "Filt Env Sustain Level", "AmpSustain", "Sustain Level", 0, 1, &envLevel},
            {"FiltSustainVel", "Filt Env Sustain Vel", "AmpSustainVel", "Sustain Vel", 0.5f, 0.5f, &envPercent},
            {"FiltRelease", "Filt Env Release", "AmpRelease", "Release", 0.25f, 0.158f, time},
            {"FiltReleaseVel", "Filt Env Release Vel", "AmpReleaseVel", "Release Vel", 0.5f, 0.5f, &envPercent},
            {"FiltReleaseCurve", "Filt Env Release Curve", "AmpReleaseCurve", "Release Curve", 0, 0, &envPercent},
            {"FiltReleaseKey", "Filt Env Release Key", "AmpReleaseKey", "Release Key", 0.5f, 0.5f, &envPercent},
            {"FiltEnvKeytrack", "Filt Env Keytrack", "AmpEnvKeytrack", "Amp Env Keytrack", 0.5f, 0.5f, &envPercent},
            {"FiltVelSens", "Filt Env Vel Sens", "AmpVelSens", "Vel Sens", 1, 0.5f, &velSens},
            {"FiltVelCurve", "Filt Env Vel Curve", "AmpVelCurve", "Vel Curve", 0.4f, 0.4f, &velCurve},
            {"FiltSync", "Filt Env Sync", "AmpSync", "Amp Env Tempo Sync", 0, 0, &zpTypes::onOff},
        };
        for (int32_t t = 0; t < 22; ++t) {
            // Only the last entry, t = 21, is the tempo-sync switch, and only it gets a
            // description.
            const bool sync = t == 21;
            rows[VySynth::FilterEnvFirst + t] =
                makeRow(VySynth::FilterEnvFirst + t, Row{env[t].filterKey, env[t].filterName, env[t].filterDefault,
                                                         env[t].type,
                                                         sync ? "Sync filter envelope times to tempo" : nullptr});
            // The amp rows take the same types as the filter rows but their own keys, names and
            // defaults.
            rows[VySynth::AmpEnvFirst + t] =
                makeRow(VySynth::AmpEnvFirst + t, Row{env[t].ampKey, env[t].ampName, env[t].ampDefault, env[t].type,
                                                      sync ? "Sync amp envelope times to tempo" : nullptr});
        }
        // Level (58) and Pan (59) sit in the gap between the two 22-row envelope blocks (36..57
        // and 60..81).
        rows[VySynth::Level] = makeRow(VySynth::Level, Row{"Level", "Level", 0.5f, &T::level, nullptr});
        rows[VySynth::Pan] = makeRow(VySynth::Pan, Row{"Pan", "Pan", 0.5f, &T::pan, nullptr});
        // Rows 82..85 (Redamper through OneShotAbove) follow the amp envelope, which ends at row
        // 81.
        rows[VySynth::Redamper] = makeRow(VySynth::Redamper, Row{"Redamper", "Re-damper", 0.0f, &zpTypes::onOff,
                                                                 "Sustain pedal makes release use decay time"});
        rows[VySynth::Overlap] = makeRow(VySynth::Overlap, Row{"Overlap", "Voice Mute Fadeout", 0.0f, &overlap,
                                                               "Fade-out time when a voice is stolen or muted"});
        rows[VySynth::OneShot] = makeRow(VySynth::OneShot, Row{"OneShot", "One-Shot", 0.0f, &zpTypes::onOff,
                                                               "Bypass Amp Env Sustain and Release phases"});
        // One-Shot Above reuses the key type of the key-range rows.
        rows[VySynth::OneShotAbove] = makeRow(VySynth::OneShotAbove, Row{"OneShotAbove", "One-Shot Above", 0.0f,
                                                                         &T::keyLow,
                                                                         "One-shot mode works above specified key"});

        // LFO 3 and LFO 4.
        struct LfoRow {
            const char* key;
            const char* name;
            float def;
            const zpParameterType* type;
        };
        // This is a ten-row template shared by LFO 3 and LFO 4. The entries are in ModulatorParams
        // setting order, offset 0..9 from Lfo3First or Lfo4First.
        const LfoRow lfo[10] = {
            {"On", "On", 1.0f, &zpTypes::onOff},           {"Mode", "Mode", 0.0f, &lfoMode},
            {"Sync", "Sync", 0.0f, &zpTypes::onOff},       {"Rate", "Rate", 0.5f, &lfoRate},
            {"Trig", "Key Trig", 0.0f, &T::mod3Trig},      {"Delay", "Delay", 0.0f, &T::mod3Delay},
            {"Fade", "Fade", 0.0f, &T::mod3Delay},         {"RandomRate", "Random Rate", 0.0f, &zpTypes::percent},
            {"RandomDepth", "Random Depth", 0.0f, &lfoRandomDepth},
            {"RandomStart", "Random Start", 0.0f, &zpTypes::percent},
        };
        // n = 0 fills rows 86..95 and n = 1 fills rows 96..105.
        for (int32_t n = 0; n < 2; ++n) {
            for (int32_t i = 0; i < 10; ++i) {
                const int32_t r = (n == 0 ? VySynth::Lfo3First : VySynth::Lfo4First) + i;
                // Prefixes the LFO number, so n = 1 with the "RandomDepth" entry gives the key
                // "Mod4RandomDepth" and the name "LFO4 Random Depth". These fit within the 24- and
                // 32-byte buffers.
                std::snprintf(keys[r], sizeof(keys[r]), "Mod%d%s", n + 3, lfo[i].key);
                std::snprintf(names[r], sizeof(names[r]), "LFO%d %s", n + 3, lfo[i].name);
                rows[r] = makeRow(r, Row{keys[r], names[r], lfo[i].def, lfo[i].type, nullptr});
            }
        }

        // Matrix cells.
        const char* cellKeys[5] = {"ModSource", "ModModifier", "ModAmount", "ModDest", "ModDepth"};
        const char* cellNames[5] = {"Source", "Modifier", "Amount", "Dest", "Depth"};
        // The types are indexed by column. Each matrix row's five cells are source, modifier,
        // amount, destination and depth.
        const zpParameterType* cellTypes[5] = {&ModMatrixTypes::sourceList(), &ModMatrixTypes::modifierList(),
                                               &ModMatrixTypes::amountBipolar(), &ModMatrixTypes::destinationList(),
                                               &ModMatrixTypes::depthBipolar()};
        // The cells fill rows from MatrixFirst (106) onward, ending just before Mod3Name (186)
        // when kCells is 80.
        for (int32_t c = 0; c < ModMatrix::kCells; ++c) {
            const int32_t r = VySynth::MatrixFirst + c;
            // Cell c sits in column c % 5 of matrix row c / 5, and the row is shown 1-based. For
            // example, c = 7 gives column 2 and row 2, so the key is "ModAmount2", the name is
            // "Amount 2" and the default is 0.5.
            const int32_t column = c % 5;
            std::snprintf(keys[r], sizeof(keys[r]), "%s%d", cellKeys[column], c / 5 + 1);
            std::snprintf(names[r], sizeof(names[r]), "%s %d", cellNames[column], c / 5 + 1);
            // Only the two bipolar columns, amount and depth, default to the middle of their
            // range. Source, modifier and destination default to 0.
            const float def = (column == 2 || column == 4) ? 0.5f : 0.0f;
            rows[r] = makeRow(r, Row{keys[r], names[r], def, cellTypes[column], nullptr});
        }

        // Data rows: private, exchanged through setData/getData.
        const char* dataKeys[6] = {"Mod3Name", "Mod3Data", "Mod4Name", "Mod4Data", "FiltEnvName", "AmpEnvName"};
        // Rows 186..191 carry an empty name, no value type and the text group, so they hold no
        // numeric value of their own.
        for (int32_t i = 0; i < 6; ++i) {
            const int32_t r = VySynth::Mod3Name + i;
            rows[r] = ParameterInfo{r + VySynth::kLeadingRows, dataKeys[i], kTextGroup, 0.0f, "", nullptr, "", 0,
                                    nullptr};
        }
    }
};

} // namespace

// The function-local static is built on the first call, and C++ makes that initialization happen
// once even when several threads call at the same time. Later calls return the same array, whose
// key and name pointers stay valid for the life of the program.
const ParameterInfo* vySynthBlockRows() {
    static const BlockTable table;
    return table.rows;
}

} // namespace Rux::Vy
