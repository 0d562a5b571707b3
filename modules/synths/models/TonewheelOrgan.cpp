/*
 * A tonewheel organ driven by one 16-bit content record whose groups each hold interleaved frames
 * of eight values, one per octave. Held notes and drawbar levels add up to a weight per group and
 * octave. renderGroups mixes each group's frames with those weights into a ring buffer at the
 * content's own rate. renderChunk reads the ring back at rateFactor_ times the pitch factor with
 * linear interpolation and clears what it reads. Content is loaded on the control thread, swapped
 * in with an atomic exchange, and the old content is freed through release_ once acknowledged.
 */
#include "modules/synths/models/TonewheelOrgan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/Sample.h"
#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// Drawbar rows show whole steps 0 to 8; recomputeWeights rounds the normalised value to the same
// steps.
const zpParameterTypeInt organDrawbarType("%d", nullptr, 0, 8, 1);
constexpr int32_t kOrganTextGroup = static_cast<int32_t>(rux::fourCC("text"));

// Only the 8' drawbar starts fully out; Content is the single text row.
const ParameterInfo kOrganRows[TonewheelOrgan::kRowCount] = {
    {0, "Drawbar1", 0, 0.0f, "16'", &organDrawbarType, nullptr, 0, nullptr},
    {1, "Drawbar2", 0, 0.0f, "5 1/3'", &organDrawbarType, nullptr, 0, nullptr},
    {2, "Drawbar3", 0, 1.0f, "8'", &organDrawbarType, nullptr, 0, nullptr},
    {3, "Drawbar4", 0, 0.0f, "4'", &organDrawbarType, nullptr, 0, nullptr},
    {4, "Drawbar5", 0, 0.0f, "2 2/3'", &organDrawbarType, nullptr, 0, nullptr},
    {5, "Drawbar6", 0, 0.0f, "2'", &organDrawbarType, nullptr, 0, nullptr},
    {6, "Drawbar7", 0, 0.0f, "1 3/5'", &organDrawbarType, nullptr, 0, nullptr},
    {7, "Drawbar8", 0, 0.0f, "1 1/3'", &organDrawbarType, nullptr, 0, nullptr},
    {8, "Drawbar9", 0, 0.0f, "1'", &organDrawbarType, nullptr, 0, nullptr},
    {9, "Leakage", 0, 0.0f, "Leakage", &zpTypes::percent, nullptr, 0, nullptr},
    {10, "KeyClick", 0, 0.0f, "Key Click", &zpTypes::onOff, nullptr, 0, nullptr},
    {11, "Content", kOrganTextGroup, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
};

// The first wheel sounds C1 (MIDI key 24).
constexpr int32_t kOrganFirstWheelKey = 24;

// Releases the store item the wrapper keeps and then the wrapper; used both for retirement and in
// the destructor.
void releaseOrganContent(void* object) {
    auto* c = static_cast<TonewheelContent*>(object);
    if (c->item) c->item->release();
    delete c;
}

} // namespace

// Reads the header in place: a float log rate at byte 4, then the group offsets and lengths at
// bytes 16 and 64, counted in int16 values from the record's start. Each group must hold whole
// 8-value frames and fit in the record. For example, 4000 bytes hold 2000 values, so offset 100
// with length 1600 passes but length 1904 fails.
bool TonewheelContent::read(const void* data, int32_t size) {
    if (!data || size < kRecordBytes) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::memcpy(&logRate, bytes + 4, 4);
    std::memcpy(offsets, bytes + 16, sizeof offsets);
    std::memcpy(lengths, bytes + 64, sizeof lengths);
    // exp(logRate) must stay within 1/16 to 16.
    if (!std::isfinite(logRate) || std::fabs(logRate) > std::log(16.0f)) return false;
    const int64_t total = size / 2;
    for (int32_t k = 0; k < kGroups; ++k) {
        if (offsets[k] < 0 || lengths[k] <= 0 || lengths[k] % 8 != 0) return false;
        if (static_cast<int64_t>(offsets[k]) + lengths[k] > total) return false;
    }
    // values aliases the item's data; the wrapper keeps the item so the record stays alive.
    values = static_cast<const int16_t*>(data);
    return true;
}

