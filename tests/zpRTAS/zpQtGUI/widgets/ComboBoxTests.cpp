// The combo boxes: items from a bound parameter's value list, choices as
// normalised values through a dispatcher that calls setValue back at once,
// list revisions, the popup (empty box, list font, white-on-light text, no
// eliding), right clicks, and the face drawn from the focus layer and "%s".

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QImage>
#include <QItemDelegate>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTest>

#include <memory>
#include <vector>

#include "../ToolkitTestApp.h"
#include "framework/ParameterInfo.h"
#include "framework/zpDSP.h"
#include "framework/zpParameterType.h"
#include "zpRTAS/zpQtGUI/Dispatcher.h"
#include "zpRTAS/zpQtGUI/PixmapCache.h"
#include "zpRTAS/zpQtGUI/widgets/CCorvexSuiteComboBox.h"
#include "zpRTAS/zpQtGUI/widgets/zpComboBox.h"

namespace {

// A reverb type chooser: 0 Type (four names), 1 Level (continuous).
class ChooserDsp : public zpDSP {
public:
    ChooserDsp() : zpDSP(nullptr, nullptr) {
        table_[0] = {0, "Type", 0, 0.0f, "Type", &type, "", 0, nullptr};
        table_[1] = {1, "Level", 0, 0.0f, "Level", &level, "", 0, nullptr};
        setParameterTable(table_, 2, 2);
    }
    zpParameterTypeString type{"Hall|Stadium|Room|Abstract"};
    zpParameterTypeFloat level{"%.1f", "", 0.0f, 1.0f};
    ParameterInfo table_[2];
};

// The box inside a parent that publishes the dispatcher, as the editor's
// frame does.
struct AppFirst {
    AppFirst() { toolkitTestApplication(); }
};
struct Rig : AppFirst {
    Rig() {
        parent.setProperty("dispatcher", QVariant::fromValue<void*>(&dispatcher));
        box = new zpComboBox(&parent);
        box->resize(120, 20);
    }
    ChooserDsp dsp;
    Dispatcher dispatcher{&dsp};
    QWidget parent;
    zpComboBox* box = nullptr;
};

QStringList itemsOf(const QComboBox& box) {
    QStringList items;
    for (int i = 0; i < box.count(); ++i) items << box.itemText(i);
    return items;
}

} // namespace

TEST(ComboBox, BindsToAChoiceAndRequestsNormalisedValues) {
    Rig rig;
    QSignalSpy changes(rig.box, SIGNAL(valueChanged(double)));
    rig.dsp.setParameter(0, 1.0f / 3.0f);
    rig.box->setProperty("target", "Type");
    EXPECT_EQ(itemsOf(*rig.box), (QStringList{"Hall", "Stadium", "Room", "Abstract"}));
    EXPECT_EQ(rig.box->currentText(), "Stadium") << "the parameter's value is shown once bound";

    // Choosing "Room" requests 2/3 as the type computes it; the binding
    // writes it and calls setValue back.
    emit rig.box->activated(2);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][0].toDouble(), double(rig.dsp.type.fromStepIndex(2)));
    EXPECT_EQ(changes[0][0].toDouble(), double(2.0f / 3.0f));
    EXPECT_EQ(rig.dsp.getParameter(0), 2.0f / 3.0f);
    EXPECT_EQ(rig.box->currentText(), "Room");

    // setValue shows and never emits.
    rig.box->setValue(1.0);
    EXPECT_EQ(rig.box->currentText(), "Abstract");
    rig.box->setValue(0.0);
    EXPECT_EQ(rig.box->currentText(), "Hall");
    EXPECT_EQ(changes.count(), 1);

    // A continuous parameter has no steps: the items stay as they were.
    rig.box->setProperty("target", "Level");
    EXPECT_EQ(rig.box->count(), 4);
    // A target nobody knows: no DSP, so choices request nothing.
    rig.box->setProperty("target", "Nothing");
    emit rig.box->activated(1);
    rig.box->setValue(0.5);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(rig.box->value(), 0.5);
}

