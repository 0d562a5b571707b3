#pragma once
// The engine's own parameter value types (send levels as linear gains, the
// LFO source mix and the Smart Knob display) and the static type objects of
// the patch rows that use them.

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "framework/zpParameterType.h"
#include "framework/zpParameterTypes.h"

namespace ruxPlugin {
class IDSPInterface;
}

namespace Rux::Vy {

// Decibels whose normalised value is the linear gain relative to the maximum:
// plain = 20 log10(x) + maximum (-200 below 1e-20).
class zpParameterTypeLin_dB : public zpParameterTypedB {
public:
    zpParameterTypeLin_dB(const char* format, const char* unit, float minimum, float maximum,
                          const char* belowMinimum);
    float toPlain(float x) const override;
    // 0 below the minimum (or NaN); else 10^((min(d, maximum) - maximum) / 20),
    // the inverse of toPlain.
    float fromPlain(float decibels) const override;
    // Reads a decibel number (the current value when none can be read).
    double fromText(const char* text, double x) const override;
};

// The balance of an LFO's two sources, shown as "75:25" (no unit).
class zpParameterTypeModSourceMix : public zpParameterTypeFloat {
public:
    zpParameterTypeModSourceMix(const char* format, const char* unit, float minimum, float maximum);
    void getValueText(char* buffer, size_t size, float x) const override;
    void getUnitText(char* buffer, size_t size, float x) const override;
};

// The value display of a Smart Knob in "Value" mode: the text of the knob's
// destination parameter. The caller links the destination (module, parameter
// id, value) with setLink and then asks for the value text; the text uses the
// linked value (not the x passed in) and the link is cleared afterwards.
// Without a linked module, or for the switch ids 'mute' and 'solo', or when
// the module gives the id no typed info, the text is "On" below 0.5, else
// "Mute" for 'mute' and "Solo" for any other id (x is used when unlinked).
//
// The link is state of this object, so every patch keeps its own objects for
// its knob rows (the shared static object below is never linked); a mutex
// keeps setLink and the text of one object consistent across threads.
class zpParameterTypeMacroKnobDisplay : public zpParameterTypeFloat {
public:
    zpParameterTypeMacroKnobDisplay(const char* format = nullptr, const char* unit = nullptr,
                                    float minimum = 0.0f, float maximum = 1.0f);

    void setLink(ruxPlugin::IDSPInterface* dsp, int32_t parameterId, float value);
    void getValueText(char* buffer, size_t size, float x) const override;

    // The text for one destination, without touching any stored link.
    static void linkedValueText(char* buffer, size_t size, ruxPlugin::IDSPInterface* dsp,
                                int32_t parameterId, float value);

private:
    mutable std::mutex mutex_;
    mutable ruxPlugin::IDSPInterface* dsp_ = nullptr;
    mutable int32_t parameterId_ = 0;
    mutable float value_ = 0.0f;
    mutable bool linked_ = false;
};

} // namespace Rux::Vy

namespace zpTypes {

namespace VyPatch {
// Send1Level .. Send4Level: "%+.1f", "dB", -100..0, below "-Inf".
extern const Rux::Vy::zpParameterTypeLin_dB sendLevel;
// Mod1Source, Mod2Source: "%.2f", 0..100.
extern const Rux::Vy::zpParameterTypeModSourceMix modSource;
// The Smart Knob display of assignments (0..1). Shared, hence const and
// never linked: a patch links its own objects.
extern const Rux::Vy::zpParameterTypeMacroKnobDisplay macroKnobDisplay;
} // namespace VyPatch

namespace FilterGroup {
// Send1Level .. Send4Level: the patch's send-level type.
inline const Rux::Vy::zpParameterTypeLin_dB& sendLevel = VyPatch::sendLevel;
} // namespace FilterGroup

} // namespace zpTypes
