/*
 * Holds a sixteen-step groove, one time offset per step with steps a quarter unit apart, together
 * with accent and groove pattern names. It serves these to the patch's sequencers through data
 * ids. Presets, imported groove templates, whole-curve data and step edits all write groove_. Each
 * then runs applyDepth, which scales groove_ into effective_ by Groove Depth and asks the owning
 * patch to recompute the groove it publishes. keepStepOrder runs after template loads and edits,
 * so that no step is shifted past a later one.
 */
#include "modules/midi/players/KillerMasterGroove.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

namespace {

const ParameterInfo kMasterGrooveTable[KillerMasterGroove::kParameterCount] = {
    {0, "AccentDepth", 0, 1.0f, "Accent Depth", &zpTypes::percent, "", 0, nullptr},
    {1, "GrooveDepth", 0, 0.5f, "Groove Depth", &zpTypes::percent, "", 0, nullptr},
    {2, "DUMMY1", 0, 0.0f, " ", nullptr, "", 0, nullptr},
    {3, "DUMMY2", 0, 0.0f, " ", nullptr, "", 0, nullptr},
    {4, "ACCENTPATT", 0, 0.0f, "Accent Pattern", nullptr, "", 0, nullptr},
    {5, "GROOVEPATT", 0, 0.0f, "Groove Pattern", nullptr, "", 0, nullptr},
    {6, "ACCENTNAME", rux::fourCC("text"), 0.0f, "Accent Pattern Name", nullptr, "", 0, nullptr},
    {7, "GROOVENAME", rux::fourCC("text"), 0.0f, "Groove Pattern Name", nullptr, "", 0, nullptr},
};

struct MasterGroovePreset {
    const char* name;
    float scale;
    float values[KillerMasterGroove::kSteps];
};

// Each preset's values are multiplied by its scale when loaded; 1/16 Swing, for example, puts
// 0.333 × 0.25 ≈ 0.083 on every odd step.
const MasterGroovePreset kMasterGroovePresets[5] = {
    {"1/16 Swing", 0.25f, {0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f}},
    {"1/8 Swing", 0.55f,
     {0, 0.167f, 0.333f, 0.167f, 0, 0.167f, 0.333f, 0.167f, 0, 0.167f, 0.333f, 0.167f, 0, 0.167f, 0.333f, 0.167f}},
    {"1/4 Swing", 1.0f,
     {0, 0.082f, 0.167f, 0.247f, 0.333f, 0.247f, 0.167f, 0.082f, 0, 0.082f, 0.167f, 0.247f, 0.333f, 0.247f, 0.167f,
      0.082f}},
    {"Laid Back", 0.25f,
     {0.4f, 0.35f, 0.1f, 0.3f, 0.3f, 0.3f, 0.2f, 0.3f, 0.2f, 0.3f, 0.1f, 0.3f, 0.3f, 0.35f, 0.2f, 0.3f}},
    {"Ahead", 0.25f,
     {-0.4f, -0.3f, -0.15f, -0.25f, -0.3f, -0.2f, 0, -0.2f, -0.4f, -0.3f, -0.15f, -0.25f, -0.3f, -0.2f, 0, -0.2f}},
};

// Reverses the four bytes of a float, so a value stored in the opposite byte order reads
// correctly.
float masterGrooveByteReversed(float v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
    std::memcpy(&v, b, 4);
    return v;
}

// The text of at most size bytes up to its first NUL.
std::string masterGrooveText(const void* data, int32_t size) {
    const auto* text = static_cast<const char*>(data);
    return std::string(text, strnlen(text, static_cast<size_t>(std::max(0, size))));
}

} // namespace

KillerMasterGroove::KillerMasterGroove(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VyPart(parent, streamInfo) {
    // The starting curve offsets every odd step by 0.083333, close to what the 1/16 Swing preset
    // loads.
    for (int32_t i = 1; i < kSteps; i += 2) groove_[i] = 0.083333f;
    grooveName_ = kMasterGroovePresets[0].name;
    hasGrooveName_ = true;
    setParameterTable(kMasterGrooveTable, kPublicParameterCount, kParameterCount);
    // Rows 2 and 3 are placeholders and get no default. Setting row 1 here runs applyDepth, so
    // effective_ starts filled.
    for (int32_t i = 0; i < kParameterCount; ++i)
        if (i != 2 && i != 3) setParameter(i, kMasterGrooveTable[i].defaultValue);
}

void KillerMasterGroove::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kParameterCount) return;
    zpDSP::setParameter(index, normalised);
    // Only Groove Depth acts here; the other rows are only stored by zpDSP::setParameter.
    if (index == 1) {
        depth_ = std::clamp(normalised, 0.0f, 1.0f);
        applyDepth();
        notifyUpdate();
    }
}

void KillerMasterGroove::applyDepth() {
    // Depth maps to a factor from -1 to 1: 0.5 gives a flat groove, 1 the stored curve and 0 the
    // curve inverted. At 0.75 the factor is 0.5, so a step of 0.333 becomes 0.1665.
    const float factor = 2.0f * depth_ - 1.0f;
    for (int32_t i = 0; i < kSteps; ++i) effective_[i] = factor * groove_[i];
    sendNewGroove();
}