TEST(ComboBox, RebuildsItemsOnlyForANewListRevision) {
    Rig rig;
    rig.box->setProperty("target", "Type");
    QSignalSpy resets(rig.box->model(), SIGNAL(rowsRemoved(QModelIndex, int, int)));
    rig.box->setValue(0.0);
    rig.box->setValue(1.0);
    EXPECT_EQ(resets.count(), 0) << "same type, same revision";
    rig.dsp.type.setListRevision(1);
    rig.box->setValue(1.0);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(rig.box->count(), 4);
    EXPECT_EQ(rig.box->currentText(), "Abstract");
    rig.box->setValue(0.0);
    EXPECT_EQ(resets.count(), 1);
}

TEST(ComboBox, PopupAndMouse) {
    Rig rig;
    rig.parent.show();
    QSignalSpy clicks(rig.box, SIGNAL(clicked()));
    QSignalSpy menus(rig.box, SIGNAL(contextMenuRequested(QPoint)));
    // An empty box opens nothing.
    rig.box->showPopup();
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_FALSE(rig.box->view()->isVisible());

    rig.box->setProperty("target", "Type");
    // A right click opens no popup but asks for the context menu at the
    // global position.
    QTest::mouseClick(rig.box, Qt::RightButton, Qt::NoModifier, QPoint(10, 5));
    EXPECT_FALSE(rig.box->view()->isVisible());
    EXPECT_EQ(clicks.count(), 0);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(10, 5));
    QApplication::sendEvent(rig.box, &menuEvent);
    ASSERT_EQ(menus.count(), 1);
    EXPECT_EQ(menus[0][0].toPoint(), rig.box->mapToGlobal(QPoint(10, 5)));

    // The list-box font goes to the popup list once, then the box lets go.
    QFont big(rig.box->font());
    big.setPointSize(31);
    rig.box->setProperty("listBoxFont", big);
    EXPECT_TRUE(rig.box->hasPendingListBoxFont());
    rig.box->showPopup();
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_TRUE(rig.box->view()->isVisible());
    EXPECT_EQ(rig.box->view()->font().pointSize(), 31);
    EXPECT_FALSE(rig.box->hasPendingListBoxFont());
    EXPECT_EQ(rig.box->view()->textElideMode(), Qt::ElideNone);
    EXPECT_GE(rig.box->view()->minimumWidth(), rig.box->width());
    rig.box->hidePopup();
    // Render properties of the list are write-only no-ops.
    rig.box->setProperty("renderItemData", "whatever");
    EXPECT_EQ(rig.box->property("renderItemData").toString(), QString());
}

TEST(ComboBox, FaceComesFromTheFocusLayerAndShowsTheItemText) {
    Rig rig;
    // Layer 1 red, layer 3 blue, each a 4 x 4 picture at the right edge.
    for (auto [name, colour] : {std::pair{"test/cb/red.png", qRgb(255, 0, 0)}, {"test/cb/blue.png", qRgb(0, 0, 255)}}) {
        QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
        image.fill(colour);
        pixmapCacheInsert(name) = zpPixmap(image);
    }
    zpComboBox* box = rig.box;
    box->layer(1).setPixmapAnimation("test/cb/red.png");
    box->layer(3).setPixmapAnimation("test/cb/blue.png");
    box->layer(3).setPixmapAlignment(RenderData::CenterRight);
    box->setFocusLayer(3);
    box->setProperty("target", "Type");
    rig.parent.show();
    auto faceColour = [&] {
        const QImage shot = box->grab().toImage();
        return QColor(shot.pixel(shot.width() - 2, shot.height() / 2));
    };
    EXPECT_EQ(faceColour(), QColor(255, 0, 0)) << "without focus: layer 1";
    box->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(box->hasFocus());
    EXPECT_EQ(faceColour(), QColor(0, 0, 255)) << "with focus: the focus layer instead of layer 1";
    box->clearFocus();
    EXPECT_EQ(faceColour(), QColor(255, 0, 0));

    // The face text: "%s" replaced by the item's text; an empty layer text
    // shows the item's text alone. Measured as the inked width of the text.
    auto inkedWidth = [&](const QString& text) {
        box->layer(1).setText(text);
        box->layer(1).setTextColor(QColor(0, 255, 0));
        box->setValue(1.0);
        const QImage shot = box->grab().toImage();
        int right = -1;
        for (int x = 0; x < shot.width() - 6; ++x)
            for (int y = 0; y < shot.height(); ++y)
                if (qGreen(shot.pixel(x, y)) > 150 && qRed(shot.pixel(x, y)) < 100) right = x;
        return right;
    };
    const int plain = inkedWidth("");
    const int withUnit = inkedWidth("%s Hz");
    const int literal = inkedWidth("Abstract Hz");
    EXPECT_GT(plain, 10);
    EXPECT_GT(withUnit, plain);
    EXPECT_EQ(withUnit, literal);
}

