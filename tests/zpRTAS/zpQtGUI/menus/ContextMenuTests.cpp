// The styled context menus, grabbed on the offscreen platform: item sizes
// (checkable actions, sub-menus, minimum width), the check box's pixels, the
// sub-menu arrow, the frame never painting over an item, the nine colour
// sets, and the line a parentless menu writes when deleted.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStyleOptionMenuItem>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <memory>
#include <string>

#include "../ToolkitTestApp.h"
#include "zpRTAS/zpQtGUI/menus/zpContextMenu.h"
#include "zpRTAS/zpQtGUI/zpStyle.h"

// The platform set-up of the GUI tests loads fontconfig, whose caches stay
// until exit; weak, so another test file of this program may give its own.
extern "C" __attribute__((weak, visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

QImage grabbed(QMenu& menu) {
    menu.adjustSize();
    return menu.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QColor blend(const QColor& over, const QColor& under) {
    const double a = over.alphaF();
    auto mix = [&](int o, int u) { return int(o * a + u * (1 - a) + 0.5); };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()));
}

bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string text(const QColor& c) { return c.name(QColor::HexArgb).toStdString(); }

// Runs body and answers what it wrote to the standard output.
template <typename Body>
std::string capturedStdout(Body body) {
    std::fflush(stdout);
    char path[] = "/tmp/menuoutXXXXXX";
    const int fd = mkstemp(path);
    const int saved = dup(1);
    dup2(fd, 1);
    body();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    char buffer[256];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
    close(fd);
    unlink(path);
    return out;
}

} // namespace

TEST(ContextMenu, ItemWidthsFollowCheckBoxesSubMenusAndTheMinimumWidth) {
    toolkitTestApplication();
    QWidget owner;  // a parent keeps the menus quiet when deleted
    zpContextMenu plain(&owner), checkable(&owner), withSub(&owner), wide(&owner);
    plain.addAction("Alpha");
    checkable.addAction("Alpha");
    checkable.addAction("Beta")->setCheckable(true);
    auto* sub = new zpContextMenu(&withSub);
    sub->setTitle("Alpha");
    withSub.addMenu(sub);
    wide.setMinimumWidth(200);
    wide.addAction("Alpha");

    const QRect base = plain.actionGeometry(plain.actions()[0]);
    const QFontMetrics metrics(plain.font());
    EXPECT_EQ(base.height(), metrics.height());
    EXPECT_EQ(checkable.actionGeometry(checkable.actions()[0]).width(), base.width() + 15);
    EXPECT_EQ(withSub.actionGeometry(withSub.actions()[0]).width(), base.width() + 10);
    EXPECT_EQ(wide.actionGeometry(wide.actions()[0]).width(), 200);
    EXPECT_EQ(wide.menuMinimumWidth(), 200);
    EXPECT_EQ(plain.font().family(), "Arial");
    EXPECT_EQ(plain.font().pointSize(), 8);
    EXPECT_NEAR(plain.windowOpacity(), 0.9, 0.005);
    EXPECT_EQ(plain.style(), zpStyle::instance());
    // A cast by name reaches the colour set.
    EXPECT_EQ(plain.qt_metacast("zpMenuInfo"), static_cast<void*>(static_cast<zpMenuInfo*>(&plain)));
}

