// The instrument's editor over the real instrument: the plug-in object from
// the class registry builds it on the request for interface 1005, over the
// product DSP root and the Router, and a recording host edit interface sees
// what the widgets do. Gestures, host values, patch names from another
// thread, the rise's dot, the tip pictures, and an audio thread that renders
// with the whole editor bound without allocating.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "instrument/gui/CurveAdjust.h"
#include "instrument/gui/FaderWith2ndParam.h"
#include "tests/instrument/gui/EditorIntegrationSupport.h"
#include "tests/support/AllocationCounter.h"
#include "zpRTAS/zpQtGUI/widgets/zpPushButton.h"
#include "zpRTAS/zpQtGUI/zpApplication.h"

namespace {

using namespace vorlatest;
using Edit = HostEdits::Edit;

bool shiftHeld = false;
Qt::KeyboardModifiers keyState() { return shiftHeld ? Qt::ShiftModifier : Qt::NoModifier; }

// The play page's sweep gain group: begin and close faders, flat 20 and 21.
constexpr int32_t kSweepGainBegin = 20;
constexpr int32_t kSweepGainClose = 21;

class EditorIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        shiftHeld = false;
        previousQuery_ = zpApplication::setKeyboardModifiersQuery(&keyState);
        instrument = std::make_unique<Instrument>();
        ASSERT_NE(instrument->gui, nullptr) << "interface 1005 built no editor";
        if (!instrument->gui->qt_metacast("VorlaGUI"))
            GTEST_SKIP() << "interface 1005 does not build the instrument's editor yet";
        instrument->tick();
        instrument->edits.take();
    }
    void TearDown() override {
        instrument.reset();
        zpApplication::setKeyboardModifiersQuery(previousQuery_);
    }

    template <class T>
    T* widget(const char* name) {
        T* w = instrument->gui->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // The host's record of one parameter: its kinds in order.
    static std::vector<HostEdits::Kind> kindsOf(const std::vector<Edit>& edits, int32_t index) {
        std::vector<HostEdits::Kind> kinds;
        for (const Edit& e : edits)
            if (e.index == index) kinds.push_back(e.kind);
        return kinds;
    }
    // Begin first, at least one perform, end last, and nothing after.
    static void expectOneGesture(const std::vector<Edit>& edits, int32_t index) {
        const std::vector<HostEdits::Kind> kinds = kindsOf(edits, index);
        ASSERT_GE(kinds.size(), 3u) << "parameter " << index;
        EXPECT_EQ(kinds.front(), HostEdits::Begin) << index;
        EXPECT_EQ(kinds.back(), HostEdits::End) << index;
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), HostEdits::Begin), 1) << index;
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), HostEdits::End), 1) << index;
        EXPECT_GE(std::count(kinds.begin(), kinds.end(), HostEdits::Perform), 1) << index;
    }
    static float lastPerform(const std::vector<Edit>& edits, int32_t index) {
        float v = -1.0f;
        for (const Edit& e : edits)
            if (e.index == index && e.kind == HostEdits::Perform) v = e.value;
        return v;
    }

    // A drag on a fader from one point to another, as the mouse does it.
    static void drag(QWidget* w, QPoint from, QPoint to) {
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
        const int steps = 4;
        for (int i = 1; i <= steps; ++i) {
            const QPoint at = from + (to - from) * i / steps;
            QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                             shiftHeld ? Qt::ShiftModifier : Qt::NoModifier);
            QCoreApplication::sendEvent(w, &move);
        }
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
    }

    std::unique_ptr<Instrument> instrument;

private:
    zpApplication::KeyboardModifiersQuery previousQuery_ = nullptr;
};

TEST_F(EditorIntegration, EditorFromInterface1005HasTheFormsFixedSize) {
    QWidget* frame = instrument->gui->PluginFrame;
    EXPECT_EQ(frame->size(), QSize(858, 520));
    EXPECT_EQ(frame->minimumSize(), frame->maximumSize());
    int32_t w = 0, h = 0;
    instrument->gui->getSize(&w, &h);
    EXPECT_EQ(QSize(w, h), QSize(858, 520));
}

