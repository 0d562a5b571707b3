/*
 * Implements the base skinned widget. The constructor marks it as painting itself opaquely. event
 * watches the "target" property and rebinds the widget to a dispatcher found up the parent chain.
 * setValue maps 0..1 onto a frame position or a value text, and the paint path draws the cached
 * layers at position_ before laying each layer's text over them. Hiding, focus loss, deactivation
 * and context menus all lead to closeOpenEdit, so an edit that a press started gets ended.
 */
#include "zpRTAS/zpQtGUI/zpFrame.h"

#include <QContextMenuEvent>
#include <QDynamicPropertyChangeEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVariant>

#include <algorithm>

#include "zpRTAS/zpQtGUI/Dispatcher.h"

zpFrame::zpFrame(QWidget* parent, const char* name) : QWidget(parent), ChildPainter(this) {
    if (name) setObjectName(QString::fromUtf8(name));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_WState_ExplicitShowHide);
    setAttribute(Qt::WA_NoSystemBackground);
    // Creating "target" as a dynamic property here means every later setProperty("target", ...)
    // reaches event as a DynamicPropertyChange.
    setProperty("target", QString());
}

zpFrame::~zpFrame() = default;

Dispatcher* zpFrame::findDispatcher(QObject* start) {
    for (QObject* object = start; object; object = object->parent()) {
        const QVariant value = object->property("dispatcher");
        if (!value.isValid()) continue;
        void* pointer = nullptr;
        // A dispatcher stored as QObject* is read as such, and any other variant is read as a raw
        // pointer when it converts to void*; an invalid or null value moves the search on to the
        // parent.
        if (value.userType() == QMetaType::QObjectStar)
            pointer = value.value<QObject*>();
        else if (value.canConvert<void*>())
            pointer = value.value<void*>();
        if (pointer) return static_cast<Dispatcher*>(pointer);
    }
    return nullptr;
}

bool zpFrame::event(QEvent* e) {
    if (e->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName() == "target") {
        if (Dispatcher* dispatcher = findDispatcher(this)) {
            e->accept();
            // This widget's earlier connections are dropped before the new target string is
            // connected; when no dispatcher is found or connectTarget answers false, the event
            // falls through to QWidget::event.
            dispatcher->disconnectObject(this);
            const QByteArray target = property("target").toString().toUtf8();
            if (dispatcher->connectTarget(this, std::string(target.constData(), size_t(target.size()))))
                return true;
        }
    }
    return QWidget::event(e);
}

void zpFrame::setPosition(int pos) {
    // Neither this nor setPositionWithoutValue emits positionChanged; they only store the frame
    // and repaint.
    if (pos != position_) setPositionWithoutValue(pos);
}

void zpFrame::setPositionWithoutValue(int pos) {
    if (pos == position_) return;
    position_ = pos;
    requestRepaint();
}

void zpFrame::setValue(double value) {
    RenderData& first = layer(1);
    // An animated strip picks a frame: with 11 frames, value 0.46 gives int(10 * 0.46 + 0.5) = 5;
    // values outside 0..1 are not clamped here.
    if (!first.fakePixmap() && first.frameCount() > 1) {
        setPosition(int((first.frameCount() - 1) * value + 0.5));
        return;
    }
    // Without an animation, the value is shown only in a layer that already has text, which
    // becomes getValueText's answer for "%v".
    if (first.text().isEmpty()) return;
    const QString text = requestValueText(QStringLiteral("%v"), value);
    if (text != first.text()) {
        first.setText(text);
        requestRepaint();
    }
    requestRepaint();
}

QString zpFrame::requestValueText(QString format, double value) {
    QString text = format;
    emit getValueText(text, value);
    return text;
}

void zpFrame::setAutomationLayer(int layerNumber) {
    if (layerNumber == automationLayer()) return;
    setAutomationLayerNumber(layerNumber);
    requestRepaint();
}

