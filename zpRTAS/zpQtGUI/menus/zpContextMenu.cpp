/*
 * Draws and sizes pop-up menu items for the shared toolkit style. applyMenuStyle turns the menu's
 * colours into a palette, and the drawing methods read their colours from that palette and from
 * menuColor. Every drawn item rectangle joins paintedItemRegion_, and drawMenuFrame clips that
 * region out, so a frame repaint does not fill over items already drawn. Each styled subclass only
 * sets its colours and applies the style again; createStyledMenu and menuStyleOf map those classes
 * to and from style numbers 1 to 9.
 */
#include "zpRTAS/zpQtGUI/menus/zpContextMenu.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QRegion>
#include <QStyle>
#include <QStyleOptionMenuItem>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "zpRTAS/zpQtGUI/zpStyle.h"

// Starts with an empty painted-item region and the base colours; styled subclasses set their own
// colours and call applyMenuStyle again.
zpContextMenu::zpContextMenu(QWidget* parent) : QMenu(parent), paintedItemRegion_(new QRegion) { applyMenuStyle(); }

// Deletes the owned objects, then frees the region and nulls the pointer, which both drawing
// methods test before touching the region.
zpContextMenu::~zpContextMenu() {
    qDeleteAll(ownedObjects_);
    ownedObjects_.clear();
    delete paintedItemRegion_;
    paintedItemRegion_ = nullptr;
    hide();
    if (!parentWidget()) {
        std::fputs("zpContextMenu has no parent\n", stdout);
        std::fflush(stdout);
    }
}

// In the Active group Button and HighlightedText get colour 1, and the text roles and Highlight
// get colour 3. In Disabled and Inactive the text roles and Light get colour 5 and Highlight
// colour 3. Bevel and base roles get a brush with an empty pixmap, so nothing is drawn there.
void zpContextMenu::applyMenuStyle() {
    QPalette palette;
    setStyle(zpStyle::instance());
    const QBrush b1(menuColor(1), Qt::SolidPattern);
    const QBrush b3(menuColor(3), Qt::SolidPattern);
    const QBrush b5(menuColor(5), Qt::SolidPattern);
    const QBrush empty{QPixmap()};  // paints nothing

    palette.setBrush(QPalette::Active, QPalette::Button, b1);
    palette.setBrush(QPalette::Active, QPalette::HighlightedText, b1);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::Highlight})
        palette.setBrush(QPalette::Active, role, b3);
    for (QPalette::ColorRole role : {QPalette::Light, QPalette::Midlight, QPalette::Dark, QPalette::Mid,
                                     QPalette::Shadow, QPalette::Base, QPalette::AlternateBase})
        palette.setBrush(QPalette::Active, role, empty);

    for (QPalette::ColorGroup group : {QPalette::Disabled, QPalette::Inactive}) {
        palette.setBrush(group, QPalette::Button, b1);
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::Light})
            palette.setBrush(group, role, b5);
        palette.setBrush(group, QPalette::Highlight, b3);
        for (QPalette::ColorRole role :
             {QPalette::Midlight, QPalette::Dark, QPalette::Mid, QPalette::Shadow, QPalette::Base, QPalette::AlternateBase})
            palette.setBrush(group, role, empty);
    }
    setPalette(palette);
    setFont(QFont(QStringLiteral("Arial"), 8));
    setWindowOpacity(0.9);
}

// Stores the width for menuItemSize, which raises every item to it, and also sets the widget's own
// minimum.
void zpContextMenu::setMinimumWidth(int width) {
    menuMinimumWidth_ = width;
    QMenu::setMinimumWidth(width);
}

// Fills everything except the items drawn so far with colour 1 and draws a one-pixel border in
// colour 2. The corners are set as points and the edges stop one pixel short of them. Answers true
// in every case.
bool zpContextMenu::drawMenuFrame(const QStyleOption* option, QPainter* painter) {
    const QRect r = option->rect;
    painter->save();
    QRegion clip(r);
    if (paintedItemRegion_) clip -= *paintedItemRegion_;
    painter->setClipRegion(clip, Qt::ReplaceClip);
    painter->fillRect(r, menuColor(1));
    painter->setPen(menuColor(2));
    painter->drawPoint(r.left(), r.top());
    painter->drawPoint(r.right(), r.top());
    painter->drawPoint(r.right(), r.bottom());
    painter->drawPoint(r.left(), r.bottom());
    painter->drawLine(r.left() + 1, r.top(), r.right() - 1, r.top());
    painter->drawLine(r.left(), r.top() + 1, r.left(), r.bottom() - 1);
    painter->drawLine(r.right(), r.top() + 1, r.right(), r.bottom() - 1);
    painter->drawLine(r.left() + 1, r.bottom(), r.right() - 1, r.bottom());
    painter->restore();
    return true;
}