TEST(ContextMenu, CheckBoxArrowAndTextArePaintedAtTheirPixels) {
    toolkitTestApplication();
    QWidget owner;
    CCorvexSuiteContextMenu menu;
    menu.setParent(&owner, menu.windowFlags());
    QAction* checked = menu.addAction("On");
    checked->setCheckable(true);
    checked->setChecked(true);
    QAction* unchecked = menu.addAction("Off");
    unchecked->setCheckable(true);
    auto* sub = new zpContextMenu(&menu);
    sub->setTitle("More");
    menu.addMenu(sub);
    const QImage shot = grabbed(menu);
    const QColor background = menu.menuColor(1), ink = menu.menuColor(3);
    auto at = [&](int x, int y) { return QColor(shot.pixel(x, y)); };

    for (QAction* action : {checked, unchecked}) {
        const QRect r = menu.actionGeometry(action);
        const int bx = r.left() + 5, by = r.top() + 1;
        QColor half = ink;
        half.setAlpha(128);
        // Half-transparent corners; the antialiased cross of a checked box
        // adds to two of them.
        for (auto [x, y] : {std::pair{bx, by}, {bx + 9, by}, {bx + 9, by + 9}, {bx, by + 9}}) {
            if (action == unchecked)
                EXPECT_TRUE(near(at(x, y), blend(half, background))) << "corner " << x << "," << y << " " << text(at(x, y));
            else
                EXPECT_TRUE(at(x, y).green() >= blend(half, background).green() - 2 && at(x, y) != ink)
                    << "corner " << x << "," << y << " " << text(at(x, y));
        }
        for (auto [x, y] : {std::pair{bx + 4, by}, {bx, by + 4}, {bx + 9, by + 5}, {bx + 5, by + 9}})
            EXPECT_EQ(at(x, y), ink) << "edge " << x << "," << y;
        // The cross meets in the middle of the box; between its arms the box
        // stays empty.
        const bool isChecked = action == checked;
        EXPECT_EQ(near(at(bx + 5, by + 5), background, 40), !isChecked) << text(at(bx + 5, by + 5));
        EXPECT_TRUE(near(at(bx + 5, by + 2), background, 40)) << text(at(bx + 5, by + 2));
        EXPECT_TRUE(near(at(bx - 1, by + 5), background));
    }
    // The arrow: five rows, 2, 3, 4, 3, 2 pixels wide from 8 left of the
    // item's right edge.
    const QRect r = menu.actionGeometry(menu.actions()[2]);
    const int ax = r.right() - 8, mid = r.top() + (r.bottom() - r.top() + 1) / 2;
    const int widths[] = {2, 3, 4, 3, 2};
    for (int row = 0; row < 5; ++row) {
        const int y = mid - 3 + row;
        for (int x = ax - 1; x <= ax + 5; ++x)
            EXPECT_EQ(at(x, y) == ink, x >= ax && x < ax + widths[row]) << "arrow " << x << "," << y;
    }
    // The text starts 15 further right in a menu with checkable items: no
    // text ink left of bx + 15.
    const QRect first = menu.actionGeometry(checked);
    for (int x = first.left() + 15; x < first.left() + 20; ++x)
        for (int y = first.top(); y <= first.bottom(); ++y) EXPECT_TRUE(near(at(x, y), background, 60)) << x << "," << y;
}

TEST(ContextMenu, FrameNeverPaintsOverAnItemAndSeparatorsUseColourFour) {
    toolkitTestApplication();
    QWidget owner;
    MorlanMenu menu;  // white background, black text and selection
    menu.setParent(&owner, menu.windowFlags());
    QAction* first = menu.addAction("First");
    menu.addSeparator();
    menu.addAction("Last");
    menu.setActiveAction(first);
    const QImage shot = grabbed(menu);
    const QRect item = menu.actionGeometry(first);
    // The selected item keeps its selection colour at its corners after the
    // frame was drawn.
    for (auto [x, y] : {std::pair{item.left(), item.top()}, {item.right(), item.bottom()}})
        EXPECT_EQ(QColor(shot.pixel(x, y)), menu.menuColor(3)) << x << "," << y;
    // The frame: colour 2 around the menu.
    EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, 0)), menu.menuColor(2));
    EXPECT_EQ(QColor(shot.pixel(0, shot.height() / 2)), menu.menuColor(2));
    // The separator line, colour 4 over colour 1, from left + 5 to right - 9.
    const QRect separator = menu.actionGeometry(menu.actions()[1]);
    const int mid = separator.top() + (separator.bottom() - separator.top() + 1) / 2;
    const QColor line = blend(menu.menuColor(4), menu.menuColor(1));
    EXPECT_TRUE(near(QColor(shot.pixel(separator.left() + 5, mid)), line));
    EXPECT_TRUE(near(QColor(shot.pixel(separator.right() - 9, mid)), line));
    EXPECT_EQ(QColor(shot.pixel(separator.left() + 4, mid)), menu.menuColor(1));
    EXPECT_EQ(QColor(shot.pixel(separator.right() - 8, mid)), menu.menuColor(1));

    // Directly: a frame drawn over a place where an item was drawn leaves it.
    MorlanMenu fresh;
    fresh.setParent(&owner, fresh.windowFlags());
    QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QStyleOptionMenuItem option;
    option.initFrom(&fresh);
    option.rect = QRect(4, 4, 20, 10);
    option.menuItemType = QStyleOptionMenuItem::Normal;
    option.state = QStyle::State_Enabled | QStyle::State_Selected;
    ASSERT_TRUE(fresh.drawMenuItem(&option, &painter));
    QStyleOption frame;
    frame.rect = QRect(0, 0, 40, 20);
    ASSERT_TRUE(fresh.drawMenuFrame(&frame, &painter));
    painter.end();
    EXPECT_EQ(QColor(image.pixel(10, 8)), fresh.menuColor(3));
    EXPECT_EQ(QColor(image.pixel(30, 8)), fresh.menuColor(1));
    EXPECT_EQ(QColor(image.pixel(0, 0)), fresh.menuColor(2));
    // Other item types are left to the style.
    option.menuItemType = QStyleOptionMenuItem::Scroller;
    QPainter again(&image);
    EXPECT_FALSE(fresh.drawMenuItem(&option, &again));
    QSize size;
    EXPECT_FALSE(fresh.menuItemSize(&option, QSize(10, 10), &size));
}