void zpFrame::setAutomation(int state) {
    if (state == automationState()) return;
    setAutomationStateValue(state);
    requestRepaint();
}

// true sends layer 2's serialised data, false sends layer 1's.
void zpFrame::sendRenderDataState(bool on) { emit sendRenderDataString(layer(on ? 2 : 1).toString()); }

void zpFrame::sendRenderDataState(int state) {
    // States 0 to 7 select layers 1 to 8 and others are clamped, so -3 sends layer 1 and 12 sends
    // layer 8.
    emit sendRenderDataString(layer(std::clamp(state, 0, 7) + 1).toString());
}

void zpFrame::paintContent(QPainter* painter) { paintRenderLayers(painter, position_, 0, 0); }

bool zpFrame::paint(QPaintEvent* event) {
    ChildPainter::paint(event);
    paintLayerTexts();
    // Answering false keeps paintEvent from running QWidget::paintEvent after the custom painting.
    return false;
}

void zpFrame::paintLayerTexts() {
    // Texts are drawn after ChildPainter::paint copied the cache, so they lie on top; each layer
    // with text opens its own painter.
    for (int n = 1; n <= kLayerCount; ++n) {
        const RenderData& data = layer(n);
        if (data.text().isEmpty()) continue;
        QPainter painter(this);
        // A prerendered picture replaces the text; without one the text is
        // drawn as usual.
        if (data.showsPrerenderedImage()) {
            painter.drawImage(QPoint(0, 0), data.prerenderedImage());
            continue;
        }
        QColor colour = data.textColor();
        // The layer's draw intensity becomes the pen's alpha.
        colour.setAlpha(std::clamp(data.drawIntensity(), 0, 255));
        painter.setPen(colour);
        painter.setFont(font());
        // The text box is the whole widget shifted by the layer's offset.
        const QRect rect = QRect(0, 0, width(), height()).translated(data.textOffset());
        painter.drawText(rect, int(Qt::TextSingleLine | RenderData::alignmentToQtFlags(data.textAlignment())),
                         data.text());
    }
}

void zpFrame::childEvent(QChildEvent* e) {
    // ChildPainter decides whether Qt's own child handling runs.
    if (passChildEvent(e)) QWidget::childEvent(e);
}

void zpFrame::mousePressEvent(QMouseEvent* e) {
    // Only left presses emit clicked and are accepted; other buttons keep whatever the base
    // handler decided.
    QWidget::mousePressEvent(e);
    if (e->button() == Qt::LeftButton) {
        emit clicked();
        e->accept();
    }
}

void zpFrame::enterEvent(QEvent*) { emit enteredFrame(); }

void zpFrame::leaveEvent(QEvent*) { emit leftFrame(); }

void zpFrame::paintEvent(QPaintEvent* e) {
    if (paint(e)) QWidget::paintEvent(e);
}

void zpFrame::moveEvent(QMoveEvent* e) {
    if (passMoveEvent(e)) QWidget::moveEvent(e);
    // A repaint is requested even when passMoveEvent skips the base handling; resizeEvent does the
    // same.
    requestRepaint();
}

void zpFrame::resizeEvent(QResizeEvent* e) {
    if (passResizeEvent(e)) QWidget::resizeEvent(e);
    requestRepaint();
}

void zpFrame::contextMenuEvent(QContextMenuEvent* e) {
    closeOpenEdit();
    emit contextMenuRequested(mapToGlobal(e->pos()));
}

void zpFrame::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    closeOpenEdit();
}

void zpFrame::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    closeOpenEdit();
}

void zpFrame::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && !isActiveWindow()) closeOpenEdit();
}

void drawImageStretched(QPainter* painter, const QRect& target, const QImage& image) {
    // The source rectangle is the whole image, so it fills target without keeping its aspect
    // ratio.
    painter->drawImage(target, image, QRect(0, 0, image.width(), image.height()));
}