TEST(ComboBox, EditableBoxPassesReturnAndCastsByName) {
    toolkitTestApplication();
    CCorvexSuiteComboBox box;
    QSignalSpy returns(&box, SIGNAL(returnPressed()));
    box.setEditable(true);
    ASSERT_NE(box.lineEdit(), nullptr);
    EXPECT_EQ(box.lineEdit()->palette().color(QPalette::Inactive, QPalette::Base), QColor(Qt::transparent));
    emit box.lineEdit()->returnPressed();
    EXPECT_EQ(returns.count(), 1);
    EXPECT_EQ(box.qt_metacast("zpComboBox"), static_cast<void*>(static_cast<zpComboBox*>(&box)));
    EXPECT_EQ(box.qt_metacast("ChildPainter"), static_cast<void*>(static_cast<ChildPainter*>(&box)));
    EXPECT_EQ(box.focusPolicy(), Qt::FocusPolicy(4));
    EXPECT_EQ(box.minimumSizeHint(), QSize(1, 1));
}

TEST(ShellComboBox, PopupListTakesThePaletteOnceWithoutEliding) {
    toolkitTestApplication();
    struct Case {
        QColor text, base, expected;
    };
    const Case cases[] = {
        {Qt::white, QColor(64, 64, 64), Qt::black},  // white on a light (not black) base: corrected
        {Qt::white, Qt::black, Qt::white},           // white on black stays
        {Qt::yellow, QColor(64, 64, 64), Qt::yellow},
    };
    for (const Case& c : cases) {
        CCorvexSuiteComboBox box;
        QPalette palette = box.palette();
        palette.setColor(QPalette::Text, c.text);
        palette.setColor(QPalette::Base, c.base);
        box.setPalette(palette);
        box.addItems({"A rather long preset name that would not fit", "B"});
        box.resize(40, 20);
        box.show();
        box.showPopup();
        EXPECT_FALSE(box.popupNeedsStyling());
        auto* delegate =
            dynamic_cast<CCorvexSuiteComboBox::CCorvexSuiteComboBoxListDelegate*>(box.view()->itemDelegate());
        ASSERT_NE(delegate, nullptr);
        EXPECT_EQ(delegate->palette.color(QPalette::Active, QPalette::Text), c.expected) << c.text.name().toStdString();
        EXPECT_EQ(box.view()->viewport()->palette().color(QPalette::Active, QPalette::Text), c.expected);
        box.hidePopup();
        // A later palette change leaves the list as it was.
        palette.setColor(QPalette::Text, Qt::red);
        box.setPalette(palette);
        box.showPopup();
        EXPECT_EQ(box.view()->itemDelegate(), delegate);
        EXPECT_EQ(delegate->palette.color(QPalette::Active, QPalette::Text), c.expected);
        box.hidePopup();
    }

    // The delegate draws the text as a plain item delegate does without
    // eliding, and unlike one that elides.
    QStandardItemModel model;
    model.appendRow(new QStandardItem("WWWWWWWWWWWWWWWWWWWW"));
    const QPalette palette;
    const QFont font;
    CCorvexSuiteComboBox::CCorvexSuiteComboBoxListDelegate ours(palette, font, nullptr);
    QItemDelegate plain;
    auto draw = [&](QAbstractItemDelegate& delegate, Qt::TextElideMode mode) {
        QImage image(60, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 60, 20);
        option.state = QStyle::State_Enabled;
        option.palette = palette;
        option.font = font;
        option.fontMetrics = QFontMetrics(font);
        option.textElideMode = mode;
        option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        delegate.paint(&painter, option, model.index(0, 0));
        return image;
    };
    const QImage drawn = draw(ours, Qt::ElideRight);
    EXPECT_EQ(drawn, draw(plain, Qt::ElideNone));
    EXPECT_NE(drawn, draw(plain, Qt::ElideRight));
}
