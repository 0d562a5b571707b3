/*
 * Styles the combo box's popup list on its first opening, then lets the base class show it. The
 * delegate installed there paints each item from a palette and font fixed at that moment.
 */
#include "zpRTAS/zpQtGUI/widgets/CCorvexSuiteComboBox.h"

#include <QAbstractItemView>
#include <QPainter>

CCorvexSuiteComboBox::CCorvexSuiteComboBox(QWidget* parent) : zpComboBox(parent) {}

// The flag limits the styling to one opening, and a subclass that clears it beforehand skips it.
// White text is turned black only when the base is not black, so white text on a black base is
// kept.
void CCorvexSuiteComboBox::showPopup() {
    if (popupNeedsStyling_) {
        QPalette listPalette = palette();
        if (listPalette.color(QPalette::Text) == QColor(Qt::white) &&
            listPalette.color(QPalette::Base) != QColor(Qt::black))
            listPalette.setBrush(QPalette::Active, QPalette::Text, QBrush(Qt::black, Qt::SolidPattern));
        QAbstractItemView* list = view();
        list->viewport()->setPalette(listPalette);
        // Owned by the box: it stays for the box's lifetime.
        list->setItemDelegate(new CCorvexSuiteComboBoxListDelegate(listPalette, font(), this));
        popupNeedsStyling_ = false;
    }
    zpComboBox::showPopup();
}

// Draws only the display text, with no decoration, check mark or focus frame, using the captured
// palette and font instead of the view's.
void CCorvexSuiteComboBox::CCorvexSuiteComboBoxListDelegate::paint(QPainter* painter,
                                                                   const QStyleOptionViewItem& option,
                                                                   const QModelIndex& index) const {
    QStyleOptionViewItem item(option);
    item.palette = palette;
    item.font = font;
    item.textElideMode = Qt::ElideNone;
    drawDisplay(painter, item, item.rect, index.data(Qt::DisplayRole).toString());
}
