/*
 * Turns a Qt combo box into a skinned chooser for one DSP parameter. Setting the dynamic "target"
 * property binds it through the frame's dispatcher. bindTarget then fills the items from the
 * parameter type's steps and shows the DSP's value. setValue maps a value to an item index, and
 * newItemActivated maps a user's choice back to a value in valueChanged. Painting replaces Qt's
 * own drawing with the face layer, the current text and layer 8. The popup list is widened,
 * recoloured and given any pending font each time it opens.
 */
#include "zpRTAS/zpQtGUI/widgets/zpComboBox.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QDynamicPropertyChangeEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cstdio>

#include "framework/ParameterInfo.h"
#include "framework/zpDSP.h"
#include "framework/zpParameterType.h"
#include "zpRTAS/zpQtGUI/Dispatcher.h"
#include "zpRTAS/zpQtGUI/zpApplication.h"
#include "zpRTAS/zpQtGUI/zpDebugPrintf.h"
#include "zpRTAS/zpQtGUI/zpFrame.h"

zpComboBox::zpComboBox(QWidget* parent) : QComboBox(parent), ChildPainter(this) {
    proxy_.attach();
    RenderData& first = layer(1);
    first.setPixmapAlignment(RenderData::CenterRight);
    requestRepaint();
    first.setTextAlignment(RenderData::CenterLeft);
    requestRepaint();
    // Layer 1 shows the current item's text, since paint() replaces "%s" with currentText().
    first.setText(QStringLiteral("%s"));
    requestRepaint();
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The wheel bit alone: neither a click nor Tab gives the box the focus.
    setFocusPolicy(static_cast<Qt::FocusPolicy>(4));
    // activated() comes only from user choices, so setValue's setCurrentIndex never reaches
    // valueChanged.
    ZP_CHECKED_CONNECT(connect(this, SIGNAL(activated(int)), this, SLOT(newItemActivated(int))));
    // "target" is a dynamic property, so this sends a property-change event and event() runs
    // bindTarget once with an empty target.
    setProperty("target", QString());
}

zpComboBox::~zpComboBox() {
    // A font still pending (never shown in a popup) is freed here.
    delete listBoxFont_;
    listBoxFont_ = nullptr;
}

void zpComboBox::setEditable(bool editable) {
    QComboBox::setEditable(editable);
    QLineEdit* edit = lineEdit();
    if (!edit) return;
    ZP_CHECKED_CONNECT(connect(edit, SIGNAL(returnPressed()), this, SLOT(LineEditReturnPressed())));
    QPalette palette = edit->palette();
    const QBrush clear(Qt::transparent, Qt::SolidPattern);
    // The line edit's background is transparent in every colour group, so the skin face painted
    // under it shows through.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, edit->backgroundRole(), clear);
        palette.setBrush(group, QPalette::Base, clear);
    }
    edit->setPalette(palette);
}

// Returns the list's current font, not a font stored by setListBoxFont that is still waiting for
// the next popup.
QFont zpComboBox::listBoxFont() const { return view() ? view()->font() : font(); }

void zpComboBox::setListBoxFont(const QFont& font) {
    delete listBoxFont_;
    listBoxFont_ = new QFont(font);
}

void zpComboBox::setFocusLayer(int layerNumber) {
    focusLayer_ = layerNumber;
    requestRepaint();
}

void zpComboBox::setAutomationLayer(int layerNumber) {
    setAutomationLayerNumber(layerNumber);
    requestRepaint();
}

void zpComboBox::setAutomation(int state) {
    setAutomationStateValue(state);
    requestRepaint();
}

void zpComboBox::LineEditReturnPressed() { emit returnPressed(); }

// ---------------------------------------------------------------------------
// Binding and values

bool zpComboBox::event(QEvent* e) {
    // Every change of "target", including the one in the constructor, rebinds the box.
    if (e->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName() == "target")
        bindTarget();
    return QComboBox::event(e);
}

void zpComboBox::bindTarget() {
    Dispatcher* dispatcher = zpFrame::findDispatcher(this);
    if (!dispatcher) return;
    // The old binding is dropped first, so a failed rebind cannot leave the box connected to the
    // previous target.
    dispatcher->disconnectObject(this);
    const QByteArray target = property("target").toString().toUtf8();
    // The dispatcher may overwrite index. It becomes the parameter id only when the connection
    // succeeds.
    int index = parameterId_;
    if (!dispatcher->connectTargetEntry(this, std::string(target.constData(), size_t(target.size())), proxy_, index)) {
        // A target the dispatcher refuses leaves the box without a DSP, also
        // when it was bound before.
        proxy_.detach();
        proxy_.setDSP(nullptr);
        parameterId_ = -1;
        return;
    }
    parameterId_ = index;
    const ParameterInfo* info = proxy_.getParameterInfo(parameterId_);
    valueType_ = info ? info->type : nullptr;
    // The list revision is kept so setValue can tell when the type's choices changed and the items
    // need rebuilding.
    valueTypeRevision_ = valueType_ ? valueType_->getListRevision() : 0;
    if (valueType_) rebuildItems(valueType_);
    if (zpDSP* dsp = proxy_.getDSP()) setValue(dsp->getParameter(parameterId_));
}