TonewheelOrgan::TonewheelOrgan(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : zpDSP(parent, streamInfo) {
    if (VyPatch* patch = owningPatchOf(parent)) store_ = patch->contentStore;
    setParameterTable(kOrganRows, kPublicRows, kRowCount);
    prepare(streamInfo);
}

TonewheelOrgan::~TonewheelOrgan() {
    if (TonewheelContent* c = content_.exchange(nullptr)) releaseOrganContent(c);
    release_.releaseAll();
    delete[] ring_;
}

// Content passes through unclamped; other rows have NaN turned to 0 and are clamped to 0..1.
void TonewheelOrgan::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kRowCount) return;
    if (index != Content) {
        if (!std::isfinite(normalised)) normalised = 0.0f;
        normalised = std::clamp(normalised, 0.0f, 1.0f);
    }
    zpDSP::setParameter(index, normalised);
    // Leakage adds int(50x² + 0.95) to every weight: x = 0 gives 0, 0.5 gives 13 and 1 gives 50.
    // Drawbar changes only raise a flag, and process rebuilds the weights.
    if (index == Leakage)
        leakage_.store(static_cast<int32_t>(50.0f * normalised * normalised + 0.95f), std::memory_order_relaxed);
    else if (index <= Drawbar9)
        drawbarsChanged_.store(1, std::memory_order_release);
}

bool TonewheelOrgan::prepare(zpStreamInfo* streamInfo) {
    zpDSP::prepare(streamInfo);
    int32_t block = 512;
    if (zpStreamInfo* info = getStreamInfo()) {
        const float rate = info->getSampleRate();
        if (std::isfinite(rate) && rate > 0.0f) sampleRate_ = rate;
        block = info->getBlockSize();
    }
    // Bounds every renderChunk call.
    blockLimit_ = std::clamp(block, 1, 8192);
    // Room for the largest step over a whole block, plus the read-out's margin.
    const int32_t length = static_cast<int32_t>(static_cast<float>(blockLimit_) * kMaxStep) + 16;
    // Reallocates only when the length changes; the ring is cleared either way because both
    // indexes restart at 0.
    if (length != ringLength_) {
        delete[] ring_;
        ring_ = new float[static_cast<size_t>(length)];
        ringLength_ = length;
    }
    std::fill(ring_, ring_ + ringLength_, 0.0f);
    writeIndex_ = readIndex_ = liveAhead_ = 0;
    fraction_ = held_ = 0.0f;
    notes_.clear();
    std::memset(weights_, 0, sizeof weights_);
    std::memset(positions_, 0, sizeof positions_);
    // Ring samples per output sample: logRate 0 at 48000 Hz gives 44100 / 48000 = 0.91875.
    if (playing_) rateFactor_ = std::exp(playing_->logRate) * 44100.0f / sampleRate_;
    for (int32_t i = 0; i < kPublicRows; ++i) setParameter(i, getParameter(i));
    // Re-applying the rows raised the flag; it is dropped because the notes are cleared and
    // weights_ is already zero.
    drawbarsChanged_.store(0, std::memory_order_relaxed);
    return true;
}

// ---------------------------------------------------------------------------
// Content (control thread)

bool TonewheelOrgan::setData(int32_t id, const void* data, int32_t size) {
    // Every failure returns false and keeps the current content.
    if (id != Content) return false;
    release_.collect();
    if (!data || size <= 0 || !store_) return false;
    const auto* text = static_cast<const char*>(data);
    const size_t length = strnlen(text, static_cast<size_t>(size));
    if (length == 0) return false;
    char path[1024];
    // Paths of 1024 bytes or more are refused; shorter ones are copied and terminated locally.
    if (length >= sizeof path) return false;
    std::memcpy(path, text, length);
    path[length] = '\0';
    VyContentItem* item = store_->load(path, true, false);
    if (!item) return false;
    auto* loaded = new TonewheelContent;
    const auto* sample = item->kind == 1 ? static_cast<const Sample*>(item) : nullptr;
    // Only 16-bit samples whose record reads are kept; on failure both the wrapper and the item
    // are released.
    if (!sample || sample->formatCode != 16 || !loaded->read(item->data, item->size)) {
        delete loaded;
        item->release();
        return false;
    }
    loaded->item = item;
    TonewheelContent* old = content_.exchange(loaded, std::memory_order_acq_rel);
    release_.retire(old, releaseOrganContent);
    return true;
}

