// The controller in the real product: the plug-in object, the DSP root with
// its 130 parameters and the state chunks.

#include <QCoreApplication>
#include <QPushButton>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "framework/zpStreamInfo.h"
#include "instrument/dsp/VorlaDSP.h"
#include "instrument/plugin/VorlaController.h"
#include "platform/Random.h"
#include "framework/ruxFactory.h"
#include "instrument/plugin/VorlaPlugin.h"
#include "shell/InstanceAssignments.h"
#include "tests/instrument/plugin/ControllerTestSupport.h"
#include "tests/support/AudioMeasure.h"
#include "tools/presetgen/PresetSet.h"

using namespace controllertest;

namespace {

using PluginFactory = rux::CFactory1<ruxPlugin::CPlugin, ruxPlugin::CExternalInterfaceAdapter*>;

// One instance as a host builds it: the plug-in object from the class
// registry, its DSP side built by the first request for 1002.
class ProductInstance {
public:
    explicit ProductInstance(uint32_t seed) {
        // The plug-in object comes from the class registry under the name a host uses. If the cast
        // fails, plugin stays null and the constructor returns at once, so root and controller
        // stay null and makeInstance's check reports it.
        plugin = dynamic_cast<VorlaPlugin*>(PluginFactory::instance().create("RUXPluginInstance", &host_));
        if (!plugin) return;
        plugin->addInterface(&host_);
        const int32_t routerId = ruxPlugin::kDSPInterfaceId;
        // The DSP interface request has to come before getDSP and getController below, since they
        // read what this request built.
        plugin->getInterface(&routerId);
        root = plugin->getDSP();
        controller = plugin->getController();
        // Two instances given the same seed render sample-identical output, which the round-trip
        // test compares with ==.
        root->seedGenerators(seed);
    }
    ~ProductInstance() {
        // The object is ended through its own release, and only when construction obtained one.
        if (plugin) plugin->release();
    }
    ProductInstance(const ProductInstance&) = delete;
    ProductInstance& operator=(const ProductInstance&) = delete;

    // Renders a note from the start of a rise, in 512-frame blocks.
    std::vector<float> renderNote(int32_t frames) {
        // The plug-in object's stream info reaches the DSP root through its IDSPInterface side
        // before the first block.
        static_cast<ruxPlugin::IDSPInterface*>(root)->setStreamInfo(plugin->getStreamInfo());
        const uint8_t noteOn[3] = {0x90, 60, 100};
        // A note-on for key 60 at velocity 100, at offset 0 of the first block.
        root->processMidi(noteOn, 0, true);
        std::vector<float> out;
        std::vector<float> l(512), r(512);
        // The length rounds up to whole blocks: 44100 frames gives 87 blocks, that is 44544 frames
        // or 89088 interleaved floats.
        for (int32_t done = 0; done < frames; done += 512) {
            float* outs[2] = {l.data(), r.data()};
            // The flags are passed by pointer, so they are set afresh for every block.
            uint32_t flags = BlockFlags::ClearOutputs;
            // The same two buffers serve as inputs and outputs.
            root->process(ProcessBlockArgs{outs, outs, 512, &flags, 0});
            // The output is interleaved left, right, so frame n sits at 2n and 2n+1.
            for (int i = 0; i < 512; ++i) {
                out.push_back(l[static_cast<size_t>(i)]);
                out.push_back(r[static_cast<size_t>(i)]);
            }
        }
        return out;
    }
    std::vector<float> values() {
        std::vector<float> v;
        // Index i of the result is parameter i, which lets whole instances be compared with one
        // ==.
        for (int32_t i = 0; i < 130; ++i) v.push_back(root->getParameter(i));
        return v;
    }

    VorlaPlugin* plugin = nullptr;
    VorlaDSP* root = nullptr;
    VorlaController* controller = nullptr;

private:
    shelltest::RecordingParent host_;
};

// EXPECT rather than ASSERT, so the caller goes on. Both instances in a test share the default
// seed 11.
std::unique_ptr<ProductInstance> makeInstance(uint32_t seed = 11) {
    auto instance = std::make_unique<ProductInstance>(seed);
    EXPECT_NE(instance->controller, nullptr);
    return instance;
}

// Rows 103 to 105 and 121 to 125 are the ones a load leaves as they were. The tests neither
// randomise them nor expect them to take file values, and the lock rows 122 to 124 fall inside
// this range.
bool alwaysSkipped(int i) { return (i >= 103 && i <= 105) || (i >= 121 && i <= 125); }

class ControllerProductTest : public ::testing::Test {
protected:
    void SetUp() override {
        shelltest::ensureApplication();
        shelltest::registerProductModules();
        QCoreApplication::setApplicationName(QStringLiteral("theVorla"));
        // Every preset path lies below this temporary folder, so nothing can run without it.
        ASSERT_TRUE(folders.root.isValid());
    }
    // Any warning box still shown is closed, so it cannot carry over into the next test.
    void TearDown() override { takeAlerts(); }

