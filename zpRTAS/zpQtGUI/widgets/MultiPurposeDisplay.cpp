/*
 * Shows text on layer 1 and fades it. showText sets the text at full intensity and restarts the
 * single-shot hold timer; onTimer then starts the time line, whose onTimeLine steps lower the
 * intensity to 0. someValueChanged turns dispatcher notifications into texts, using the host index
 * and dispatcher found when the display is built.
 */
#include "zpRTAS/zpQtGUI/widgets/MultiPurposeDisplay.h"

#include <QMouseEvent>
#include <QVariant>

#include <limits>

#include "zpRTAS/zpQtGUI/Dispatcher.h"
#include "zpRTAS/zpQtGUI/HostParameterIndex.h"
#include "zpRTAS/zpQtGUI/zpUtilities.h"

namespace {

// A pointer held by a dynamic property: a QObject* or anything convertible
// to void*.
void* pointerProperty(const QVariant& value) {
    if (!value.isValid()) return nullptr;
    if (value.userType() == QMetaType::QObjectStar) return value.value<QObject*>();
    if (value.canConvert<void*>()) return value.value<void*>();
    return nullptr;
}

} // namespace

MultiPurposeDisplay::MultiPurposeDisplay(QWidget* parent) : zpFrame(parent, nullptr), timeLine_(kFadeMs) {
    timer_.setSingleShot(true);
    timer_.setInterval(kHoldMs);
    timeLine_.setLoopCount(1);
    connect(&timer_, SIGNAL(timeout()), this, SLOT(onTimer()));
    connect(&timeLine_, SIGNAL(valueChanged(qreal)), this, SLOT(onTimeLine(qreal)));

    // Walks from the display up through its ancestors, and each level with a hostParameterIndex
    // property replaces the one found below it. The walk stops at the first level whose dispatcher
    // property holds a pointer. Both dispatcher signals drop their float argument when connected
    // to the two-argument slot.
    for (QObject* object = this; object; object = object->parent()) {
        const QVariant indexValue = object->property("hostParameterIndex");
        if (indexValue.isValid()) {
            if (indexValue.userType() == QMetaType::QObjectStar)
                hostIndex_ = dynamic_cast<HostParameterIndex*>(indexValue.value<QObject*>());
            else
                hostIndex_ = static_cast<HostParameterIndex*>(pointerProperty(indexValue));
        }
        const QVariant dispatcherValue = object->property("dispatcher");
        if (dispatcherValue.isValid()) {
            if (void* pointer = pointerProperty(dispatcherValue)) {
                auto* dispatcher = static_cast<Dispatcher*>(pointer);
                connect(dispatcher, SIGNAL(valueChanged(ruxPlugin::IDSPInterface*, long, float)), this,
                        SLOT(someValueChanged(ruxPlugin::IDSPInterface*, long)));
                connect(dispatcher, SIGNAL(displayValueRequested(ruxPlugin::IDSPInterface*, long, float)), this,
                        SLOT(someValueChanged(ruxPlugin::IDSPInterface*, long)));
                break;
            }
        }
    }
}

MultiPurposeDisplay::~MultiPurposeDisplay() = default;

// Restarts the hold and cancels any fade before restoring full intensity, and repaints only for
// what changed.
void MultiPurposeDisplay::showText(QString text) {
    if (!enabled_) return;
    timer_.start(kHoldMs);
    timeLine_.stop();
    RenderData& first = layer(1);
    if (first.drawIntensity() != 255) {
        first.setDrawIntensity(255);
        requestRepaint();
    }
    if (first.text() != text) {
        first.setText(text);
        requestRepaint();
    }
}

void MultiPurposeDisplay::someValueChanged(ruxPlugin::IDSPInterface* dsp, long parameterIndex) {
    // Rejects a null interface and any index that does not fit a non-negative int32.
    if (!enabled_ || !dsp || parameterIndex < 0 || parameterIndex > std::numeric_limits<int32_t>::max()) return;
    const auto index = static_cast<int32_t>(parameterIndex);
    const ParameterInfo* info = dsp->getParameterInfo(index);
    // A host mapping of 0 or more replaces the plugin's own description; the value is still read
    // from the plugin.
    if (hostIndex_) {
        const int32_t h = hostIndex_->hostIndexOf(dsp, index);
        if (h >= 0) info = hostIndex_->hostParameterInfo(h);
    }
    if (!info) return;
    showText(formatParameterText(info, textFormat_, dsp->getParameter(index)));
}

void MultiPurposeDisplay::onTimer() { timeLine_.start(); }

void MultiPurposeDisplay::onTimeLine(qreal v) {
    // v runs from 0 to 1 over the fade: 0.5 gives int(127.5) = 127, and 1 gives 0.
    const int intensity = int((1.0 - v) * 255);
    RenderData& first = layer(1);
    if (intensity != first.drawIntensity()) {
        first.setDrawIntensity(intensity);
        requestRepaint();
    }
}

// Accepting the press keeps it from reaching the parent.
void MultiPurposeDisplay::mousePressEvent(QMouseEvent* e) { e->accept(); }