const ParameterInfo* zpComboBox::description() { return proxy_.getParameterInfo(parameterId_); }

void zpComboBox::rebuildItems(const zpParameterType* type) {
    const int32_t steps = type->getNumSteps();
    if (steps <= 0) return;
    clear();
    const int32_t first = type->toStepIndex(0.0f);
    QStringList items;
    char text[zpParameterType::kTextBufferSize];
    // The loop is inclusive, so a type with 3 steps yields 4 items, for step indices first to
    // first+3. Entries whose text comes back empty are left out.
    for (int32_t i = 0; i <= steps; ++i) {
        text[0] = '\0';
        type->getValueText(text, sizeof text, type->fromStepIndex(first + i));
        if (text[0] != '\0') items << QString::fromUtf8(text);
    }
    insertItems(0, items);
}

void zpComboBox::setValue(double value) {
    value_ = value;
    const ParameterInfo* info = description();
    if (!info || !info->type) return;
    const zpParameterType* type = info->type;
    // A different type or a bumped list revision rebuilds the items before the index is chosen.
    if (type != valueType_ || type->getListRevision() != valueTypeRevision_) {
        valueType_ = type;
        valueTypeRevision_ = type->getListRevision();
        rebuildItems(type);
    }
    // The index counts from the step of 0.0. If 0.0 is step 2 and value is step 5, item 3 is
    // selected.
    setCurrentIndex(type->toStepIndex(static_cast<float>(value)) - type->toStepIndex(0.0f));
}

void zpComboBox::newItemActivated(int item) {
    const ParameterInfo* info = description();
    if (!info || !info->type) return;
    const zpParameterType* type = info->type;
    // This inverts setValue: item 3 with 0.0 at step 2 emits fromStepIndex(5).
    emit valueChanged(type->fromStepIndex(item + type->toStepIndex(0.0f)));
}

// ---------------------------------------------------------------------------
// Painting

int zpComboBox::faceLayer() const {
    // The focus layer replaces layer 1 only while it is within 1..kLayerCount and the box has
    // focus. Otherwise layer 1 is the face.
    return focusLayer_ >= 1 && focusLayer_ <= kLayerCount && hasFocus() ? focusLayer_ : 1;
}

void zpComboBox::paintContent(QPainter* painter) {
    paintRenderLayers(painter, 0, 1, contentHideMask());
    RenderData& face = layer(faceLayer());
    const zpPixmap image = face.framePixmap(0);
    if (!image.isNull()) face.drawPixmap(painter, image, face.pixmapOffset());
    // Records the painted text, so contentStyleChanged reports a change once currentText()
    // differs.
    finishContentPaint();
}

bool zpComboBox::contentStyleChanged() {
    return ChildPainter::contentStyleChanged() || notPainted_ || currentText() != lastText_;
}

bool zpComboBox::paint(QPaintEvent* event) {
    ChildPainter::paint(event);
    QPainter painter(this);
    painter.setFont(font());
    const RenderData& face = layer(faceLayer());
    QString text = face.text();
    if (text.isEmpty())
        text = currentText();
    else
        text.replace(QLatin1String("%s"), currentText(), Qt::CaseSensitive);
    painter.setPen(face.textColor());
    painter.drawText(rect().translated(face.textOffset()), int(RenderData::alignmentToQtFlags(face.textAlignment())),
                     text);
    const RenderData& top = layer(8);
    if (top.showsPrerenderedImage()) {
        painter.drawImage(QPoint(0, 0), top.prerenderedImage());
    } else if (!top.text().isEmpty()) {
        painter.setPen(top.textColor());
        painter.drawText(rect().translated(top.textOffset()),
                         int(Qt::TextSingleLine | RenderData::alignmentToQtFlags(top.textAlignment())), top.text());
    }
    // Returning false means paintEvent never calls QComboBox::paintEvent, so Qt's own face is
    // never drawn.
    return false;
}

// ---------------------------------------------------------------------------
// Popup

