#include "tools/presetgen/PresetSet.h"

#include "framework/zpDSP.h"
#include "framework/zpParameterType.h"
#include "instrument/dsp/Drop.h"
#include "instrument/dsp/VorlaSynth.h"
#include "instrument/plugin/VorlaController.h"
#include "instrument/plugin/VorlaInitObject.h"
#include "instrument/plugin/VorlaPlugin.h"

#include <QString>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The host side of the instrument the presets are saved from: it takes the
// parameter changes the instrument reports and sets them back, as a host does.
class PresetHost : public ruxPlugin::CExternalInterfaceAdapter, public zpDSP_Parent {
public:
    PresetHost() : ruxPlugin::CExternalInterfaceAdapter(ruxPlugin::kDSPParentInterfaceId) {}
    void childParameterChanged(ruxPlugin::IDSPInterface*, int32_t index, float value) override {
        if (dsp) dsp->setParameter(index, value);
    }
    ruxPlugin::IDSPInterface* dsp = nullptr;
};

// The user's folders of the process pointed at a temporary folder while the
// instrument lives: its preset browser makes the user's preset folder when
// it is missing, and a build leaves the builder's home alone.
class PrivateFolders {
public:
    PrivateFolders() {
        std::string pattern = (std::filesystem::temp_directory_path() / "presetgen-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        root_ = pattern;
        for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::setenv(name, (root_ + "/" + name).c_str(), 1);
        }
        // Qt wants a private runtime folder: the temporary folder (mode 0700)
        // when the session gives none.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) {
            saved_.emplace_back("XDG_RUNTIME_DIR", std::nullopt);
            ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
        }
    }
    ~PrivateFolders() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    PrivateFolders(const PrivateFolders&) = delete;
    PrivateFolders& operator=(const PrivateFolders&) = delete;

private:
    std::string root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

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
    // Every preset but the default sound peaks at or below -1 dBFS played as
    // it is meant: rises from notes 36 to 96 at 120 BPM, with four-note
    // chords held on MIDI channel 2 for "AsHeld(Ch.2)". Its Master Volume
    // leaves that room and a decibel more, for the peaks the noise and the
    // oscillators' random phases make differ from one run to another.
    static const std::vector<Preset> presets{
        {"Default", {}},
        // The sync rows belong to the user's set-up and a load never takes
        // them: no preset sets them.
        {"Rises/Noise Sweep Rise",
         {{"SweepFreqBegin", nullptr, 0.1f},
          {"SweepFreqClose", nullptr, 1.0f},
          {"NoiseGainBegin", nullptr, 0.3f},
          {"MasterVolume", nullptr, 0.575f}}},
        {"Rises/Dark Filter Rise", {{"FilterFreqBegin", nullptr, 0.2f}, {"MasterVolume", nullptr, 0.586f}}},
        {"Falls/Inverted Fall",
         {{"Inverted", nullptr, 1.0f}, {"ReverbMix", nullptr, 0.3f}, {"MasterVolume", nullptr, 0.599f}}},
        {"Chords/Minor Chord Rise",
         {{"ChordMode", "Minor", 0},
          {"ChordGainBegin", nullptr, 0.5f},
          {"ChordGainClose", nullptr, 0.9f},
          {"MasterVolume", nullptr, 0.519f}}},
        {"Chords/Octave Stack",
         {{"ChordMode", "Octaves", 0}, {"ChordGainClose", nullptr, 0.85f}, {"MasterVolume", nullptr, 0.519f}}},
        {"Chords/Held Chord",
         {{"ChordMode", "AsHeld(Ch.2)", 0}, {"ChordGainClose", nullptr, 0.85f}, {"MasterVolume", nullptr, 0.546f}}},
        {"Drops/Long Drop",
         {{"VolumeDropSpeed", nullptr, 1.0f},
          {"FilterDropSpeed", nullptr, 0.9f},
          {"PitchDropSpeed", nullptr, 0.6f},
          {"ReverbMix", nullptr, 0.3f},
          {"MasterVolume", nullptr, 0.575f}}},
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
    // Every preset's values, checked before anything is made.
    std::vector<std::vector<float>> values;
    for (const Preset& preset : factoryPresets()) {
        values.emplace_back();
        if (!presetValues(preset, values.back(), error)) return false;
    }

    const PrivateFolders folders;
    // No window is ever shown: the instrument's editor is not made.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::unique_ptr<VorlaInitObject> init(new VorlaInitObject());
    PresetHost host;
    std::unique_ptr<VorlaPlugin, void (*)(VorlaPlugin*)> plugin(new VorlaPlugin(&host),
                                                               [](VorlaPlugin* p) { p->release(); });
    plugin->addInterface(&host);
    const int dspId = ruxPlugin::kDSPInterfaceId;
    plugin->getInterface(&dspId);
    VorlaController* controller = plugin->getController();
    ruxPlugin::IDSPInterface* dsp = controller ? controller->getDSP() : nullptr;
    if (!controller || !dsp) {
        error = "the instrument could not be made";
        return false;
    }
    host.dsp = dsp;

    // Each preset is the instrument's sound with its values, saved as the
    // controller saves a user's setting: the same state envelope, the same
    // values, named by the preset's path.
    for (size_t p = 0; p < factoryPresets().size(); ++p) {
        const Preset& preset = factoryPresets()[p];
        for (int32_t k = 0; k < kParameterCount; ++k) dsp->setParameter(k, values[p][static_cast<size_t>(k)]);
        const std::filesystem::path file = std::filesystem::path(folder) / (std::string(preset.path) + ".bqx");
        std::error_code ignored;
        std::filesystem::create_directories(file.parent_path(), ignored);
        errno = 0;
        if (!controller->writeSettings(QString::fromStdString(file.string()), QString::fromUtf8(preset.path))) {
            error = "cannot write " + file.string() + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
            return false;
        }
    }
    return true;
}

} // namespace presetgen
