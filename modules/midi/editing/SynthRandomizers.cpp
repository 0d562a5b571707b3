/*
 * Randomizes a synth's parameters in series. beginRandomize fixes the base: either the synth's
 * current values at the start of a series, or the series start saved in the RandomizeHistory. Each
 * subclass's randomize then blends fresh uniform draws into that base, using a weight drawn once
 * per call, and shapes some parameters. endRandomize reads the synth back and pushes the set into
 * the history. Undo and redo browse that history and apply each browsed set through apply, which
 * also reports every value to the synth's owner.
 */
#include "modules/midi/editing/SynthRandomizers.h"

#include <cmath>
#include <cstring>

#include "framework/ParameterInfo.h"
#include "framework/zpDSP.h"
#include "framework/zpParameterType.h"

namespace Rux::Vy {

static_assert(sizeof(AbstractRandomizerModel) >= AbstractRandomizerModel::kDataSize,
              "the 'rand' answer hands out kDataSize bytes of the object");

// Each history record is one float per parameter, so the record size is parameterCount * 4 bytes;
// values_ stays zero until the first beginRandomize reads the synth.
AbstractRandomizerModel::AbstractRandomizerModel(zpDSP* synth, int32_t parameterCount,
                                                 std::initializer_list<const char*> groupNames)
    : history_(std::make_unique<RandomizeHistory>(kHistoryCapacity, parameterCount * static_cast<int32_t>(sizeof(float)))),
      synth_(synth), count_(parameterCount), values_(static_cast<size_t>(parameterCount), 0.0f),
      random_(rux::platform::nextInstanceSeed()) {
    // Group ids follow the order of groupNames from 0, which is the index the randomize functions
    // pass to groupEnabled; every group starts enabled.
    int32_t id = 0;
    for (const char* name : groupNames) groups_.push_back(RandomizeGroup{name, id++, 1});
}

AbstractRandomizerModel::~AbstractRandomizerModel() = default;

void AbstractRandomizerModel::setGroupEnabled(int32_t index, int32_t mode) {
    if (index < 0 || index >= static_cast<int32_t>(groups_.size()) || mode < 0 || mode > 2) return;
    RandomizeGroup& group = groups_[static_cast<size_t>(index)];
    // Mode 2 turns any nonzero value into 0 and 0 into 1, so a value stored by setAllGroupsEnabled
    // also toggles correctly.
    group.enabled = mode == 2 ? (group.enabled ? 0 : 1) : mode;
}

void AbstractRandomizerModel::setAllGroupsEnabled(int32_t value) {
    // The value is stored as given, so any nonzero value counts as enabled in groupEnabled.
    for (RandomizeGroup& group : groups_) group.enabled = value;
}

void AbstractRandomizerModel::apply(int32_t index, float value) {
    // Without a synth nothing is set and nothing is reported to an owner.
    if (!synth_) return;
    synth_->setParameter(index, value);
    if (zpDSP_Parent* owner = synth_->getDspParent())
        owner->childParameterChanged(static_cast<ruxPlugin::IDSPInterface*>(synth_), index, value);
}

void AbstractRandomizerModel::beginRandomize(bool restoreNow) {
    // No series yet: the synth's values become the base and the history's only entry and series
    // start; nothing is applied, since the synth already holds them.
    if (!series_.load(std::memory_order_relaxed)) {
        for (int32_t i = 0; i < count_; ++i) values_[static_cast<size_t>(i)] = synth_ ? synth_->getParameter(i) : 0.0f;
        history_->reset();
        history_->push(values_.data());
        return;
    }
    // Within a series every randomize starts from the same base, so results do not pile up;
    // restoreNow puts the synth back to the base first, so parameters the subclass skips also
    // return to it.
    if (const uint8_t* start = history_->seriesStart())
        std::memcpy(values_.data(), start, values_.size() * sizeof(float));
    if (restoreNow)
        for (int32_t i = 0; i < count_; ++i) apply(i, values_[static_cast<size_t>(i)]);
}

void AbstractRandomizerModel::endRandomize() {
    std::vector<float>& now = values_;
    // The stored set is read back from the synth rather than taken from the computed values, so it
    // holds what the synth accepted.
    for (int32_t i = 0; i < count_; ++i) now[static_cast<size_t>(i)] = synth_ ? synth_->getParameter(i) : 0.0f;
    history_->push(now.data());
    series_.store(true, std::memory_order_relaxed);
}

// Marks the series under way even when nothing moved, so the next randomize still draws from the
// series start, not from the browsed set.
void AbstractRandomizerModel::undo() {
    if (history_->backSteps() > 0 && history_->back(values_.data()))
        for (int32_t i = 0; i < count_; ++i) apply(i, values_[static_cast<size_t>(i)]);
    series_.store(true, std::memory_order_relaxed);
}

void AbstractRandomizerModel::redo() {
    if (history_->forwardSteps() > 0 && history_->forward(values_.data()))
        for (int32_t i = 0; i < count_; ++i) apply(i, values_[static_cast<size_t>(i)]);
    series_.store(true, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Vintage bass line: 13 parameters in five groups.

VintageBasslineRandomizer::VintageBasslineRandomizer(zpDSP* synth)
    : AbstractRandomizerModel(synth, 13, {"Oscillator", "Filter", "Envelope", "Accent", "Distortion"}) {}

void VintageBasslineRandomizer::randomize() {
    static constexpr int32_t kGroupOf[13] = {0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 4, 4, 4};
    beginRandomize(true);
    // The weight lies in 0.2..1.0: at 0.2 a new value keeps 80% of the base, at 1.0 it is the draw
    // alone.
    const float w = 0.2f + 0.8f * draw();
    for (int32_t i = 0; i < 13; ++i) {
        // Drawn before the group test, so every call uses 14 draws however the groups are set, and
        // a seeded generator gives each parameter the same draw.
        const float c = draw();
        if (!groupEnabled(kGroupOf[i])) continue;
        float e = (1.0f - w) * values_[static_cast<size_t>(i)] + w * c;
        // Parameters 6 and 11 become 0 or 1, split at 0.5.
        if (i == 6 || i == 11) {
            e = e > 0.5f ? 1.0f : 0.0f;
        } else if (i == 12) {
            // The signed square pulls values toward 0.5: e 0.9 gives t 0.8, then (0.64 + 1) / 2 =
            // 0.82.
            const float t = 2.0f * e - 1.0f;
            e = (std::fabs(t) * t + 1.0f) * 0.5f;
        }
        apply(i, e);
    }
    endRandomize();
}

// ---------------------------------------------------------------------------
// Electric piano: 33 parameters, Polyphony (32) never drawn.

ElectricPianoRandomizer::ElectricPianoRandomizer(zpDSP* synth)
    : AbstractRandomizerModel(synth, 33, {"Pickup/Model", "Shape", "Bell", "Noise", "Tremolo"}) {}

void ElectricPianoRandomizer::randomize() {
    beginRandomize(true);
    const float w = 0.2f + 0.8f * draw();
    // Drawn once per call, so in about 30% of calls parameter 19 is forced to 1 and parameter 18
    // is quantized.
    const bool tunedBell = draw() > 0.7f;
    for (int32_t i = 0; i < 32; ++i) {
        // Groups by index: 0..6, 7..12, 13..19, 20..26, 27..31.
        const int32_t group = i < 7 ? 0 : i < 13 ? 1 : i < 20 ? 2 : i < 27 ? 3 : 4;
        if (!groupEnabled(group)) continue;
        // Drawn after the group test, unlike the bass line, so disabling a group changes which
        // draws the later parameters get.
        const float c = draw();
        float e = (1.0f - w) * values_[static_cast<size_t>(i)] + w * c;
        if (i == 29 || i == 31) {
            e = e > 0.5f ? 1.0f : 0.0f;
        } else if (i == 19) {
            if (tunedBell) e = 1.0f;
        } else if (i == 18) {
            // This snaps to six values, 0, 0.2 .. 1.0: e 0.47 gives trunc(2.85) = 2, then 24 / 60
            // = 0.4.
            if (tunedBell) e = std::trunc(5.0f * e + 0.5f) * 12.0f / 60.0f;
        } else if (i == 13 || i == 20 || i == 27) {
            // The first parameter of groups 2, 3 and 4 is always 1 when its group is enabled.
            e = 1.0f;
        } else if (i == 0) {
            // Only a blended value above 0.93 gives 0; every other value gives 1.
            e = e > 0.93f ? 0.0f : 1.0f;
        } else if ((i == 21 || i == 22 || i == 26) && e > 0.5f) {
            // Only values above 0.5 are squared: 0.8 becomes 0.64.
            e = e * e;
        }
        apply(i, e);
    }
    endRandomize();
}

// ---------------------------------------------------------------------------
// Analogue polysynth: 68 parameters in six groups; Polyphony (8) is never
// drawn, the LFO rates (60, 61) belong to no group and are always drawn.

namespace {

// Maps an analogue parameter index to its group; 8, 60 and 61 fall through to -1, which
// groupEnabled treats as enabled.
int32_t analogueRandomizerGroupOf(int32_t i) {
    if (i <= 7) return 0;
    if (i >= 30 && i <= 35) return 1;
    if (i >= 9 && i <= 29) return 2;
    if (i >= 36 && i <= 48) return 3;
    if ((i >= 49 && i <= 59) || (i >= 65 && i <= 67)) return 4;
    if (i >= 62 && i <= 64) return 5;
    return -1;
}

// Returns the step count of the parameter's type, or 0 when the synth, the info or its type is
// missing.
int32_t analogueRandomizerSteps(zpDSP* synth, int32_t index) {
    const ParameterInfo* info = synth ? synth->getParameterInfo(index) : nullptr;
    return info && info->type ? info->type->getNumSteps() : 0;
}

} // namespace

AnalogueRandomizer::AnalogueRandomizer(zpDSP* synth)
    : AbstractRandomizerModel(synth, 68, {"Easy Edit", "Filter", "Oscillators", "Envelopes", "Modulation", "Amp"}) {}

void AnalogueRandomizer::randomize() {
    // Loads the base values only; the loop applies each value itself just before deciding whether
    // to redraw it.
    beginRandomize(false);
    const float g = draw();
    // Squaring biases the weight low: g 0.5 gives 0.1 + 0.9 * 0.25 = 0.325.
    const float w = 0.1f + 0.9f * g * g;
    for (int32_t i = 0; i < 68; ++i) {
        // Every parameter first returns to its base, so skipped ones (8, 22, 23, disabled groups)
        // end at the base, and redrawn ones are applied twice.
        apply(i, values_[static_cast<size_t>(i)]);
        if (i == 8 || !groupEnabled(analogueRandomizerGroupOf(i))) continue;
        const float c = draw();
        // Read after the restore above, so cur is the base value as the synth now holds it.
        const float cur = synth_ ? synth_->getParameter(i) : 0.0f;
        auto mix = [w, cur](float y) { return (1.0f - w) * cur + w * y; };
        // A choice from the step count n of the row's type: trunc((n - 0.01) m) / (n - 1).
        auto rangeChoice = [&](float m) {
            const auto n = static_cast<float>(analogueRandomizerSteps(synth_, i));
            // Maps m in 0..1 evenly onto step indices: n 4, m 0.6 gives trunc(2.394) / 3 = 0.667.
            // The 0.01 keeps m 1 on the top step (3.99 gives 3).
            return n > 1.0f ? std::trunc((n - 0.01f) * m) / (n - 1.0f) : 0.0f;
        };
        float e;
        switch (i) {
        case 22:
        // When their group is enabled, these use up a draw but keep the base.
        case 23: continue;
        // Parameter 9 is 1 for three draws in four, and 16 is 1 for one in four; neither is
        // blended with the base.
        case 9: e = c < 0.75f ? 1.0f : 0.0f; break;
        case 16: e = c > 0.75f ? 1.0f : 0.0f; break;
        case 24: e = mix(c) > 0.5f ? 1.0f : 0.0f; break;
        case 12:
        // With chance 0.1 * w the result is 0; otherwise the blended value picks a step.
        case 18: e = c < 0.1f * w ? 0.0f : rangeChoice(mix(c)); break;
        // An extra draw sends 70% of calls to 0 before the rule used for 12 and 18.
        case 48: e = draw() < 0.7f ? 0.0f : (c < 0.1f * w ? 0.0f : rangeChoice(mix(c))); break;
        case 13:
        case 19:
            // 60% of draws give the centre 0.5 and 20% a cubed value above it. The remaining 20%
            // give an integer -12..12 mapped by square root, none blended except the cubed case.
            if (c < 0.6f) {
                e = 0.5f;
            } else if (c >= 0.8f) {
                const float t = 2.0f * c - 1.0f;
                // The cubed value lies in 0.608..1: c 0.9 gives t 0.8, then (0.512 + 1) / 2 =
                // 0.756, before mixing.
                e = mix((t * t * t + 1.0f) * 0.5f);
            } else {
                int32_t s = static_cast<int32_t>(std::trunc(draw() * 24.0f + 0.5f)) - 12;
                // With chance 0.7, s is moved into one of -12, -7, -5, 5, 7 or 12 by the ranges
                // below; 0 and ±12 are never moved.
                if (draw() < 0.7f) {
                    if (s >= -11 && s <= -9) s = -12;
                    else if (s >= -8 && s <= -5) s = -7;
                    else if (s >= -4 && s <= -1) s = -5;
                    else if (s >= 1 && s <= 4) s = 5;
                    else if (s >= 5 && s <= 8) s = 7;
                    else if (s >= 9 && s <= 11) s = 12;
                }
                // The square root spreads small steps apart: s 7 gives sqrt(7 / 12) = 0.764, so e
                // = 0.882; s 0 gives 0.5.
                const float root = std::sqrt(static_cast<float>(std::abs(s)) / 12.0f);
                e = s >= 0 ? 0.5f + 0.5f * root : 0.5f - 0.5f * root;
            }
            break;
        case 17:
        case 52:
        case 63: {
            float t = 0.5f;
            // Above 0.8 the value stays centred; below it, u covers -1..1 and the signed square
            // follows, e.g. c 0.2 gives u -0.5 and t 0.375, before mixing.
            if (c <= 0.8f) {
                const float u = 2.5f * c - 1.0f;
                t = (std::fabs(u) * u + 1.0f) * 0.5f;
            }
            e = mix(t);
            break;
        }
        case 28: case 36: case 39: case 40: case 43: case 45: case 50: case 54:
            // 1.5625 is 1 / 0.64, so c 0..0.8 maps quadratically onto 0..1 (c 0.4 gives 0.25); the
            // top fifth of draws gives 0.
            e = mix(c > 0.8f ? 0.0f : 1.5625f * c * c);
            break;
        // This is the same blend as mix, applied to c(2 - c), which rises fast: c 0.5 gives 0.75.
        case 30: e = (1.0f - w) * cur + w * c * (2.0f - c); break;
        case 46:
        case 47:
            // Three draws in four give 0.5; the rest map 0.75..1 onto 0..1 quadratically: c 0.875
            // gives 0.25.
            e = c < 0.75f ? 0.5f : mix(16.0f * (c - 0.75f) * (c - 0.75f));
            break;
        case 49: case 51: case 53: case 55: case 58: case 59: {
            const ParameterInfo* info = synth_ ? synth_->getParameterInfo(i) : nullptr;
            e = mix(c);
            // When the type is known, the blended value is snapped to a step through the
            // step-index round trip.
            if (info && info->type) e = info->type->fromStepIndex(info->type->toStepIndex(e));
            break;
        }
        default: e = mix(c); break;
        }
        apply(i, e);
    }
    endRandomize();
}

} // namespace Rux::Vy
