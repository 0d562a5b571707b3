/*
 * Re-tunes engine note-ons by the degree of (key + semitone offset - root) modulo the length,
 * looked up in scale A or B and multiplied by the depth. The five public parameters are stored
 * from any thread, queued, and applied on the audio thread at each block or note. The scale tables
 * are edited on the control side through setData, rotations and tuning files, and published
 * through scales_. The audio thread acquires the latest tables before using them, and getData
 * reads a copy of the latest tables.
 */
#include "modules/midi/TuningScales.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/Tuning.h"
#include "engine/VyContent.h"
#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeInt lengthType("%.0f", "", 1, 128, 12);
const zpParameterTypeNote rootType(nullptr, nullptr, 0, 127, 12);
const zpParameterTypeFloat depthType("%.0f", "%", 0.0f, 200.0f);
const zpParameterTypeString tuningScalesModeType("Transpose|Re-pitch only");
const zpParameterTypeString selectType("Scale A|Scale B|Playing Direction");

const ParameterInfo kTuningScalesTable[TuningScales::kParameterCount] = {
    {0, "Length", 0, 0.086f, "Length", &lengthType, "", 0, nullptr},
    {1, "Root", 0, 0.0f, "Root", &rootType, "", 0, nullptr},
    {2, "Depth", 0, 0.5f, "Depth", &depthType, "", 0, nullptr},
    {3, "Mode", 0, 0.0f, "Mode", &tuningScalesModeType, "", 0, nullptr},
    {4, "Select", 0, 0.0f, "Select Scale", &selectType, "", 0, nullptr},
    {5, "ScaleA", 0, 0.0f, "ScaleA", nullptr, "", 0, nullptr},
    {6, "ScaleB", 0, 0.0f, "ScaleB", nullptr, "", 0, nullptr},
    {7, "CommentA", rux::fourCC("text"), 0.0f, "CommentA", nullptr, "", 0, nullptr},
    {8, "CommentB", rux::fourCC("text"), 0.0f, "CommentB", nullptr, "", 0, nullptr},
};

// Scale B starts with every degree at 0; degree d is stored at index d + 1, after the marker.
TuningScales::ScaleSet initialScales() {
    TuningScales::ScaleSet s{};
    s.scale[0][0] = s.scale[1][0] = 1.0f;
    // Every black key down one semitone onto the white key below: a major scale.
    for (int32_t degree : {1, 3, 6, 8, 10}) s.scale[0][degree + 1] = -1.0f;
    return s;
}

// Swaps the byte order of a float, so setData can accept scale data whose marker reads 1.0 only
// after the swap.
float byteReversed(float v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
    std::memcpy(&v, b, 4);
    return v;
}

// A text of at most size bytes, ended by its first NUL or by the size.
std::string boundedText(const void* data, int32_t size) {
    const auto* text = static_cast<const char*>(data);
    // A negative size counts as 0 and gives an empty string.
    return std::string(text, strnlen(text, static_cast<size_t>(std::max(0, size))));
}

} // namespace

TuningScales::TuningScales(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : VyMidiPart(parent, streamInfo), scales_(initialScales()) {
    setParameterTable(kTuningScalesTable, kPublicParameterCount, kParameterCount);
    for (int32_t i = 0; i < kPublicParameterCount; ++i) applyParameter(i, kTuningScalesTable[i].defaultValue);
    // The raw normalised value, returned unchanged by getData 12.
    suggestedLength_ = kTuningScalesTable[0].defaultValue;
}

void TuningScales::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kParameterCount) return;
    zpDSP::setParameter(index, normalised);
    // All nine values are stored, but only the five public ones are queued for the audio thread; 5
    // to 8 are carried by setData.
    if (index < kPublicParameterCount) requests_.mark(index);
}

void TuningScales::applyParameter(int32_t index, float v) {
    switch (index) {
    // length_ is at least 1, which the modulo in midiEvent needs.
    case 0: length_ = 1 + midi::stepOf(v, 127); break;
    case 1: root_ = midi::stepOf(v, 127); break;
    // Normalised 0..1 becomes a factor of 0..2, the 0..200 % of depthType; the default 0.5 gives
    // 1.
    case 2: depth_ = 2.0f * std::clamp(v, 0.0f, 1.0f); break;
    case 3: repitchOnly_ = midi::stepOf(v, 1) != 0; break;
    // 0 and 1 fix scale A or scale B, and 2 follows the playing direction.
    case 4: selection_ = midi::stepOf(v, 2); break;
    default: break;
    }
}