void KillerMasterGroove::notifyUpdate() {
    if (zpObserver* observer = getObserver())
        observer->notify(this, NotifyUserData, rux::fourCC("updt"), 0.0f, nullptr, 0);
}

void KillerMasterGroove::sendNewGroove() {
    // The sequencers of the owning patch recompute the groove they publish.
    if (VyPatch* patch = owningPatchOf(getDspParent()))
        static_cast<ruxPlugin::IDSPParentInterface*>(patch)->setData(rux::fourCC("nwgr"), nullptr, 0);
}

void KillerMasterGroove::markModified() {
    if (modified_) return;
    modified_ = true;
    grooveName_ += "*";
    hasGrooveName_ = true;
}

// Step s sits at 0.25·s plus its offset, so an offset x reaches step s+k once x ≥ offset(s+k) +
// 0.25·k. That neighbour is then raised to x − 0.25·k so both land together; step 0 at 0.3, for
// example, lifts step 1 from 0 to 0.05. Negative offsets push earlier steps down the same way,
// indices wrap round the bar, and step a is never moved.
void KillerMasterGroove::keepStepOrder(int32_t a) {
    for (int32_t s = 0; s < kSteps; ++s) {
        const float x = groove_[s];
        if (x > 0.0f) {
            for (int32_t k = 1; k <= 4; ++k) {
                const int32_t j = (s + k) % kSteps;
                if (j != a && x >= groove_[j] + 0.25f * static_cast<float>(k)) groove_[j] = x - 0.25f * static_cast<float>(k);
            }
        } else if (x < 0.0f) {
            for (int32_t k = 1; k <= 4; ++k) {
                const int32_t j = (s - k + kSteps) % kSteps;
                if (j != a && x <= groove_[j] - 0.25f * static_cast<float>(k)) groove_[j] = x + 0.25f * static_cast<float>(k);
            }
        }
    }
}

GrooveTemplateResult KillerMasterGroove::loadTemplate(const uint8_t* bytes, int32_t size) {
    if (!bytes || size <= 0) return GrooveTemplateResult::TooShort;
    // Decoded in place, so into a copy: the caller's bytes stay as they were.
    std::vector<uint8_t> image(bytes, bytes + size);
    const GrooveTemplateResult result = parseGrooveTemplate(image.data(), size);
    if (result != GrooveTemplateResult::Ok) return result;
    GrooveTemplateHeader header;
    std::memcpy(&header, image.data(), sizeof(header));
    const int32_t count = header.count;
    const float length = header.length;
    // A template with no events or no positive length returns Ok but leaves the groove as it was.
    if (count <= 0 || !(length > 0.0f)) return result;

    float offset[kSteps];
    for (int32_t i = 0; i < kSteps; ++i) {
        const float b = std::fmod(static_cast<float>(i) * 0.25f, length);
        float value = 0.0f;
        for (int32_t e = 0; e < count; ++e) {
            GrooveEvent event;
            std::memcpy(&event, image.data() + sizeof(header) + sizeof(GrooveEvent) * static_cast<size_t>(e),
                        sizeof(event));
            // The window runs from the first to the third time; the second is the target.
            if (event.firstTime <= b && b < event.thirdTime) {
                value = event.secondTime - b;
                break;
            }
        }
        // Offsets of 0.24 or more in size are dropped to zero.
        offset[i] = std::fabs(value) >= 0.24f ? 0.0f : value;
    }
    // More than three events per length unit counts as a sixteenth-resolution template, copied
    // step for step. Otherwise only even steps are taken, and each odd step is the mean of its
    // neighbours: 0 and 0.1 give 0.05, and step 15 averages steps 14 and 0.
    if (static_cast<float>(count) / length > 3.0f) {
        std::copy(offset, offset + kSteps, groove_);
    } else {
        for (int32_t m = 0; m < kSteps / 2; ++m) {
            groove_[2 * m] = offset[2 * m];
            groove_[2 * m + 1] = 0.5f * (offset[2 * m] + offset[(2 * m + 2) % kSteps]);
        }
    }
    keepStepOrder(-1);
    applyDepth();
    notifyUpdate();
    return result;
}

