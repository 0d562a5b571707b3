/*
 * Sets up the fixture the dispatcher tests run against. SetUp registers the synth module type,
 * loads a one-part patch from XML under a root DSP, and then hangs the controller node and the
 * dispatcher off that same root, so that target paths such as ./patch/synth/Level and ./ctl/DoIt
 * resolve from one tree. The test DSP sends its mute and solo switches up to the patch and reports
 * a fixed modulation offset. The recording widgets keep every value, offset, default and
 * automation state pushed into them, and the factory logs each notification it makes so tests can
 * count its deliveries. TearDown destroys the dispatcher first, then the controller, then the
 * patch.
 */
#pragma once
// A small binding world for the dispatcher tests: a root DSP ("Volume") with
// a real engine patch below it ("patch"), whose part "synth" is a test DSP
// with a float, a four-way choice and four more floats, plus the part
// switches 'mute' and 'solo'; a controller node with two actions; recording
// widgets; and a notification factory that counts what it made.

#include <gtest/gtest.h>

#include <QApplication>
#include <QObject>
#include <QPoint>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/VyModuleRegistry.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "framework/VyObserverChain.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "zpRTAS/zpQtGUI/Action.h"
#include "zpRTAS/zpQtGUI/Dispatcher.h"
#include "zpRTAS/zpQtGUI/Notification.h"
#include "zpRTAS/zpQtGUI/ParameterConnection.h"