void zpComboBox::showPopup() {
    // With no items, no popup opens and clicked is not emitted.
    if (count() == 0) return;
    QAbstractItemView* list = view();
    list->setTextElideMode(Qt::ElideNone);
    QPalette palette = list->palette();
    // White text on a non-black base becomes black in the active group.
    if (palette.color(QPalette::Text) == QColor(Qt::white) && palette.color(QPalette::Base) != QColor(Qt::black))
        palette.setBrush(QPalette::Active, QPalette::Text, QBrush(Qt::black, Qt::SolidPattern));
    list->setPalette(palette);
    list->doItemsLayout();
    if (listBoxFont_) {
        list->setFont(*listBoxFont_);
        // A pending font is applied once and then discarded, so later popups keep the list's font.
        delete listBoxFont_;
        listBoxFont_ = nullptr;
    }
    const QFontMetrics metrics(list->font());
    const int iconWidth = iconSize().width();
    int width = 0;
    const SizeAdjustPolicy policy = sizeAdjustPolicy();
    if (policy == AdjustToContents || policy == AdjustToContentsOnFirstShow) {
        for (int i = 0; i < count(); ++i) {
            // Each item's width is its text advance plus icon width and 4 when it has an icon.
            // Items of 40 and 60 px, the second with a 16 px icon, give 80.
            int itemWidth = metrics.horizontalAdvance(itemText(i));
            if (!itemIcon(i).isNull()) itemWidth += iconWidth + 4;
            width = std::max(width, itemWidth);
        }
    } else if (int(policy) == 2) {  // AdjustToMinimumContentsLength (deprecated name)
        width = metrics.horizontalAdvance(QLatin1Char('X')) * minimumContentsLength();
        for (int i = 0; i < count(); ++i) {
            if (!itemIcon(i).isNull()) {
                width += iconWidth + 4;
                break;
            }
        }
    }
    // A list longer than maxVisibleItems scrolls, and 24 px are added for that case.
    if (count() > maxVisibleItems()) width += 24;
    // The list is never narrower than the box itself.
    list->setMinimumWidth(std::max(width, this->width()));
    if (QWidget* popup = list->parentWidget())
        if (popup->windowOpacity() >= 1.0) popup->setWindowOpacity(0.9);
    emit clicked();
    QComboBox::showPopup();
    // Runs after the popup is shown, so the current item is scrolled into view.
    list->scrollTo(list->currentIndex(), QAbstractItemView::EnsureVisible);
}

void zpComboBox::hidePopup() {
    // Visibility is read before hiding, because QComboBox::hidePopup changes it.
    const bool wasVisible = view() && view()->isVisible();
    QComboBox::hidePopup();
    if (!wasVisible) return;
    auto* app = qobject_cast<zpApplication*>(QCoreApplication::instance());
    // Focus goes to the window only when the popup closes while mouse events are being handled.
    if (app && app->mouseEventDepth() > 0) window()->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------
// Other events

void zpComboBox::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton) {
        // The right button is swallowed so it never opens the popup; the context menu comes
        // through contextMenuEvent.
        e->accept();
        return;
    }
    QComboBox::mousePressEvent(e);
}

void zpComboBox::contextMenuEvent(QContextMenuEvent* e) { emit contextMenuRequested(mapToGlobal(e->pos())); }

void zpComboBox::focusInEvent(QFocusEvent* e) {
    QComboBox::focusInEvent(e);
    // Only a box with a focus layer looks different with focus, so only that box repaints.
    if (focusLayer_ >= 1) requestRepaint();
}

void zpComboBox::focusOutEvent(QFocusEvent* e) {
    QComboBox::focusOutEvent(e);
    if (focusLayer_ >= 1) requestRepaint();
}

void zpComboBox::paintEvent(QPaintEvent* e) {
    if (paint(e)) QComboBox::paintEvent(e);
}

void zpComboBox::moveEvent(QMoveEvent* e) {
    if (passMoveEvent(e)) QComboBox::moveEvent(e);
    requestRepaint();
}

void zpComboBox::resizeEvent(QResizeEvent* e) {
    if (passResizeEvent(e)) QComboBox::resizeEvent(e);
    requestRepaint();
}

void zpComboBox::childEvent(QChildEvent* e) {
    if (passChildEvent(e)) QComboBox::childEvent(e);
}

void zpComboBox::changeEvent(QEvent* e) {
    // Palette and font changes skip QComboBox's handling and go to QWidget alone while no child
    // has this object name. Font changes also need no line edit.
    const bool hasContainer = findChild<QObject*>(QStringLiteral("QComboBoxPrivateContainer")) != nullptr;
    if (e->type() == QEvent::PaletteChange && !hasContainer) {
        QWidget::changeEvent(e);
        return;
    }
    if (e->type() == QEvent::FontChange && !hasContainer && !findChild<QLineEdit*>()) {
        QWidget::changeEvent(e);
        return;
    }
    QComboBox::changeEvent(e);
}
