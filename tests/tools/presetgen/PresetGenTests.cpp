#include "tools/presetgen/PresetSet.h"

#include "framework/zpParameterType.h"
#include "shell/ruxBqx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class PresetGenTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("presetgen-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        std::string error;
        ASSERT_TRUE(presetgen::writeFactoryPresets(folder.string(), error)) << error;
    }
    void TearDown() override { fs::remove_all(folder); }
    std::unique_ptr<ruxBqxData> read(const std::string& path) const {
        return std::unique_ptr<ruxBqxData>(
            ruxBqxReader(rux::fourCC("tVrl")).read((folder / (path + ".bqx")).c_str()));
    }
    fs::path folder;
};

TEST_F(PresetGenTest, DefaultHoldsEveryDefaultAndTheStateRecord) {
    const auto rows = presetgen::productParameters();
    ASSERT_EQ(rows.size(), 130u);
    EXPECT_STREQ(rows[0].key, "MasterVolume");
    EXPECT_STREQ(rows[9].key, "VolumeDropSpeed");
    EXPECT_STREQ(rows[12].key, "NoiseGain");
    EXPECT_STREQ(rows[129].key, "Unused4");

    // "elck" of 1620 bytes, then the 260-byte state record naming the preset.
    EXPECT_EQ(fs::file_size(folder / "Default.bqx"), 1620u + 56 + 260);
    auto data = read("Default");
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->values.size(), 130u);
    for (size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(data->values[k], rows[k].defaultValue) << rows[k].key;
    EXPECT_EQ(data->chunk(kBqxValuesChunkId).size(), 1564u);
    const std::vector<uint8_t>& record = data->chunk(kBqxStateChunkId);
    ASSERT_EQ(record.size(), 260u);
    int32_t tag = 0;
    std::memcpy(&tag, record.data(), 4);
    EXPECT_EQ(tag, 1089);
    EXPECT_STREQ(reinterpret_cast<const char*>(record.data() + 4), "Default");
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
        EXPECT_STREQ(reinterpret_cast<const char*>(data->chunk(kBqxStateChunkId).data() + 4), preset.path);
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
