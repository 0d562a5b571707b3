#pragma once
// Binds one widget to one parameter of one DSP object, in both directions:
// the widget's gestures become parameter writes and signals to the
// dispatcher, and the parameter's value, offset, default and host automation
// state reach the widget's slots. Only what the widget offers is linked. The
// DSP object is held through an observer proxy, so the connection notices when
// the object goes away (it then writes nothing and reads nothing).

#include <QObject>
#include <QPoint>
#include <QString>

#include <cstdint>

#include "framework/VyObserverChain.h"
#include "framework/zpDSP.h"

struct ParameterInfo;

class ParameterConnection : public QObject {
    Q_OBJECT
public:
    // Links the widget's signals and slots that exist, then sends the current
    // value (and offset), and the default value.
    ParameterConnection(QObject* widget, zpDSP::zpParameter* parameter);
    // Leaves the DSP's observer chain.
    ~ParameterConnection() override;

    QObject* getWidget() const { return widget_; }
    // The DSP object; null when it has none or it was destroyed.
    zpDSP* getDSP() const { return dspProxy_.getDSP(); }
    ruxPlugin::IDSPInterface* getDSPInterface() const { return getDSP(); }
    // A parameter index, or 'mute' / 'solo'.
    int32_t getIndex() const { return index_; }
    // The parameter's description (fixed records for 'mute' and 'solo'); null
    // without one.
    const ParameterInfo* getParameterInfo() { return dspProxy_.getParameterInfo(index_); }

signals:
    void setValue(double val);
    void setValueOffset(double val);
    void setDefaultValue(double val);
    void setAutomationState(int state);
    void activateItem(int item);
    void setEnableOffsetCorona(bool enable);
    void signalBeginValueChange();
    void signalValueChange();
    void signalEndValueChange();
    void signalContextMenuRequested(QPoint pos);
    void signalDisplayValueRequested();
    void stateChanged();

public slots:
    void valueChanged(double val);
    void beginValueChange();
    void endValueChange();
    void activated(int);
    // ins is the text template and becomes the formatted text.
    void getValueText(QString& ins, double value);
    // Reads a typed-in text; value stays unchanged without a description.
    void getValueFromText(QString ins, double& value);
    void contextMenuRequested(QPoint pos);
    void displayValueRequested();

private:
    // The value a typed-in text is relative to.
    double currentValueForText();

    QObject* widget_;
    zpDSPProxy dspProxy_;
    int32_t index_;
};