void TuningScales::applyRequests() {
    requests_.drain(kPublicParameterCount, [this](int32_t i) { applyParameter(i, getParameter(i)); });
}

bool TuningScales::prepare(zpStreamInfo* streamInfo) {
    VyMidiPart::prepare(streamInfo);
    // Pending requests are dropped because every public parameter is re-applied from its stored
    // value below.
    requests_.discard();
    for (int32_t i = 0; i < kPublicParameterCount; ++i) {
        zpDSP::setParameter(i, getParameter(i));
        applyParameter(i, getParameter(i));
    }
    lastKey_ = 0;
    currentScale_ = 0;
    // Takes up the latest published tables before processing starts.
    scales_.acquire();
    return true;
}

// Reads the stored parameter rather than length_, so control-side calls see a new length before
// the audio thread has applied it.
int32_t TuningScales::controlLength() { return 1 + midi::stepOf(getParameter(0), 127); }

void TuningScales::rotate(bool down) {
    const int32_t length = controlLength();
    scales_.edit([length, down](ScaleSet& set) {
        for (auto& scale : set.scale) {
            float* degrees = scale + 1;
            // Only degrees 1..length of both tables move; the marker and the degrees past length
            // stay. Example with length 3 and [a,b,c]: down gives [b,c,a], up gives [c,a,b].
            if (down)
                std::rotate(degrees, degrees + 1, degrees + length);
            else
                std::rotate(degrees, degrees + length - 1, degrees + length);
        }
    });
}

bool TuningScales::loadTuningFile(int32_t which, const void* data, int32_t size) {
    if (!data || size <= 0 || !owningPatch || !owningPatch->contentStore) return false;
    const std::string path = boundedText(data, size);
    VyContentItem* item = owningPatch->contentStore->load(path.c_str(), true, false);
    if (!item) return false;
    bool loaded = false;
    // The item must hold at least one whole TuningTable, which is copied out before its fields are
    // read.
    if (item->data && item->size >= static_cast<int32_t>(sizeof(TuningTable))) {
        TuningTable table;
        std::memcpy(&table, item->data, sizeof(table));
        // A count outside 1..128 leaves the scale and comment untouched, and the item is still
        // released.
        if (table.count >= 1 && table.count <= 128) {
            const int32_t count = table.count;
            scales_.edit([&](ScaleSet& set) {
                for (int32_t k = 0; k < count; ++k) set.scale[which][k + 1] = table.offset[k];
            });
            comment_[which] = boundedText(table.description, sizeof(table.description));
            hasComment_[which] = true;
            // The suggested length follows the file's count and is read back through getData 12.
            suggestedLength_ = lengthType.fromStepIndex(count);
            loaded = true;
        }
    }
    // Released on every path once load has returned an item.
    item->release();
    return loaded;
}

bool TuningScales::setData(int32_t id, const void* data, int32_t size) {
    if (storeChainEntry(id, data, size)) return true;
    switch (id) {
    case 5:
    case 6: {
        const int32_t count = size / 4;
        // Needs the marker and at least one degree. Example: size 52 gives 13 floats, the marker
        // plus 12 degrees, and degrees after those keep their old values.
        if (!data || count < 2) return false;
        float first;
        std::memcpy(&first, data, 4);
        bool reversed = false;
        // The marker sets the byte order: 1.0 as stored means native, and 1.0 only after swapping
        // means every value is swapped; anything else is refused.
        if (first != 1.0f) {
            if (byteReversed(first) != 1.0f) return false;
            reversed = true;
        }
        // Only the marker and 128 degrees fit; further values are not read.
        const int32_t n = std::min(count, kScaleValues);
        const auto* bytes = static_cast<const uint8_t*>(data);
        scales_.edit([&](ScaleSet& set) {
            for (int32_t i = 0; i < n; ++i) {
                float v;
                std::memcpy(&v, bytes + 4 * i, 4);
                set.scale[id - 5][i] = reversed ? byteReversed(v) : v;
            }
        });
        return true;
    }
    case 7:
    case 8:
        // Fewer than two bytes hold no text beyond a NUL, so the comment is cleared.
        if (!data || size < 2) {
            comment_[id - 7].clear();
            hasComment_[id - 7] = false;
        } else {
            comment_[id - 7] = boundedText(data, size);
            hasComment_[id - 7] = true;
        }
        return true;
    case 10:
    // 10 loads into scale A and 11 into scale B.
    case 11: return loadTuningFile(id - 10, data, size);
    case 14: rotate(true); return true;
    case 15: rotate(false); return true;
    default: return false;
    }
}

