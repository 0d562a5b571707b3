#include "instrument/dsp/VorlaNoise.h"

#include "engine/Sample.h"
#include "engine/VyFile.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <typeinfo>

namespace Rux::Vy {

// The fourteen converted recordings, loaded once and read by many stores.
struct VorlaNoiseStore::SharedSet {
    Sample* samples[kNumNoises] = {};
    // How they were loaded: the file hook and the kind of path handler.
    VyFileOpenFunction hook = nullptr;
    const std::type_info* handler = nullptr;
    ~SharedSet() {
        for (Sample* sample : samples)
            if (sample) sample->release();
    }
};

namespace {

std::mutex& sharedSetMutex() {
    static std::mutex m;
    return m;
}

// The last complete set loaded, kept until the library is unloaded: a host
// that ends its only instance and makes another (a plug-in scan, a session
// reload, an offline export) would otherwise have the 20 MB of recordings
// read and converted again, on freshly faulted pages, for the new one.
std::shared_ptr<const VorlaNoiseStore::SharedSet>& sharedSetCache() {
    static std::shared_ptr<const VorlaNoiseStore::SharedSet> cache;
    return cache;
}

} // namespace

VorlaNoiseStore::VorlaNoiseStore() = default;

VorlaNoiseStore::~VorlaNoiseStore() {
    for (int32_t i = 0; i < kNumNoises; ++i) {
        if (owned_[i]) releaseQueue_.push(samples_[i]);
        samples_[i] = nullptr;
        owned_[i] = false;
    }
    // The queue's destructor releases them; the shared set stays for the
    // next store.
}

void VorlaNoiseStore::resourceName(int32_t index, char* buffer, int32_t size) {
    if (!buffer || size <= 0) return;
    std::snprintf(buffer, static_cast<size_t>(size), ":/Noises/Noise%02d.wav", static_cast<int>(index + 1));
}

bool VorlaNoiseStore::load(content* store) {
    for (int32_t i = 0; i < kNumNoises; ++i) setNoise(i, nullptr);
    dropShared();
    releaseQueue_.drain();
    position = 0.0;
    if (!store) return isLoaded();

    const VyFileOpenFunction hook = vyFileOpenHook;
    const std::type_info* handler = store->pathHandler ? &typeid(*store->pathHandler) : nullptr;
    {
        std::lock_guard<std::mutex> lock(sharedSetMutex());
        const std::shared_ptr<const SharedSet>& set = sharedSetCache();
        if (set && set->hook == hook && set->handler == handler) shared_ = set;
    }
    if (!shared_) {
        auto set = std::make_shared<SharedSet>();
        set->hook = hook;
        set->handler = handler;
        bool complete = true;
        for (int32_t i = 0; i < kNumNoises; ++i) {
            char name[32];
            resourceName(i, name, static_cast<int32_t>(sizeof(name)));
            VyContentItem* item = store->load(name, false, false);
            auto* sample = dynamic_cast<Sample*>(item);
            if (!sample) {
                if (item) item->release();
                complete = false;
                continue;
            }
            sample->convertToFloat();
            set->samples[i] = sample;
        }
        shared_ = set;
        // Only a complete set is offered to other stores: a store that finds
        // something missing tries again itself.
        if (complete) {
            std::lock_guard<std::mutex> lock(sharedSetMutex());
            sharedSetCache() = set;
        }
    }
    for (int32_t i = 0; i < kNumNoises; ++i) placeShared(i, shared_->samples[i]);
    return isLoaded();
}

void VorlaNoiseStore::dropShared() {
    bool any = false;
    for (int32_t i = 0; i < kNumNoises; ++i) {
        if (samples_[i] && !owned_[i]) {
            samples_[i] = nullptr;
            data_[i] = nullptr;
            frames_[i] = 0;
            channels_[i] = 0;
            any = true;
        }
    }
    shared_.reset();
    if (any) updateLengths();
}

void VorlaNoiseStore::placeShared(int32_t index, Sample* sample) {
    samples_[index] = nullptr;
    data_[index] = nullptr;
    frames_[index] = 0;
    channels_[index] = 0;
    owned_[index] = false;
    if (sample && sample->formatCode == 32 && sample->data && sample->channels > 0 && sample->frames > 0 &&
        static_cast<int64_t>(sample->size) >= static_cast<int64_t>(sample->frames) * sample->channels * 4) {
        samples_[index] = sample;
        data_[index] = static_cast<const float*>(sample->data);
        frames_[index] = sample->frames;
        channels_[index] = sample->channels;
    }
    updateLengths();
}

void VorlaNoiseStore::setNoise(int32_t index, Sample* sample) {
    if (index < 0 || index >= kNumNoises) {
        if (sample) sample->release();
        return;
    }
    if (samples_[index] && owned_[index]) {
        releaseQueue_.push(samples_[index]);
    }
    samples_[index] = nullptr;
    owned_[index] = false;
    data_[index] = nullptr;
    frames_[index] = 0;
    channels_[index] = 0;
    // Only float data with at least one frame can be read; anything else
    // leaves the place empty.
    if (sample && sample->formatCode == 32 && sample->data && sample->channels > 0 && sample->frames > 0 &&
        static_cast<int64_t>(sample->size) >= static_cast<int64_t>(sample->frames) * sample->channels * 4) {
        samples_[index] = sample;
        owned_[index] = true;
        data_[index] = static_cast<const float*>(sample->data);
        frames_[index] = sample->frames;
        channels_[index] = sample->channels;
    } else if (sample) {
        releaseQueue_.push(sample);
    }
    updateLengths();
}

Sample* VorlaNoiseStore::noise(int32_t index) const {
    return index >= 0 && index < kNumNoises ? samples_[index] : nullptr;
}

void VorlaNoiseStore::updateLengths() {
    int32_t longest = 0;
    bool all = true;
    for (int32_t i = 0; i < kNumNoises; ++i) {
        if (frames_[i] > longest) longest = frames_[i];
        if (!data_[i]) all = false;
    }
    length = static_cast<double>(longest);
    lengthLimit = static_cast<float>(length) - 0.001f;
    loaded = all ? 1 : 0;
}

__attribute__((always_inline)) inline void VorlaNoiseStore::readNoiseBoth(int32_t index, double at, float& left,
                                                                         float& right) const {
    const float* d = data_[index];
    if (!d) {  // a missing noise reads as silence
        left = right = 0.0f;
        return;
    }
    const int32_t frames = frames_[index];
    const int32_t channels = channels_[index];
    const double whole = std::floor(at);
    const float f = static_cast<float>(at - whole);
    // Each noise loops within its own length (a position inside it is its
    // own remainder).
    const double length = static_cast<double>(frames);
    int32_t t = static_cast<int32_t>(whole < length ? whole : std::fmod(whole, length));
    int32_t t1 = t + 1;
    if (t1 >= frames) t1 = 0;
    // Channel 1 of a mono noise is its only channel.
    const int32_t c = channels > 1 ? 1 : 0;
    const float* frame = d + static_cast<int64_t>(t) * channels;
    const float* next = d + static_cast<int64_t>(t1) * channels;
    left = frame[0] + (next[0] - frame[0]) * f;
    right = frame[c] + (next[c] - frame[c]) * f;
}

float VorlaNoiseStore::readNoise(int32_t index, int32_t channel, double at) const {
    const float* d = data_[index];
    if (!d) return 0.0f;  // a missing noise reads as silence
    const int32_t frames = frames_[index];
    const int32_t channels = channels_[index];
    const double whole = std::floor(at);
    const float f = static_cast<float>(at - whole);
    // Each noise loops within its own length (a position inside it is its
    // own remainder).
    const double length = static_cast<double>(frames);
    int32_t t = static_cast<int32_t>(whole < length ? whole : std::fmod(whole, length));
    int32_t t1 = t + 1;
    if (t1 >= frames) t1 = 0;
    const int32_t c = channel < channels ? channel : channels - 1;
    const float a = d[static_cast<int64_t>(t) * channels + c];
    const float b = d[static_cast<int64_t>(t1) * channels + c];
    return a + (b - a) * f;
}

float VorlaNoiseStore::read(int32_t channel, double z) {
    if (!(position >= 0.0 && position < static_cast<double>(lengthLimit))) {
        position = 0.0;
        return 0.0f;
    }
    if (channel < 0) channel = 0;
    if (!(z >= 0.01)) return readNoise(0, channel, position);  // also a NaN shape
    if (z > 0.99) return readNoise(kNumNoises - 1, channel, position);
    const double scaled = 13.0 * z;
    int32_t i = static_cast<int32_t>(scaled);
    if (i > kNumNoises - 2) i = kNumNoises - 2;
    const float f = static_cast<float>(scaled - i);
    const float a = readNoise(i, channel, position);
    const float b = readNoise(i + 1, channel, position);
    return a + (b - a) * f;
}

void VorlaNoiseStore::readBoth(double z, float& left, float& right) { readBothInline(z, left, right); }

__attribute__((always_inline)) inline void VorlaNoiseStore::readBothInline(double z, float& left, float& right) {
    if (!(position >= 0.0 && position < static_cast<double>(lengthLimit))) {
        // The first read restarts the loop and gives silence; the second
        // reads at the restart.
        position = 0.0;
        left = 0.0f;
        right = read(1, z);
        return;
    }
    readBothAt(z, left, right);
}

__attribute__((always_inline)) inline void VorlaNoiseStore::readBothAt(double z, float& left, float& right) const {
    if (!(z >= 0.01)) return readNoiseBoth(0, position, left, right);  // also a NaN shape
    if (z > 0.99) return readNoiseBoth(kNumNoises - 1, position, left, right);
    const double scaled = 13.0 * z;
    int32_t i = static_cast<int32_t>(scaled);
    if (i > kNumNoises - 2) i = kNumNoises - 2;
    const float f = static_cast<float>(scaled - i);
    float aLeft = 0.0f;
    float aRight = 0.0f;
    float bLeft = 0.0f;
    float bRight = 0.0f;
    readNoiseBoth(i, position, aLeft, aRight);
    readNoiseBoth(i + 1, position, bLeft, bRight);
    left = aLeft + (bLeft - aLeft) * f;
    right = aRight + (bRight - aRight) * f;
}

void VorlaNoiseStore::advance(double step) {
    position += step;
    if (position >= length && length > 0.0) {
        position -= length;
        if (position >= length) position = std::fmod(position, length);
    }
}

void VorlaNoiseStore::readBothRun(const double* shapes, const double* steps, int32_t frames, float* left,
                                  float* right) {
    for (int32_t i = 0; i < frames; ++i) {
        readBothInline(shapes[i], left[i], right[i]);
        advance(steps[i]);
    }
}

} // namespace Rux::Vy
