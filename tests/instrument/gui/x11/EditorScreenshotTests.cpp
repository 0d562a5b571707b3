// The instrument's editor, built by the plug-in object on interface 1005,
// embedded in a host's X window on a real X server and read back from the
// server. Everything is checked by measuring the pixels: the window's size,
// that each widget draws something over the bare background inside its
// rectangle (the same place with the widget hidden), where the fader handles
// sit for a value, and the setup page's box over the faded editor. Every test
// skips when there is no DISPLAY; scripts/test.sh runs this program under
// xvfb-run.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "instrument/gui/CurveAdjust.h"
#include "shell/gui/CCorvexSuiteController.h"
#include "tests/instrument/gui/EditorIntegrationSupport.h"
#include "tests/support/X11Capture.h"
#include "zpRTAS/zpQtGUI/RenderData.h"
#include "zpRTAS/zpQtGUI/widgets/zpFader.h"

namespace {

using namespace vorlatest;
using rux::test::X11HostWindow;

bool haveDisplay() { return !qEnvironmentVariableIsEmpty("DISPLAY"); }

class EditorOnXServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveDisplay()) GTEST_SKIP() << "no X server (DISPLAY is empty)";
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
        instrument = std::make_unique<Instrument>();
        ASSERT_NE(instrument->gui, nullptr);
        if (!instrument->gui->qt_metacast("VorlaGUI"))
            GTEST_SKIP() << "interface 1005 does not build the instrument's editor yet";
        host = std::make_unique<X11HostWindow>(900, 560);
        ASSERT_TRUE(host->ok());
        instrument->gui->attach(host->handle(), 0, 0);
        settle();
    }
    void TearDown() override {
        if (instrument && instrument->gui && host) {
            instrument->gui->detach();
            settle();
        }
        instrument.reset();
        host.reset();
    }

    // Idles as the host's timer does until Qt and the server have caught up.
    void settle(int rounds = 4) {
        for (int i = 0; i < rounds; ++i) {
            instrument->tick();
            QCoreApplication::processEvents();
            QThread::msleep(15);
        }
        QCoreApplication::processEvents();
        // Qt's connection is not ours: give the server time for what it sent last.
        QThread::msleep(10);
        host->sync();
    }
    // What the server shows of the editor (at 0, 0 of the host window).
    QImage shot() {
        settle();
        return host->capture(host->window, QRect(0, 0, 858, 520));
    }
    // The same with w hidden: the bare background under it.
    QImage shotWithout(QWidget* w) {
        w->hide();
        const QImage image = shot();
        w->show();
        settle();
        return image;
    }
    QRect rectOf(QWidget* w) const { return QRect(w->mapTo(instrument->gui, QPoint(0, 0)), w->size()); }
    QWidget* named(const char* name) {
        auto* w = instrument->gui->findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void setValue(int32_t flat, float v) {
        instrument->router->setParameter(flat, v);
        settle();
    }

    std::unique_ptr<Instrument> instrument;
    std::unique_ptr<X11HostWindow> host;
};

TEST_F(EditorOnXServer, EmbeddedWindowIs858By520AndDrawn) {
    const xcb_window_t native = static_cast<xcb_window_t>(instrument->gui->winId());
    EXPECT_EQ(host->parentOf(native), host->window);
    EXPECT_EQ(host->geometryOf(native), QRect(0, 0, 858, 520));
    const QImage image = shot();
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(rux::test::distinctColours(image), 200) << "a drawn editor has many colours";
}

// Main-form widgets at their places (relative to the form), each drawing
// over the background. The background frames themselves and the automation
// LED, which shows nothing while no automation state is known, are left out.
TEST_F(EditorOnXServer, MainFormWidgetsDrawOverTheBackgroundAtTheirPlaces) {
    const QPoint form = rectOf(named("BackFrame")).topLeft();
    const struct {
        const char* name;
        QRect rect;
    } widgets[] = {{"Logo", {13, 5, 122, 23}},          {"VorlaButton3", {369, 8, 18, 20}},
                   {"PatchName", {388, 5, 222, 26}},    {"VorlaButton1", {611, 8, 14, 19}},
                   {"VorlaButton2", {625, 8, 16, 19}},  {"MultiDisplay", {152, 5, 206, 26}},
                   {"SetupPageButton", {754, 8, 25, 19}}, {"VorlaButton4", {641, 8, 28, 19}},
                   {"zpFrame_1", {788, 10, 56, 19}},    {"MPButton1_2", {669, 8, 44, 19}},
                   {"MPButton1_3", {714, 8, 36, 19}}};
    const QImage full = shot();
    for (const auto& w : widgets) {
        QWidget* widget = named(w.name);
        if (!widget) continue;
        const QRect rect = w.rect.translated(form);
        EXPECT_EQ(rectOf(widget), rect) << w.name;
        const int differing = rux::test::differingPixels(full, shotWithout(widget), rect);
        EXPECT_GE(differing, std::max(8, rect.width() * rect.height() / 20)) << w.name;
    }
}