bool KillerMasterGroove::setData(int32_t id, const void* data, int32_t size) {
    switch (id) {
    case kDataGroove: {
        // Null or wrong-sized data is ignored but still reported as handled.
        if (!data || size != static_cast<int32_t>(sizeof(groove_))) return true;
        float values[kSteps];
        std::memcpy(values, data, sizeof(values));
        // If any value lies outside -1..1 (a NaN counts too), every value is taken as
        // byte-reversed and swapped back.
        const bool inRange = std::all_of(values, values + kSteps, [](float v) { return v >= -1.0f && v <= 1.0f; });
        if (!inRange)
            for (float& v : values) v = masterGrooveByteReversed(v);
        std::copy(values, values + kSteps, groove_);
        applyDepth();
        notifyUpdate();
        return true;
    }
    case kDataAccentName:
        // A name needs at least two bytes; anything shorter clears it, and getData then returns
        // null for it.
        hasAccentName_ = data && size >= 2;
        accentName_ = hasAccentName_ ? masterGrooveText(data, size) : std::string();
        notifyUpdate();
        return true;
    case kDataGrooveName:
        hasGrooveName_ = data && size >= 2;
        grooveName_ = hasGrooveName_ ? masterGrooveText(data, size) : std::string();
        // A name loaded with a trailing '*' stays marked modified, so the next edit adds no second
        // star.
        modified_ = !grooveName_.empty() && grooveName_.back() == '*';
        notifyUpdate();
        return true;
    case kDataTemplate:
        if (!data || size <= 0) return true;
        return loadTemplate(static_cast<const uint8_t*>(data), size) == GrooveTemplateResult::Ok;
    case kDataPreset: {
        if (!data || size != 4) return true;
        int32_t preset = -1;
        std::memcpy(&preset, data, 4);
        if (preset < 0 || preset > 4) return true;
        const MasterGroovePreset& p = kMasterGroovePresets[preset];
        for (int32_t i = 0; i < kSteps; ++i) groove_[i] = p.values[i] * p.scale;
        grooveName_ = p.name;
        hasGrooveName_ = true;
        modified_ = false;
        applyDepth();
        notifyUpdate();
        return true;
    }
    case kDataEdit: {
        if (!data || size != static_cast<int32_t>(sizeof(EditRecord))) return true;
        EditRecord r;
        std::memcpy(&r, data, sizeof(r));
        const bool all = (r.flags & 1) != 0;
        const bool fine = (r.flags & 2) != 0;
        const bool reset = (r.flags & 4) != 0;
        const bool stepValid = r.step >= 0 && r.step < kSteps;
        // Operation 0 sets one step, or zeroes it on reset, then snapshots the whole curve into
        // backup_. Operation 1 is a drag that adds value × scale to that snapshot, so repeated
        // drags do not accumulate: a snapshot of 0.1 and a fine drag of 0.5 give 0.1 + 0.1 = 0.2.
        if (r.operation == 0) {
            if (stepValid) groove_[r.step] = reset ? 0.0f : r.value;
            keepStepOrder(stepValid ? r.step : -1);
            std::copy(groove_, groove_ + kSteps, backup_);
        } else if (r.operation == 1) {
            const float scale = fine ? 0.2f : 1.0f;
            for (int32_t s = 0; s < kSteps; ++s) {
                if (!all && s != r.step) continue;
                groove_[s] = reset ? 0.0f : std::clamp(r.value * scale + backup_[s], -kDragLimit, kDragLimit);
            }
            keepStepOrder(stepValid ? r.step : -1);
        }
        // Every edit record, whatever its operation, marks the name modified and republishes the
        // groove.
        markModified();
        notifyUpdate();
        applyDepth();
        return true;
    }
    default: return false;
    }
}

const void* KillerMasterGroove::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    n = 0;
    switch (id) {
    case kDataGroove:
        // kDataGroove hands out a copy in scratch_, which the next such call overwrites;
        // kDataGrooveDirect returns the live array.
        std::copy(groove_, groove_ + kSteps, scratch_);
        n = static_cast<int32_t>(sizeof(scratch_));
        return scratch_;
    case kDataGrooveDirect: n = static_cast<int32_t>(sizeof(groove_)); return groove_;
    case kDataEffective: n = static_cast<int32_t>(sizeof(effective_)); return effective_;
    case kDataAccentName:
        if (!hasAccentName_) return nullptr;
        n = static_cast<int32_t>(accentName_.size() + 1);
        return accentName_.c_str();
    case kDataGrooveName:
        if (!hasGrooveName_) return nullptr;
        n = static_cast<int32_t>(grooveName_.size() + 1);
        return grooveName_.c_str();
    case kDataCurrentStep: {
        VyPatch* patch = owningPatchOf(getDspParent());
        zpStreamInfo* info = getStreamInfo();
        if (!patch || !info) return nullptr;
        int32_t answerSize = 0;
        // The patch's 'carp' answer starts with a play flag, and no step is given unless that flag
        // is at least 1.
        const void* answer =
            static_cast<ruxPlugin::IDSPParentInterface*>(patch)->getData(rux::fourCC("carp"), &answerSize);
        int32_t playing = 0;
        if (!answer || answerSize < 4) return nullptr;
        std::memcpy(&playing, answer, 4);
        if (playing < 1) return nullptr;
        // Song position past the bar grid offset, times four, counts steps, and fmod 16 folds it
        // into the bar; 2.75 past the offset gives step 11.
        const double position = (info->getSongPosition() - info->getBarGridOffset()) * 4.0;
        currentStep_ = static_cast<int32_t>(std::trunc(std::fmod(static_cast<float>(position), 16.0f)));
        n = 4;
        return &currentStep_;
    }
    default: return nullptr;
    }
}

zpDSP* createKillerMasterGroove(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<KillerMasterGroove>(parent, streamInfo);
}

} // namespace Rux::Vy