    PresetFolders folders;
};

TEST_F(ControllerProductTest, SavedSettingsRenderTheSameSoundInAFreshInstance) {
    auto source = makeInstance();
    // A sound far from the defaults (the set-up rows a load never takes stay).
    rux::platform::Random random;
    // A fixed seed gives the same sound on every run.
    random.seed(5);
    for (int32_t i = 0; i < 130; ++i) {
        if (!alwaysSkipped(i)) source->root->setParameter(i, random.nextUnit());
    }
    // Row 0 is set after the random fill and overrides it.
    source->root->setParameter(0, 0.7f);
    VorlaController::SaveDialogs dialogs;
    // The path dialog is replaced and returns a name without an extension. The test then expects a
    // ".bqx" file, so the save adds it.
    dialogs.askSavePath = [&](QWidget*, const QString&, const QString&, const QString&) {
        return folders.user() + "Round Trip";
    };
    source->controller->setSaveDialogs(dialogs);
    QWidget window;
    auto* button = new QPushButton("Save", &window);
    // Saving is driven by a real button click wired to the controller's SavePatch action.
    QObject::connect(button, &QPushButton::clicked, source->controller->action("SavePatch"), &Action::trigger);
    button->click();
    ASSERT_TRUE(QFileInfo(folders.user() + "Round Trip.bqx").isFile());

    auto fresh = makeInstance();
    // The bare file name is given, and the load finds it in the user preset folder it was saved
    // to.
    fresh->controller->loadItem(0, "Round Trip.bqx", 0);
    EXPECT_EQ(fresh->values(), source->values());
    int32_t size = 0;
    // The patch path holds the name without folder or extension.
    EXPECT_STREQ(static_cast<const char*>(fresh->root->getData(VorlaDSP::kDataPatchPath, &size)), "Round Trip");

    const std::vector<float> original = source->renderNote(44100);
    const std::vector<float> loaded = fresh->renderNote(44100);
    // The original must be audible and finite; otherwise two silent renders would match trivially.
    EXPECT_GT(rux::test::rmsDb(original), -80.0);
    EXPECT_TRUE(rux::test::allFinite(original));
    // Exact float equality, which relies on the shared seed and identical values.
    EXPECT_TRUE(loaded == original) << "the loaded sound differs from the saved one";
}

// Every factory preset, loaded as the user loads it, sounds as it was made:
// none relies on a row that a load leaves to the user's set-up, and none is
// the default sound under another name.
TEST_F(ControllerProductTest, FactoryPresetsLoadEverySettingTheyMake) {
    std::string error;
    // The factory presets are written into the temporary factory folder before any of them is
    // loaded.
    ASSERT_TRUE(presetgen::writeFactoryPresets(folders.factory().toStdString(), error)) << error;
    const auto rows = presetgen::productParameters();
    std::vector<float> defaults;
    // The values of the first factory preset serve as the default sound for the last check.
    ASSERT_TRUE(presetgen::presetValues(presetgen::factoryPresets().front(), defaults, error)) << error;
    auto instance = makeInstance();
    for (const presetgen::Preset& preset : presetgen::factoryPresets()) {
        SCOPED_TRACE(preset.path);
        std::vector<float> made;
        ASSERT_TRUE(presetgen::presetValues(preset, made, error)) << error;
        instance->controller->loadItem(0, QString::fromUtf8(preset.path) + ".bqx", 0);
        const std::vector<float> loaded = instance->values();
        for (const presetgen::Setting& setting : preset.settings) {
            size_t k = 0;
            while (k < rows.size() && std::strcmp(rows[k].key, setting.key) != 0) ++k;
            ASSERT_LT(k, rows.size());
            // Only rows the preset itself sets are compared.
            EXPECT_EQ(loaded[k], made[k]) << setting.key;
        }
        // Only the preset named Default may equal the first preset's values.
        if (std::strcmp(preset.path, "Default") != 0) {
            EXPECT_NE(made, defaults) << "the default sound";
        }
    }
}

TEST_F(ControllerProductTest, EachGroupLockKeepsExactlyItsRows) {
    // A file with every value at 1; instances start with every value at 0.
    writeSettings(folders.user() + "Ones.bqx", std::vector<float>(130, 1.0f));
    auto start = [](ProductInstance& p, int lock) {
        for (int32_t i = 0; i < 130; ++i) p.root->setParameter(i, 0.0f);
        // Lock 0 stands for no lock, so row 0 is not raised for the "no lock" case.
        if (lock) p.root->setParameter(lock, 1.0f);
    };
    // What each row reads after 0 and after 1 (modules may quantise).
    auto zeros = makeInstance();
    start(*zeros, 0);
    auto ones = makeInstance();
    // This instance records what each row reads after being set to 1, since a module may store
    // something else.
    for (int32_t i = 0; i < 130; ++i) ones->root->setParameter(i, 1.0f);

    struct Case {
        const char* name;
        int lock;
        std::set<int> guarded;
    };
    // Each case names the lock row it raises and the rows that lock must keep from the file.
    const Case cases[] = {
        {"no lock", 0, {}},
        {"LockEffects", 122, {1, 2, 3, 4, 5, 6, 7, 8, 89, 90, 91}},
        {"LockDecay", 123, {9, 10, 11}},
        {"LockPumper", 124, {108, 109}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = makeInstance();
        start(*target, c.lock);
        const std::vector<float> before = target->values();
        target->controller->loadItem(0, "Ones.bqx", 0);
        const std::vector<float> after = target->values();
        for (int32_t i = 0; i < 130; ++i) {
            // A kept row must read as before the load, and every other row must read as 1 reads in
            // the reference instance.
            const bool kept = alwaysSkipped(i) || c.guarded.count(i);
            if (kept) {
                EXPECT_EQ(after[static_cast<size_t>(i)], before[static_cast<size_t>(i)]) << "row " << i;
            } else {
                EXPECT_EQ(after[static_cast<size_t>(i)], ones->root->getParameter(i)) << "row " << i;
            }
        }
        // The guarded rows really move when not locked.
        for (int i : c.guarded) EXPECT_NE(zeros->root->getParameter(i), ones->root->getParameter(i)) << "row " << i;
    }
}

} // namespace

namespace {

TEST_F(ControllerProductTest, PlugInObjectWiresTheControllerBelowTheDSPRoot) {
    // Three one-value files give a program list of exactly three, ordered p0, p1, p2.
    for (const char* name : {"p0.bqx", "p1.bqx", "p2.bqx"}) writeSettings(folders.user() + name, {0.5f});
    auto instance = makeInstance();
    VorlaController* controller = instance->controller;
    // The controller's FixPatch action is found by path under the DSP root, so the controller sits
    // as a child node named VorlaController.
    EXPECT_EQ(rux::findAttributeByPath(instance->root, "./VorlaController/FixPatch"),
              static_cast<rux::INode::IAttribute*>(controller->action("FixPatch")));

    int32_t id = ruxPlugin::kProgramListInterfaceId;
    auto* list = dynamic_cast<ruxPlugin::IProgramListInterface*>(instance->plugin->getInterface(&id));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getProgramCount(), 3);
    id = ruxPlugin::kProgramChangeInterfaceId;
    auto* programs = dynamic_cast<ruxPlugin::IProgramChangeInterface*>(instance->plugin->getInterface(&id));
    ASSERT_NE(programs, nullptr);
    int32_t size = 0;
    // Program 1 loads p1, the second file.
    EXPECT_TRUE(programs->programChange(1));
    EXPECT_STREQ(static_cast<const char*>(instance->root->getData(VorlaDSP::kDataPatchPath, &size)), "p1");

    // MIDI program changes reach the stepping slot.
    emit instance->plugin->getAssignments()->programChange(2);
    // A program change signalled by the assignments loads at once, as the path shows.
    EXPECT_EQ(controller->lastProgram(), 2);
    EXPECT_STREQ(static_cast<const char*>(instance->root->getData(VorlaDSP::kDataPatchPath, &size)), "p2");

    // One that comes as MIDI steps where it arrives (from p2 forward, round
    // to p0); the next idle brings the preset's path along.
    const uint8_t change[3] = {0xC0, 3, 0};
    EXPECT_TRUE(instance->plugin->getAssignments()->processMidi(change, 0, true));
    EXPECT_EQ(controller->lastProgram(), 3);
    EXPECT_STREQ(static_cast<const char*>(instance->root->getData(VorlaDSP::kDataPatchPath, &size)), "p2");
    // The idle call brings the pending load's path into the DSP root.
    instance->plugin->idle();
    EXPECT_STREQ(static_cast<const char*>(instance->root->getData(VorlaDSP::kDataPatchPath, &size)), "p0");
}

} // namespace