TEST_F(EditorOnXServer, PlayPageSampleDrawsOverTheBackground) {
    // Faders at both ends of their range.
    for (float v : {0.0f, 1.0f}) {
        setValue(20, v);  // SweepGainBegin
        setValue(23, v);  // SweepGainDepth
        for (const char* name : {"MPFaderSGB", "MPFader5"}) {
            QWidget* fader = named(name);
            if (!fader) continue;
            const QImage full = shot();
            EXPECT_GE(rux::test::differingPixels(full, shotWithout(fader), rectOf(fader)), 8)
                << name << " at " << v;
        }
    }
    const char* const sample[] = {"MPGroupFrame2",  "MPGroupFrame13", "MPCurveAdjust2", "MPCurveAdjust16_2",
                                  "MPKnob1",        "MPKnob6",        "MPCombo2_10",    "MPBigCombo1",
                                  "MPBigCombo5",    "LFOButton1_3",   "LFOButton1_8",   "TipDisplay",
                                  "MPComboFrame1",  "Lock1"};
    const QImage full = shot();
    for (const char* name : sample) {
        QWidget* widget = named(name);
        if (!widget) continue;
        const QRect rect = rectOf(widget);
        EXPECT_GE(rux::test::differingPixels(full, shotWithout(widget), rect),
                  std::max(8, rect.width() * rect.height() / 20))
            << name;
    }
}

// Rows (vertical fader) or columns (horizontal) of the handle picture that
// have an opaque pixel within the given band across the track: [first, last]
// along the track.
std::pair<int, int> opaqueSpan(const QImage& handle, bool horizontal, int bandFrom, int bandTo) {
    int first = -1, last = -1;
    const int length = horizontal ? handle.width() : handle.height();
    const int across = horizontal ? handle.height() : handle.width();
    for (int i = 0; i < length; ++i) {
        bool any = false;
        for (int j = std::max(0, bandFrom); j <= std::min(across - 1, bandTo) && !any; ++j)
            any = qAlpha(horizontal ? handle.pixel(i, j) : handle.pixel(j, i)) > 0;
        if (any) {
            if (first < 0) first = i;
            last = i;
        }
    }
    return {first, last};
}

