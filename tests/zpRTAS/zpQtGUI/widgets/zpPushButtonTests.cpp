// Push buttons: values from the binding without signals, clicks, Hold and
// OneShot, the wheel, the solo/mute Alt+click, drops, the off/on animation,
// overlapping siblings and the looks per state.

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "tests/zpRTAS/zpQtGUI/ToolkitTestApp.h"
#include "zpRTAS/zpQtGUI/Dispatcher.h"
#include "zpRTAS/zpQtGUI/PixmapCache.h"
#include "zpRTAS/zpQtGUI/widgets/zpPushButton.h"
#include "zpRTAS/zpQtGUI/widgets/zpSoloMuteButton.h"

namespace {

// The binding as the dispatcher makes it: every request is recorded and the
// parameter's new value comes back through setValue at once.
struct EchoBinding {
    // Stands in for the dispatcher: each emitted valueChanged is appended to requests, and while
    // echo is true it goes straight back through setValue, so the button's state follows only what
    // the "parameter" confirms.
    explicit EchoBinding(zpPushButton& button) {
        QObject::connect(&button, &zpPushButton::valueChanged, [this, &button](double v) {
            requests.push_back(v);
            if (echo) button.setValue(v);
        });
    }
    std::vector<double> requests;
    // Turned off where a test must see requests without the button's state changing, as in the
    // Hold test below.
    bool echo = true;
};

// Frames name00.png .. of size w x h in one colour each, in the image cache.
void cacheFrames(const QString& name, int count, int w, int h, QRgb (*colour)(int)) {
    // Frame i is filled with colour(i) and named with a two-digit index, e.g. "test/pb/anim" and i
    // = 3 give "test/pb/anim03.png"; the tests point a look at frame 00 and rely on the rest
    // following in order.
    for (int i = 0; i < count; ++i) {
        QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
        image.fill(colour(i));
        pixmapCacheInsert(name + QString::asprintf("%02d.png", i)) = zpPixmap(image);
    }
}

void setLook(RenderData& look, const QString& animation) { look.setPixmapAnimation(animation); }

// Sends a vertical wheel event at (5, 5) with no buttons or modifiers; accepted, when given,
// receives whether the event was still accepted after delivery.
void wheel(QWidget& w, int delta, bool* accepted = nullptr) {
    QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    // Starting accepted means a false result can only come from the widget ignoring the event.
    e.setAccepted(true);
    QApplication::sendEvent(&w, &e);
    if (accepted) *accepted = e.isAccepted();
}

class PushButtonTest : public ::testing::Test {
protected:
    // The physical keys stay up: the modifiers are the events' own.
    void SetUp() override {
        toolkitTestApplication();
        // Only the modifiers carried by the test's own events count; the previous query is kept so
        // TearDown can put it back for later tests.
        previousQuery_ = zpApplication::setKeyboardModifiersQuery([] { return Qt::KeyboardModifiers(); });
    }
    void TearDown() override { zpApplication::setKeyboardModifiersQuery(previousQuery_); }

private:
    zpApplication::KeyboardModifiersQuery previousQuery_ = nullptr;
};

// setValue is how the binding pushes a value in, so it must set the checked and tri-state state
// without emitting valueChanged or toggled, and must leave signals unblocked afterwards.
TEST_F(PushButtonTest, TheBindingsValueSetsTheStateWithoutSignals) {
    struct Case {
        int triStateLayer;
        double value;
        bool checked;
        int triState;
    };
    // With no tri-state layer 0.5 is the threshold for checked; with layer 2 the value splits
    // three ways, e.g. 0.3 gives state 0, 0.34 and 0.5 give 1, 0.7 gives 2, and only state 2
    // counts as checked.
    const Case cases[] = {
        {0, 0.5, true, 0}, {0, 0.49, false, 0}, {0, 1.0, true, 0},
        {2, 0.5, false, 1}, {2, 0.7, true, 2}, {2, 0.3, false, 0}, {2, 0.34, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.triStateLayer << " " << c.value);
        // A fresh button per case, so no state or connection carries over.
        zpPushButton button;
        button.setCheckable(true);
        button.setTriStateLayer(c.triStateLayer);
        EchoBinding binding(button);
        QSignalSpy toggled(&button, &QAbstractButton::toggled);
        button.setValue(c.value);
        EXPECT_EQ(button.isChecked(), c.checked);
        EXPECT_EQ(button.triState(), c.triState);
        // value() reads back only 1.0 or 0.0 from the checked state, so 0.7 reads 1.0 and a middle
        // 0.5 reads 0.0.
        EXPECT_EQ(button.value(), c.checked ? 1.0 : 0.0);
        EXPECT_TRUE(binding.requests.empty());
        EXPECT_EQ(toggled.count(), 0);
        EXPECT_FALSE(button.signalsBlocked());
    }
}

// A click never toggles directly: it requests the next state and the echoing binding confirms it.
// Two states alternate 1, 0, 1; with tri-state layer 2 the cycle is 0.5, 1.0, 0.0 and only 1.0 is
// checked.
TEST_F(PushButtonTest, ClicksRequestTheNextStateAndTheBindingConfirmsIt) {
    struct Case {
        int triStateLayer;
        std::vector<double> requests;  // after 1, 2, 3 clicks
        std::vector<bool> checked;
    };
    const Case cases[] = {
        {0, {1.0, 0.0, 1.0}, {true, false, true}},
        {2, {0.5, 1.0, 0.0}, {false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.triStateLayer);
        zpPushButton button;
        button.setCheckable(true);
        button.setTriStateLayer(c.triStateLayer);
        button.resize(20, 10);
        // Sized and shown so the click at (5, 5) lands inside the button.
        button.show();
        EchoBinding binding(button);
        for (size_t i = 0; i < c.requests.size(); ++i) {
            QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
            ASSERT_EQ(binding.requests.size(), i + 1);
            EXPECT_DOUBLE_EQ(binding.requests[i], c.requests[i]) << "click " << i + 1;
            EXPECT_EQ(button.isChecked(), c.checked[i]) << "click " << i + 1;
        }
    }

    // The double-click event of a quick second click counts as a click.
    zpPushButton button;
    button.setCheckable(true);
    button.resize(20, 10);
    button.show();
    EchoBinding binding(button);
    QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // The double-click event is sent right after a click, as a quick second click produces; it
    // must request 0.0 like any click.
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &twice);
    EXPECT_EQ(binding.requests, (std::vector<double>{1.0, 0.0}));
    EXPECT_FALSE(button.isChecked());
}

// Hold requests 1.0 on press and 0.0 on release; OneShot requests 1.0 on every click while Qt's
// clicked still fires.
TEST_F(PushButtonTest, HoldAndOneShotModes) {
    zpPushButton button;
    button.setCheckable(true);
    button.resize(20, 10);
    button.show();
    EchoBinding binding(button);
    // With echo off the requests are seen but never confirmed, which shows the button does not
    // check itself.
    binding.echo = false;

    button.setParamChangeMode(zpPushButton::Hold);
    QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(binding.requests, std::vector<double>{1.0});
    // The release happens after a small move still inside the button.
    QTest::mouseMove(&button, QPoint(6, 6));
    QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(6, 6));
    EXPECT_EQ(binding.requests, (std::vector<double>{1.0, 0.0}));
    EXPECT_FALSE(button.isChecked()) << "a Hold button never toggles itself";
    EXPECT_FALSE(button.isDown());