const void* TonewheelOrgan::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id != Content) return nullptr;
    const TonewheelContent* c = content_.load(std::memory_order_acquire);
    if (!c || !c->item->name) return nullptr;
    n = static_cast<int32_t>(std::strlen(c->item->name)) + 1;
    return c->item->name;
}

void TonewheelOrgan::idle() {
    release_.collect();
    zpDSP::idle();
}

// ---------------------------------------------------------------------------
// Audio thread

void TonewheelOrgan::recomputeWeights() {
    // Rebuilt from zero: each drawbar rounds to a step 0..8, so x = 0.6 gives int(5.3) = 5, and
    // kLevels maps that step to a weight.
    std::memset(weights_, 0, sizeof weights_);
    int32_t levels[9];
    for (int32_t d = 0; d < 9; ++d) {
        const float x = getParameter(d);
        levels[d] = kLevels[std::min(static_cast<int32_t>(8.0f * x + 0.5f), 8)];
    }
    for (int32_t i = 0; i < notes_.count; ++i) {
        for (int32_t d = 0; d < 9; ++d) {
            if (levels[d] == 0) continue;
            // The wheel is folded by octaves into 0..95; a sum of 101 folds to 89, which adds to
            // group 89 % 12 = 5 at octave 89 / 12 = 7. Notes sharing a wheel add their levels.
            int32_t wheel = notes_.keys[i] + kDrawbarIntervals[d] - kOrganFirstWheelKey;
            while (wheel < 0) wheel += 12;
            while (wheel > 95) wheel -= 12;
            weights_[wheel % 12][wheel / 12] += levels[d];
        }
    }
}

// Clamped to kMaxStep, the rate prepare sized the ring for.
float TonewheelOrgan::step() const { return std::clamp(rateFactor_ * pitch_, 0.0f, kMaxStep); }

bool TonewheelOrgan::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    const uint8_t kind = message[0] & 0xF0;
    const int32_t key = message[1] & 0x7F;
    switch (kind) {
    case 0x10:
    case 0x60:
    case 0x90:
        if (message[2] == 0)
            notes_.removeNote(key);
        else
            notes_.addNote(key);
        recomputeWeights();
        return true;
    case 0x80:
        notes_.removeNote(key);
        recomputeWeights();
        return true;
    case 0x30: {
        VyPatch::TuningEvent event;
        std::memcpy(&event, message, sizeof event);
        const float a = std::isfinite(event.pitchBend) ? std::clamp(event.pitchBend, -1.0f, 1.0f) : 0.0f;
        const float f = std::isfinite(event.tuningOffset) ? std::clamp(event.tuningOffset, -48.0f, 48.0f) : 0.0f;
        // f = 12 gives exp(0.693) ≈ 2, and a = 1 gives about 1.122. A negative bend also scales by
        // 0.99a + 1, so a = -1 gives 0.891 × 0.01 ≈ 0.009.
        float factor = std::exp(f * 0.057762265f + a * 0.11552453f);
        if (a < 0.0f) factor *= 0.99f * a + 1.0f;
        pitch_ = factor;
        return true;
    }
    case 0xB0:
        // Notes and weights are cleared, but sound already in the ring still plays out.
        if (key == 120 || key == 123) {
            notes_.clear();
            std::memset(weights_, 0, sizeof weights_);
        }
        return true;
    default: return false;
    }
}

// Adds n frames of every group into the ring from index at; the caller keeps at + n inside the
// ring. Each frame's eight values are weighted by octave with leakage added, summed in 64 bits and
// scaled by 1e-9, so weight 8 on a value of 1000 adds 8e-6.
bool TonewheelOrgan::renderGroups(int32_t at, int32_t n) {
    const TonewheelContent& c = *playing_;
    const int32_t leak = leakage_.load(std::memory_order_relaxed);
    bool active = false;
    float* ring = ring_ + at;
    for (int32_t k = 0; k < TonewheelContent::kGroups; ++k) {
        const int32_t length = c.lengths[k];
        int32_t p = positions_[k];
        int64_t w[8];
        int64_t sum = 0;
        for (int32_t j = 0; j < 8; ++j) sum += (w[j] = weights_[k][j] + leak);
        if (sum != 0) {
            active = true;
            const int16_t* group = c.values + c.offsets[k];
            for (int32_t i = 0; i < n; ++i) {
                const int16_t* frame = group + p;
                int64_t v = 0;
                for (int32_t j = 0; j < 8; ++j) v += w[j] * frame[j];
                ring[i] += static_cast<float>(v) * 1e-9f;
                p += 8;
                if (p >= length) p -= length;
            }
        } else {
            // A silent group still advances by n frames, wrapped by its length, so its phase
            // matches what playing would have left.
            p = static_cast<int32_t>((static_cast<int64_t>(p) + 8 * static_cast<int64_t>(n)) % length);
        }
        positions_[k] = p;
    }
    return active;
}

