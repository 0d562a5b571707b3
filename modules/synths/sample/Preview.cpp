/*
 * Routes preview commands to two inner players and drives them from the audio thread. Parameters
 * are clamped, stored in atomics and forwarded to both the Stretcher and the SlicePlayer. setData
 * picks a player by the path's ending, loads only a changed path and arms a start. process turns
 * each change of the play flag into internal note events, holding a synced start until the bar
 * changes, ducks what the outputs already hold and then runs both players. resetPlayState_ makes
 * the audio thread forget its last play state, so the next start after a load always fires.
 */
#include "modules/synths/sample/Preview.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/synths/sample/SamplePlayerEvents.h"
#include "modules/synths/sample/SlicePlayer.h"
#include "modules/synths/sample/Stretcher.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeString previewPlayType("Stop|Play");
// Pitch row in semitones, from -12 to +12.
const zpParameterTypeInt previewPitchType("%+d", "Semi", -12, 12, 1);
const zpParameterTypedB previewLevelType("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const zpParameterTypeInt previewOutputType("%d", nullptr, 1, 32, 1);

// Row defaults: Pitch and Level at 0.5 are centred, Sync starts on, and Content is a text row with
// no parameter type.
const ParameterInfo kPreviewRows[Preview::kRowCount] = {
    {0, "Play", 0, 0.0f, "Play", &previewPlayType, nullptr, 0, nullptr},
    {1, "Pitch", 0, 0.5f, "Pitch", &previewPitchType, nullptr, 0, nullptr},
    {2, "Level", 0, 0.5f, "Level", &previewLevelType, nullptr, 0, nullptr},
    {3, "Sync", 0, 1.0f, "Sync", &zpTypes::onOff, nullptr, 0, nullptr},
    {4, "Duck", 0, 0.0f, "Duck", &zpTypes::onOff, nullptr, 0, nullptr},
    {5, "Out", 0, 0.0f, "Output", &previewOutputType, nullptr, 0, nullptr},
    {6, "Content", static_cast<int32_t>(rux::fourCC("text")), 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
};

// Compares the last strlen(ending) bytes of path; false when the path is shorter than the ending.
bool previewEndsWith(const char* path, size_t length, const char* ending) {
    const size_t n = std::strlen(ending);
    return length >= n && std::memcmp(path + length - n, ending, n) == 0;
}

} // namespace

// Both players exist before prepare runs, because prepare forwards every row to them. Without an
// owning patch streams_ stays null, and process then renders into the module's own outputs.
Preview::Preview(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : zpDSP(parent, streamInfo) {
    setParameterTable(kPreviewRows, kPublicRows, kRowCount);
    if (VyPatch* patch = owningPatchOf(parent)) streams_ = patch->streamManager;
    stretcher_ = new Stretcher(parent, streamInfo);
    slicePlayer_ = new SlicePlayer(parent, streamInfo);
    stretcher_->setPreviewFlag(true);
    slicePlayer_->setPreviewFlag(true);
    prepare(streamInfo);
}

Preview::~Preview() {
    delete stretcher_;
    delete slicePlayer_;
    std::free(path_);
}

// Every ending has four bytes, so at least one character must precede it. Only these four
// spellings match.
bool Preview::isRexPath(const char* path, size_t length) {
    if (!path || length < 5) return false;
    for (const char* ending : {".rx2", ".rex", ".REX", ".RX2"})
        if (previewEndsWith(path, length, ending)) return true;
    return false;
}

void Preview::reportPlay(float value) {
    // The value array and the observer, as the zpDSP step does.
    zpDSP::setParameter(Play, value);
}

// A prepare stops any preview, then re-sends every public row so the freshly prepared players get
// the derived values again.
bool Preview::prepare(zpStreamInfo* streamInfo) {
    zpDSP::prepare(streamInfo);
    zpStreamInfo* info = getStreamInfo();
    if (info && info->getSampleRate() > 0.0f) sampleRate_ = info->getSampleRate();
    stretcher_->prepare(info);
    slicePlayer_->prepare(info);
    reportPlay(0.0f);
    play_.store(false, std::memory_order_relaxed);
    lastPlay_ = false;
    duckGain_ = 1.0f;
    for (int32_t i = 0; i < kPublicRows; ++i) setParameter(i, getParameter(i));
    return true;
}

void Preview::setParameter(int32_t index, float x) {
    if (index < 0 || index >= kRowCount) return;
    // A non-finite value counts as 0 before clamping.
    if (!std::isfinite(x)) x = 0.0f;
    x = std::clamp(x, 0.0f, 1.0f);
    zpDSP::setParameter(index, x);
    switch (index) {
    case Play:
        play_.store(x >= 0.5f, std::memory_order_release);
        pendingStart_.store(false, std::memory_order_relaxed);
        break;
    case Pitch: {
        // Maps 0..1 onto 0.25..0.75 of the players' own pitch row: 0.5 stays 0.5, -12 semitones (x
        // = 0) gives 0.25.
        const float v = 0.5f * x + 0.25f;
        stretcher_->setParameter(Stretcher::Pitch, v);
        slicePlayer_->setParameter(SlicePlayer::Pitch, v);
        break;
    }
    case Level:
        stretcher_->setParameter(Stretcher::Level, x);
        slicePlayer_->setParameter(SlicePlayer::Level, x);
        break;
    case Sync: {
        const bool on = x >= 0.5f;
        sync_.store(on, std::memory_order_relaxed);
        stretcher_->setParameter(Stretcher::TempoSync, on ? 1.0f : 0.0f);
        stretcher_->setParameter(Stretcher::Mode, on ? 0.0f : 1.0f);
        slicePlayer_->setParameter(SlicePlayer::PreviewInSync, on ? 1.0f : 0.0f);
        break;
    }
    case Duck: duck_.store(x >= 0.5f, std::memory_order_relaxed); break;
    // Rounds to a stream index from 0 to 31: x = 0.5 gives 31 × 0.5 + 0.5 = 16.
    case Out: stream_.store(std::min(static_cast<int32_t>(31.0f * x + 0.5f), 31), std::memory_order_relaxed); break;
    default: break;
    }
}

void Preview::transportChanged(uint32_t transportFlags, double value) {
    zpDSP::transportChanged(transportFlags, value);
    stretcher_->transportChanged(transportFlags, value);
    slicePlayer_->transportChanged(transportFlags, value);
}

bool Preview::setData(int32_t id, const void* data, int32_t size) {
    switch (id) {
    case Content: {
        if (!data || size < 1) return false;
        const auto* text = static_cast<const char*>(data);
        // Bounded by size and kMaxPathBytes, so unterminated data is not read past its end.
        const size_t length = strnlen(text, static_cast<size_t>(std::min(size, kMaxPathBytes)));
        reportPlay(0.0f);
        play_.store(false, std::memory_order_release);
        // The audio thread sees play drop and forgets lastPlay_, so the start below counts as a
        // new edge even within one block.
        resetPlayState_.store(true, std::memory_order_release);
        const bool rex = isRexPath(text, length);
        pendingStart_.store(true, std::memory_order_relaxed);
        // A path equal to the loaded one skips the load but still restarts playback.
        const bool same = path_ && std::strlen(path_) == length && std::memcmp(path_, text, length) == 0;
        if (!same) {
            std::string path(text, length);
            bool loaded;
            if (rex) {
                // The std::string copy supplies the terminating byte that the length + 1 size
                // includes.
                loaded = slicePlayer_->setData(SlicePlayer::Content, path.c_str(), static_cast<int32_t>(length) + 1);
                if (loaded) slicePlayer_->setParameter(SlicePlayer::UseRootNote, 1.0f);
            } else {
                loaded = stretcher_->setData(Stretcher::Content, path.c_str(), static_cast<int32_t>(length) + 1);
            }
            // Counts load attempts, failed ones included.
            ++loads_;
            if (!loaded) {
                // The path is kept only when it loaded, so that a retry loads again.
                pendingStart_.store(false, std::memory_order_relaxed);
                return false;
            }
            std::free(path_);
            // If allocation fails path_ stays null, so the next call loads again.
            path_ = static_cast<char*>(std::malloc(length + 1));
            if (path_) {
                std::memcpy(path_, text, length);
                path_[length] = '\0';
            }
            rex_.store(rex, std::memory_order_release);
        }
        // Starts only if no Play or Stop arrived while loading.
        if (pendingStart_.exchange(false, std::memory_order_relaxed)) {
            reportPlay(1.0f);
            play_.store(true, std::memory_order_release);
        }
        return true;
    }
    case 10:
        stretcher_->setContentLoadFlag(false);
        return true;
    case 1090:
        ownOutputs_.store(true, std::memory_order_release);
        return true;
    default: return false;
    }
}

// Id 8 answers from whichever player rex_ says holds the content.
const void* Preview::getData(int32_t id, int32_t* size) {
    if (id == 8) {
        return rex_.load(std::memory_order_relaxed) ? slicePlayer_->getData(SlicePlayer::ContentInfo, size)
                                                    : stretcher_->getData(Stretcher::ContentInfo, size);
    }
    if (id == 9) {
        int32_t n = 0;
        if (rex_.load(std::memory_order_relaxed)) {
            const auto* view = static_cast<const SliceViewData*>(slicePlayer_->getData(44, &n));
            // playingAnswer_ is a member so the returned pointer stays valid after the call.
            playingAnswer_ = view && view->lastTriggered >= 0 ? 1 : 0;
        } else {
            const auto* view = static_cast<const StretcherViewData*>(stretcher_->getData(Stretcher::ViewData, &n));
            playingAnswer_ = view && view->playPosition >= 0.0 ? 1 : 0;
        }
        if (size) *size = 1;
        return &playingAnswer_;
    }
    if (size) *size = 0;
    return nullptr;
}

int32_t Preview::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    zpDSP::process(args);
    const int32_t frames = args.numFrames;
    if (resetPlayState_.exchange(false, std::memory_order_acquire)) lastPlay_ = false;

    // While the transport is stopped, bar always differs from lastBar_, so a synced start is not
    // held back.
    int32_t bar = lastBar_ + 1;
    if (streamInfo_ && streamInfo_->isPlaying()) {
        const double perBar = streamInfo_->getQuarterNotesPerBar();
        const double position = streamInfo_->getSongPosition() - streamInfo_->getBarGridOffset();
        // Example: song position 9 quarter notes, no offset, 4 per bar gives bar 2.
        if (perBar > 0.0 && std::isfinite(position)) bar = static_cast<int32_t>(std::floor(position / perBar));
    }
    const bool play = play_.load(std::memory_order_acquire);
    const bool sync = sync_.load(std::memory_order_relaxed);
    // Stops apply at once; with Sync on, a start waits for a block whose bar differs from the
    // previous one.
    if (play != lastPlay_ && (!sync || !play || bar != lastBar_)) {
        lastPlay_ = play;
        // Both players get a note-off before any start, so switching between REX and audio content
        // leaves neither sounding.
        const uint8_t stopSequence[3] = {0x80, 46, 64};
        const uint8_t stopNote[3] = {0x80, 60, 64};
        slicePlayer_->midiEvent(stopSequence, 0, false);
        stretcher_->midiEvent(stopNote, 0, false);
        if (play) {
            uint8_t event[32];
            const bool rex = rex_.load(std::memory_order_acquire);
            writeSamplePlayerNote(event, rex ? 46 : 60, 100, false, 0);
            if (rex) slicePlayer_->midiEvent(event, 0, false);
            else stretcher_->midiEvent(event, 0, false);
        }
    }
    lastBar_ = bar;

    // Note events are already sent even when there is nothing to render.
    if (frames <= 0 || !args.outputs || !args.outputs[0] || !args.outputs[1]) return 0;
    if (duck_.load(std::memory_order_relaxed)) {
        // The gain glides one-pole per sample towards the target. At 44.1 kHz the rate is about
        // 0.00073, a time constant near 1/32 s.
        const float target = lastPlay_ ? 1e-6f : 1.0f;
        if (!(target == 1.0f && duckGain_ >= 1.0f)) {
            const float rate = 32.0f / sampleRate_;
            float* left = args.outputs[0] + args.offset;
            float* right = args.outputs[1] + args.offset;
            for (int32_t i = 0; i < frames; ++i) {
                duckGain_ += (target - duckGain_) * rate;
                left[i] *= duckGain_;
                right[i] *= duckGain_;
            }
            // Snapping to exactly 1 lets later blocks skip the loop.
            if (target == 1.0f && duckGain_ > 0.99f) duckGain_ = 1.0f;
        }
    }

    uint32_t innerFlags = 0;
    if (ownOutputs_.load(std::memory_order_acquire) || !streams_) {
        stretcher_->process(ProcessBlockArgs{args.inputs, args.outputs, frames, &innerFlags, args.offset});
        // Each player starts with zeroed flags.
        innerFlags = 0;
        slicePlayer_->process(ProcessBlockArgs{args.inputs, args.outputs, frames, &innerFlags, args.offset});
    } else {
        // The stream's two channels serve as both input and output of the players.
        float** channels = streams_->getStreamChannels(stream_.load(std::memory_order_relaxed), 2);
        stretcher_->process(ProcessBlockArgs{channels, channels, frames, &innerFlags, args.offset});
        innerFlags = 0;
        slicePlayer_->process(ProcessBlockArgs{channels, channels, frames, &innerFlags, args.offset});
    }
    return 0;
}

zpDSP* createPreview(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Preview>(parent, streamInfo);
}

} // namespace Rux::Vy
