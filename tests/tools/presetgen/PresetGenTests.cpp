// The factory presets: their values, and files written as the instrument's
// own save writes a user's setting (the same state envelope), so that a
// factory preset and the same sound saved by a user are the same file.

#include "tools/presetgen/PresetSet.h"
#include "tests/support/TempFolder.h"

#include "framework/zpDSP.h"
#include "framework/zpParameterType.h"
#include "instrument/plugin/VorlaController.h"
#include "instrument/plugin/VorlaInitObject.h"
#include "instrument/plugin/VorlaPlugin.h"
#include "shell/ruxBqx.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// One application object for the whole program, made before any instrument.
struct ApplicationEnvironment : ::testing::Environment {
    void SetUp() override {
        if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        init = std::make_unique<VorlaInitObject>();
    }
    void TearDown() override { init.reset(); }
    std::unique_ptr<VorlaInitObject> init;
};
[[maybe_unused]] auto* const kApplication = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sound record inside a state envelope: after the format (4 bytes), the
// product name (4 + 16), the content version (4) and the payload count (4).
const uint8_t* envelopeRecord(const std::vector<uint8_t>& envelope) {
    return envelope.size() >= 32 + 260 + 4 ? envelope.data() + 32 : nullptr;
}

// The program as the build runs it, in a shell that gives no runtime folder
// and a TMPDIR that names no folder: it writes the presets, tells in one
// line that it uses /tmp, and the toolkit the instrument starts says nothing
// (the program gives it a runtime folder of its own).
TEST(PresetGenProgram, WritesThePresetsAndTheToolkitSaysNothing) {
    const rux::test::TempFolder scratch;
    ASSERT_TRUE(scratch.ok());
    const std::string log = scratch.file("log.txt");
    const std::string command = "env -u XDG_RUNTIME_DIR TMPDIR=/no/such HOME=" + scratch.file("home") + " " +
                                RUX_PRESETGEN + " " + scratch.file("presets") + " 2>" + log;
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(fs::is_regular_file(scratch.file("presets/Default.bqx")));
    EXPECT_EQ(fileBytes(log),
              "presetgen: TMPDIR '/no/such' is no folder for temporary files (No such file or directory): using /tmp\n");
}

class PresetGenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        folder = scratch.file("presets");
        std::string error;
        ASSERT_TRUE(presetgen::writeFactoryPresets(folder.string(), error)) << error;
    }
    std::unique_ptr<ruxBqxData> read(const std::string& path) const {
        return std::unique_ptr<ruxBqxData>(
            ruxBqxReader(rux::fourCC("tVrl")).read((folder / (path + ".bqx")).c_str()));
    }
    const rux::test::TempFolder scratch;
    fs::path folder;
};

TEST_F(PresetGenTest, DefaultHoldsEveryDefaultAndTheStateEnvelope) {
    const auto rows = presetgen::productParameters();
    ASSERT_EQ(rows.size(), 130u);
    EXPECT_STREQ(rows[0].key, "MasterVolume");
    EXPECT_STREQ(rows[9].key, "VolumeDropSpeed");
    EXPECT_STREQ(rows[12].key, "NoiseGain");
    EXPECT_STREQ(rows[129].key, "Unused4");

    // "elck" of 1620 bytes, then the plug-in's state envelope (296 bytes)
    // around the 260-byte state record naming the preset, as a user's save.
    EXPECT_EQ(fs::file_size(folder / "Default.bqx"), 1620u + 56 + 296);
    auto data = read("Default");
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->values.size(), 130u);
    for (size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(data->values[k], rows[k].defaultValue) << rows[k].key;
    EXPECT_EQ(data->chunk(kBqxValuesChunkId).size(), 1564u);
    const std::vector<uint8_t>& envelope = data->chunk(kBqxStateChunkId);
    ASSERT_EQ(envelope.size(), 296u);
    EXPECT_EQ(std::vector<uint8_t>(envelope.begin(), envelope.begin() + 4), (std::vector<uint8_t>{0x06, 0x14, 0x65, 0x80}));
    EXPECT_EQ(std::vector<uint8_t>(envelope.end() - 4, envelope.end()), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    const uint8_t* record = envelopeRecord(envelope);
    ASSERT_NE(record, nullptr);
    int32_t tag = 0;
    std::memcpy(&tag, record, 4);
    EXPECT_EQ(tag, 1089);
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 4), "Default");
}