TEST(ContextMenu, NineColourSetsAndTheirLook) {
    toolkitTestApplication();
    struct Case {
        int style;
        const char* className;
        QColor colours[5];
    };
    const Case cases[] = {
        {1, "CCorvexSuiteContextMenu", {{0, 0, 0}, {120, 120, 120}, {155, 223, 17}, {120, 120, 120}, {80, 80, 80}}},
        {2, "MorlanMenu", {{255, 255, 255}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {80, 80, 80}}},
        {3, "DravoMenu", {{0, 0, 0}, {69, 162, 56}, {69, 162, 56}, {69, 162, 56, 128}, {80, 80, 80}}},
        {4, "BraskMenu", {{255, 255, 255}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {80, 80, 80}}},
        {5, "KeshMenu", {{0, 0, 0}, {0, 0, 0}, {82, 184, 255}, {0, 0, 0}, {80, 80, 80}}},
        {6, "OstrelMenu", {{255, 255, 255}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {80, 80, 80}}},
        {7, "RUXDrumsMenu", {{210, 210, 210}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {120, 120, 120}}},
        {8, "VorlaMenu", {{0, 0, 0}, {0, 223, 201}, {0, 223, 201}, {0, 223, 201, 128}, {80, 80, 80}}},
        {9, "RUXKickMenu", {{0, 0, 0}, {0, 0, 0}, {2, 193, 235}, {0, 0, 0}, {80, 80, 80}}},
    };
    QWidget owner;
    for (const Case& c : cases) {
        std::unique_ptr<zpContextMenu> menu(createStyledMenu(c.style));
        ASSERT_NE(menu, nullptr);
        menu->setParent(&owner, menu->windowFlags());
        EXPECT_STREQ(menu->metaObject()->className(), c.className);
        EXPECT_EQ(menuStyleOf(menu.get()), c.style);
        for (int n = 1; n <= 5; ++n)
            EXPECT_EQ(menu->menuColor(n), c.colours[n - 1]) << c.className << " colour " << n;
        const QPalette& palette = menu->palette();
        EXPECT_EQ(palette.color(QPalette::Active, QPalette::Highlight), c.colours[2]);
        EXPECT_EQ(palette.color(QPalette::Active, QPalette::HighlightedText), c.colours[0]);
        EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text), c.colours[4]);
        EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::WindowText), c.colours[4]);

        // Screenshot: frame in colour 2, the item's background in colour 1,
        // a selected item in colour 3.
        QAction* first = menu->addAction("Item");
        menu->addAction("Other");
        menu->setActiveAction(first);
        const QImage shot = grabbed(*menu);
        const QRect selected = menu->actionGeometry(first);
        const QRect other = menu->actionGeometry(menu->actions()[1]);
        EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, 0)), c.colours[1]) << c.className;
        EXPECT_EQ(QColor(shot.pixel(selected.right() - 1, selected.center().y())), c.colours[2]) << c.className;
        EXPECT_EQ(QColor(shot.pixel(other.right() - 1, other.center().y())), c.colours[0]) << c.className;
    }
    EXPECT_EQ(createStyledMenu(0), nullptr);
    EXPECT_EQ(createStyledMenu(10), nullptr);
    QMenu plainMenu;
    EXPECT_EQ(menuStyleOf(&plainMenu), 0);
    zpContextMenu base(&owner);
    EXPECT_EQ(menuStyleOf(&base), 0);
}

TEST(ContextMenu, AParentlessMenuSaysSoWhenDeleted) {
    toolkitTestApplication();
    QWidget owner;
    EXPECT_EQ(capturedStdout([] { delete new KeshMenu; }), "zpContextMenu has no parent\n");
    EXPECT_EQ(capturedStdout([&] { delete new VorlaMenu(&owner); }), "");
}
