/*
 * Implements the toolkit style on QCommonStyle, with the base style as fallback. A widget that
 * also derives from zpMenuInfo can paint its own menu frame and items and size its items.
 * Rectangle geometry is answered by an owned zpCommonStyle rather than by this object, and one
 * instance serves the process.
 */
#include "zpRTAS/zpQtGUI/zpStyle.h"

#include <QStyleOption>
#include <QWidget>

#include <memory>

#include "zpRTAS/zpQtGUI/zpMenuInfo.h"

namespace {

// Null when widget is null or its object does not derive from zpMenuInfo.
zpMenuInfo* menuInfoOf(const QWidget* widget) {
    return dynamic_cast<zpMenuInfo*>(const_cast<QWidget*>(widget));
}

} // namespace

int zpCommonStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    return QCommonStyle::pixelMetric(metric, option, widget);
}

zpStyle::zpStyle() : inner_(new zpCommonStyle) {}

zpStyle::~zpStyle() { delete inner_; }

zpStyle* zpStyle::instance() {
    // Deleted at unload; no widget may use the style after that.
    struct Deleter {
        // As a local class of a member function, it shares that function's access, so it can reach
        // the private destructor that std::default_delete could not.
        void operator()(zpStyle* style) const { delete style; }
    };
    static std::unique_ptr<zpStyle, Deleter> style(new zpStyle);
    return style.get();
}

void zpStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const {
    if (element == PE_FrameFocusRect) {
        const auto* focus = qstyleoption_cast<const QStyleOptionFocusRect*>(option);
        if (focus && !focus->backgroundColor.isValid()) return;
    } else if (element == PE_FrameMenu) {
        // If the menu declines, or drawMenuFrame returns false, the default frame is drawn.
        if (zpMenuInfo* menu = menuInfoOf(widget))
            if (menu->drawsMenuFrame() && menu->drawMenuFrame(option, painter)) return;
    }
    QCommonStyle::drawPrimitive(element, option, painter, widget);
}

void zpStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                          const QWidget* widget) const {
    if (element == CE_MenuItem) {
        zpMenuInfo* menu = menuInfoOf(widget);
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        // For a zpMenuInfo menu the default item painting is never used: a menu that does not draw
        // its own items leaves them unpainted.
        if (menu && item) {
            if (menu->drawsMenuItems()) menu->drawMenuItem(item, painter);
            return;
        }
    }
    QCommonStyle::drawControl(element, option, painter, widget);
}

QRect zpStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const {
    // Answered by the owned zpCommonStyle, not by this object's QCommonStyle base.
    return inner_->subElementRect(element, option, widget);
}

QRect zpStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                              const QWidget* widget) const {
    return inner_->subControlRect(control, option, sub, widget);
}

QSize zpStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                                const QWidget* widget) const {
    if (type == CT_MenuItem) {
        zpMenuInfo* menu = menuInfoOf(widget);
        if (menu && menu->sizesMenuItems()) {
            // On a false return the (-1, -1) start value is discarded and the base size is used; a
            // failed option cast is passed on as null.
            QSize size(-1, -1);
            if (menu->menuItemSize(qstyleoption_cast<const QStyleOptionMenuItem*>(option), contentsSize, &size))
                return size;
        }
    }
    return QCommonStyle::sizeFromContents(type, option, contentsSize, widget);
}

int zpStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                       QStyleHintReturn* returnData) const {
    switch (hint) {
    case SH_Menu_SubMenuPopupDelay:
        return 256;
    case SH_ComboBox_ListMouseTracking:
    case SH_Menu_MouseTracking:
    case SH_Menu_SloppySubMenus:
        return 1;
    default:
        return QCommonStyle::styleHint(hint, option, widget, returnData);
    }
}