// A factory preset loaded as the controller loads a preset and saved again
// through the controller's save, under its own name, is the same file.
TEST_F(PresetGenTest, FactoryPresetsAreWhatTheInstrumentsSaveWrites) {
    struct Host : ruxPlugin::CExternalInterfaceAdapter, zpDSP_Parent {
        Host() : ruxPlugin::CExternalInterfaceAdapter(ruxPlugin::kDSPParentInterfaceId) {}
        void childParameterChanged(ruxPlugin::IDSPInterface*, int32_t, float) override {}
    } host;
    std::unique_ptr<VorlaPlugin, void (*)(VorlaPlugin*)> plugin(new VorlaPlugin(&host),
                                                               [](VorlaPlugin* p) { p->release(); });
    plugin->addInterface(&host);
    const int dspId = ruxPlugin::kDSPInterfaceId;
    plugin->getInterface(&dspId);
    VorlaController* controller = plugin->getController();
    ASSERT_NE(controller, nullptr);
    for (const presetgen::Preset& preset : presetgen::factoryPresets()) {
        SCOPED_TRACE(preset.path);
        auto data = read(preset.path);
        ASSERT_NE(data, nullptr);
        controller->applySettings(*data);
        const fs::path again = folder / "again.bqx";
        ASSERT_TRUE(controller->writeSettings(QString::fromStdString(again.string()), QString::fromUtf8(preset.path)));
        EXPECT_TRUE(fileBytes(again) == fileBytes(folder / (std::string(preset.path) + ".bqx")));
    }
}

TEST_F(PresetGenTest, FactoryPresetsDifferFromDefaultOnlyWhereTheySay) {
    const auto rows = presetgen::productParameters();
    size_t written = 0;
    for (const presetgen::Preset& preset : presetgen::factoryPresets()) {
        SCOPED_TRACE(preset.path);
        auto data = read(preset.path);
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data->values.size(), 130u);
        ++written;
        const uint8_t* record = envelopeRecord(data->chunk(kBqxStateChunkId));
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(reinterpret_cast<const char*>(record + 4), preset.path);
        for (size_t k = 0; k < rows.size(); ++k) {
            const presetgen::Setting* setting = nullptr;
            for (const auto& s : preset.settings)
                if (std::strcmp(s.key, rows[k].key) == 0) setting = &s;
            if (!setting) {
                EXPECT_EQ(data->values[k], rows[k].defaultValue) << rows[k].key;
            } else if (setting->text) {
                // The list entry reads back by its text.
                char text[64] = {};
                rows[k].type->getValueText(text, sizeof text, data->values[k]);
                EXPECT_STREQ(text, setting->text) << rows[k].key;
            } else {
                EXPECT_EQ(data->values[k], setting->value) << rows[k].key;
            }
        }
    }
    EXPECT_EQ(written, 8u);
}

TEST(PresetValues, UnknownKeysAndEntriesAreReported) {
    std::vector<float> values;
    std::string error;
    EXPECT_FALSE(presetgen::presetValues({"Bad", {{"NoSuchKey", nullptr, 0.5f}}}, values, error));
    EXPECT_NE(error.find("NoSuchKey"), std::string::npos);
    EXPECT_FALSE(presetgen::presetValues({"Bad", {{"ChordMode", "Diminished", 0}}}, values, error));
    EXPECT_NE(error.find("Diminished"), std::string::npos);
}

} // namespace
