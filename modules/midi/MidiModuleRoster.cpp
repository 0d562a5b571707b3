/*
 * Lists the MIDI modules the engine can create and provides a helper that folds interleaved audio
 * into one channel. midiModuleRoster hands out a static table whose entries pair a name with its
 * factory, a module kind and two counts. For FilterGroup, LegatoIntervalControl and MidiChord,
 * both counts equal the class's parameter-count constant.
 */
#include "modules/midi/MidiModuleRoster.h"

#include <cstring>

#include "modules/midi/AlternationControl.h"
#include "modules/midi/Arpeggiator.h"
#include "modules/midi/ControllerToNote.h"
#include "modules/midi/FilterGroup.h"
#include "modules/midi/LegatoIntervalControl.h"
#include "modules/midi/MidiChord.h"
#include "modules/midi/MidiTransformer.h"
#include "modules/midi/PolyArp.h"
#include "modules/midi/SustainResonance.h"
#include "modules/midi/SympatheticResonance.h"
#include "modules/midi/Thru.h"
#include "modules/midi/TuningScales.h"
#include "modules/midi/VyMidiPart.h"
#include "modules/midi/automation/LoopAutomator.h"
#include "modules/midi/phrases/MonoPianoRoll.h"
#include "modules/midi/phrases/PolyPhraseSeq.h"
#include "modules/midi/chords/ChordDetection.h"
#include "modules/midi/chords/ChordProcessor.h"
#include "modules/midi/chords/ChordDisplay.h"
#include "modules/midi/players/KillerMasterGroove.h"
#include "modules/midi/players/PhrasePlayers.h"
#include "modules/midi/steps/MonoStepSequencer.h"
#include "modules/midi/steps/SimpleDrumSequencer.h"
#include "modules/midi/slices/RexPlayer.h"
#include "modules/midi/slices/SliceSequencer.h"

namespace Rux::Vy {

namespace {

// One line per module, in registration order.
const MidiModuleRosterEntry kRoster[] = {
    {"AlternationControl", createAlternationControl, ModuleKindPlayer, 10, 10},
    {"LegatoIntervalControl", createLegatoIntervalControl, ModuleKindPlayer, 5, 5},
    {"Arpeggiator", createArpeggiator, ModuleKindMidiProcessor, 6, 6},
    {"PolyPhraseSeq", createPolyPhraseSeq, ModuleKindMidiProcessor, 9, 63},
    {"ControllerToNote", createControllerToNote, ModuleKindMidiProcessor, 10, 10},
    {"MidiChord", createMidiChord, ModuleKindMidiProcessor, 24, 24},
    {"MidiTransformer", createMidiTransformer, ModuleKindMidiProcessor, 13, 13},
    {"MonoPianoRoll", createMonoPianoRoll, ModuleKindMidiProcessor, 9, 64},
    {"RexPlayer", createRexPlayer, ModuleKindPlayer, 12, 21},
    {"SliceSequencer", createSliceSequencer, ModuleKindMidiProcessor, 9, 56},
    {"SustainResonance", createSustainResonance, ModuleKindPlayer, 5, 5},
    {"SympatheticResonance", createSympatheticResonance, ModuleKindPlayer, 10, 10},
    {"TestArp", createTestArp, ModuleKindMidiProcessor, 0, 0},
    {"Thru", createThru, ModuleKindMidiProcessor, 0, 0},
    {"TuningScales", createTuningScales, ModuleKindMidiProcessor, 5, 9},
    {"PolyArp", createPolyArp, ModuleKindMidiProcessor, 20, 20},
    {"KillerMasterGroove", createKillerMasterGroove, ModuleKindMidiProcessor, 2, 8},
    {"PhrasePlayer", createPhrasePlayer, ModuleKindPlayer, 5, 29},
    {"DrumPlayer", createDrumPlayer, ModuleKindPlayer, 4, 28},
    {"ChordDetection", createChordDetection, ModuleKindMidiProcessor, 7, 31},
    {"ChordDisplay", createChordDisplay, ModuleKindEffect, 0, 0},
    {"ChordProcessor", createChordProcessor, ModuleKindMidiProcessor, 20, 39},
    {"MonoStepSequencer", createMonoStepSequencer, ModuleKindMidiProcessor, 26, 55},
    {"SimpleDrumSequencer", createSimpleDrumSequencer, ModuleKindMidiProcessor, 29, 50},
    {"LoopAutomator", createLoopAutomator, ModuleKindMidiProcessor, 14, 56},
    {"FilterGroup", createFilterGroup, ModuleKindPlayer, 47, 47},
};

} // namespace

// count may be null. The returned pointer is the static table, so the caller never frees it, and
// because the count comes from the array size, a new entry updates it automatically.
const MidiModuleRosterEntry* midiModuleRoster(int32_t* count) {
    if (count) *count = static_cast<int32_t>(sizeof(kRoster) / sizeof(kRoster[0]));
    return kRoster;
}

// Sums every channel of a frame into one float without averaging, so two channels at full scale
// give 2.0. The result comes from new[], and the caller releases it with delete[].
float* mixDownToMonoFloat(const void* frames, int bitsPerSample, int channels, int frameCount) {
    // Negative counts give null. Null frames are accepted only when nothing will be read, and zero
    // frames still allocate and return a zero-length array.
    if (frameCount < 0 || channels < 0) return nullptr;
    if (!frames && frameCount > 0 && channels > 0) return nullptr;
    auto* out = new float[static_cast<size_t>(frameCount)];
    const size_t n = static_cast<size_t>(frameCount);
    const size_t c = static_cast<size_t>(channels);
    // A bit depth of 32 is read as float samples; any other value is read as 16-bit signed
    // integers.
    if (bitsPerSample == 32) {
        const auto* in = static_cast<const uint8_t*>(frames);
        for (size_t i = 0; i < n; ++i) {
            float sum = 0.0f;
            for (size_t k = 0; k < c; ++k) {
                float v;
                // memcpy reads each sample without needing frames to be aligned.
                std::memcpy(&v, in + (i * c + k) * sizeof(float), sizeof(v));
                sum += v;
            }
            out[i] = sum;
        }
    } else {
        const auto* in = static_cast<const uint8_t*>(frames);
        for (size_t i = 0; i < n; ++i) {
            // A 64-bit sum cannot overflow for any realistic channel count of 16-bit samples.
            int64_t sum = 0;
            for (size_t k = 0; k < c; ++k) {
                int16_t v;
                std::memcpy(&v, in + (i * c + k) * sizeof(int16_t), sizeof(v));
                sum += v;
            }
            // Scaled by 1/32768: two channels at 16384 sum to 32768 and give 1.0.
            out[i] = static_cast<float>(sum) * (1.0f / 32768.0f);
        }
    }
    return out;
}

} // namespace Rux::Vy
