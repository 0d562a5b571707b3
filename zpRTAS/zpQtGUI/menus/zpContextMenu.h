#pragma once
// The toolkit's pop-up menus: QMenus that draw their own frame and items in
// a flat, small-font look with five colours (colour 1 background and text of
// the selected item, 2 frame, 3 text and selection, 4 separator, 5 disabled
// and inactive text). The shared toolkit style asks them, through
// zpMenuInfo, to draw and size their items. The styled subclasses differ
// only by their colours; the preset browser picks one by its menu style.

#include <QColor>
#include <QList>
#include <QMenu>

#include "zpRTAS/zpQtGUI/zpMenuInfo.h"

class QRegion;

// A cast by name to "zpMenuInfo" answers a menu's colour-set part.
Q_DECLARE_INTERFACE(zpMenuInfo, "zpMenuInfo")

class zpContextMenu : public QMenu, public zpMenuInfo {
    Q_OBJECT
    Q_INTERFACES(zpMenuInfo)
public:
    explicit zpContextMenu(QWidget* parent = nullptr);
    // Writes "zpContextMenu has no parent\n" to the standard output when the
    // menu has no parent widget.
    ~zpContextMenu() override;

    // Palette, shared style, font and opacity from the colours.
    void applyMenuStyle();
    // No item is sized narrower than width.
    virtual void setMinimumWidth(int width);
    int menuMinimumWidth() const { return menuMinimumWidth_; }
    // Every item rectangle drawn so far; it only grows.
    const QRegion& paintedItemRegion() const { return *paintedItemRegion_; }

    bool drawsMenuFrame() const override { return true; }
    bool drawsMenuItems() const override { return true; }
    bool sizesMenuItems() const override { return true; }
    bool drawMenuFrame(const QStyleOption* option, QPainter* painter) override;
    bool drawMenuItem(const QStyleOptionMenuItem* option, QPainter* painter) override;
    bool menuItemSize(const QStyleOptionMenuItem* option, QSize contentsSize, QSize* result) override;

private:
    QList<QObject*> ownedObjects_;
    QRegion* paintedItemRegion_;
    int menuMinimumWidth_ = 0;
};

// The styled menus, by the preset browser's menu style number.
class CCorvexSuiteContextMenu : public zpContextMenu {  // style 1
    Q_OBJECT
public:
    CCorvexSuiteContextMenu();
};
class MorlanMenu : public zpContextMenu {  // style 2
    Q_OBJECT
public:
    MorlanMenu();
};
class DravoMenu : public zpContextMenu {  // style 3
    Q_OBJECT
public:
    DravoMenu();
};
class BraskMenu : public zpContextMenu {  // style 4
    Q_OBJECT
public:
    BraskMenu();
};
class KeshMenu : public zpContextMenu {  // style 5
    Q_OBJECT
public:
    KeshMenu();
};
class OstrelMenu : public zpContextMenu {  // style 6
    Q_OBJECT
public:
    OstrelMenu();
};
class RUXDrumsMenu : public zpContextMenu {  // style 7
    Q_OBJECT
public:
    RUXDrumsMenu();
};
class VorlaMenu : public zpContextMenu {  // style 8, the instrument's patch menu
    Q_OBJECT
public:
    explicit VorlaMenu(QWidget* parent = nullptr);
};
class RUXKickMenu : public zpContextMenu {  // style 9
    Q_OBJECT
public:
    RUXKickMenu();
};

// A new parentless menu of the class of a menu style 1..9; null for other
// styles.
zpContextMenu* createStyledMenu(int style);
// The style number of a menu's class (the later class wins for a menu of
// several); 0 for any other menu.
int menuStyleOf(const QMenu* menu);
