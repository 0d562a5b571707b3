#pragma once
// The stream a plug-in instance runs in: sample rate, block size, channel
// counts and the host transport. The host adapter writes it on the audio
// thread before each block and the modules read it during the block; other
// threads may read it too, so every field is an atomic.

#include <atomic>
#include <cstdint>
#include <memory>

#include "framework/ruxInterfaceComponent.h"
#include "framework/ruxPluginInterfaces.h"

struct StreamInfoRecord {
    std::atomic<float> sampleRate{44100.0f};
    std::atomic<int32_t> blockSize{8192};
    std::atomic<int32_t> numInputs{2};
    std::atomic<int32_t> numOutputs{2};
    std::atomic<double> songPosition{0.0};         // quarter notes
    std::atomic<double> barGridOffset{0.0};        // quarter notes
    std::atomic<double> quarterNotesPerBar{4.0};
    std::atomic<double> tempo{120.0};              // beats per minute
    std::atomic<double> beatsPerSample{2.0 / 44100.0};
    std::atomic<double> samplesPerBeat{22050.0};
    std::atomic<uint8_t> isPlaying{0};
    std::atomic<uint8_t> isOffline{0};
    // Owned; nothing sets them in this system.
    std::unique_ptr<uint8_t[]> auxPointer1;
    std::unique_ptr<uint8_t[]> auxPointer2;
};

class zpStreamInfo : public rux::CInterfaceComponent, public ruxPlugin::IStreamInfoInterface {
public:
    zpStreamInfo() : rux::CInterfaceComponent(ruxPlugin::kStreamInfoInterfaceId) {}
    ~zpStreamInfo() override = default;

    // Stores the tempo and derives beats per sample and samples per beat;
    // true when the tempo differs from the previous one (false with a NaN).
    bool setTempo(double bpm) override;
    // Moves the song position by frames; returns the new position.
    double advance(int32_t frames) override;
    float getSampleRate() override;
    // Stores the rate and derives the tempo values again; the result of setTempo.
    bool setSampleRate(const float* sampleRate) override;
    int32_t getBlockSize() override;
    void setBlockSize(const int32_t* blockSize) override;
    int32_t getNumInputs() override;
    void setNumInputs(const int32_t* numInputs) override;
    int32_t getNumOutputs() override;
    void setNumOutputs(const int32_t* numOutputs) override;
    double getSongPosition() override;
    void setSongPosition(const double* position) override;
    double getBarGridOffset() override;
    void setBarGridOffset(const double* offset) override;
    double getQuarterNotesPerBar() override;
    void setQuarterNotesPerBar(const double* quarterNotes) override;
    double getTempo() override;
    // Stores the tempo without deriving anything.
    void setTempoRaw(const double* bpm) override;
    double getBeatsPerSample() override;
    void setBeatsPerSample(const double* beatsPerSample) override;
    double getSamplesPerBeat() override;
    void setSamplesPerBeat(const double* samplesPerBeat) override;
    bool isPlaying() override;
    void setPlaying(const bool* playing) override;
    void* getAuxPointer1() override;
    void* getAuxPointer2() override;
    bool isOffline() override;
    void setOffline(const bool* offline) override;

private:
    StreamInfoRecord record_;
};

// Id of the thread that ran the library's static initialisation (the host's
// user-interface thread), recorded once at load.
extern int32_t loadingThreadId;
