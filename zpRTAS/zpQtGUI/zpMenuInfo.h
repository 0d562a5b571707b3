#pragma once
// The interface through which the toolkit's shared style lets a menu draw its
// own frame and items and size its items, with the menu's colour set. Every
// operation answers false here; a menu that draws itself overrides them.
//
// The colours, as the toolkit's menus use them: 1 background (and text of the
// selected item), 2 frame, 3 text and selection background, 4 separator
// line, 5 text of disabled items and of an inactive menu.

#include <QColor>
#include <QSize>

class QPainter;
class QStyleOption;
class QStyleOptionMenuItem;

class zpMenuInfo {
public:
    virtual bool drawsMenuFrame() const { return false; }
    virtual bool drawsMenuItems() const { return false; }
    virtual bool sizesMenuItems() const { return false; }
    virtual bool drawMenuFrame(const QStyleOption*, QPainter*) { return false; }
    virtual bool drawMenuItem(const QStyleOptionMenuItem*, QPainter*) { return false; }
    // option may be null; the size to use goes to *result.
    virtual bool menuItemSize(const QStyleOptionMenuItem*, QSize, QSize*) { return false; }
    virtual ~zpMenuInfo() = default;

    // Colours 1 to 5.
    QColor menuColor(int n) const { return colors_[n - 1]; }
    void setMenuColor(int n, const QColor& colour) { colors_[n - 1] = colour; }
    void setMenuColors(const QColor& c1, const QColor& c2, const QColor& c3, const QColor& c4, const QColor& c5) {
        colors_[0] = c1;
        colors_[1] = c2;
        colors_[2] = c3;
        colors_[3] = c4;
        colors_[4] = c5;
    }

private:
    QColor colors_[5] = {QColor(0, 0, 0), QColor(120, 120, 120), QColor(155, 223, 17), QColor(255, 255, 255, 128),
                         QColor(80, 80, 80)};
};
