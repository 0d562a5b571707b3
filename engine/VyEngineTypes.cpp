/*
 * Parameter types that convert between a normalised value and displayed or typed text.
 * zpParameterTypeLin_dB treats the normalised value as linear gain and shows it in decibels
 * relative to the maximum. zpParameterTypeModSourceMix shows a value in 0..1 as a percentage
 * split. zpParameterTypeMacroKnobDisplay holds a one-shot link, set by setLink and consumed by the
 * next getValueText.
 */
#include "engine/VyEngineTypes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "framework/ParameterInfo.h"
#include "framework/ruxPluginInterfaces.h"
#include "framework/ruxTypes.h"

namespace Rux::Vy {

namespace {

// Truncates to the buffer; does nothing when there is no buffer or no room.
void writeText(char* buffer, size_t size, const char* text) {
    if (buffer == nullptr || size == 0) return;
    std::snprintf(buffer, size, "%s", text);
}

} // namespace

// ---------------------------------------------------------------------------
// zpParameterTypeLin_dB

zpParameterTypeLin_dB::zpParameterTypeLin_dB(const char* format, const char* unit, float minimum,
                                             float maximum, const char* belowMinimum)
    : zpParameterTypedB(format, unit, minimum, maximum, belowMinimum) {}

float zpParameterTypeLin_dB::toPlain(float x) const {
    // With maximum 0 (sendLevel): x = 1 gives 0 dB and x = 0.5 gives about -6.02 dB. Zero,
    // negative values and NaN give -200.
    if (!(x >= 1e-20f)) return -200.0f;
    return 20.0f * std::log10(x) + maximum_;
}

float zpParameterTypeLin_dB::fromPlain(float decibels) const {
    // For sendLevel, -100 dB gives 1e-5 and -6.02 dB about 0.5. Text such as "-Inf", or the -200
    // from toPlain, falls below the minimum and gives 0.
    if (!(decibels >= minimum_)) return 0.0f;
    if (decibels > maximum_) decibels = maximum_;
    return std::pow(10.0f, (decibels - maximum_) * 0.05f);
}

double zpParameterTypeLin_dB::fromText(const char* text, double x) const {
    // Unreadable text returns the current x after a round trip through decibels.
    float v = toPlain(static_cast<float>(x));
    if (text != nullptr) {
        char* stop = nullptr;
        const float read = std::strtof(text, &stop);
        // "-Inf" reads as minus infinity, below the minimum; NaN is ignored.
        if (stop != text && !std::isnan(read)) v = read;
    }
    return fromPlain(v);
}

// ---------------------------------------------------------------------------
// zpParameterTypeModSourceMix

zpParameterTypeModSourceMix::zpParameterTypeModSourceMix(const char* format, const char* unit,
                                                         float minimum, float maximum)
    : zpParameterTypeFloat(format, unit, minimum, maximum) {}

void zpParameterTypeModSourceMix::getValueText(char* buffer, size_t size, float x) const {
    if (buffer == nullptr || size == 0) return;
    // Rounds to whole percent: x = 0.25 gives trunc(25.5) = 25 and the text "75:25".
    double a = std::trunc(static_cast<double>(x) * 100.0 + 0.5);
    if (!(a >= 0.0)) a = 0.0;  // NaN and below the range
    if (a > 100.0) a = 100.0;
    const int ai = static_cast<int>(a);
    std::snprintf(buffer, size, "%d:%d", 100 - ai, ai);
}

void zpParameterTypeModSourceMix::getUnitText(char* buffer, size_t size, float) const {
    writeText(buffer, size, "");
}

// ---------------------------------------------------------------------------
// zpParameterTypeMacroKnobDisplay

zpParameterTypeMacroKnobDisplay::zpParameterTypeMacroKnobDisplay(const char* format,
                                                                 const char* unit, float minimum,
                                                                 float maximum)
    : zpParameterTypeFloat(format, unit, minimum, maximum) {}

void zpParameterTypeMacroKnobDisplay::setLink(ruxPlugin::IDSPInterface* dsp, int32_t parameterId,
                                              float value) {
    std::lock_guard<std::mutex> lock(mutex_);
    dsp_ = dsp;
    parameterId_ = parameterId;
    value_ = value;
    linked_ = true;
}

// Reading and clearing the link in one locked section makes each setLink serve exactly one text
// request. The text itself is built outside the lock.
void zpParameterTypeMacroKnobDisplay::getValueText(char* buffer, size_t size, float x) const {
    ruxPlugin::IDSPInterface* dsp = nullptr;
    int32_t id = 0;
    float value = x;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (linked_) {
            dsp = dsp_;
            id = parameterId_;
            value = value_;
        }
        dsp_ = nullptr;
        parameterId_ = 0;
        value_ = 0.0f;
        linked_ = false;
    }
    linkedValueText(buffer, size, dsp, id, value);
}

void zpParameterTypeMacroKnobDisplay::linkedValueText(char* buffer, size_t size,
                                                      ruxPlugin::IDSPInterface* dsp,
                                                      int32_t parameterId, float value) {
    if (buffer == nullptr || size == 0) return;
    const int32_t mute = rux::fourCC("mute");
    // 'mute' and 'solo' are never looked up in the module. An unlinked call has id 0, so a value
    // of 0.7 shows "Solo".
    if (dsp != nullptr && parameterId != mute && parameterId != rux::fourCC("solo")) {
        const ParameterInfo* info = dsp->getParameterInfo(parameterId);
        if (info != nullptr && info->type != nullptr) {
            info->type->getValueWithUnitText(buffer, size, value);
            return;
        }
    }
    if (value < 0.5f) {
        writeText(buffer, size, "On");
    } else {
        writeText(buffer, size, parameterId == mute ? "Mute" : "Solo");
    }
}

} // namespace Rux::Vy

namespace zpTypes::VyPatch {

// The range is -100..0 dB, so normalised 1 is 0 dB.
const Rux::Vy::zpParameterTypeLin_dB sendLevel("%+.1f", "dB", -100.0f, 0.0f, "-Inf");
const Rux::Vy::zpParameterTypeModSourceMix modSource("%.2f", nullptr, 0.0f, 100.0f);
const Rux::Vy::zpParameterTypeMacroKnobDisplay macroKnobDisplay(nullptr, nullptr, 0.0f, 1.0f);

} // namespace zpTypes::VyPatch
