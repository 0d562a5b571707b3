// The on-screen keyboard controller: the MIDI bytes its slots post, finding
// keyboards and wheels below the editor's widget, and showing the DSP's held
// notes on the keyboard displays.

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

#include "engine/VyPatch.h"
#include "framework/zpStreamInfo.h"
#include "shell/CCorvexSuiteDSP.h"
#include "shell/gui/CCorvexSuiteKeyboardController.h"
#include "shell/gui/zpKeyboardDisplay.h"
#include "tests/shell/ShellTestSupport.h"

namespace {

using Bytes = std::array<int, 4>;

// The product's DSP root with its asynchronous MIDI entry recorded.
class RecordingRoot : public CCorvexSuiteDSP {
public:
    using CCorvexSuiteDSP::CCorvexSuiteDSP;
    // Keeps the first four bytes of each posted message and accepts it, so tests can compare exact
    // messages.
    bool postMidi(const uint8_t* m) override {
        posted.push_back({m[0], m[1], m[2], m[3]});
        return true;
    }
    // Every posted message in order; tests clear it before each step.
    std::vector<Bytes> posted;
};

// A keyboard display that counts the repaints it is asked for.
class TestKeyboard : public zpKeyboardDisplay {
public:
    using zpKeyboardDisplay::zpKeyboardDisplay;
    // Counts the request and still forwards it, so the base's own repaint behaviour is kept.
    void requestRepaint() override {
        ++repaints;
        zpKeyboardDisplay::requestRepaint();
    }
    int repaints = 0;
};

// A wheel as a form would make it: a value signal and a release signal.
class TestWheel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
signals:
    // Signals with the names the controller connects to; mouseReleaseEvent is declared as a signal
    // so tests can emit a release.
    void valueChanged(double value);
    void mouseReleaseEvent(QMouseEvent* event);
};

class KeyboardController : public ::testing::Test {
protected:
    void SetUp() override {
        shelltest::ensureApplication();
        shelltest::registerProductModules();
        // The patch comes from the DSP, so tests can add held notes there and the controller's
        // idle reads them.
        dsp = new RecordingRoot(&parent, &info);
        patch = dsp->getConfiguredPatch();
        ASSERT_NE(patch, nullptr);
        controller = std::make_unique<CCorvexSuiteKeyboardController>(dsp);
    }
    void TearDown() override {
        // The controller holds the DSP pointer, so it goes before the DSP is released through its
        // interface.
        controller.reset();
        if (dsp) static_cast<ruxPlugin::IDSPInterface*>(dsp)->release();
    }

    zpStreamInfo info;
    shelltest::RecordingParent parent;
    RecordingRoot* dsp = nullptr;
    Rux::Vy::VyPatch* patch = nullptr;
    std::unique_ptr<CCorvexSuiteKeyboardController> controller;
};

TEST_F(KeyboardController, SlotsPostChannelOneMessages) {
    struct Case {
        const char* what;
        void (*send)(CCorvexSuiteKeyboardController&);
        Bytes bytes;
    };
    // Worked bytes from the cases: 316 and 612 keep their low bytes 60 (0x3C) and 100 (0x64).
    // Pitch 0.5 gives 0.5×127 = 63.5, truncated to 0x3F. Mod 0.25 gives 31.75, truncated to 31
    // (0x1F). A release centres the pitch wheel at 0x40. NaN is sent as 0.
    const Case cases[] = {
        {"note on", [](CCorvexSuiteKeyboardController& c) { c.noteOn(60, 100); }, {0x90, 0x3C, 0x64, 0}},
        {"note off", [](CCorvexSuiteKeyboardController& c) { c.noteOff(60); }, {0x80, 0x3C, 0x40, 0}},
        {"low 8 bits", [](CCorvexSuiteKeyboardController& c) { c.noteOn(60 + 256, 100 + 512); }, {0x90, 0x3C, 0x64, 0}},
        {"pitch top", [](CCorvexSuiteKeyboardController& c) { c.movePitchWheel(1.0); }, {0xE0, 0x00, 0x7F, 0}},
        {"pitch half", [](CCorvexSuiteKeyboardController& c) { c.movePitchWheel(0.5); }, {0xE0, 0x00, 0x3F, 0}},
        {"pitch bottom", [](CCorvexSuiteKeyboardController& c) { c.movePitchWheel(0.0); }, {0xE0, 0x00, 0x00, 0}},
        {"pitch release centres", [](CCorvexSuiteKeyboardController& c) { c.releasePitchWheel(nullptr); },
         {0xE0, 0x00, 0x40, 0}},
        {"mod wheel", [](CCorvexSuiteKeyboardController& c) { c.moveModWheel(0.25); }, {0xB0, 0x01, 0x1F, 0}},
        {"not a number", [](CCorvexSuiteKeyboardController& c) { c.moveModWheel(std::nan("")); }, {0xB0, 0x01, 0x00, 0}},
    };
    // The list is cleared per case, so each slot must post exactly one message.
    for (const Case& c : cases) {
        dsp->posted.clear();
        c.send(*controller);
        ASSERT_EQ(dsp->posted.size(), 1u) << c.what;
        EXPECT_EQ(dsp->posted[0], c.bytes) << c.what;
    }

    // Without a DSP nothing is posted; setDsp ignores null.
    CCorvexSuiteKeyboardController idle(nullptr);
    idle.setDsp(nullptr);
    idle.noteOn(60, 100);
    idle.moveModWheel(1.0);
    dsp->posted.clear();
    // A real DSP passed later is used. Note off carries the fixed release velocity 0x40.
    idle.setDsp(dsp);
    idle.noteOff(61);
    EXPECT_EQ(dsp->posted, (std::vector<Bytes>{{0x80, 61, 0x40, 0}}));
}

