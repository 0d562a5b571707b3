#pragma once
// Shared pieces of the controller tests: preset folders in a temporary folder, and a small
// recording DSP root and plug-in object.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Libs/ruxPresetBrowser/src/PresetBrowser.h"
#include "framework/ruxNode.h"
#include "framework/ruxPluginInterfaces.h"
#include "framework/ruxTypes.h"
#include "shell/ruxBqx.h"
#include "tests/instrument/plugin/PrivateDataFolders.h"
#include "tests/shell/ShellTestSupport.h"
#include "zpRTAS/zpQtGUI/zpStandardFolders.h"

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace controllertest {

// The user's and the factory's preset folders below a temporary folder.
class PresetFolders {
public:
    PresetFolders() {
        setStandardFolderBases(5, {root.filePath("user")});
        setStandardFolderBases(6, {root.filePath("factory")});
    }
    ~PresetFolders() { usePrivateDataFolders(); }
    QString user() const { return root.filePath("user/RuxWorks/theVorla/Presets/"); }
    QString factory() const { return root.filePath("factory/RuxWorks/theVorla/Presets/"); }
    QString outside() const { return root.filePath("outside/"); }

    QTemporaryDir root;
};

inline std::vector<uint8_t> readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A settings file of this product with the given values and state chunks.
inline void writeSettings(const QString& path, const std::vector<float>& values,
                          const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& chunks = {},
                          const char* product = "tVrl") {
    QDir().mkpath(QFileInfo(path).path());
    ruxBqxData data;
    data.values = values;
    for (const auto& [id, payload] : chunks) data.chunk(id) = payload;
    const int32_t code = (product[0] << 24) | (product[1] << 16) | (product[2] << 8) | product[3];
    ASSERT_TRUE(ruxBqxWriter(code).write(&data, path.toUtf8().constData()));
}

// Warning boxes currently shown (the save error alert), closed on the way.
inline QStringList takeAlerts() {
    QStringList texts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box || !box->isVisible()) continue;
        texts << box->windowTitle() + "|" + box->text();
        box->close();
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return texts;
}

// The DSP root as the controller sees it: 130 values, a patch path, and a
// log of what it was sent. No editor is open: nothing hands its paths to the
// preset browser.
class FakeDSP : public rux::Node, public ruxPlugin::IDSPInterface {
public:
    FakeDSP() {
        for (int i = 0; i < 130; ++i) values[static_cast<size_t>(i)] = 0.25f;
    }

    bool setData(int32_t id, const void* data, int32_t size) override {
        std::string entry = "data " + idText(id);
        if (id == 132) {
            path.assign(static_cast<const char*>(data), static_cast<size_t>(size));
            entry += " " + std::string(path.c_str());
        } else if (id == 133 && size == 4) {
            int32_t tip = 0;
            std::memcpy(&tip, data, 4);
            entry += " " + std::to_string(tip);
        } else if (data || size) {
            entry += " size " + std::to_string(size);
        }
        log.push_back(entry);
        return true;
    }
    const void* getData(int32_t id, int32_t* size) override {
        if (id == 132) {
            *size = static_cast<int32_t>(path.size());
            return path.data();
        }
        *size = 0;
        return nullptr;
    }
    int32_t getStateDataId(int32_t) override { return 0; }
    void childParameterChanged(ruxPlugin::IDSPInterface*, int32_t, float) override {}
    void childNotify(ruxPlugin::IDSPInterface*, int32_t) override {}
    void release() override {}
    void setStreamInfo(ruxPlugin::IStreamInfoInterface*) override {}
    void transportChanged(uint32_t, double) override {}
    int32_t process(const ProcessBlockArgs&) override { return 0; }
    int32_t hostCanDo(const char*) override { return 0; }
    intptr_t hostVendorSpecific(int32_t, intptr_t, void*, float) override { return 0; }
    int32_t getNumParameters(bool) override { return 130; }
    void setParameter(int32_t index, float v) override {
        if (index >= 0 && index < 130) values[static_cast<size_t>(index)] = v;
    }
    float getParameter(int32_t index) override {
        return index >= 0 && index < 130 ? values[static_cast<size_t>(index)] : 0.0f;
    }
    const ParameterInfo* getParameterInfo(int32_t) override { return nullptr; }
    float getParameterOffset(int32_t, int32_t* hasOffset) override {
        if (hasOffset) *hasOffset = 0;
        return 0.0f;
    }
    bool isParameterAutomatable(int32_t) override { return true; }
    int32_t findChildParameterIndex(ruxPlugin::IDSPInterface*, int32_t) override { return -1; }

    static std::string idText(int32_t id) {
        if (id > 0xFFFF) {
            const char code[5] = {char(id >> 24), char(id >> 16), char(id >> 8), char(id), 0};
            return code;
        }
        return std::to_string(id);
    }

    std::vector<float> values = std::vector<float>(130);
    std::string path;  // with its terminating zero
    std::vector<std::string> log;
};

// The plug-in object's state chunk side; getChunk and setChunk go to the
// DSP's log so their order against the data ids shows.
class FakePlugin : public ruxPlugin::CPlugin {
public:
    explicit FakePlugin(FakeDSP& dsp) : dsp_(dsp) {}
    void release() override {}
    void idle() override {}
    void guiIdle() override {}
    bool setChunk(int32_t id, const char* data, int32_t size) override {
        dsp_.log.push_back("setChunk " + FakeDSP::idText(id) + " " + std::string(data, static_cast<size_t>(size)));
        return true;
    }
    const char* getChunk(int32_t id, int32_t* size) override {
        dsp_.log.push_back("getChunk " + FakeDSP::idText(id) + " path " + std::string(dsp_.path.c_str()));
        auto* copy = new char[state.size()];
        std::memcpy(copy, state.data(), state.size());
        *size = static_cast<int32_t>(state.size());
        return copy;
    }
    bool hasIncompatibleSettings() override { return false; }

    std::string state = "sound state";

private:
    FakeDSP& dsp_;
};

} // namespace controllertest
