// The instrument editor's notifications: which ids the factory serves, what
// each kind reads from its DSP and what it puts into its widget, and the
// reads that must stay safe (wrong sizes, unterminated strings, negative tip
// indices, patch loads on another thread).
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "Libs/ruxPresetBrowser/src/PresetBrowser.h"
#include "framework/zpDSP.h"
#include "framework/zpStreamInfo.h"
#include "instrument/dsp/VorlaDSP.h"
#include "instrument/dsp/VorlaSynth.h"
#include "instrument/gui/CurveAdjust.h"
#include "instrument/gui/NotificationFactory.h"
#include "tests/shell/ShellTestSupport.h"
#include "zpRTAS/zpQtGUI/RenderData.h"
#include "zpRTAS/zpQtGUI/widgets/zpPushButton.h"
#include "zpRTAS/zpQtGUI/zpStandardFolders.h"
#include "tests/instrument/dsp/VorlaDSPPtr.h"

namespace {

using NF = NotificationFactory;

// A module that answers the data it was given, byte for byte and with the
// size it was given, and parameter i as i / 1000.
class DataDSP : public zpDSP {
public:
    // A DataDSP with no parent or stream info; each test gets a fresh one from SetUp.
    DataDSP() : zpDSP(nullptr, nullptr) {}
    // An id that was never stored returns null with size 0. Otherwise the reported size may differ
    // from the number of bytes stored.
    const void* getData(int32_t id, int32_t* size) override {
        auto it = data.find(id);
        if (it == data.end()) {
            if (size) *size = 0;
            return nullptr;
        }
        if (size) *size = it->second.second;
        return it->second.first.data();
    }
    // Index i reads as i / 1000, so a widget's level shows which parameter was read: index 3 gives
    // 0.003.
    float getParameter(int32_t index) override { return static_cast<float>(index) / 1000.0f; }
    template <typename T>
    void put(int id, T value) {
        std::vector<char> bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        data[id] = {bytes, static_cast<int32_t>(sizeof value)};
    }
    // Stored and reported sizes are set apart so that tests can report fewer bytes than exist,
    // such as 6 stored and 3 reported.
    void putBytes(int id, const char* bytes, int32_t storedBytes, int32_t reportedSize) {
        data[id] = {std::vector<char>(bytes, bytes + storedBytes), reportedSize};
    }
    std::map<int, std::pair<std::vector<char>, int32_t>> data;
};

// The button counts repaint requests and still passes each one on, so its drawing is unchanged.
class CountingButton : public zpPushButton {
public:
    void requestRepaint() override {
        ++repaints;
        zpPushButton::requestRepaint();
    }
    int repaints = 0;
};

class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        shelltest::ensureApplication();
        fake.reset(new DataDSP);
    }
    // The name passed is always empty, and the DSP falls back to the fake. A null from the factory
    // comes back as an empty pointer.
    std::unique_ptr<Notification> make(QObject* target, int id, ruxPlugin::IDSPInterface* dsp = nullptr) {
        return std::unique_ptr<Notification>(factory.create(target, std::string(), dsp ? dsp : fake.get(), id));
    }
    // The downcast holds because SetUp always builds the fake as a DataDSP.
    DataDSP& dsp() { return *static_cast<DataDSP*>(fake.get()); }

    NotificationFactory factory;
    std::unique_ptr<ruxPlugin::IDSPInterface, DSPDeleter> fake;
};

