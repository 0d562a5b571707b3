// The frame widget: values onto positions and texts, layer strings sent on
// state changes, clicks and context menus, binding through "target", and
// the layer texts drawn over the cache.

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "ToolkitTestApp.h"
#include "zpRTAS/zpQtGUI/Dispatcher.h"
#include "zpRTAS/zpQtGUI/PixmapCache.h"
#include "zpRTAS/zpQtGUI/zpFrame.h"

namespace {

// Registers count 4×4 images in the pixmap cache under names built from the pattern and the index.
// Each image gets a different red value.
void cacheFrames(const char* pattern, int count) {
    for (int i = 0; i < count; ++i) {
        QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
        image.fill(qRgba(i, 0, 0, 255));
        pixmapCacheInsert(QString::asprintf(pattern, i)) = zpPixmap(image);
    }
}

// Records every target it is asked to connect, and reports success only for a non-empty one.
class RecordingDispatcher : public Dispatcher {
public:
    std::vector<std::string> targets;
    bool connectTarget(QObject*, std::string target) override {
        targets.push_back(target);
        return !target.empty();
    }
};

} // namespace

TEST(zpFrameTest, SetValueMapsOntoFramesOrTheLayerText) {
    toolkitTestApplication();
    cacheFrames("test/fr/ten%02d.png", 10);
    cacheFrames("test/fr/many%02d.png", 33);
    struct Case {
        const char* animation;
        double value;
        int position;
    };
    // The expected positions fit rounding the value times (frames − 1): 0.05 × 9 = 0.45 gives 0,
    // 0.06 × 9 = 0.54 gives 1, and 0.5 × 32 = 16.
    const Case cases[] = {
        {"test/fr/ten00.png", 0.0, 0},  {"test/fr/ten00.png", 0.05, 0}, {"test/fr/ten00.png", 0.06, 1},
        {"test/fr/many00.png", 0.5, 16}, {"test/fr/many00.png", 1.0, 32},
    };
    for (const Case& c : cases) {
        zpFrame frame;
        frame.layer(1).setPixmapAnimation(c.animation);
        frame.setValue(c.value);
        EXPECT_EQ(frame.position(), c.position) << c.animation << " " << c.value;
    }

    zpFrame single;
    cacheFrames("test/fr/one.png", 1);
    single.layer(1).setPixmapAnimation("test/fr/one.png");
    // With one frame, every value maps to position 0.
    single.setValue(1.0);
    EXPECT_EQ(single.position(), 0);

    zpFrame texted;
    texted.layer(1).setText("abc");
    texted.setValue(0.3);
    EXPECT_EQ(texted.layer(1).text(), "%v") << "unbound: the format comes back unchanged";
    // Once getValueText is connected, the slot fills the text: 0.3 × 10 gives "3".
    QObject::connect(&texted, &zpFrame::getValueText, [](QString& text, double value) {
        text = QString::number(value * 10);
    });
    texted.setValue(0.3);
    EXPECT_EQ(texted.layer(1).text(), "3");
}

TEST(zpFrameTest, SamePositionDoesNotRepaintAndStatesSendLayerStrings) {
    toolkitTestApplication();
    zpFrame frame;
    frame.resize(10, 10);
    // After the cache is built, setting the current position 0 requests no repaint, while moving
    // to 3 does.
    frame.updateCache();
    frame.setPosition(0);
    EXPECT_FALSE(frame.isRepaintRequested());
    frame.setPosition(3);
    EXPECT_TRUE(frame.isRepaintRequested());

    for (int n = 1; n <= 8; ++n) frame.layer(n).setText(QString("layer%1").arg(n));
    std::vector<QString> sent;
    QObject::connect(&frame, &zpFrame::sendRenderDataString, [&](QString s) { sent.push_back(s); });
    // The layer sent fits the state plus one, clamped to 1..8: 12 gives 8, −3 gives 1, true (1)
    // gives 2 and false (0) gives 1.
    frame.sendRenderDataState(12);
    frame.sendRenderDataState(-3);
    frame.sendRenderDataState(true);
    frame.sendRenderDataState(false);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_TRUE(sent[0].contains("text[QString]=layer8;"));
    EXPECT_TRUE(sent[1].contains("text[QString]=layer1;"));
    EXPECT_TRUE(sent[2].contains("text[QString]=layer2;"));
    EXPECT_TRUE(sent[3].contains("text[QString]=layer1;"));

    // Writing render3Data parses the string into layer 3. Reading it back gives that layer's own
    // string form.
    frame.setProperty("render3Data", "#OBJECT#RenderData:drawIntensity[int]=99;");
    EXPECT_EQ(frame.layer(3).drawIntensity(), 99);
    EXPECT_EQ(frame.property("render3Data").toString(), frame.layer(3).toString());
}

