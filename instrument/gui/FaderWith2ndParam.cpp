#include "instrument/gui/FaderWith2ndParam.h"

#include "zpRTAS/zpQtGUI/Dispatcher.h"
#include "zpRTAS/zpQtGUI/zpApplication.h"

FaderWith2ndParam::FaderWith2ndParam(QWidget* parent) : zpFader(parent) {
    connect(this, SIGNAL(valueChanged(double)), this, SLOT(baseClassValueChanged(double)));
    connect(this, &zpFrame::beginValueChange, this, &FaderWith2ndParam::faderGestureBegan);
    connect(this, &zpFrame::endValueChange, this, &FaderWith2ndParam::faderGestureEnded);
}

// A partner gesture left open would keep the host's touch on the parameter.
FaderWith2ndParam::~FaderWith2ndParam() { releasePartner(); }

void FaderWith2ndParam::baseClassValueChanged(double value) {
    // The key state now, not that of the event behind the change.
    if (!(currentKeyboardModifiers() & Qt::ShiftModifier) || secondParamIndex < 0) return;
    emit change2ndParam(secondParamIndex, value);
    editPartner(value);
}

void FaderWith2ndParam::faderGestureBegan() { faderGesture_ = true; }

void FaderWith2ndParam::faderGestureEnded() {
    faderGesture_ = false;
    releasePartner();
}

void FaderWith2ndParam::editPartner(double value) {
    Dispatcher* dispatcher = partnerDispatcher_;
    ruxPlugin::IDSPInterface* dsp = partnerDsp_;
    const long index = secondParamIndex;
    if (!dispatcher || partnerIndex_ != index) {
        releasePartner();
        // The partner lives on the DSP of the fader's own parameter.
        dispatcher = zpFrame::findDispatcher(this);
        if (!dispatcher) return;
        const std::vector<zpDSP::zpParameter> bound = dispatcher->connectionsOf(this);
        if (bound.empty() || !bound.front().owner) return;
        dsp = bound.front().owner;
        partnerDispatcher_ = dispatcher;
        partnerDsp_ = dsp;
        partnerIndex_ = index;
        emit dispatcher->beginValueChange(dsp, index);
    }
    // Like a bound widget's step: the DSP first, then the edit with the value
    // the DSP took.
    dsp->setParameter(static_cast<int32_t>(index), static_cast<float>(value));
    emit dispatcher->valueChanged(dsp, index, dsp->getParameter(static_cast<int32_t>(index)));
    if (!faderGesture_) releasePartner();  // a wheel step: a gesture of its own
}

void FaderWith2ndParam::releasePartner() {
    if (Dispatcher* dispatcher = partnerDispatcher_)
        if (partnerDsp_) emit dispatcher->endValueChange(partnerDsp_, partnerIndex_);
    partnerDispatcher_ = nullptr;
    partnerDsp_ = nullptr;
    partnerIndex_ = -1;
}
