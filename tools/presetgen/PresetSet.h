#pragma once
// The factory presets: "Default" (every parameter at its default) and a small
// set that shows the instrument's range, written as settings files.

#include <cstdint>
#include <string>
#include <vector>

class zpParameterType;

namespace presetgen {

inline constexpr int32_t kParameterCount = 130;

struct ParameterRow {
    const char* key;
    float defaultValue;
    const zpParameterType* type;  // null for rows set only by value
};

// The product's parameters in host order: the DSP root's 9, the Drop's 3,
// the rise synth's 118.
std::vector<ParameterRow> productParameters();

// One change from the defaults: a list entry by its text, or a plain
// normalised value when text is null.
struct Setting {
    const char* key;
    const char* text;
    float value;
};

struct Preset {
    const char* path;  // relative to the preset folder, without extension
    std::vector<Setting> settings;
};

const std::vector<Preset>& factoryPresets();

// The preset's 130 values; false (with a message) for an unknown key or text.
bool presetValues(const Preset& preset, std::vector<float>& values, std::string& error);

// Writes every factory preset below the folder (sub-folders are made).
bool writeFactoryPresets(const std::string& folder, std::string& error);

} // namespace presetgen
