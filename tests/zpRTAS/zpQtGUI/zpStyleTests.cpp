// The shared style: focus rectangles without background colour, menus that
// draw and size their items themselves, and the behaviour hints.

#include <gtest/gtest.h>

#include <QMenu>
#include <QPainter>
#include <QStyleOption>

#include <functional>

#include "ToolkitTestApp.h"
#include "zpRTAS/zpQtGUI/zpMenuInfo.h"
#include "zpRTAS/zpQtGUI/zpStyle.h"

namespace {

// A QMenu that also implements zpMenuInfo. The public flags set what it answers. drawMenuItem
// counts its calls and paints a red 4×4 square. menuItemSize proposes contents plus (10, 1) and
// returns sizeAnswer to accept or decline.
class SelfDrawnMenu : public QMenu, public zpMenuInfo {
public:
    bool drawsItems = false;
    bool sizes = true;
    bool sizeAnswer = false;
    int drawCalls = 0;
    bool drawsMenuItems() const override { return drawsItems; }
    bool sizesMenuItems() const override { return sizes; }
    bool drawMenuItem(const QStyleOptionMenuItem*, QPainter* p) override {
        ++drawCalls;
        p->fillRect(0, 0, 4, 4, Qt::red);
        return true;
    }
    bool menuItemSize(const QStyleOptionMenuItem*, QSize contents, QSize* result) override {
        *result = contents + QSize(10, 1);
        return sizeAnswer;
    }
};

// Paints into a 40×40 image cleared to transparent and reports whether any pixel changed.
bool drawsAnything(const std::function<void(QPainter*)>& draw) {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    QPainter painter(&image);
    draw(&painter);
    painter.end();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if (image.pixel(x, y) != 0) return true;
    return false;
}

} // namespace

TEST(zpStyleTest, OneInstanceAndItsHints) {
    toolkitTestApplication();
    zpStyle* style = zpStyle::instance();
    // Both calls return the same pointer.
    EXPECT_EQ(style, zpStyle::instance());
    EXPECT_EQ(style->styleHint(QStyle::SH_Menu_SubMenuPopupDelay), 256);
    EXPECT_EQ(style->styleHint(QStyle::SH_ComboBox_ListMouseTracking), 1);
    EXPECT_EQ(style->styleHint(QStyle::SH_Menu_MouseTracking), 1);
    EXPECT_EQ(style->styleHint(QStyle::SH_Menu_SloppySubMenus), 1);
}

TEST(zpStyleTest, FocusRectangleNeedsABackgroundColour) {
    toolkitTestApplication();
    QStyleOptionFocusRect option;
    option.rect = QRect(2, 2, 30, 30);
    option.palette.setColor(QPalette::WindowText, Qt::black);
    // Without a background colour set on the option, the focus rectangle leaves the image
    // untouched. With white set, it draws.
    EXPECT_FALSE(drawsAnything([&](QPainter* p) {
        zpStyle::instance()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, p);
    }));
    option.backgroundColor = Qt::white;
    EXPECT_TRUE(drawsAnything([&](QPainter* p) {
        zpStyle::instance()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, p);
    }));
}

TEST(zpStyleTest, MenusCarryingTheInterfaceDrawAndSizeTheirItems) {
    toolkitTestApplication();
    zpStyle* style = zpStyle::instance();
    SelfDrawnMenu menu;
    QMenu plain;
    QStyleOptionMenuItem item;
    item.rect = QRect(0, 0, 40, 20);
    item.text = "Item";
    item.menuItemType = QStyleOptionMenuItem::Normal;
    item.palette.setColor(QPalette::Text, Qt::black);
    item.palette.setColor(QPalette::ButtonText, Qt::black);
    item.palette.setColor(QPalette::Window, Qt::gray);

    // drawsItems is false, so the style draws nothing and never calls drawMenuItem.
    EXPECT_FALSE(drawsAnything([&](QPainter* p) { style->drawControl(QStyle::CE_MenuItem, &item, p, &menu); }))
        << "a menu that does not draw its items shows them empty";
    EXPECT_EQ(menu.drawCalls, 0);
    menu.drawsItems = true;
    // Once the menu draws its items, the style calls drawMenuItem exactly once, and its red square
    // shows.
    EXPECT_TRUE(drawsAnything([&](QPainter* p) { style->drawControl(QStyle::CE_MenuItem, &item, p, &menu); }));
    EXPECT_EQ(menu.drawCalls, 1);

    const QSize contents(50, 12);
    // The size for a plain QMenu serves as the common size to compare against.
    const QSize common = style->sizeFromContents(QStyle::CT_MenuItem, &item, contents, &plain);
    EXPECT_EQ(style->sizeFromContents(QStyle::CT_MenuItem, &item, contents, &menu), common)
        << "a declined size falls back to the common one";
    menu.sizeAnswer = true;
    // An accepted answer is used as it stands: (50, 12) plus (10, 1) gives (60, 13).
    EXPECT_EQ(style->sizeFromContents(QStyle::CT_MenuItem, &item, contents, &menu), QSize(60, 13));
}