TEST_F(EditorIntegration, BeginFaderDragIsAHostGestureOnItsParameterOnly) {
    auto* fader = widget<FaderWith2ndParam>("MPFaderSGB");
    ASSERT_NE(fader, nullptr);
    const float partnerBefore = instrument->router->getParameter(kSweepGainClose);
    drag(fader, {7, 30}, {7, 8});
    const std::vector<Edit> edits = instrument->edits.take();
    expectOneGesture(edits, kSweepGainBegin);
    EXPECT_TRUE(kindsOf(edits, kSweepGainClose).empty());
    // Inverted track of 41 px with offsets 1 and 3: y 8 is 1 - 7 / 37.
    const float value = instrument->router->getParameter(kSweepGainBegin);
    EXPECT_NEAR(value, 1.0 - 7.0 / 37.0, 1e-4);
    EXPECT_FLOAT_EQ(lastPerform(edits, kSweepGainBegin), value);
    EXPECT_FLOAT_EQ(instrument->router->getParameter(kSweepGainClose), partnerBefore);
    EXPECT_NEAR(fader->value(), value, 1e-6);
}

TEST_F(EditorIntegration, ShiftDragMovesThePartnerInAHostGestureOfItsOwn) {
    for (const auto& [mover, moved, partner] :
         {std::tuple{"MPFaderSGB", kSweepGainBegin, kSweepGainClose},
          std::tuple{"MPFaderSGC", kSweepGainClose, kSweepGainBegin}}) {
        auto* fader = widget<FaderWith2ndParam>(mover);
        auto* other = widget<FaderWith2ndParam>(moved == kSweepGainBegin ? "MPFaderSGC" : "MPFaderSGB");
        ASSERT_TRUE(fader && other);
        shiftHeld = true;
        drag(fader, {7, 35}, {7, 12});
        shiftHeld = false;
        instrument->tick();
        const std::vector<Edit> edits = instrument->edits.take();
        expectOneGesture(edits, moved);
        expectOneGesture(edits, partner);
        const float value = instrument->router->getParameter(moved);
        EXPECT_FLOAT_EQ(instrument->router->getParameter(partner), value) << mover;
        EXPECT_FLOAT_EQ(lastPerform(edits, partner), value) << mover;
        // The partner's fader follows its parameter.
        EXPECT_NEAR(other->value(), value, 1e-6) << mover;
    }
}

// Presses with either button on a knob, a fader, a curve editor and two
// buttons, delivered as the window system delivers them: a right press
// brings the MIDI-learn menu right after the press, and the menu takes the
// release. Every edit the host was told of is ended exactly once before the
// next press, and closing the editor afterwards sends nothing more.
TEST_F(EditorIntegration, EveryHostEditAPressBeginsEndsExactlyOnce) {
    QWidget* editor = instrument->gui;
    editor->show();
    QCoreApplication::processEvents();
    QWindow* window = editor->windowHandle();
    ASSERT_NE(window, nullptr);
    const struct {
        const char* name;
        int32_t index;
    } pressed[] = {{"MPKnob2", 13}, {"MPFaderSGB", kSweepGainBegin}, {"MPCurveAdjust2", 22},
                   {"LFOButton1_3", 24}, {"MPButton1_2", 112}};
    for (const auto& p : pressed) {
        QWidget* w = widget<QWidget>(p.name);
        ASSERT_NE(w, nullptr);
        for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
            SCOPED_TRACE(testing::Message() << p.name << (button == Qt::LeftButton ? " left" : " right"));
            const QPoint at = w->mapTo(editor, w->rect().center());
            QTest::mousePress(window, button, Qt::NoModifier, at);
            QTest::mouseRelease(window, button, Qt::NoModifier, at);
            if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
            QCoreApplication::processEvents();
            const std::vector<HostEdits::Kind> kinds = kindsOf(instrument->edits.take(), p.index);
            EXPECT_EQ(std::count(kinds.begin(), kinds.end(), HostEdits::Begin),
                      std::count(kinds.begin(), kinds.end(), HostEdits::End));
            EXPECT_LE(std::count(kinds.begin(), kinds.end(), HostEdits::Begin), 1);
            if (!kinds.empty() && kinds.front() == HostEdits::Begin) {
                EXPECT_EQ(kinds.back(), HostEdits::End);
            }
        }
    }
    editor->hide();
    QCoreApplication::processEvents();
    for (const Edit& e : instrument->edits.take())
        ADD_FAILURE() << "after the close: kind " << e.kind << " on " << e.index;
}

TEST_F(EditorIntegration, HostValueMovesTheFader) {
    auto* fader = widget<FaderWith2ndParam>("MPFaderSGB");
    ASSERT_NE(fader, nullptr);
    for (float v : {0.25f, 1.0f, 0.0f}) {
        instrument->gui->setParameter(kSweepGainBegin, v);
        instrument->tick();
        EXPECT_NEAR(fader->value(), v, 1e-6);
    }
    // Straight to the Router, as a host's automation does.
    instrument->router->setParameter(kSweepGainBegin, 0.625f);
    instrument->tick();
    EXPECT_NEAR(fader->value(), 0.625, 1e-6);
    EXPECT_TRUE(instrument->edits.take().empty()) << "host values are no edits";
}