TEST_F(NotificationTest, FactoryServesItsTableAndNothingElse) {
    zpFrame frame;
    struct Case {
        int id;
        bool (*isKind)(Notification*);
    };
    const Case served[] = {
        {132, [](Notification* n) { return dynamic_cast<NF::PathNotification*>(n) != nullptr; }},
        {133, [](Notification* n) { return dynamic_cast<NF::NextTipNotification*>(n) != nullptr; }},
        {1000, [](Notification* n) { return dynamic_cast<NF::CurveNotification*>(n) != nullptr; }},
        {1012, [](Notification* n) { return dynamic_cast<NF::CurveNotification*>(n) != nullptr; }},
        {1013, [](Notification* n) { return dynamic_cast<NF::CurveNotificationWithNoLFO*>(n) != nullptr; }},
        {1016, [](Notification* n) { return dynamic_cast<NF::CurveNotificationWithNoLFO*>(n) != nullptr; }},
        {1017, [](Notification* n) { return dynamic_cast<NF::CurveNotificationForDist*>(n) != nullptr; }},
        {1030, [](Notification* n) { return dynamic_cast<NF::NameNotification*>(n) != nullptr; }},
        {2001, [](Notification* n) { return dynamic_cast<NF::CurveStateNotification*>(n) != nullptr; }},
        {0x73746C64, [](Notification* n) { return dynamic_cast<NF::LEDNotification*>(n) != nullptr; }},
    };
    // Each served notification carries the id, target and DSP it was made with, and an empty name.
    for (const Case& c : served) {
        auto n = make(&frame, c.id);
        ASSERT_NE(n, nullptr) << c.id;
        EXPECT_TRUE(c.isKind(n.get())) << c.id;
        EXPECT_EQ(n->id, c.id);
        EXPECT_EQ(n->target, &frame);
        EXPECT_EQ(n->dsp, fake.get());
        EXPECT_TRUE(n->getName().isEmpty());
    }
    // The ids just beside the served ones, and both int extremes, must yield no notification.
    for (int id : {0, -1, 131, 134, 999, 1018, 1029, 1031, 2000, 2002, 0x73746C65, INT_MIN, INT_MAX})
        EXPECT_EQ(make(&frame, id), nullptr) << id;
}

TEST_F(NotificationTest, CurveGroupsReadTheirStartAndEndParameters) {
    const std::pair<int, int> groups[] = {{1000, 3},  {1001, 8},  {1012, 63}, {1013, 68},
                                          {1014, 71}, {1016, 77}, {1017, 102}};
    // Each group reads its begin index and the next one. For example, 1014 reads 71 and 72, giving
    // 0.071 and 0.072.
    for (auto [id, begin] : groups) {
        CurveAdjust curve;
        EXPECT_TRUE(make(&curve, id)->trigger());
        EXPECT_FLOAT_EQ(curve.startLevel(), begin / 1000.0f) << id;
        EXPECT_FLOAT_EQ(curve.endLevel(), (begin + 1) / 1000.0f) << id;
    }
    // A widget of another class is accepted by the factory and left alone.
    zpPushButton button;
    button.offLook().setText("kept");
    // The factory accepts a curve id on a push button, and triggering it still reports true.
    auto n = make(&button, 1013);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->trigger());
    EXPECT_EQ(button.offLook().text(), "kept");
}

// On a 100 by 40 curve, x is (int)(96 * p + 0.5) - 2 and y is 40 - (int)(39 * p + 0.5) - 4.
// Negative and NaN positions hide the dot at -10, -10.
TEST_F(NotificationTest, RisePositionPlacesOrHidesTheDot) {
    CurveAdjust curve;
    curve.resize(100, 40);
    curve.setLevels(0.0f, 1.0f);
    auto n = make(&curve, 2001);
    struct Case {
        float position;
        int x, y;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0.0f, -2, 40 - 0 - 4},
        {1.0f, 100 - 6, 40 - 39 - 4},
        {0.5f, 46, 40 - 20 - 4},  // (int)(96 x 0.5 + 0.5) - 2; (int)(0.5 x 39 + 0.5)
        {-1.0f, -10, -10},
        {-0.001f, -10, -10},
        {nan, -10, -10},
        {1e30f, 100 - 6, 40 - 39 - 4},  // never beyond the right edge
    };
    for (const Case& c : cases) {
        dsp().put(2001, c.position);
        EXPECT_TRUE(n->trigger());
        EXPECT_EQ(curve.markerX(), c.x) << c.position;
        EXPECT_EQ(curve.markerY(), c.y) << c.position;
    }
    // A size other than 4 changes nothing.
    dsp().putBytes(2001, "\0\0\0\0\0\0\0\0", 8, 8);
    n->trigger();
    EXPECT_EQ(curve.markerX(), 94);
}

