/*
 * Implements the widget-to-parameter binding. The constructor checks the widget's meta-object,
 * links only the signals and slots it really has, and then pushes the current value, offset and
 * default through its own signals. Linking must come first, or these emits reach no slot. Widget
 * gestures arrive at the slots. Those slots write the parameter through the DSP proxy and re-emit
 * as signal* signals for the dispatcher. Text formatting and parsing go through the parameter's
 * description and type.
 */
#include "zpRTAS/zpQtGUI/ParameterConnection.h"

#include <QByteArray>
#include <QMetaObject>

#include "engine/VyPatch.h"
#include "framework/ParameterInfo.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterType.h"
#include "zpRTAS/zpQtGUI/zpUtilities.h"

namespace {

// The signature is normalized before the lookup, so spacing in the link table does not stop a
// match with the widget's declared signals.
bool parameterConnectionHasSignal(const QObject* object, const char* signature) {
    return object->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signature).constData()) >= 0;
}

bool hasSlot(const QObject* object, const char* signature) {
    return object->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(signature).constData()) >= 0;
}

// mute and solo are four-character codes, not parameter-table indices, so reads of the table must
// treat them apart.
bool isPartSwitch(int32_t index) { return index == rux::fourCC("mute") || index == rux::fourCC("solo"); }

// String-based links need the SIGNAL()/SLOT() code prefixes.
QByteArray signalText(const char* signature) { return QByteArray("2") + signature; }
QByteArray slotText(const char* signature) { return QByteArray("1") + signature; }

} // namespace

// A null parameter gives no DSP and index -1. A parameter whose owner is not a zpDSP also gives no
// DSP.
ParameterConnection::ParameterConnection(QObject* widget, zpDSP::zpParameter* parameter)
    : QObject(nullptr),
      widget_(widget),
      dspProxy_(nullptr, parameter ? dynamic_cast<zpDSP*>(parameter->owner) : nullptr),
      index_(parameter ? parameter->index : -1) {
    // Joins the DSP's observer chain, which the destructor leaves again, so the proxy learns when
    // the DSP goes away.
    dspProxy_.attach();

    if (widget_) {
        // (widget signal -> own slot) and (own signal -> widget slot) pairs.
        struct Link {
            bool fromWidget;
            const char* widgetSide;
            const char* ownSide;
            bool ownIsSignal;
        };
        // With fromWidget set, the widget's signal goes to the own member, which is a signal when
        // ownIsSignal is set, as with stateChanged. Otherwise the own signal goes to the widget's
        // slot, and ownIsSignal is not read. Only the automation entry has different names on the
        // two sides.
        static const Link links[] = {
            {true, "valueChanged(double)", "valueChanged(double)", false},
            {false, "setValue(double)", "setValue(double)", true},
            {false, "setValueOffset(double)", "setValueOffset(double)", true},
            {true, "beginValueChange()", "beginValueChange()", false},
            {true, "endValueChange()", "endValueChange()", false},
            {false, "setDefaultValue(double)", "setDefaultValue(double)", true},
            {false, "setAutomation(int)", "setAutomationState(int)", true},
            {true, "getValueText(QString&,double)", "getValueText(QString&,double)", false},
            {true, "getValueFromText(QString,double&)", "getValueFromText(QString,double&)", false},
            {true, "displayValueRequested()", "displayValueRequested()", false},
            {true, "contextMenuRequested(QPoint)", "contextMenuRequested(QPoint)", false},
            {true, "stateChanged()", "stateChanged()", true},
        };
        for (const Link& link : links) {
            if (link.fromWidget) {
                if (!parameterConnectionHasSignal(widget_, link.widgetSide)) continue;
                const QByteArray own = link.ownIsSignal ? signalText(link.ownSide) : slotText(link.ownSide);
                connect(widget_, signalText(link.widgetSide).constData(), this, own.constData());
            } else {
                if (!hasSlot(widget_, link.widgetSide)) continue;
                connect(this, signalText(link.ownSide).constData(), widget_, slotText(link.widgetSide).constData());
            }
        }
    }

    // Without a DSP, only the default value is sent.
    if (zpDSP* dsp = getDSP()) {
        emit setValue(dsp->getParameter(index_));
        const ParameterInfo* info = getParameterInfo();
        // A type with a nonzero step count gets no offset. A missing description or type counts as
        // not stepped.
        const bool stepped = info && info->type && info->type->getNumSteps() != 0;
        if (!stepped) {
            int32_t hasOffset = 0;
            const float offset = dsp->getParameterOffset(index_, &hasOffset);
            if (hasOffset) emit setValueOffset(offset);
        }
    }
    const ParameterInfo* info = getParameterInfo();
    // Sent even without a DSP or description, and then as 0.0.
    emit setDefaultValue(info ? info->defaultValue : 0.0);
}

ParameterConnection::~ParameterConnection() { dspProxy_.detach(); }

void ParameterConnection::valueChanged(double val) {
    // signalValueChange is emitted whether or not the DSP still exists.
    if (zpDSP* dsp = getDSP()) dsp->setParameter(index_, static_cast<float>(val));
    emit signalValueChange();
}

void ParameterConnection::beginValueChange() { emit signalBeginValueChange(); }

void ParameterConnection::endValueChange() { emit signalEndValueChange(); }

void ParameterConnection::activated(int) {}

void ParameterConnection::getValueText(QString& ins, double value) {
    ins = formatParameterText(getParameterInfo(), ins, value);
}

double ParameterConnection::currentValueForText() {
    zpDSP* dsp = getDSP();
    if (!dsp) return 0.0;
    // For a module inside a VyPatch, the value comes from the patch's per-part store. It is 0.0
    // when the patch does not find this DSP as a part.
    if (dsp->moduleQuery()) {
        if (auto* patch = dynamic_cast<Rux::Vy::VyPatch*>(dsp->getDspParent())) {
            const int32_t part = patch->findPartIndex(dsp);
            return part >= 0 ? patch->getPartParameter(part, index_) : 0.0;
        }
    }
    // mute and solo have no table entry to read, so parsing for them starts from 0.0.
    if (isPartSwitch(index_)) return 0.0;
    return dsp->getParameter(index_);
}

void ParameterConnection::getValueFromText(QString ins, double& value) {
    const ParameterInfo* info = getParameterInfo();
    if (!info) return;
    const double current = currentValueForText();
    // A description without a type still sets value to the current value.
    if (!info->type) {
        value = current;
        return;
    }
    const QByteArray text = ins.toLatin1();
    value = info->type->fromText(text.constData(), current);
}

void ParameterConnection::contextMenuRequested(QPoint pos) { emit signalContextMenuRequested(pos); }

void ParameterConnection::displayValueRequested() { emit signalDisplayValueRequested(); }