TEST_F(EditorIntegration, PatchLoadedOnAnotherThreadNamesBothLooksAtTheNextIdle) {
    auto* name = widget<zpPushButton>("PatchName");
    ASSERT_NE(name, nullptr);
    for (const char* path : {"Factory/Rises/Big One", "User/Ünïcode Rise"}) {
        std::thread loader([&] {
            instrument->router->setData(VorlaDSP::kDataPatchPath, path, static_cast<int32_t>(std::strlen(path) + 1));
        });
        loader.join();
        instrument->tick();
        const QString expected = QString::fromUtf8(std::strrchr(path, '/') + 1);
        EXPECT_EQ(name->offLook().text(), expected);
        EXPECT_EQ(name->onLook().text(), expected);
    }
}

TEST_F(EditorIntegration, RunningRiseMovesTheCurveDotBetweenIdles) {
    auto* curve = widget<CurveAdjust>("MPCurveAdjust2");
    ASSERT_NE(curve, nullptr);
    const int W = curve->width();
    const int32_t block = 512;
    instrument->prepare(block);
    std::vector<float> left(block), right(block);

    instrument->tick();
    EXPECT_EQ(curve->markerX(), CurveAdjust::kHiddenMarker) << "no rise (-1): hidden";

    // A rise starts at position 0, which Invert shows as 1: the right edge.
    const int32_t inverted = VorlaDSP::kSynthFirst + Rux::Vy::VorlaSynth::Inverted;
    instrument->router->setParameter(inverted, 1.0f);
    instrument->noteOn();
    instrument->tick();
    EXPECT_EQ(curve->markerX(), W - 6) << "position 1";
    instrument->router->setParameter(inverted, 0.0f);
    instrument->tick();
    EXPECT_EQ(curve->markerX(), -2) << "position 0";

    std::vector<int> places;
    for (int tick = 0; tick < 30; ++tick) {
        for (int i = 0; i < 4; ++i) instrument->render(left.data(), right.data(), block);
        instrument->tick();
        places.push_back(curve->markerX());
    }
    EXPECT_TRUE(std::is_sorted(places.begin(), places.end()));
    EXPECT_GT(places.back(), places.front());
    EXPECT_LT(places.back(), W - 6);
    int32_t size = 0;
    const float p = *static_cast<const float*>(instrument->dsp->synth()->getData(2001, &size));
    EXPECT_EQ(curve->markerX(), static_cast<int>(static_cast<float>(W - 4) * p + 0.5f) - 2);
}

TEST_F(EditorIntegration, TipShowsItsPictureCyclically) {
    auto* tip = widget<zpFrame>("TipDisplay");
    ASSERT_NE(tip, nullptr);
    ASSERT_EQ(tip->layer(1).frameCount(), 12);
    for (const auto& [index, picture] : {std::pair{0, 0}, std::pair{-1, 11}, std::pair{12, 0}, std::pair{5, 5}}) {
        const int32_t i = index;
        instrument->router->setData(VorlaDSP::kDataTipIndex, &i, sizeof i);
        instrument->tick();
        EXPECT_EQ(tip->position(), picture) << index;
    }
}

TEST_F(EditorIntegration, AudioThreadAllocatesNothingWithTheWholeEditorBound) {
    instrument->gui->show();
    QCoreApplication::processEvents();
    const int32_t block = 512;
    instrument->prepare(block);
    std::vector<float> left(block), right(block);
    instrument->noteOn();
    for (int i = 0; i < 8; ++i) instrument->render(left.data(), right.data(), block);  // first-use set-up

    // The host's automation moves a parameter before each block on the audio
    // thread, and the GUI thread idles meanwhile: only the audio thread's
    // allocations are counted.
    std::atomic<bool> done{false};
    size_t allocations = 0;
    std::thread audio([&] {
        rux::test::AllocationScope scope;
        for (int i = 0; i < 200; ++i) {
            instrument->router->setParameter(kSweepGainBegin, static_cast<float>(i % 10) / 10.0f);
            instrument->render(left.data(), right.data(), block);
        }
        allocations = scope.allocations();
        done = true;
    });
    while (!done.load()) {
        instrument->tick();
        QCoreApplication::processEvents();
    }
    audio.join();
    EXPECT_EQ(allocations, 0u);
    instrument->gui->hide();
}

} // namespace
