#pragma once
// The interface through which the toolkit's shared style lets a menu draw its
// own frame and items and size its items. Every operation answers false here;
// a menu that draws itself overrides them.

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
};