    binding.requests.clear();
    zpPushButton once;
    once.resize(20, 10);
    once.show();
    EchoBinding onceBinding(once);
    once.setParamChangeMode(zpPushButton::OneShot);
    QSignalSpy clicked(&once, &QAbstractButton::clicked);
    QTest::mouseClick(&once, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseClick(&once, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(onceBinding.requests, (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(clicked.count(), 2) << "the Qt behaviour runs too";
}

// The wheel only acts on every third notch: the first two leave the event unaccepted for the
// parent. Forward (positive delta) turns a checked button off, backward turns an unchecked one on,
// the other pairs do nothing, and the sum is zero after the third notch in every case.
TEST_F(PushButtonTest, TheThirdWheelNotchSwitchesForwardOffAndBackwardOn) {
    struct Case {
        bool checked;
        int delta;
        std::vector<double> requests;  // after the third notch
    };
    const Case cases[] = {
        {true, 120, {0.0}},
        {false, -120, {1.0}},
        {false, 120, {}},   // forward on an unchecked button: nothing
        {true, -120, {}},   // backward on a checked button: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.checked << " " << c.delta);
        zpPushButton button;
        button.setCheckable(true);
        button.setUseWheel(true);
        // Set before the binding exists, and setValue emits nothing anyway, so requests start
        // empty.
        button.setValue(c.checked ? 1.0 : 0.0);
        EchoBinding binding(button);
        bool accepted = true;
        wheel(button, c.delta, &accepted);
        wheel(button, c.delta);
        EXPECT_TRUE(binding.requests.empty()) << "two notches do nothing";
        EXPECT_FALSE(accepted) << "the event stays unaccepted";
        wheel(button, c.delta);
        EXPECT_EQ(binding.requests, c.requests);
        EXPECT_FLOAT_EQ(button.wheelSum(), 0.0f);
        if (!c.requests.empty()) {
            EXPECT_EQ(button.isChecked(), !c.checked);
        }
    }

    // Without setUseWheel the notches never turn into requests.
    zpPushButton plain;
    plain.setCheckable(true);
    EchoBinding binding(plain);
    for (int i = 0; i < 5; ++i) wheel(plain, -120);
    EXPECT_TRUE(binding.requests.empty()) << "without useWheel the wheel is the parent's";
}

// In every change mode an Alt-click on the solo/mute button emits unSoloMuteAll once and does
// nothing else: no request, no toggled, no clicked, no change of state. A following plain click
// still makes a request and does not emit the clear again.
TEST_F(PushButtonTest, AltClickOnTheSoloMuteButtonOnlyAsksToClearSoloAndMute) {
    for (auto mode : {zpPushButton::None, zpPushButton::OneShot, zpPushButton::Hold}) {
        SCOPED_TRACE(int(mode));
        zpSoloMuteButton button;
        button.setCheckable(true);
        button.setParamChangeMode(mode);
        button.resize(20, 10);
        button.show();
        EchoBinding binding(button);
        QSignalSpy clear(&button, &zpSoloMuteButton::unSoloMuteAll);
        QSignalSpy toggled(&button, &QAbstractButton::toggled);
        QSignalSpy clicked(&button, &QAbstractButton::clicked);
        QTest::mouseClick(&button, Qt::LeftButton, Qt::AltModifier, QPoint(5, 5));
        EXPECT_EQ(clear.count(), 1);
        EXPECT_TRUE(binding.requests.empty());
        EXPECT_EQ(toggled.count(), 0);
        EXPECT_EQ(clicked.count(), 0);
        EXPECT_FALSE(button.isChecked());

        QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        EXPECT_EQ(clear.count(), 1);
        EXPECT_FALSE(binding.requests.empty()) << "a plain click works as usual";
    }
}

// Each change of the "target" property calls connectTarget on the dispatcher found through the
// "dispatcher" property of an ancestor, here the frame two levels above the button.
TEST_F(PushButtonTest, SettingTheTargetRebindsThroughTheNearestDispatcher) {
    struct RecordingDispatcher : Dispatcher {
        std::vector<std::string> targets;
        // Records the target in call order and reports success.
        bool connectTarget(QObject*, std::string target) override {
            targets.push_back(target);
            return true;
        }
    } dispatcher;
    QWidget frame;
    // The dispatcher travels as a void* in a dynamic property of the frame.
    frame.setProperty("dispatcher", QVariant::fromValue<void*>(static_cast<void*>(&dispatcher)));
    // The button sits in an intermediate widget owned by the frame through Qt parenting, so the
    // frame's destruction frees both.
    auto* button = new zpPushButton(new QWidget(&frame));
    button->setProperty("target", QStringLiteral("./patch/synth/solo"));
    button->setProperty("target", QStringLiteral("./ctl/DoIt"));
    // The constructor's empty target comes first.
    EXPECT_EQ(dispatcher.targets, (std::vector<std::string>{"", "./patch/synth/solo", "./ctl/DoIt"}));
    // The button never takes keyboard focus.
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
}

TEST_F(PushButtonTest, DragAndDropEventsAreReportedAndHandled) {
    zpPushButton button;
    button.resize(20, 10);
    button.setAcceptDrops(true);  // as the forms set it
    std::vector<QEvent::Type> seen;
    QObject::connect(&button, &zpPushButton::dragAndDropEvent, [&](QEvent* e) { seen.push_back(e->type()); });
    QMimeData mime;
    mime.setText(QStringLiteral("preset"));
    QDragEnterEvent enter(QPoint(3, 3), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Each event starts ignored, so an accepted result after delivery shows the button accepted
    // it.
    enter.ignore();
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(3, 3), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(&button, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(seen, (std::vector<QEvent::Type>{QEvent::DragEnter, QEvent::Drop}));
}

// Ten frames with red 10, 30, .. 190. With speed 40 the timer runs at 40 ms; turning on keeps the
// shown state off and steps one frame per period until frame 9 is reached, then the timer stops.
// animationTimerExpired is called directly so no real time passes.
TEST_F(PushButtonTest, TurningOnAnimatesThroughTheOffLooksFrames) {
    cacheFrames(QStringLiteral("test/pb/anim"), 10, 4, 4, [](int i) { return qRgba(10 + 20 * i, 0, 0, 255); });
    zpPushButton button;
    button.resize(20, 10);
    button.setCheckable(true);
    setLook(button.offLook(), QStringLiteral("test/pb/anim00.png"));
    button.setAnimationSpeed(40);
    button.setValue(1.0);
    ASSERT_TRUE(button.updateCache());
    EXPECT_FALSE(button.shownState());
    EXPECT_TRUE(button.animationTimer().isActive());
    EXPECT_EQ(button.animationTimer().interval(), 40);
    EXPECT_EQ(qRed(button.cache().pixel(1, 1)), 10) << "frame 0 before the first period";

    int periods = 0;
    // The cap of 50 periods keeps a broken animation from looping forever.
    while (!button.shownState() && periods < 50) {
        button.animationTimerExpired();
        ++periods;
        button.updateCache();
        // At period p the cache shows frame p, e.g. period 3 gives red 70; once the shown state is
        // on it rests at frame 9, red 190.
        const int frame = button.shownState() ? 9 : periods;  // at rest on: the off look's last frame
        EXPECT_EQ(qRed(button.cache().pixel(1, 1)), 10 + 20 * frame) << "period " << periods;
    }
    EXPECT_EQ(periods, 10);
    EXPECT_FALSE(button.animationTimer().isActive()) << "stopped once nothing is pending";

    // Turning off again runs back down the strip.
    button.setValue(0.0);
    button.updateCache();
    EXPECT_TRUE(button.animationTimer().isActive());
    periods = 0;
    while (button.shownState() && periods < 50) {
        button.animationTimerExpired();
        ++periods;
    }
    // Going back down takes one period more than going up, ending on frame 0, red 10.
    EXPECT_EQ(periods, 11);
    button.updateCache();
    EXPECT_EQ(qRed(button.cache().pixel(1, 1)), 10);

    // Without a speed the look switches at once.
    button.setAnimationSpeed(0);
    button.setValue(1.0);
    button.updateCache();
    EXPECT_TRUE(button.shownState());
    EXPECT_FALSE(button.animationTimer().isActive());
    EXPECT_EQ(qRed(button.cache().pixel(1, 1)), 10 + 20 * 9);
}

// a covers x 0..19 and b x 10..29, so they overlap on 10..19; the far button at 60 touches
// neither. The half-transparent red and blue let both faces show where they overlap, in both
// caches.
TEST_F(PushButtonTest, OverlappingSiblingsAreDrawnIntoEachOthersCache) {
    pixmapCacheInsert(QStringLiteral("test/pb/red.png")) = [] {
        zpPixmap image(20, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(qRgba(128, 0, 0, 128));
        return image;
    }();
    pixmapCacheInsert(QStringLiteral("test/pb/blue.png")) = [] {
        zpPixmap image(20, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(qRgba(0, 0, 128, 128));
        return image;
    }();
    QWidget parent;
    parent.resize(100, 40);
    auto* a = new zpPushButton(&parent);
    auto* b = new zpPushButton(&parent);
    auto* far = new zpPushButton(&parent);
    a->setGeometry(0, 0, 20, 20);
    b->setGeometry(10, 0, 20, 20);
    far->setGeometry(60, 0, 20, 20);
    setLook(a->offLook(), QStringLiteral("test/pb/red.png"));
    setLook(b->offLook(), QStringLiteral("test/pb/blue.png"));
    setLook(far->offLook(), QStringLiteral("test/pb/blue.png"));
    parent.show();

    a->updateCache();
    b->updateCache();
    // a's x = 15 and b's x = 5 are the same parent pixel, x = 15, inside the overlap.
    const QRgb aOwn = a->cache().pixel(5, 5), aOverlap = a->cache().pixel(15, 5);
    const QRgb bOverlap = b->cache().pixel(5, 5), bOwn = b->cache().pixel(15, 5);
    EXPECT_GT(qRed(aOwn), 0);
    EXPECT_EQ(qBlue(aOwn), 0);
    EXPECT_GT(qRed(aOverlap), 0);
    EXPECT_GT(qBlue(aOverlap), 0) << "b's face in a's cache";
    EXPECT_GT(qRed(bOverlap), 0) << "a's face in b's cache";
    EXPECT_GT(qBlue(bOverlap), 0);
    EXPECT_EQ(qRed(bOwn), 0);
    // (19, 19) is also in the overlap, so its blue must match (15, 5) exactly: one sibling's face,
    // nothing more.
    EXPECT_EQ(qBlue(a->cache().pixel(19, 19)), qBlue(aOverlap)) << "only b, never the far button";

    // A hidden sibling is left out.
    b->hide();
    // A repaint is requested before rebuilding the cache, so a's cache shows the hidden b no more.
    a->requestRepaint();
    a->updateCache();
    EXPECT_EQ(qBlue(a->cache().pixel(15, 5)), 0);
}

// Every look is a 10 x 6 opaque rectangle at offset (5, 4), so the painted area must be QRect(5,
// 4, 10, 6) and (9, 6) lies inside it; the colour at that pixel tells which look is shown.
TEST_F(PushButtonTest, ScreenshotsShowTheLookOfEachState) {
    auto solid = [](const char* name, int w, int h, QRgb colour) {
        zpPixmap image(w, h, QImage::Format_ARGB32_Premultiplied);
        image.fill(colour);
        pixmapCacheInsert(QString::fromLatin1(name)) = image;
    };
    solid("test/pb/look_off.png", 10, 6, qRgba(200, 0, 0, 255));
    solid("test/pb/look_on.png", 10, 6, qRgba(0, 200, 0, 255));
    solid("test/pb/look_dis.png", 10, 6, qRgba(0, 0, 200, 255));
    solid("test/pb/look_mid.png", 10, 6, qRgba(200, 200, 0, 255));

    zpPushButton button;
    button.resize(30, 20);
    button.setCheckable(true);
    setLook(button.offLook(), QStringLiteral("test/pb/look_off.png"));
    setLook(button.onLook(), QStringLiteral("test/pb/look_on.png"));
    setLook(button.disabledLook(), QStringLiteral("test/pb/look_dis.png"));
    setLook(button.look(3), QStringLiteral("test/pb/look_mid.png"));
    for (RenderData* look : {&button.offLook(), &button.onLook(), &button.disabledLook(), &button.look(3)})
        look->setPixmapOffset(QPoint(5, 4));
    button.show();

    // Where alpha is non-zero: exactly the look's rectangle at its offset.
    auto shot = [&] {
        button.updateCache();
        return button.cache();
    };
    // Bounding box of all pixels with non-zero alpha.
    auto painted = [](const QImage& image) {
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) != 0) box |= QRect(x, y, 1, 1);
        return box;
    };
    struct Case {
        const char* state;
        std::function<void()> set;
        QRgb colour;
    };
    // The cases run in order and each changes only part of the state, so "disabled on" is still
    // disabled from the case before, and the tri-state cases keep layer 3. Down shows the on look
    // even at value 0, and disabled shows its own look whatever the value.
    const Case cases[] = {
        {"off", [&] { button.setValue(0.0); }, qRgb(200, 0, 0)},
        {"checked", [&] { button.setValue(1.0); }, qRgb(0, 200, 0)},
        {"down", [&] { button.setValue(0.0), button.setDown(true); }, qRgb(0, 200, 0)},
        {"disabled", [&] { button.setDown(false), button.setEnabled(false); }, qRgb(0, 0, 200)},
        {"disabled on", [&] { button.setValue(1.0); }, qRgb(0, 0, 200)},
        {"middle", [&] { button.setEnabled(true), button.setTriStateLayer(3), button.setValue(0.5); }, qRgb(200, 200, 0)},
        {"tri-state on", [&] { button.setValue(1.0); }, qRgb(0, 200, 0)},
        {"tri-state off", [&] { button.setValue(0.0); }, qRgb(200, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        c.set();
        const QImage image = shot();
        EXPECT_EQ(painted(image), QRect(5, 4, 10, 6));
        EXPECT_EQ(image.pixel(9, 6), c.colour | 0xff000000u);
        // The widget shows its cached image.
        const QImage grabbed = button.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // Only RGB is compared, as the grabbed image's alpha need not match the cache.
        EXPECT_EQ(grabbed.pixel(9, 6) & 0xffffffu, c.colour & 0xffffffu);
    }

    // An on look that shows nothing: the off look's last frame stands in.
    zpPushButton bare;
    bare.resize(30, 20);
    bare.setCheckable(true);
    setLook(bare.offLook(), QStringLiteral("test/pb/look_off.png"));
    bare.setValue(1.0);
    bare.updateCache();
    EXPECT_EQ(bare.cache().pixel(2, 2), qRgb(200, 0, 0));
}

} // namespace

namespace {

// With the corona on, the checked state comes from value plus offset, e.g. 0.3 + 0.3 = 0.6 checked
// and 0.7 - 0.5 = 0.2 unchecked; with it off a value set after the offset counts alone. Offsets
// are held to -1..1, so 5.0 is stored as 1.0 and 0 + 1 is checked. lastValue keeps the raw value
// and nothing is requested.
TEST_F(PushButtonTest, TheOffsetCoronaShiftsTheShownState) {
    struct Case {
        bool corona;
        double offset;
        double value;
        bool checked;
        double storedOffset;
    };
    const Case cases[] = {
        {true, 0.3, 0.3, true, 0.3},     // 0.6
        {true, -0.5, 0.7, false, -0.5},  // 0.2
        {false, 0.3, 0.3, false, 0.3},   // the value alone
        {true, 5.0, 0.0, true, 1.0},     // offsets held to -1..1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.corona << " " << c.offset << " " << c.value);
        zpPushButton button;
        button.setCheckable(true);
        EchoBinding binding(button);
        button.setEnableOffsetCorona(c.corona);
        button.setValueOffset(c.offset);
        button.setValue(c.value);
        EXPECT_EQ(button.isChecked(), c.checked);
        EXPECT_DOUBLE_EQ(button.valueOffset(), c.storedOffset);
        EXPECT_DOUBLE_EQ(button.lastValue(), c.value);
        EXPECT_TRUE(binding.requests.empty());
    }
    // An offset alone shows last value + offset, corona or not.
    zpPushButton button;
    button.setCheckable(true);
    button.setValue(0.3);
    button.setValueOffset(0.25);
    EXPECT_TRUE(button.isChecked());
}

// Three hover frames with blue 50, 150, 250. Away from the mouse no hover look is drawn and the
// timer stays idle.
TEST_F(PushButtonTest, TheHoverLookAnimatesWhileUnderTheMouse) {
    cacheFrames(QStringLiteral("test/pb/hover"), 3, 4, 4, [](int i) { return qRgba(0, 0, 50 + 100 * i, 255); });
    pixmapCacheInsert(QStringLiteral("test/pb/onlook.png")) = [] {
        zpPixmap image(4, 4, QImage::Format_ARGB32_Premultiplied);
        image.fill(qRgba(0, 200, 0, 255));
        return image;
    }();
    zpPushButton button;
    button.resize(20, 10);
    button.setCheckable(true);
    setLook(button.hoverLook(), QStringLiteral("test/pb/hover00.png"));
    setLook(button.onLook(), QStringLiteral("test/pb/onlook.png"));
    button.setAnimationSpeed(40);
    button.updateCache();
    EXPECT_EQ(qAlpha(button.cache().pixel(1, 1)), 0) << "no hover look away from the mouse";
    EXPECT_FALSE(button.animationTimer().isActive());

    // The attribute is set directly to put the button under the mouse without moving a real
    // pointer.
    button.setAttribute(Qt::WA_UnderMouse, true);
    button.requestRepaint();
    button.updateCache();
    EXPECT_TRUE(button.animationTimer().isActive());
    // The hover frame wraps after the third frame: 1, 2, 0, 1.
    for (int step : {1, 2, 0, 1}) {
        button.animationTimerExpired();
        EXPECT_EQ(button.hoverFrame(), step);
        button.updateCache();
        EXPECT_EQ(qBlue(button.cache().pixel(1, 1)), 50 + 100 * step);
    }

    // Checked: the hover look over the on look, or under it with
    // drawHoverBeforeDown (at rest, without a transition).
    button.setAnimationSpeed(0);
    button.setValue(1.0);
    button.updateCache();
    EXPECT_GT(qBlue(button.cache().pixel(1, 1)), 0);
    // With drawHoverBeforeDown the on look is drawn over the hover look, so the pixel is exactly
    // the on look's green.
    button.setDrawHoverBeforeDown(true);
    button.updateCache();
    EXPECT_EQ(button.cache().pixel(1, 1), qRgb(0, 200, 0));

    // Leaving resets the hover frame.
    QEvent leave(QEvent::Leave);
    // Leaving must emit leftPushButton once as well as reset the frame.
    QSignalSpy left(&button, &zpPushButton::leftPushButton);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.hoverFrame(), 0);
    EXPECT_EQ(left.count(), 1);
}

// A context menu event at button-local (3, 4) must be reported in screen coordinates, the same
// point mapToGlobal gives.
TEST_F(PushButtonTest, AContextMenuRequestCarriesScreenCoordinates) {
    QWidget window;
    window.move(100, 50);
    auto* button = new zpPushButton(&window);
    button->setGeometry(10, 20, 30, 20);
    window.show();
    QSignalSpy spy(button, &zpPushButton::contextMenuRequested);
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(3, 4));
    QApplication::sendEvent(button, &e);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toPoint(), button->mapToGlobal(QPoint(3, 4)));
}

} // namespace

namespace {

TEST_F(PushButtonTest, TheShownLooksTextIsDrawnOverTheCache) {
    auto solid = [](const char* name, QRgb colour) {
        zpPixmap image(40, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(colour);
        pixmapCacheInsert(QString::fromLatin1(name)) = image;
    };
    solid("test/pb/text_off.png", qRgb(0, 0, 0));
    // Black and dark blue backgrounds stay below the counting threshold in both red and green, so
    // only text counts.
    solid("test/pb/text_on.png", qRgb(0, 0, 80));
    zpPushButton button;
    button.resize(40, 20);
    button.setCheckable(true);
    setLook(button.offLook(), QStringLiteral("test/pb/text_off.png"));
    setLook(button.onLook(), QStringLiteral("test/pb/text_on.png"));
    button.offLook().setText(QStringLiteral("WWW"));
    button.offLook().setTextColor(QColor(255, 0, 0));
    button.offLook().setTextAlignment(RenderData::Center);
    button.layer(3).setText(QStringLiteral("MMM"));
    button.layer(3).setTextColor(QColor(0, 255, 0));
    button.layer(3).setTextAlignment(RenderData::Center);
    QFont font = button.font();
    // Without subpixel smoothing red text cannot leave green fringes that the green count would
    // pick up.
    font.setStyleStrategy(QFont::NoSubpixelAntialias);  // no colour fringes
    button.setFont(font);
    button.show();
    // Counts pixels whose channel under the mask exceeds 0x40; for red the mask 0xff0000 gives a
    // threshold of 0x400000, so red must be above 64.
    auto count = [&](QRgb channelMask) {
        const QImage image = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) & channelMask) > (channelMask & 0x404040u)) ++n;
        return n;
    };
    // Off: the off look's text, and painting ends there.
    EXPECT_GT(count(0xff0000u), 0);
    EXPECT_EQ(count(0x00ff00u), 0);
    // On: the on look has no text, so the layers' texts are drawn.
    button.setValue(1.0);
    EXPECT_EQ(count(0xff0000u), 0);
    EXPECT_GT(count(0x00ff00u), 0);
    // A look at intensity 0 draws neither its image nor its text (layer 8
    // gives the background then).
    button.setValue(0.0);
    setLook(button.layer(8), QStringLiteral("test/pb/text_off.png"));
    button.offLook().setDrawIntensity(0);
    EXPECT_EQ(count(0xff0000u), 0);
    EXPECT_GT(count(0x00ff00u), 0);
}

} // namespace
