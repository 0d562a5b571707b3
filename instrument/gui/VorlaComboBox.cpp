/*
 * Gives the shell combo box a fixed font, a dark popup built on its first opening, and an optional
 * picture mode. The three static looks are each built once on first call and shared by every box.
 * The constructor marks the popup as unstyled; the first showPopup then swaps in a styled list
 * view and clears that mark. paintContent picks between the inherited painting and the layered
 * picture painting by pictureMode.
 */
#include "instrument/gui/VorlaComboBox.h"

#include <QAbstractItemView>
#include <QListView>
#include <QPixmap>

#include "zpRTAS/zpQtGUI/RenderData.h"

const QFont& VorlaComboBox::boxFont() {
    static const QFont font = [] {
        QFont f(QStringLiteral("Archivo Black"), 7, QFont::Normal);
        f.setStyleStrategy(QFont::PreferAntialias);
        return f;
    }();
    return font;
}

const QPalette& VorlaComboBox::popupPalette() {
    static const QPalette palette = [] {
        const QBrush dark(QColor(15, 15, 15)), grey(QColor(80, 80, 80)), white(QColor(255, 255, 255)),
            teal(QColor(0, 223, 201));
        // A texture brush of a null picture: paints nothing.
        const QBrush none{QPixmap()};
        QPalette p;
        struct Row {
            QPalette::ColorRole role;
            const QBrush* active;
            const QBrush* inactive;
            const QBrush* disabled;
        };
        // A null pointer leaves that group's brush as the default-constructed palette has it; only
        // Text and HighlightedText set the Inactive group.
        const Row rows[] = {
            {QPalette::WindowText, &teal, nullptr, &grey},    {QPalette::Button, &dark, nullptr, &dark},
            {QPalette::Light, &grey, nullptr, &grey},         {QPalette::Midlight, &grey, nullptr, &none},
            {QPalette::Dark, &grey, nullptr, &none},          {QPalette::Mid, &grey, nullptr, &none},
            {QPalette::Text, &teal, &teal, &grey},            {QPalette::BrightText, &teal, nullptr, nullptr},
            {QPalette::ButtonText, &teal, nullptr, &grey},    {QPalette::Base, &dark, nullptr, &none},
            {QPalette::Window, &grey, nullptr, nullptr},      {QPalette::Shadow, &grey, nullptr, &none},
            {QPalette::Highlight, &teal, nullptr, &teal},     {QPalette::HighlightedText, &dark, &dark, nullptr},
            {QPalette::Link, &white, nullptr, nullptr},       {QPalette::LinkVisited, &white, nullptr, nullptr},
            {QPalette::AlternateBase, &white, nullptr, &none},
        };
        for (const Row& r : rows) {
            if (r.active) p.setBrush(QPalette::Active, r.role, *r.active);
            if (r.inactive) p.setBrush(QPalette::Inactive, r.role, *r.inactive);
            if (r.disabled) p.setBrush(QPalette::Disabled, r.role, *r.disabled);
        }
        return p;
    }();
    return palette;
}

const QPalette& VorlaComboBox::itemPalette() {
    static const QPalette palette = [] {
        // Built from black as the button color, from which QPalette derives the other roles; only
        // three Active roles are replaced afterwards.
        QPalette p{QColor(Qt::black)};
        const QColor teal(0, 223, 201);
        p.setColor(QPalette::Active, QPalette::Text, teal);
        p.setColor(QPalette::Active, QPalette::HighlightedText, QColor(Qt::black));
        p.setColor(QPalette::Active, QPalette::Highlight, teal);
        return p;
    }();
    return palette;
}

VorlaComboBox::VorlaComboBox(QWidget* parent) : CCorvexSuiteComboBox(parent) {
    setPopupNeedsStyling(true);
    setFont(boxFont());
}

void VorlaComboBox::showPopup() {
    if (popupNeedsStyling()) {
        const QPalette& listPalette = popupPalette();
        const QFont& font = boxFont();
        auto* list = new QListView();
        // The view owns its delegate; the box owns the view once it is set.
        list->setItemDelegate(new CCorvexSuiteComboBoxListDelegate(itemPalette(), font, list));
        list->viewport()->setPalette(listPalette);
        list->viewport()->setFont(font);
        list->viewport()->setWindowOpacity(0.9);
        list->setUniformItemSizes(true);
        // The popup container around the current view stays in place when setView swaps the list,
        // so styling it here still applies afterwards. With no view, there is nothing to style.
        if (QWidget* container = view() ? view()->parentWidget() : nullptr) {
            container->setPalette(listPalette);
            container->setFont(font);
            container->setWindowOpacity(0.9);
        }
        setView(list);
        // Cleared so that later openings reuse the styled list instead of building another.
        setPopupNeedsStyling(false);
    }
    CCorvexSuiteComboBox::showPopup();
}

int VorlaComboBox::pictureFrame() const {
    const RenderData& pictures = layer(2);
    const int frames = pictures.fakePixmap() ? 1 : pictures.frameCount();
    // For example, 32 frames and a value of 0.5 give 16, and a value of 0.99 gives 31.68,
    // truncated to 31. With a fake picture, every value below 1 gives frame 0.
    return static_cast<int>(static_cast<double>(static_cast<float>(frames)) * value());
}

void VorlaComboBox::paintContent(QPainter* painter) {
    // Without picture mode, the box paints as zpComboBox does.
    if (!pictureMode) {
        zpComboBox::paintContent(painter);
        return;
    }
    paintRenderLayers(painter, pictureFrame(), 1, contentHideMask());
    RenderData& face = layer(contentFaceLayer());
    // The face layer is always drawn over the other layers at its frame 0, whatever the value, and
    // is skipped when that frame is empty.
    const zpPixmap image = face.framePixmap(0);
    if (!image.isNull()) face.drawPixmap(painter, image, face.pixmapOffset());
    finishContentPaint();
}