// The rectangle joins the painted region before anything else is decided.
bool zpContextMenu::drawMenuItem(const QStyleOptionMenuItem* option, QPainter* painter) {
    const QRect r = option->rect;
    if (paintedItemRegion_) *paintedItemRegion_ += r;
    // Middle row for the separator and the arrow: a rectangle from top 10 to bottom 29 is 20 high,
    // so mid = 10 + 10 = 20.
    const int mid = r.top() + (r.bottom() - r.top() + 1) / 2;

    if (option->menuItemType == QStyleOptionMenuItem::Separator) {
        painter->fillRect(r, menuColor(1));
        painter->setPen(menuColor(4));
        painter->drawLine(r.left() + 5, mid, r.right() - 9, mid);
        return true;
    }
    // Other item types are answered with false and nothing is drawn.
    if (option->menuItemType != QStyleOptionMenuItem::Normal && option->menuItemType != QStyleOptionMenuItem::SubMenu)
        return false;

    painter->save();
    const QPalette& pal = palette();
    const bool enabled = option->state & QStyle::State_Enabled;
    const bool selected = option->state & QStyle::State_Selected;
    QColor background, text;
    // A disabled item keeps the button background with the Disabled group's text, which is colour
    // 5. A selected item uses Highlight (colour 3) under HighlightedText (colour 1) in the Active
    // group.
    if (!enabled) {
        background = pal.color(pal.currentColorGroup(), QPalette::Button);
        text = pal.color(QPalette::Disabled, QPalette::ButtonText);
    } else if (selected) {
        background = pal.color(pal.currentColorGroup(), QPalette::Highlight);
        text = pal.color(pal.currentColorGroup(), QPalette::HighlightedText);
    } else {
        background = pal.color(pal.currentColorGroup(), QPalette::Button);
        text = pal.color(pal.currentColorGroup(), QPalette::ButtonText);
    }
    painter->fillRect(r, background);
    painter->setPen(text);
    QRect textRect = r.adjusted(5, 0, -5, 0);

    // Draws a 10-by-10 box at left+5, top+1 with half-alpha corner pixels; a checked item gets an
    // antialiased cross from corner to corner.
    if (option->checkType != QStyleOptionMenuItem::NotCheckable) {
        const int bx = r.left() + 5, by = r.top() + 1;
        QColor corner = text;
        corner.setAlpha(128);
        painter->setPen(corner);
        painter->drawPoint(bx, by);
        painter->drawPoint(bx + 9, by);
        painter->drawPoint(bx + 9, by + 9);
        painter->drawPoint(bx, by + 9);
        painter->setPen(text);
        painter->drawLine(bx + 1, by, bx + 8, by);
        painter->drawLine(bx, by + 1, bx, by + 8);
        painter->drawLine(bx + 9, by + 1, bx + 9, by + 8);
        painter->drawLine(bx + 1, by + 9, bx + 8, by + 9);
        if (option->checked) {
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->drawLine(bx + 1, by + 1, bx + 9, by + 9);
            painter->drawLine(bx + 9, by + 1, bx + 1, by + 9);
            painter->setRenderHint(QPainter::Antialiasing, false);
        }
    }
    // The 15 pixels apply to every item of a menu that has any checkable item, so all texts start
    // at left+20, past the box that ends at left+14.
    if (option->menuHasCheckableItems) textRect.setLeft(textRect.left() + 15);
    // visualRect mirrors the text area for right-to-left layouts.
    painter->drawText(QRectF(QStyle::visualRect(option->direction, r, textRect)), option->text, QTextOption());

    // The arrow is forced opaque. It is drawn as rows 2, 3, 4, 3 and 2 pixels long from right-8,
    // spanning mid-3 to mid+1.
    if (option->menuItemType == QStyleOptionMenuItem::SubMenu) {
        QColor arrow = text;
        arrow.setAlpha(255);
        painter->setPen(arrow);
        const int ax = r.right() - 8;
        painter->drawLine(ax, mid - 3, ax + 1, mid - 3);
        painter->drawLine(ax, mid - 2, ax + 2, mid - 2);
        painter->drawLine(ax, mid - 1, ax + 3, mid - 1);
        painter->drawLine(ax, mid, ax + 2, mid);
        painter->drawLine(ax, mid + 1, ax + 1, mid + 1);
    }
    painter->restore();
    return true;
}

