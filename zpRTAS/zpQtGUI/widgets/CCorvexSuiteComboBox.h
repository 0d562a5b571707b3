#pragma once
// The skinned combo box of the shell's pages: the toolkit combo box whose
// popup list, the first time it opens, takes the box's palette (white text
// on a light base turned black), its font, and a delegate that draws only
// each item's text, never shortened.

#include <QFont>
#include <QItemDelegate>
#include <QPalette>

#include "zpRTAS/zpQtGUI/widgets/zpComboBox.h"

class CCorvexSuiteComboBox : public zpComboBox {
    Q_OBJECT
public:
    class CCorvexSuiteComboBoxListDelegate : public QItemDelegate {
    public:
        CCorvexSuiteComboBoxListDelegate(const QPalette& palette, const QFont& font, QObject* parent)
            : QItemDelegate(parent), palette(palette), font(font) {}
        void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

        QPalette palette;
        QFont font;
    };

    explicit CCorvexSuiteComboBox(QWidget* parent = nullptr);

    void showPopup() override;
    bool popupNeedsStyling() const { return popupNeedsStyling_; }

protected:
    // Subclasses that dress the popup themselves clear it first.
    void setPopupNeedsStyling(bool needed) { popupNeedsStyling_ = needed; }

private:
    bool popupNeedsStyling_ = true;
};
