// The instrument's combo box: its font, the popup dressed once with its own
// look, and picture mode, where the value picks the layers' animation frame.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QImage>
#include <QListView>
#include <QPainter>

#include "instrument/gui/VorlaComboBox.h"
#include "tests/shell/ShellTestSupport.h"
#include "zpRTAS/zpQtGUI/RenderData.h"

namespace {

// Solid colours of layer 2's frames in frame order, so a frame number indexes straight into this
// array for the colour that frame paints.
const QColor kFrameColours[4] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};

class VorlaComboBoxTest : public ::testing::Test {
protected:
    // Widgets and pixmaps need a Qt application, so every test makes sure one exists first.
    void SetUp() override { shelltest::ensureApplication(); }
    // Layer 2 gets four solid frames, red, green, blue, yellow.
    static void giveFourFrames(VorlaComboBox& box) {
        // Counting down while prepending leaves the frames in ascending order: yellow goes in
        // first and red last, so frame 0 is red and frame 3 is yellow.
        for (int i = 3; i >= 0; --i) {
            QImage frame(8, 8, QImage::Format_ARGB32_Premultiplied);
            frame.fill(kFrameColours[i]);
            box.layer(2).prependFrame(zpPixmap(frame));
        }
    }
    // Paints the box onto a clear 8 by 8 canvas and reads the centre pixel, whose colour tells
    // which of the four frames was drawn.
    static QColor paintedColour(VorlaComboBox& box) {
        QImage canvas(8, 8, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        box.paintContent(&painter);
        // The painter is ended before the pixel is read, so the drawing is finished on the canvas.
        painter.end();
        return canvas.pixelColor(4, 4);
    }
};

TEST_F(VorlaComboBoxTest, PictureModePaintsTheFrameTheValuePicks) {
    VorlaComboBox box;
    EXPECT_FALSE(box.pictureMode);
    giveFourFrames(box);
    box.pictureMode = true;
    // Each pair is a value and the frame it must pick, matching the value times the four frames,
    // rounded down: 0.26 × 4 = 1.04 gives 1, 0.99 × 4 = 3.96 gives 3, and 1.0 gives 4, one past
    // the last frame.
    const std::pair<double, int> cases[] = {{0.0, 0}, {0.26, 1}, {0.5, 2}, {0.99, 3}, {1.0, 4}};
    for (auto [value, frame] : cases) {
        box.setValue(value);
        EXPECT_EQ(box.pictureFrame(), frame) << value;
        // Frame 4 is past the end: the layer shows its last one.
        EXPECT_EQ(paintedColour(box), kFrameColours[std::min(frame, 3)]) << value;
    }
    // Out of picture mode the layers stay at their first frame.
    box.pictureMode = false;
    // The value is still 1.0 from the last case, yet red, frame 0, is painted.
    EXPECT_EQ(paintedColour(box), kFrameColours[0]);
}

// The expectations match a frame count of zero for the bare box, where every value gives 0, and of
// one for the fake layer, where 0.99 gives 0 and only 1.0 reaches 1.
TEST_F(VorlaComboBoxTest, FrameCountOfAFakeOrEmptyPictureLayer) {
    VorlaComboBox bare, fake;
    fake.layer(2).setFakePixmap(true);
    for (double v : {0.0, 0.5, 0.99, 1.0}) {
        bare.setValue(v);
        fake.setValue(v);
        EXPECT_EQ(bare.pictureFrame(), 0) << v;
        EXPECT_EQ(fake.pictureFrame(), v < 1.0 ? 0 : 1) << v;
    }
}

TEST_F(VorlaComboBoxTest, FirstPopupDressesOneListViewOnce) {
    VorlaComboBox box;
    EXPECT_EQ(box.font().family(), "Archivo Black");
    EXPECT_EQ(box.font().pointSize(), 7);
    // The meta-object casts show the box's class name and both of its bases, as Qt's cast by name
    // sees them.
    EXPECT_STREQ(box.metaObject()->className(), "VorlaComboBox");
    EXPECT_NE(box.qt_metacast("ChildPainter"), nullptr);
    EXPECT_NE(box.qt_metacast("CCorvexSuiteComboBox"), nullptr);
    EXPECT_TRUE(box.popupNeedsStyling());

    box.addItems({"Sine", "Saw", "Square"});
    // The view before any popup, kept to show that the first popup replaces it.
    QAbstractItemView* original = box.view();
    box.showPopup();
    box.hidePopup();
    EXPECT_FALSE(box.popupNeedsStyling());
    auto* list = qobject_cast<QListView*>(box.view());
    ASSERT_NE(list, nullptr);
    EXPECT_NE(list, original);
    EXPECT_TRUE(list->uniformItemSizes());
    // One teal colour for the popup's text and its delegate's text.
    const QColor teal(0, 223, 201);
    EXPECT_EQ(list->viewport()->palette().color(QPalette::Active, QPalette::Text), teal);
    EXPECT_EQ(list->viewport()->palette().color(QPalette::Active, QPalette::Base), QColor(15, 15, 15));
    EXPECT_EQ(list->viewport()->palette().color(QPalette::Disabled, QPalette::Text), QColor(80, 80, 80));
    EXPECT_EQ(list->viewport()->font().family(), "Archivo Black");
    // The delegate must be the suite combo box's list delegate, which carries its own palette and
    // font.
    auto* delegate = dynamic_cast<CCorvexSuiteComboBox::CCorvexSuiteComboBoxListDelegate*>(list->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    EXPECT_EQ(delegate->palette.color(QPalette::Active, QPalette::Text), teal);
    EXPECT_EQ(delegate->palette.color(QPalette::Active, QPalette::HighlightedText), QColor(Qt::black));
    EXPECT_EQ(delegate->font.family(), "Archivo Black");

    // The second opening keeps the view and its delegate.
    box.showPopup();
    box.hidePopup();
    EXPECT_EQ(box.view(), list);
    EXPECT_EQ(list->itemDelegate(), delegate);
    // Only one list view remains among the box's children after two popups.
    EXPECT_EQ(box.findChildren<QListView*>().size(), 1);
}

}  // namespace