TEST_F(KeyboardController, AttachFindsKeyboardsAndWheelsOnceAndDetachLetsGo) {
    QWidget root;
    QWidget group(&root);
    // The keyboard sits under group, so the search must go below direct children.
    auto* keyboard = new TestKeyboard(&group);  // two levels down
    auto* pitch = new TestWheel(&group);
    pitch->setObjectName("PitchWheel");
    auto* mod = new TestWheel(&root);
    mod->setObjectName("ModWheel");
    // This widget has a wheel-style name but lacks the signals, so connecting to it must fail
    // quietly.
    auto* plain = new QWidget(&root);  // a wheel name on a widget without the signals
    plain->setObjectName("Plain");

    controller->setPitchWheelName("PitchWheel");
    controller->setModWheelName("ModWheel");
    controller->attach(&root);
    // A second attach must neither add the keyboard twice nor connect it twice.
    controller->attach(&root);
    EXPECT_EQ(controller->keyboardCount(), 1);

    dsp->posted.clear();
    emit keyboard->noteOn(64, 90);
    EXPECT_EQ(dsp->posted, (std::vector<Bytes>{{0x90, 64, 90, 0}})) << "one connection despite two attaches";

    // Detach disconnects the keyboards, so their notes post nothing.
    controller->detach(&root);
    dsp->posted.clear();
    emit keyboard->noteOn(64, 90);
    emit keyboard->noteOff(64);
    EXPECT_TRUE(dsp->posted.empty());

    // The wheels stay connected until the controller goes, once each.
    emit pitch->valueChanged(1.0);
    emit pitch->mouseReleaseEvent(nullptr);
    emit mod->valueChanged(0.25);
    // Worked: pitch 1.0 gives 0x7F, the release centres at 0x40, and mod 0.25 gives 0x1F, so each
    // wheel posts once.
    EXPECT_EQ(dsp->posted, (std::vector<Bytes>{{0xE0, 0, 0x7F, 0}, {0xE0, 0, 0x40, 0}, {0xB0, 1, 0x1F, 0}}));

    CCorvexSuiteKeyboardController other(dsp);
    other.setPitchWheelName("Plain");
    other.attach(&root);  // nothing to connect, no harm
    // other finds the same keyboard under root and simply connects no wheel.
    EXPECT_EQ(other.keyboardCount(), 1);
}

TEST_F(KeyboardController, IdleShowsTheHeldNotesAndTouchesNothingWithoutAChange) {
    QWidget root;
    auto* low = new TestKeyboard(&root);
    // The keyboard covers keys only up to 90, so marks above it are outside what attach clears.
    low->setHighestKey(90);
    auto* full = new TestKeyboard(&root);
    low->setKeyMark(10, true);
    low->setKeyMark(100, true);  // beyond its highest key: attach leaves it
    // Counting starts at zero so only attach's repaints are counted.
    low->repaints = 0;

    controller->attach(&root);
    // attach clears marks up to the highest key (10 goes) with one repaint, and leaves 100 alone.
    EXPECT_FALSE(low->keyMark(10));
    EXPECT_TRUE(low->keyMark(100));
    EXPECT_EQ(low->repaints, 1);

    patch->heldNotes.addNote(60);
    patch->heldNotes.addNote(200);  // not a MIDI key: never shown
    patch->heldNotes.addNote(64);
    low->repaints = full->repaints = 0;
    controller->idle();
    for (TestKeyboard* k : {low, full}) {
        EXPECT_TRUE(k->keyMark(60));
        EXPECT_TRUE(k->keyMark(64));
        // Two repaints, one per newly marked key (60 and 64); 200 is not a MIDI key and is
        // skipped.
        EXPECT_EQ(k->repaints, 2);
    }
    controller->idle();
    EXPECT_EQ(full->repaints, 2) << "no change of the held notes, no repaint";

    patch->heldNotes.removeNote(60);
    // Removing 60 clears its mark with one more repaint, taking the count to 3.
    controller->idle();
    EXPECT_FALSE(full->keyMark(60));
    EXPECT_TRUE(full->keyMark(64));
    EXPECT_EQ(full->repaints, 3);
    int marked = 0;
    // All 128 keys are counted, and only 64 remains marked.
    for (int key = 0; key < 128; ++key) marked += full->keyMark(key);
    EXPECT_EQ(marked, 1);

    // A new sync shows the notes again; marks already set are not repainted.
    controller->resetHeldNoteSync();
    controller->idle();
    // The count stays 3 because 64 was already marked and needs no repaint.
    EXPECT_EQ(full->repaints, 3);
}

TEST_F(KeyboardController, IdleNeedsTheShellRootAndKeyboards) {
    // An asynchronous MIDI queue that is not the product's DSP root, so it has no patch of held
    // notes.
    struct PlainQueue : ruxPlugin::IDSPAsyncMidiInterface {
        bool postMidi(const uint8_t*) override { return true; }
        void processPendingMidi() override {}
    } queue;
    QWidget root;
    auto* keyboard = new TestKeyboard(&root);
    CCorvexSuiteKeyboardController foreign(&queue);
    foreign.attach(&root);
    patch->heldNotes.addNote(60);
    // The foreign controller cannot reach the patch, so note 60 held there never shows.
    foreign.idle();
    EXPECT_FALSE(keyboard->keyMark(60));

    // An idle with no keyboards draws nothing. The later attach marks 60 anyway, so attach itself
    // shows the held notes.
    controller->idle();  // no keyboards yet
    controller->attach(&root);
    EXPECT_TRUE(keyboard->keyMark(60));
}

} // namespace

#include "KeyboardControllerTests.moc"