void TonewheelOrgan::renderChunk(float* left, float* right, int32_t frames, bool& active) {
    // r is the number of ring samples read per output frame.
    const float r = step();
    const int32_t n = ringLength_;
    int32_t available = writeIndex_ - readIndex_;
    if (available < 0) available += n;
    // Renders enough that reading frames × r samples cannot pass the write index, with 2 to spare.
    // For example, 256 frames at r = 1.5 with 10 waiting renders 384 - 10 + 2 = 376.
    int32_t need = static_cast<int32_t>(static_cast<float>(frames) * r) - available + 2;
    if (need > 0) {
        bool wrote = false;
        const int32_t room = n - writeIndex_;
        // A write that crosses the ring's end is split, the first part running up to the end.
        if (need > room) {
            wrote |= renderGroups(writeIndex_, room);
            writeIndex_ = 0;
            need -= room;
        }
        wrote |= renderGroups(writeIndex_, need);
        writeIndex_ += need;
        if (writeIndex_ >= n) writeIndex_ -= n;
        // Everything up to the write index may now be sound; what a silent
        // run wrote comes after the sound still waiting in the ring.
        if (wrote) liveAhead_ = available + need;
    }
    // The output sounds while sound waits in the ring or the held sample
    // still carries some, whether or not this call had to render: a short
    // call often reads only samples an earlier call wrote.
    active |= liveAhead_ > 0 || held_ != 0.0f;
    // Each output frame sums two interpolated reads half a step apart.
    const float half = r * 0.5f;
    float fraction = fraction_, held = held_;
    int32_t read = readIndex_, consumed = 0;
    float* ring = ring_;
    for (int32_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int32_t h = 0; h < 2; ++h) {
            fraction += half;
            while (fraction > 1.0f) {
                fraction -= 1.0f;
                held = ring[read];
                // Read samples are zeroed because renderGroups adds into the ring rather than
                // writing.
                ring[read] = 0.0f;
                if (++read == n) read = 0;
                ++consumed;
            }
            sum += held + (ring[read] - held) * fraction;
        }
        left[i] += sum;
        right[i] += sum;
    }
    fraction_ = fraction;
    held_ = held;
    readIndex_ = read;
    liveAhead_ = std::max(liveAhead_ - consumed, 0);
}

int32_t TonewheelOrgan::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    zpDSP::process(args);
    const uint32_t generation = release_.published();
    TonewheelContent* current = content_.load(std::memory_order_acquire);
    // A content change restarts every group position at 0 and takes the new rate.
    if (current != playing_) {
        playing_ = current;
        std::memset(positions_, 0, sizeof positions_);
        if (playing_) rateFactor_ = std::exp(playing_->logRate) * 44100.0f / sampleRate_;
    }
    release_.acknowledge(generation);
    if (!playing_ || !ring_) return 0;
    // The plain load first avoids an exchange on blocks where nothing changed.
    if (drawbarsChanged_.load(std::memory_order_acquire) && drawbarsChanged_.exchange(0, std::memory_order_acquire))
        recomputeWeights();
    const int32_t frames = args.numFrames;
    if (frames <= 0 || !args.outputs || !args.outputs[0] || !args.outputs[1]) return 0;
    float* left = args.outputs[0] + args.offset;
    float* right = args.outputs[1] + args.offset;
    bool active = false;
    // Chunks of at most blockLimit_ keep each render within the room prepare gave the ring: 1000
    // frames at a limit of 512 run as 512 and 488.
    for (int32_t done = 0; done < frames;) {
        const int32_t chunk = std::min(frames - done, blockLimit_);
        renderChunk(left + done, right + done, chunk, active);
        done += chunk;
    }
    // OutputSilent is only ever cleared here, never set.
    if (active && args.flags) *args.flags &= ~BlockFlags::OutputSilent;
    return 0;
}

zpDSP* createTonewheelOrgan(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<TonewheelOrgan>(parent, streamInfo);
}

} // namespace Rux::Vy
