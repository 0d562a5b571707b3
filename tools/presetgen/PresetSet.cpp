#include "tools/presetgen/PresetSet.h"

#include "framework/zpParameterType.h"
#include "framework/zpStreamInfo.h"
#include "instrument/dsp/Drop.h"
#include "instrument/dsp/VorlaSynth.h"
#include "shell/ruxBqx.h"

#include <cstring>
#include <filesystem>
#include <memory>

namespace presetgen {
namespace {

using Rux::Vy::Drop;
using Rux::Vy::VorlaSynth;

// The product DSP root's own rows: key and default.
const ParameterRow kRootRows[] = {
    {"MasterVolume", 0.707f, nullptr}, {"ReverbMode", 0.0f, nullptr},   {"ReverbTime", 0.7f, nullptr},
    {"ReverbHighCut", 0.7f, nullptr},  {"ReverbMix", 0.15f, nullptr},   {"DelayTime", 0.44f, nullptr},
    {"DelayFeedback", 0.4f, nullptr},  {"DelayHighCut", 0.7f, nullptr}, {"DelayMix", 0.2f, nullptr},
};

// The rise synth's state record (the DSP root's 'chnk'), naming the preset.
std::vector<uint8_t> stateRecord(const std::string& path) {
    zpStreamInfo stream;
    const float rate = 44100.0f;
    const int32_t block = 512;
    stream.setSampleRate(&rate);
    stream.setBlockSize(&block);
    std::unique_ptr<VorlaSynth, void (*)(VorlaSynth*)> synth(new VorlaSynth(nullptr, &stream),
                                                           [](VorlaSynth* s) { s->release(); });
    synth->setData(VorlaSynth::kDataPatchPath, path.c_str(), static_cast<int32_t>(path.size() + 1));
    int32_t size = 0;
    const auto* record = static_cast<const uint8_t*>(synth->getData(VorlaSynth::kDataChunkK, &size));
    std::vector<uint8_t> bytes;
    if (record && size > 0) bytes.assign(record, record + size);
    delete[] record;
    return bytes;
}

} // namespace

std::vector<ParameterRow> productParameters() {
    std::vector<ParameterRow> rows(std::begin(kRootRows), std::end(kRootRows));
    const ParameterInfo* drop = Drop::defaultParameterTable();
    for (int32_t i = 0; i < Drop::kNumParameters; ++i) rows.push_back({drop[i].key, drop[i].defaultValue, drop[i].type});
    const ParameterInfo* synth = VorlaSynth::parameterTable();
    for (int32_t i = 0; i < VorlaSynth::kNumParameters; ++i)
        rows.push_back({synth[i].key, synth[i].defaultValue, synth[i].type});
    return rows;
}

const std::vector<Preset>& factoryPresets() {
    static const std::vector<Preset> presets{
        {"Default", {}},
        // The sync rows belong to the user's set-up and a load never takes
        // them: no preset sets them.
        {"Rises/Noise Sweep Rise",
         {{"SweepFreqBegin", nullptr, 0.1f}, {"SweepFreqClose", nullptr, 1.0f}, {"NoiseGainBegin", nullptr, 0.3f}}},
        {"Rises/Dark Filter Rise", {{"FilterFreqBegin", nullptr, 0.2f}}},
        {"Falls/Inverted Fall", {{"Inverted", nullptr, 1.0f}, {"ReverbMix", nullptr, 0.3f}}},
        {"Chords/Minor Chord Rise",
         {{"ChordMode", "Minor", 0}, {"ChordGainBegin", nullptr, 0.5f}, {"ChordGainClose", nullptr, 0.9f}}},
        {"Chords/Octave Stack", {{"ChordMode", "Octaves", 0}, {"ChordGainClose", nullptr, 0.85f}}},
        {"Chords/Held Chord", {{"ChordMode", "AsHeld(Ch.2)", 0}, {"ChordGainClose", nullptr, 0.85f}}},
        {"Drops/Long Drop",
         {{"VolumeDropSpeed", nullptr, 1.0f}, {"FilterDropSpeed", nullptr, 0.9f}, {"PitchDropSpeed", nullptr, 0.6f},
          {"ReverbMix", nullptr, 0.3f}}},
    };
    return presets;
}

bool presetValues(const Preset& preset, std::vector<float>& values, std::string& error) {
    const std::vector<ParameterRow> rows = productParameters();
    values.clear();
    for (const ParameterRow& row : rows) values.push_back(row.defaultValue);
    for (const Setting& setting : preset.settings) {
        int32_t index = -1;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].key && std::strcmp(rows[i].key, setting.key) == 0) index = static_cast<int32_t>(i);
        }
        if (index < 0) {
            error = std::string(preset.path) + ": no parameter " + setting.key;
            return false;
        }
        float value = setting.value;
        if (setting.text) {
            const zpParameterType* type = rows[static_cast<size_t>(index)].type;
            int32_t count = 0;
            const char* const* list = type ? type->getValueList(&count) : nullptr;
            int32_t step = -1;
            for (int32_t i = 0; list && i < count; ++i) {
                if (list[i] && std::strcmp(list[i], setting.text) == 0) step = i;
            }
            if (step < 0) {
                error = std::string(preset.path) + ": " + setting.key + " has no entry " + setting.text;
                return false;
            }
            value = type->fromStepIndex(step);
        }
        values[static_cast<size_t>(index)] = value;
    }
    return true;
}

bool writeFactoryPresets(const std::string& folder, std::string& error) {
    const ruxBqxWriter writer(rux::fourCC("tVrl"));
    for (const Preset& preset : factoryPresets()) {
        ruxBqxData data;
        if (!presetValues(preset, data.values, error)) return false;
        data.chunk(kBqxStateChunkId) = stateRecord(preset.path);
        const std::filesystem::path file = std::filesystem::path(folder) / (std::string(preset.path) + ".bqx");
        std::error_code ignored;
        std::filesystem::create_directories(file.parent_path(), ignored);
        if (!writer.write(&data, file.c_str())) {
            error = "cannot write " + file.string();
            return false;
        }
    }
    return true;
}

} // namespace presetgen
