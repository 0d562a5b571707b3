#pragma once
// Preview: auditions one piece of content while the user browses. It owns a
// Stretcher for audio files and a SlicePlayer for REX loops, hands the path
// to the right one, starts and stops it with internal note events (with Sync
// on, a start waits for the next bar while the host transport runs), can
// duck the rest of its outputs while it plays, and renders into the engine
// output stream its Output parameter names. Registered as "Preview".
//
// Data: 6 the content path (loads and starts), 10 clears the Stretcher's
// content-load flag, 1090 renders into the module's own outputs; getData 8
// the information text, 9 one byte, 1 while the preview sounds.
//
// Threads: setParameter may be called from any thread. Its own values are
// atomics the audio thread reads; the inner players take their values through
// their own setParameter, which only stores and marks them for the audio
// thread. setData and getData run on control threads.

#include <atomic>
#include <cstdint>

#include "framework/zpDSP.h"

namespace Rux::Vy {

class Stretcher;
class SlicePlayer;
class VyStreamManager;

class Preview : public zpDSP {
public:
    enum Row : int32_t { Play, Pitch, Level, Sync, Duck, Out, Content, kRowCount };
    static constexpr int32_t kPublicRows = 6;
    static constexpr int32_t kMaxPathBytes = 4096;

    Preview(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~Preview() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float normalised) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void transportChanged(uint32_t transportFlags, double value) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;

    // Whether a path names a REX loop (".rx2", ".rex", ".REX" or ".RX2").
    static bool isRexPath(const char* path, size_t length);

    Stretcher& stretcher() { return *stretcher_; }
    SlicePlayer& slicePlayer() { return *slicePlayer_; }
    bool rexContent() const { return rex_.load(std::memory_order_relaxed); }
    float duckGain() const { return duckGain_; }
    int32_t loads() const { return loads_; }

private:
    void reportPlay(float value);

    Stretcher* stretcher_ = nullptr;
    SlicePlayer* slicePlayer_ = nullptr;
    VyStreamManager* streams_ = nullptr;
    char* path_ = nullptr;
    int32_t loads_ = 0;

    std::atomic<bool> play_{false};
    std::atomic<bool> pendingStart_{false};
    std::atomic<bool> duck_{false};
    std::atomic<bool> sync_{true};
    std::atomic<bool> rex_{false};
    std::atomic<bool> ownOutputs_{false};
    std::atomic<int32_t> stream_{0};
    std::atomic<bool> resetPlayState_{false};

    // Audio thread.
    bool lastPlay_ = false;
    int32_t lastBar_ = 0;
    float duckGain_ = 1.0f;
    float sampleRate_ = 44100.0f;
    uint8_t playingAnswer_ = 0;
};

// The module registry's create function of "Preview".
zpDSP* createPreview(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