const void* TuningScales::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    n = 0;
    switch (id) {
    case 5:
    case 6: {
        const ScaleSet set = scales_.copyLatest();
        const int32_t length = controlLength();
        std::memcpy(scaleOut_, set.scale[id - 5], sizeof(float) * static_cast<size_t>(length + 1));
        // The marker plus length degrees; length 12 gives 52 bytes.
        n = 4 * length + 4;
        return scaleOut_;
    }
    case 7:
    case 8:
        if (!hasComment_[id - 7]) return nullptr;
        // The size counts the terminating NUL.
        n = static_cast<int32_t>(comment_[id - 7].size()) + 1;
        return comment_[id - 7].c_str();
    case 12:
        n = 4;
        return &suggestedLength_;
    case 13:
        // Positive means degree + 1 in scale A, negative means scale B, and 0 means no note has
        // been handled yet.
        degreeOut_ = lastDegree_.load(std::memory_order_relaxed);
        n = 4;
        return &degreeOut_;
    default: return nullptr;
    }
}

int32_t TuningScales::process(const ProcessBlockArgs& args) {
    // Queued parameters and edited tables are taken up once per block, before the downstream parts
    // render.
    applyRequests();
    scales_.acquire();
    return VyMidiPart::process(args);
}

bool TuningScales::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    // Anything other than an engine note-on, note-offs included, passes unchanged.
    if (!midi::isInternalNoteOn(message[0])) {
        forwardMidiEvent(message);
        return true;
    }
    applyRequests();
    const ScaleSet& set = scales_.acquire();
    const int32_t key = message[1];
    // With direction, a higher key picks A and a lower key picks B, while a repeated key keeps the
    // last choice; lastKey_ is 0 after prepare.
    if (selection_ < 2)
        currentScale_ = selection_;
    else if (key > lastKey_)
        currentScale_ = 0;
    else if (key < lastKey_)
        currentScale_ = 1;
    lastKey_ = key;
    const int32_t semitones = midi::readInt(message, midi::kSemitoneAt);
    const float fine = midi::readFloat(message, midi::kFineAt);
    // A true non-negative remainder, whatever the offset.
    const int64_t position = int64_t{key} + semitones - root_;
    // Example: key 60, no offset, root 62, length 12 give position -2; -2 % 12 is -2, and adding
    // 12 then taking the modulo gives degree 10, read at index 11.
    const int32_t degree = static_cast<int32_t>(((position % length_) + length_) % length_);
    lastDegree_.store(currentScale_ == 0 ? degree + 1 : -(degree + 1), std::memory_order_relaxed);
    float e = set.scale[currentScale_][degree + 1] * depth_;
    if (!std::isfinite(e)) e = 0.0f;
    // Non-finite offsets become 0, and the clamp keeps the shifted rounding below in range.
    e = std::clamp(e, -1000.0f, 1000.0f);
    uint8_t event[midi::kNoteEventSize];
    // Works on a copy, so the caller's event stays as it was.
    std::memcpy(event, message, sizeof(event));
    if (repitchOnly_) {
        // Re-pitch only puts the whole offset on the fine field and leaves the semitone untouched.
        midi::writeFloat(event, midi::kFineAt, fine + e);
    } else {
        // Rounds to nearest with halves going up: the 1000 shift keeps the argument positive, so
        // trunc acts as floor. Example: e = -1.3 gives 999.2, which truncates to 999, so f = -1
        // and -0.3 goes to fine; e = 0.5 gives f = 1 and -0.5.
        const int32_t f = static_cast<int32_t>(std::trunc(e + 1000.5f)) - 1000;
        midi::writeInt(event, midi::kSemitoneAt, midi::addClamped(semitones, f));
        midi::writeFloat(event, midi::kFineAt, fine + (e - static_cast<float>(f)));
    }
    forwardMidiEvent(event);
    return true;
}

zpDSP* createTuningScales(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<TuningScales>(parent, streamInfo);
}

} // namespace Rux::Vy
