#pragma once
// A fader that knows a partner parameter: while Shift is held every value it
// produces is offered for the partner too (change2ndParam), so the start and
// end faders of a curve group move together.
//
// The partner's steps are also edits the host must see: they go to the
// dispatcher of the fader's own binding as a gesture of their own on the same
// DSP (touched at the first forwarded step, one edit per step, released when
// the fader's gesture ends; a wheel step outside a gesture is a complete
// gesture by itself).

#include <QPointer>

#include "framework/ruxPluginInterfaces.h"
#include "zpRTAS/zpQtGUI/widgets/zpFader.h"

class Dispatcher;

class FaderWith2ndParam : public zpFader {
    Q_OBJECT
public:
    explicit FaderWith2ndParam(QWidget* parent = nullptr);
    ~FaderWith2ndParam() override;

    // The partner's parameter index on the DSP of the fader's own binding;
    // negative means none. Written directly by the page that pairs faders.
    int secondParamIndex = -1;

signals:
    void change2ndParam(int param, double value);

public slots:
    void baseClassValueChanged(double value);

private slots:
    void faderGestureBegan();
    void faderGestureEnded();

private:
    void editPartner(double value);
    void releasePartner();

    bool faderGesture_ = false;
    // The partner gesture that is open: where its touch went.
    QPointer<Dispatcher> partnerDispatcher_;
    ruxPlugin::IDSPInterface* partnerDsp_ = nullptr;
    long partnerIndex_ = -1;
};