// The index wraps to a non-negative remainder. INT_MIN leaves 8 below a multiple of 12, giving 4.
// INT_MAX leaves 7.
TEST_F(NotificationTest, TipIndexWrapsCyclicallyForEveryIndex) {
    zpFrame tip;
    auto n = make(&tip, 133);
    const std::pair<int, int> twelve[] = {{0, 0}, {-1, 11}, {12, 0}, {13, 1}, {-12, 0}, {-13, 11},
                                          {INT_MIN, 4}, {INT_MAX, 7}};
    // Twelve empty pictures on layer 1 set the cycle length to 12.
    for (int i = 0; i < 12; ++i) tip.layer(1).prependFrame(zpPixmap());
    ASSERT_EQ(tip.layer(1).frameCount(), 12);
    for (auto [index, picture] : twelve) {
        dsp().put(133, int32_t(index));
        EXPECT_TRUE(n->trigger());
        EXPECT_EQ(tip.position(), picture) << index;
    }

    zpFrame eight;
    for (int i = 0; i < 8; ++i) eight.layer(1).prependFrame(zpPixmap());
    // With eight pictures, -1 wraps to 7 and 9 wraps to 1.
    for (auto [index, picture] : {std::pair{-1, 7}, std::pair{9, 1}}) {
        dsp().put(133, int32_t(index));
        make(&eight, 133)->trigger();
        EXPECT_EQ(eight.position(), picture) << index;
    }

    // A fake picture counts as one; no pictures at all pass the index on.
    zpFrame fakePicture, bare;
    // One fake picture makes the cycle length one, so 5 lands on 0. The bare frame has no pictures
    // and takes 5 as it is.
    fakePicture.layer(1).setFakePixmap(true);
    dsp().put(133, int32_t(5));
    make(&fakePicture, 133)->trigger();
    make(&bare, 133)->trigger();
    EXPECT_EQ(fakePicture.position(), 0);
    EXPECT_EQ(bare.position(), 5);

    // Wrong size or no data: nothing moves.
    dsp().putBytes(133, "\1\0", 2, 2);
    make(&bare, 133)->trigger();
    EXPECT_EQ(bare.position(), 5);
}

TEST_F(NotificationTest, LEDLevelSetsLayerSevenIntensity) {
    zpFrame led;
    auto n = make(&led, 0x73746C64);
    // The intensity is the level times 255, truncated toward zero and not clamped: 0.5 gives 127,
    // and -0.5 gives -127.
    for (auto [level, intensity] : {std::pair{1.0f, 255}, std::pair{0.5f, 127}, std::pair{0.0f, 0},
                                    std::pair{2.0f, 510}, std::pair{-0.5f, -127}}) {
        dsp().put(0x73746C64, level);
        EXPECT_TRUE(n->trigger());
        EXPECT_EQ(led.layer(7).drawIntensity(), intensity) << level;
    }
    // With the data erased, the last intensity (-127) remains.
    dsp().data.erase(0x73746C64);
    n->trigger();
    EXPECT_EQ(led.layer(7).drawIntensity(), -127);
    // Another class: untouched.
    CountingButton button;
    dsp().put(0x73746C64, 1.0f);
    make(&button, 0x73746C64)->trigger();
    // A button is not a frame for this notification, so its layer 7 is expected to stay at 256.
    EXPECT_EQ(button.layer(7).drawIntensity(), 256);
}

