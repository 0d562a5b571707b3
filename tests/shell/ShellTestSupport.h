#pragma once
// Shared pieces of the shell tests: the application object on the offscreen
// platform, the product's module types, and recording stand-ins for the host
// adapter's sides (automation and DSP parent).

#include <QApplication>
#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/VyModuleRegistry.h"
#include "framework/ruxInterfaceComponent.h"
#include "framework/ruxPluginInterfaces.h"
#include "framework/zpDSP.h"
#include "instrument/dsp/Drop.h"
#include "instrument/dsp/VorlaSynth.h"
#include "resources/RuxResources.h"
#include "zpRTAS/zpQtGUI/zpApplication.h"

namespace shelltest {

// One application object for the test program, on the offscreen platform
// unless the environment picks another.
inline void ensureApplication() {
    if (QApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "Example";
    static char* argv[] = {name, nullptr};
    new zpApplication(argc, argv);
    ruxRegisterResources();
}

// The product's own two module types, as its init object registers them
// (the module library gives the delay and the reverb).
inline void registerProductModules() {
    Rux::Vy::registerModuleType("VorlaSynth", Rux::Vy::createVorlaSynth, Rux::Vy::ModuleKindInstrument);
    Rux::Vy::registerModuleType("Drop", Rux::Vy::createDrop, Rux::Vy::ModuleKindEffect);
}

// The host's edit interface (id 2): records every call as text.
class RecordingAutomation : public rux::CInterfaceComponent, public ruxPlugin::IAutomationInterface {
public:
    RecordingAutomation() : rux::CInterfaceComponent(ruxPlugin::kAutomationInterfaceId) {}
    void beginEdit(int32_t i) override { calls.push_back("begin " + std::to_string(i)); }
    void performEdit(int32_t i, float v) override { calls.push_back("perform " + std::to_string(i) + " " + fmt(v)); }
    void endEdit(int32_t i) override { calls.push_back("end " + std::to_string(i)); }
    void programNameChanged(const char* name) override {
        calls.push_back(std::string("name ") + (name ? name : "(null)"));
    }
    void programListChanged() override { calls.push_back("list"); }

    std::vector<std::string> calls;

private:
    static std::string fmt(float v) {
        char text[32];
        std::snprintf(text, sizeof(text), "%g", static_cast<double>(v));
        return text;
    }
};

// The host adapter with its parent side (id 1003): records what the DSP side
// reports.
class RecordingParent : public ruxPlugin::CExternalInterfaceAdapter, public zpDSP_Parent {
public:
    RecordingParent() : ruxPlugin::CExternalInterfaceAdapter(ruxPlugin::kDSPParentInterfaceId) {}
    void childParameterChanged(ruxPlugin::IDSPInterface* child, int32_t index, float value) override {
        changed.push_back({child, index, value});
    }
    void childNotify(ruxPlugin::IDSPInterface* child, int32_t code) override { notified.push_back({child, code}); }

    struct Changed {
        ruxPlugin::IDSPInterface* child;
        int32_t index;
        float value;
    };
    struct Notified {
        ruxPlugin::IDSPInterface* child;
        int32_t code;
    };
    std::vector<Changed> changed;
    std::vector<Notified> notified;
};

// Big-endian reading of Qt's data-stream format, version 9, written here
// independently of the code under test. Every read fails cleanly past the end.
class QtStreamReader {
public:
    QtStreamReader(const char* data, size_t size) : p_(reinterpret_cast<const unsigned char*>(data)), size_(size) {}
    bool ok() const { return ok_; }
    size_t left() const { return size_ - pos_; }
    uint32_t u32() {
        if (!ok_ || left() < 4) return fail();
        const uint32_t v = (uint32_t{p_[pos_]} << 24) | (uint32_t{p_[pos_ + 1]} << 16) |
                           (uint32_t{p_[pos_ + 2]} << 8) | uint32_t{p_[pos_ + 3]};
        pos_ += 4;
        return v;
    }
    std::u16string string() {
        const uint32_t n = u32();
        std::u16string s;
        if (!ok_ || n == 0xFFFFFFFFu) return s;
        if (n % 2 != 0 || left() < n) return fail(), s;
        for (uint32_t i = 0; i < n; i += 2) s.push_back(static_cast<char16_t>((p_[pos_ + i] << 8) | p_[pos_ + i + 1]));
        pos_ += n;
        return s;
    }
    // Null (isNull) for the count 0xFFFFFFFF.
    QByteArray bytes() {
        const uint32_t n = u32();
        if (!ok_ || n == 0xFFFFFFFFu) return QByteArray();
        if (left() < n) return fail(), QByteArray();
        QByteArray b(reinterpret_cast<const char*>(p_ + pos_), static_cast<int>(n));
        pos_ += n;
        return b;
    }

private:
    uint32_t fail() {
        ok_ = false;
        return 0;
    }
    const unsigned char* p_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

} // namespace shelltest