// The handle's picture is centred on p = (int)(S x f + beginHandleOffset)
// along the track (S the track less both offsets, f the value as drawn):
// its edges on the screen are where that formula puts them, within 1 px.
// Measured in a band of five pixels across the middle of the track, away from
// the neighbours a fader overlaps at its sides.
TEST_F(EditorOnXServer, FaderHandlesSitWhereTheTrackFormulaPutsThem) {
    const struct {
        const char* name;
        int32_t flat;
    } faders[] = {{"MPFaderSGB", 20}, {"MPFaderSGC", 21}, {"MPFader5", 23}};
    for (const auto& f : faders) {
        auto* fader = instrument->gui->findChild<zpFader*>(QString::fromLatin1(f.name));
        ASSERT_NE(fader, nullptr) << f.name;
        const bool horizontal = fader->horizontal();
        const int L = horizontal ? fader->width() : fader->height();
        const int S = L - fader->beginHandleOffset() - fader->endHandleOffset();
        RenderData& layer = fader->layer(fader->handleLayer());
        const zpPixmap frame = layer.framePixmap(0);
        const QImage handle = layer.fitToSize(frame, frame.width(), frame.height());
        ASSERT_FALSE(handle.isNull()) << f.name;
        const int size = horizontal ? handle.width() : handle.height();
        const int sizeAcross = horizontal ? handle.height() : handle.width();
        const int offset = horizontal ? layer.pixmapOffset().x() : layer.pixmapOffset().y();
        const int offsetAcross = horizontal ? layer.pixmapOffset().y() : layer.pixmapOffset().x();
        const int middle = (horizontal ? fader->height() : fader->width()) / 2;
        const int imageAcross = middle - (sizeAcross - 1) / 2 + offsetAcross;  // first column/row of the picture
        const auto [first, last] = opaqueSpan(handle, horizontal, middle - 2 - imageAcross, middle + 2 - imageAcross);
        ASSERT_GE(first, 0) << f.name;

        const QRect whole = rectOf(fader);
        const QRect rect = horizontal ? QRect(whole.left(), whole.top() + middle - 2, whole.width(), 5)
                                      : QRect(whole.left() + middle - 2, whole.top(), 5, whole.height());
        for (float v : {0.0f, 0.4f, 1.0f}) {
            setValue(f.flat, v);
            ASSERT_NEAR(fader->value(), v, 1e-6) << f.name;
            const double drawn = fader->inverted() ? 1.0 - v : v;
            const int p = static_cast<int>(S * drawn + fader->beginHandleOffset());
            const int start = p - (size - 1) / 2 + offset;
            // Expected opaque span along the track, clipped to the widget.
            const int lo = std::max(0, start + first), hi = std::min(L - 1, start + last);

            const QImage with = shot();
            const QImage without = shotWithout(fader);
            const QRect box = rux::test::differingBox(with, without, rect);
            ASSERT_FALSE(box.isNull()) << f.name << " at " << v;
            const QRect local = box.translated(-whole.topLeft());
            const int measuredLo = horizontal ? local.left() : local.top();
            const int measuredHi = horizontal ? local.right() : local.bottom();
            EXPECT_NEAR(measuredLo, lo, 1) << f.name << " at " << v;
            EXPECT_NEAR(measuredHi, hi, 1) << f.name << " at " << v;
        }
    }
}

// Sum of the brightness steps between neighbouring pixels in rect: a
// blurred picture has far less of it than a sharp one.
double sharpness(const QImage& image, QRect rect) {
    double sum = 0;
    rect &= image.rect();
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x < rect.right(); ++x)
            sum += std::abs(qGray(image.pixel(x, y)) - qGray(image.pixel(x + 1, y)));
    return sum;
}

TEST_F(EditorOnXServer, OpenSetupPageShowsItsBoxOverTheFadedEditor) {
    const QImage closed = shot();
    instrument->gui->getController()->triggerAction("SetupPage");
    // The unaltered picture fades out over one second.
    for (int i = 0; i < 30; ++i) settle(1);
    QThread::msleep(300);
    const QImage open = shot();

    QWidget* box = named("SetupBox");
    ASSERT_NE(box, nullptr);
    QWidget* page = box->parentWidget() ? box->parentWidget()->parentWidget() : nullptr;
    ASSERT_NE(page, nullptr);
    const QRect boxRect = rectOf(box);
    EXPECT_EQ(boxRect, QRect(rectOf(page).topLeft() + QPoint(131, 66), QSize(606, 291)));
    // The box covers what was there.
    EXPECT_GE(rux::test::differingPixels(open, closed, boxRect), boxRect.width() * boxRect.height() / 2);
    // Around it the editor shows through, blurred: the same region is much
    // less sharp than the editor itself.
    const QRect below(0, boxRect.bottom() + 8, 858, 520 - boxRect.bottom() - 8);
    ASSERT_GT(below.height(), 20);
    EXPECT_LT(sharpness(open, below), 0.6 * sharpness(closed, below));
    EXPECT_GT(rux::test::differingPixels(open, closed, below), below.width() * below.height() / 4);

    // Left of the box, from the top of the page area down, the blurred
    // editor shows no line or band across the page: no row's brightness
    // stands out from the rows next to it.
    const auto rowBrightness = [&](int y) {
        double sum = 0.0;
        for (int x = 0; x < boxRect.left() - 8; ++x) sum += qGray(open.pixel(x, y));
        return sum / (boxRect.left() - 8);
    };
    double largestStep = 0.0;
    int at = -1;
    for (int y = 32; y < boxRect.top() + 40; ++y) {
        const double step = std::abs(rowBrightness(y) - rowBrightness(y - 1));
        if (step > largestStep) largestStep = step, at = y;
    }
    EXPECT_LT(largestStep, 8.0) << "at row " << at;
}

} // namespace