TEST_F(NotificationTest, NameIsReadWithinItsSizeAndEmptiedWhenMissing) {
    CountingButton button;
    auto n = make(&button, 1030);
    // Six bytes stored, three reported, no terminator among them.
    dsp().putBytes(1030, "abcdef", 6, 3);
    n->trigger();
    EXPECT_EQ(button.offLook().text(), "abc");
    EXPECT_EQ(button.onLook().text(), "abc");
    // Eleven bytes are reported, but the read stops at the embedded NUL, so only the UTF-8 name
    // before it becomes the text.
    dsp().putBytes(1030, "Gr\xC3\xBC\xC3\x9F" "e\0junk", 11, 11);
    n->trigger();
    EXPECT_EQ(button.offLook().text(), QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e"));
    dsp().putBytes(1030, "x", 1, 0);  // size 0: nothing there
    n->trigger();
    EXPECT_EQ(button.offLook().text(), "");
    EXPECT_EQ(button.onLook().text(), "");
}

class InstrumentNotificationTest : public NotificationTest {
protected:
    void SetUp() override {
        NotificationTest::SetUp();
        // Product modules are registered before the real root is built, and the synth must exist
        // for the name tests.
        shelltest::registerProductModules();
        root.reset(new VorlaDSP(&parent, &info));
        vorla = static_cast<VorlaDSP*>(root.get());
        ASSERT_NE(vorla->synth(), nullptr);
    }
    void setPath(const char* path) {
        // The reported size includes the terminator.
        root->setData(VorlaDSP::kDataPatchPath, path, static_cast<int32_t>(std::strlen(path) + 1));
    }
    zpStreamInfo info;
    shelltest::RecordingParent parent;
    std::unique_ptr<ruxPlugin::IDSPInterface, DSPDeleter> root;
    VorlaDSP* vorla = nullptr;
};

// The name is the last path component. The same name from another folder causes no repaint. A
// stale off text alone causes exactly one.
TEST_F(InstrumentNotificationTest, PatchLoadRenamesBothButtonTextsOnce) {
    CountingButton button;
    auto n = make(&button, 1030, vorla->synth());
    setPath("/Rises/Big One");
    n->trigger();
    EXPECT_EQ(button.offLook().text(), "Big One");
    EXPECT_EQ(button.onLook().text(), "Big One");
    const int repaints = button.repaints;
    EXPECT_GT(repaints, 0);
    // The same name again: no repaint.
    setPath("/Other/Big One");
    n->trigger();
    EXPECT_EQ(button.repaints, repaints);
    // Only the off text differs: one repaint, both texts right.
    button.offLook().setText("stale");
    n->trigger();
    EXPECT_EQ(button.repaints, repaints + 1);
    EXPECT_EQ(button.offLook().text(), "Big One");
}

// A loader thread alternates two paths 300 times while this thread keeps triggering. Any text
// other than the two names counts as torn. At least ten reads run even if the loader finishes
// first.
TEST_F(InstrumentNotificationTest, NameReadsStayWholeWhileAnotherThreadLoadsPatches) {
    CountingButton button;
    auto n = make(&button, 1030, vorla->synth());
    setPath("/a/Short");
    std::atomic<bool> done{false};
    std::thread loader([&] {
        for (int i = 0; i < 300; ++i) setPath((i & 1) ? "/a/Short" : "/b/A considerably longer patch name");
        done = true;
    });
    int reads = 0;
    QString torn;
    while (!done || reads < 10) {
        n->trigger();
        const QString text = button.offLook().text();
        if (text != "Short" && text != "A considerably longer patch name") torn = text;
        ++reads;
    }
    loader.join();
    EXPECT_TRUE(torn.isEmpty()) << torn.toStdString();
}

TEST_F(InstrumentNotificationTest, PathBecomesTheBrowsersCurrentItem) {
    QTemporaryDir folders;
    ASSERT_TRUE(folders.isValid());
    // Folder bases 5 and 6 point into a temporary directory. They are reset to empty at the end,
    // after the browser's scope has closed.
    setStandardFolderBases(5, {folders.filePath("user")});
    setStandardFolderBases(6, {folders.filePath("factory")});
    {
        PresetBrowser browser("theVorla", ".bqx", QStringList{QString()}, "Presets");
        auto n = make(&browser, 132, root.get());
        // A relative patch path resolves under Presets with the .bqx suffix.
        setPath("Rises/Big One");
        EXPECT_TRUE(n->trigger());
        EXPECT_TRUE(browser.currentItemPath().endsWith("Presets/Rises/Big One.bqx"))
            << browser.currentItemPath().toStdString();
        // No path: the browser keeps its item.
        root->setData(VorlaDSP::kDataPatchPath, nullptr, 0);
        n->trigger();
        EXPECT_TRUE(browser.currentItemPath().endsWith("Big One.bqx"));
        // Bound to something that is not a browser: nothing happens.
        zpFrame frame;
        setPath("Rises/Other");
        // A notification bound to a frame still reports true, and the browser keeps Big One.
        EXPECT_TRUE(make(&frame, 132, root.get())->trigger());
        EXPECT_TRUE(browser.currentItemPath().endsWith("Big One.bqx"));
    }
    setStandardFolderBases(5, {});
    setStandardFolderBases(6, {});
}

}  // namespace