namespace bindingtest {

// Reuses any running QApplication, so only the first fixture in the process creates one. The
// offscreen platform is used only when none is set. argc and argv are static because the
// application refers to them for its whole life.
inline QApplication* application() {
    if (auto* app = qobject_cast<QApplication*>(QApplication::instance())) return app;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bindings";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);  // lives to the end of the program
}

// The four labels are split on '|'. The tests expect Mode values to snap to four evenly spaced
// steps: 0, 1/3, 2/3 and 1.
inline const zpParameterTypeString fourWay("Off|Low|Mid|High");

// 0 Level (float), 1 Mode (four-way choice), 2..5 Aux floats.
inline const ParameterInfo kSynthTable[6] = {
    {0, "Level", 0, 0.5f, "Level", &zpTypes::percent, "", 0, nullptr},
    {1, "Mode", 0, 0.25f, "Mode", &fourWay, "", 0, nullptr},
    {2, "Aux2", 0, 0.0f, "Aux2", &zpTypes::percent, "", 0, nullptr},
    {3, "Aux3", 0, 0.0f, "Aux3", &zpTypes::percent, "", 0, nullptr},
    {4, "Aux4", 0, 0.0f, "Aux4", &zpTypes::percent, "", 0, nullptr},
    {5, "Aux5", 0, 0.0f, "Aux5", &zpTypes::percent, "", 0, nullptr},
};

// Test DSP for the patch's only part. Level's default is 0.5, but the patch XML loads it at 0.25.
class TestSynth : public zpDSP {
public:
    TestSynth(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : zpDSP(parent, streamInfo) {
        setParameterTable(kSynthTable, 6, 6);
    }
    // mute and solo are not rows of the table. Looking them up by name returns the member
    // parameters, and this is what lets ./patch/synth/mute bind. Any other key falls back to the
    // table.
    rux::INode::IAttribute* findAttribute(const std::string& key) const override {
        if (key == "mute") return const_cast<zpParameter*>(&mute_);
        if (key == "solo") return const_cast<zpParameter*>(&solo_);
        return zpDSP::findAttribute(key);
    }
    // The part switches live in the patch.
    void setParameter(int32_t index, float value) override {
        // The parent is a VyPatch only when the patch created this DSP. Without one, the two
        // switch codes fall through to the base class like any table index.
        auto* patch = dynamic_cast<Rux::Vy::VyPatch*>(getDspParent());
        if ((index == rux::fourCC("mute") || index == rux::fourCC("solo")) && patch)
            patch->onChildParameterChanged(this, index, value);
        else
            zpDSP::setParameter(index, value);
    }
    // Level carries a modulation offset of 0.125.
    float getParameterOffset(int32_t index, int32_t* hasOffset) override {
        *hasOffset = index == 0 || index == 1 ? 1 : 0;
        // Indices 0 and 1 both report 0.125 and every other index reports none. A bound widget
        // receives this value through setValueOffset.
        return *hasOffset ? 0.125f : 0.0f;
    }
    // Returns true only for these two data ids and never reads the payload.
    bool setData(int32_t id, const void*, int32_t) override { return id == Rux::Vy::kDataPatchSettings || id == Rux::Vy::kDataChainEntry; }

private:
    // Owned by the synth. Their four-character codes are also the indices that setParameter checks
    // for.
    zpParameter mute_{this, rux::fourCC("mute")};
    zpParameter solo_{this, rux::fourCC("solo")};
};

// A single Volume row, so the bare target "Volume" resolves on the root.
inline const ParameterInfo kRootTable[1] = {{0, "Volume", 0, 0.75f, "Volume", &zpTypes::percent, "", 0, nullptr}};

class TestRoot : public zpDSP {
public:
    // Has no parent and no stream info. It is the top node from which every target path is
    // resolved.
    TestRoot() : zpDSP(nullptr, nullptr) { setParameterTable(kRootTable, 1, 1); }
};

// Counts its runs; Untriggering counts releases too.
class CountingAction : public Action {
    Q_OBJECT
public:
    // Emits start, counts the run, then emits dspStateChanged and end, all before returning true.
    // The dispatcher relays dspStateChanged as its own stateChanged.
    bool trigger() override {
        emit triggerStart();
        ++triggers;
        emit dspStateChanged();
        emit triggerEnd();
        return true;
    }
    // Counts a release and always reports success.
    bool untrigger() override { return ++untriggers, true; }
    int triggers = 0;
    int untriggers = 0;
};

// A node named ctl under the root. It exposes its two actions as attributes under their names and
// finds nothing for any other key.
class Controller : public rux::Node {
public:
    explicit Controller(rux::INode* parent) : rux::Node(parent) {
        setName("ctl");
        click.setName("DoIt");
        hold.setName("HoldUntriggering");
    }
    IAttribute* findAttribute(const std::string& key) const override {
        if (key == "DoIt") return const_cast<CountingAction*>(&click);
        if (key == "HoldUntriggering") return const_cast<CountingAction*>(&hold);
        return nullptr;
    }
    bool hasAttribute(const std::string& key) const override { return findAttribute(key) != nullptr; }
    // Public so that tests can read the counters directly.
    CountingAction click, hold;
};

// Counts its deliveries (GUI thread only).
class CountingNotification : public Notification {
    Q_OBJECT
public:
    using Notification::Notification;
    // Only counts the call and reads nothing from the DSP.
    bool trigger() override {
        ++triggers;
        return true;
    }
    int triggers = 0;
};

// Serves every id except 404 and remembers what it made.
class TestFactory : public UserNotificationFactory {
public:
    // Returns null for id 404, so a target that asks for it fails. Any other id gets a counting
    // notification, logged with the full entry text and the id in creation order.
    Notification* create(QObject* widget, std::string entry, ruxPlugin::IDSPInterface* dsp, int id) override {
        if (id == 404) return nullptr;
        auto* n = new CountingNotification(dsp, id, widget);
        made.push_back({entry, id, n});
        return n;
    }
    struct Made {
        std::string entry;
        int id;
        CountingNotification* notification;
    };
    std::vector<Made> made;
};

// A widget with every signal and slot a binding can use.
class FullWidget : public QObject {
    Q_OBJECT
public:
    // Each slot appends, so a test can see both how many pushes arrived and the value of each one.
    std::vector<double> values, offsets, defaults;
    std::vector<int> automation;
signals:
    void valueChanged(double value);
    void beginValueChange();
    void endValueChange();
    void getValueText(QString& text, double value);
    void getValueFromText(QString text, double& value);
    void displayValueRequested();
    void contextMenuRequested(QPoint pos);
    void stateChanged();
    void clicked();
    void pressed();
    void released();
public slots:
    void setValue(double v) { values.push_back(v); }
    void setValueOffset(double v) { offsets.push_back(v); }
    void setDefaultValue(double v) { defaults.push_back(v); }
    void setAutomation(int state) { automation.push_back(state); }
};

// Only reports changes; shows nothing.
class SenderWidget : public QObject {
    Q_OBJECT
signals:
    void valueChanged(double value);
};

class BindingFixture : public ::testing::Test {
protected:
    // The module type has to be registered before setState, because the patch XML names
    // GuiTestSynth.
    void SetUp() override {
        application();
        Rux::Vy::registerModuleType("GuiTestSynth",
                                    [](rux::Node* parent, zpStreamInfo* info) -> zpDSP* {
                                        return new TestSynth(dynamic_cast<zpDSP_Parent*>(parent), info);
                                    },
                                    Rux::Vy::ModuleKindInstrument);
        // The stream info and the stream manager are configured before the patch is built on top
        // of them.
        float rate = 48000.0f;
        int32_t block = 128;
        info.setSampleRate(&rate);
        info.setBlockSize(&block);
        streams.configure(block, 2, 2);
        patch = std::make_unique<Rux::Vy::VyPatch>(&root, &info, nullptr, nullptr, &streams);
        // One part of the registered type with id synth; its Level is overridden to 0.25.
        const std::string text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VyPatch Version=\"1.0\" id=\"patch\">\r\n"
            "\t<VyPart Type=\"GuiTestSynth\" Name=\"Synth\" id=\"synth\">\r\n\t\t<Level>0.25</Level>\r\n"
            "\t</VyPart>\r\n</VyPatch>\r\n";
        ASSERT_TRUE(patch->setState(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                                    false, false));
        // The name is set after loading. The path check below confirms the synth is reached as
        // ./patch/synth.
        patch->setName("patch");
        synth = dynamic_cast<TestSynth*>(patch->getPartModule(0));
        ASSERT_NE(synth, nullptr);
        ASSERT_EQ(rux::findNodeByPath(&root, "./patch/synth"), static_cast<rux::INode*>(synth));
        controller = std::make_unique<Controller>(&root);
        // Targets are resolved from the root given here, which is why the patch and the controller
        // both hang off root.
        dispatcher = std::make_unique<Dispatcher>(&root);
        factory = new TestFactory;
        dispatcher->setNotificationFactory(factory);
    }
    void TearDown() override {
        // The dispatcher goes first, so it unbinds while the DSP and actions it is bound to still
        // exist.
        dispatcher.reset();
        controller.reset();
        patch.reset();
    }

    // An announcement as the synth makes it: through its observer chain.
    void announce(int32_t id) {
        // Sends the announcement only when the synth has an observer chain. With no chain it is
        // silently dropped.
        if (zpObserver* chain = synth->getObserver()) chain->notify(synth, NotifyUserData, id, 0.0f, nullptr, 0);
    }
    // Returns the synth as the interface pointer type, for comparing with the DSP that dispatcher
    // signals carry.
    ruxPlugin::IDSPInterface* synthInterface() const { return synth; }

    TestRoot root;
    zpStreamInfo info;
    Rux::Vy::VyStreamManager streams;
    std::unique_ptr<Rux::Vy::VyPatch> patch;
    TestSynth* synth = nullptr;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<Dispatcher> dispatcher;
    TestFactory* factory = nullptr;  // owned by the dispatcher
};

} // namespace bindingtest