// Sizes Normal, DefaultItem and SubMenu items; a null option or another type answers false and
// leaves result untouched. The width adds 20 for a submenu or 10 otherwise, plus 15 in a checkable
// menu, then is raised to the minimum width. For example, contents of 80 in a checkable submenu
// give 115, or 150 when the minimum is 150. The height is one line of the menu's font.
bool zpContextMenu::menuItemSize(const QStyleOptionMenuItem* option, QSize contentsSize, QSize* result) {
    if (!option) return false;
    const auto type = option->menuItemType;
    if (type != QStyleOptionMenuItem::Normal && type != QStyleOptionMenuItem::DefaultItem &&
        type != QStyleOptionMenuItem::SubMenu)
        return false;
    int width = contentsSize.width() + (type == QStyleOptionMenuItem::SubMenu ? 20 : 10);
    if (option->menuHasCheckableItems) width += 15;
    *result = QSize(std::max(width, menuMinimumWidth_), QFontMetrics(font()).height());
    return true;
}

// ---------------------------------------------------------------------------
// The styled menus

namespace {

QColor grey(int v, int alpha = 255) { return QColor(v, v, v, alpha); }

} // namespace

// The base constructor has already applied the default colours, so each styled menu sets its
// colours and applies the style again.
CCorvexSuiteContextMenu::CCorvexSuiteContextMenu() {
    setMenuColors(grey(0), grey(120), QColor(155, 223, 17), grey(120), grey(80));
    applyMenuStyle();
}

MorlanMenu::MorlanMenu() {
    setMenuColors(grey(255), grey(120), grey(0), grey(0, 128), grey(80));
    applyMenuStyle();
}

DravoMenu::DravoMenu() {
    setMenuColors(grey(0), QColor(69, 162, 56), QColor(69, 162, 56), QColor(69, 162, 56, 128), grey(80));
    applyMenuStyle();
}

BraskMenu::BraskMenu() {
    setMenuColors(grey(255), grey(120), grey(0), grey(0, 128), grey(80));
    applyMenuStyle();
}

KeshMenu::KeshMenu() {
    setMenuColors(grey(0), grey(0), QColor(82, 184, 255), grey(0), grey(80));
    applyMenuStyle();
}

OstrelMenu::OstrelMenu() {
    setMenuColors(grey(255), grey(120), grey(0), grey(0, 128), grey(80));
    applyMenuStyle();
}

RUXDrumsMenu::RUXDrumsMenu() {
    setMenuColors(grey(210), grey(120), grey(0), grey(0, 128), grey(120));
    applyMenuStyle();
}

// The only styled menu that takes a parent.
VorlaMenu::VorlaMenu(QWidget* parent) : zpContextMenu(parent) {
    setMenuColors(grey(0), QColor(0, 223, 201), QColor(0, 223, 201), QColor(0, 223, 201, 128), grey(80));
    applyMenuStyle();
}

RUXKickMenu::RUXKickMenu() {
    setMenuColors(grey(0), grey(0), QColor(2, 193, 235), grey(0), grey(80));
    applyMenuStyle();
}

// The caller owns the returned menu; 0, negative numbers and anything above 9 give null.
zpContextMenu* createStyledMenu(int style) {
    switch (style) {
    case 1: return new CCorvexSuiteContextMenu;
    case 2: return new MorlanMenu;
    case 3: return new DravoMenu;
    case 4: return new BraskMenu;
    case 5: return new KeshMenu;
    case 6: return new OstrelMenu;
    case 7: return new RUXDrumsMenu;
    case 8: return new VorlaMenu;
    case 9: return new RUXKickMenu;
    default: return nullptr;
    }
}

// Tests every row with QObject::inherits and keeps the last match, so the table's order decides
// between two listed classes. A null menu gives 0.
int menuStyleOf(const QMenu* menu) {
    if (!menu) return 0;
    // In the preset browser's order; a later row wins.
    static const std::pair<const char*, int> kClasses[] = {
        {"CCorvexSuiteContextMenu", 1}, {"MorlanMenu", 2}, {"DravoMenu", 3},    {"KeshMenu", 5},   {"OstrelMenu", 6},
        {"BraskMenu", 4},               {"RUXDrumsMenu", 7}, {"VorlaMenu", 8}, {"RUXKickMenu", 9},
    };
    int style = 0;
    for (const auto& [name, number] : kClasses)
        if (menu->inherits(name)) style = number;
    return style;
}
