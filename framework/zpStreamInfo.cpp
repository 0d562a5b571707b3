/*
 * Implements the stream record's accessors with relaxed atomics, so each field is visible across
 * threads but no two fields are ordered with each other. setTempo and setSampleRate are the only
 * setters that derive other fields, and advance moves the song position by the beats-per-sample
 * rate they derive.
 */
#include "framework/zpStreamInfo.h"

#include <cmath>

#include "platform/Thread.h"

int32_t loadingThreadId = rux::platform::currentThreadId();

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
}

// Beats per sample is bpm / 60 / sampleRate: at 120 bpm and 44100 Hz that is 2/44100, about
// 0.0000454, and samples per beat is its inverse, 22050. Both are stored even when the tempo is
// unchanged, before the comparison.
bool zpStreamInfo::setTempo(double bpm) {
    const double previous = record_.tempo.exchange(bpm, relaxed);
    const double beatsPerSample =
        (1.0 / 60.0) / static_cast<double>(record_.sampleRate.load(relaxed)) * bpm;
    record_.beatsPerSample.store(beatsPerSample, relaxed);
    record_.samplesPerBeat.store(1.0 / beatsPerSample, relaxed);
    // A NaN compares unequal to everything, so it is reported as no change.
    if (std::isnan(bpm) || std::isnan(previous)) return false;
    return bpm != previous;
}

double zpStreamInfo::advance(int32_t frames) {
    // Example: 512 frames at 2/44100 beats per sample move the position by about 0.0232 quarter
    // notes.
    const double position = record_.songPosition.load(relaxed) +
                            static_cast<double>(frames) * record_.beatsPerSample.load(relaxed);
    record_.songPosition.store(position, relaxed);
    return position;
}

float zpStreamInfo::getSampleRate() { return record_.sampleRate.load(relaxed); }

bool zpStreamInfo::setSampleRate(const float* sampleRate) {
    record_.sampleRate.store(*sampleRate, relaxed);
    // The derived rates depend on the sample rate, so the stored tempo goes through setTempo again
    // to bring them in line with the new rate.
    return setTempo(record_.tempo.load(relaxed));
}

int32_t zpStreamInfo::getBlockSize() { return record_.blockSize.load(relaxed); }
void zpStreamInfo::setBlockSize(const int32_t* blockSize) { record_.blockSize.store(*blockSize, relaxed); }

int32_t zpStreamInfo::getNumInputs() { return record_.numInputs.load(relaxed); }
void zpStreamInfo::setNumInputs(const int32_t* numInputs) { record_.numInputs.store(*numInputs, relaxed); }

int32_t zpStreamInfo::getNumOutputs() { return record_.numOutputs.load(relaxed); }
void zpStreamInfo::setNumOutputs(const int32_t* numOutputs) { record_.numOutputs.store(*numOutputs, relaxed); }

double zpStreamInfo::getSongPosition() { return record_.songPosition.load(relaxed); }
void zpStreamInfo::setSongPosition(const double* position) { record_.songPosition.store(*position, relaxed); }

double zpStreamInfo::getBarGridOffset() { return record_.barGridOffset.load(relaxed); }
void zpStreamInfo::setBarGridOffset(const double* offset) { record_.barGridOffset.store(*offset, relaxed); }

double zpStreamInfo::getQuarterNotesPerBar() { return record_.quarterNotesPerBar.load(relaxed); }
void zpStreamInfo::setQuarterNotesPerBar(const double* quarterNotes) {
    record_.quarterNotesPerBar.store(*quarterNotes, relaxed);
}

double zpStreamInfo::getTempo() { return record_.tempo.load(relaxed); }
// Leaves beatsPerSample and samplesPerBeat as they were; a caller that sets the tempo this way
// sets them itself.
void zpStreamInfo::setTempoRaw(const double* bpm) { record_.tempo.store(*bpm, relaxed); }

double zpStreamInfo::getBeatsPerSample() { return record_.beatsPerSample.load(relaxed); }
void zpStreamInfo::setBeatsPerSample(const double* beatsPerSample) {
    record_.beatsPerSample.store(*beatsPerSample, relaxed);
}

double zpStreamInfo::getSamplesPerBeat() { return record_.samplesPerBeat.load(relaxed); }
void zpStreamInfo::setSamplesPerBeat(const double* samplesPerBeat) {
    record_.samplesPerBeat.store(*samplesPerBeat, relaxed);
}

bool zpStreamInfo::isPlaying() { return record_.isPlaying.load(relaxed) != 0; }
// Kept as 0 or 1 in a byte.
void zpStreamInfo::setPlaying(const bool* playing) { record_.isPlaying.store(*playing ? 1 : 0, relaxed); }

void* zpStreamInfo::getAuxPointer1() { return record_.auxPointer1.get(); }
void* zpStreamInfo::getAuxPointer2() { return record_.auxPointer2.get(); }

bool zpStreamInfo::isOffline() { return record_.isOffline.load(relaxed) != 0; }
void zpStreamInfo::setOffline(const bool* offline) { record_.isOffline.store(*offline ? 1 : 0, relaxed); }