TEST(zpFrameTest, LeftPressClicksAndRightClickAsksForAMenuAtScreenCoordinates) {
    toolkitTestApplication();
    QWidget window;
    // The window sits away from the screen origin, so the mapped global point differs from the
    // local one.
    window.setGeometry(100, 50, 80, 80);
    auto* frame = new zpFrame(&window, "knob");
    frame->setGeometry(10, 20, 30, 30);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(frame->objectName(), "knob");

    int clicks = 0;
    std::vector<QPoint> menus;
    QObject::connect(frame, &zpFrame::clicked, [&] { ++clicks; });
    QObject::connect(frame, &zpFrame::contextMenuRequested, [&](QPoint pos) { menus.push_back(pos); });
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 3), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &press);
    // One click is counted after the press alone; no release is sent.
    EXPECT_EQ(clicks, 1) << "at the press, not the release";
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(2, 3));
    QApplication::sendEvent(frame, &menu);
    ASSERT_EQ(menus.size(), 1u);
    // The menu position is reported in screen coordinates, mapped from the event's local point.
    EXPECT_EQ(menus[0], frame->mapToGlobal(QPoint(2, 3)));
}

TEST(zpFrameTest, SettingTheTargetRebindsThroughTheNearestDispatcher) {
    toolkitTestApplication();
    RecordingDispatcher dispatcher;
    QWidget editor;
    // The dispatcher is found through a "dispatcher" property holding a void* on an ancestor
    // widget. Here the frame will be two levels below it.
    editor.setProperty("dispatcher", QVariant::fromValue<void*>(&dispatcher));
    QWidget panel(&editor);
    zpFrame lonely;
    lonely.setProperty("target", "Cutoff");
    // A parentless frame has no ancestor carrying the property, so setting its target reaches no
    // dispatcher.
    EXPECT_TRUE(dispatcher.targets.empty()) << "no dispatcher above: only the property changes";

    auto* frame = new zpFrame(&panel);
    dispatcher.targets.clear();
    frame->setProperty("target", "Cutoff");
    frame->setProperty("target", "Cutoff"); // Qt sends no change for an equal value
    frame->setProperty("target", "Gain");
    frame->setProperty("target", "");
    // The repeated "Cutoff" is not recorded. The empty target is recorded, even though the
    // dispatcher reports failure for it.
    EXPECT_EQ(dispatcher.targets, (std::vector<std::string>{"Cutoff", "Gain", ""}));
    EXPECT_EQ(zpFrame::findDispatcher(frame), &dispatcher);
}

TEST(zpFrameTest, LayerTextIsDrawnOverTheCacheUnlessAPrerenderedPictureReplacesIt) {
    toolkitTestApplication();
    for (bool prerendered : {false, true}) {
        zpFrame frame;
        frame.setObjectName(prerendered ? "framePictured" : "frameTexted");
        frame.resize(40, 20);
        if (prerendered) {
            QImage picture(40, 20, QImage::Format_ARGB32_Premultiplied);
            picture.fill(qRgba(0, 0, 255, 255));
            // The cache key is "prerendered_" plus the frame's object name plus ".png". That is
            // why each pass sets a different name.
            pixmapCacheInsert(QStringLiteral("prerendered_framePictured.png")) = zpPixmap(picture);
        }
        frame.setRenderDataString(QStringLiteral(
            "#OBJECT#RenderData:text[QString]=MMMM;textAlignment[Alignment]=Center;textColor[QColor]=0xffffffff;"
            "prerender[bool]=%1;").arg(prerendered ? 1 : 0));
        const QImage shown = frame.grab().toImage();
        int white = 0, blue = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb p = shown.pixel(x, y);
                white += qRed(p) > 200 && qGreen(p) > 200;
                blue += p == qRgb(0, 0, 255);
            }
        if (prerendered) {
            // Every one of the 40 × 20 pixels is the picture's blue, so no text is drawn over it.
            EXPECT_EQ(blue, 40 * 20);
        } else {
            EXPECT_GT(white, 0) << "the text is drawn";
        }
    }
    // A layer marked prerender whose picture is missing draws its text.
    zpFrame missing;
    missing.setObjectName("frameWithoutPicture");
    missing.resize(40, 20);
    missing.setRenderDataString(
        "#OBJECT#RenderData:text[QString]=MMMM;textColor[QColor]=0xffffffff;prerender[bool]=1;");
    const QImage shown = missing.grab().toImage();
    int white = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) white += qRed(shown.pixel(x, y)) > 200;
    EXPECT_GT(white, 0);
}
