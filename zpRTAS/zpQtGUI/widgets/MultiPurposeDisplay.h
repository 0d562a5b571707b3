#pragma once
// The editor's one-line text display. It shows a short message or the name
// and value of the parameter just touched at full intensity for three
// seconds after the last text, then fades it out over one second. Parameter
// texts come from the dispatcher's value signals, formatted with a template
// such as "%n: %v %u"; a parameter the host knows is shown under the host's
// description. While disabled, texts and values are dropped.

#include <QString>
#include <QTimeLine>
#include <QTimer>

#include "framework/ruxPluginInterfaces.h"
#include "zpRTAS/zpQtGUI/zpFrame.h"

class HostParameterIndex;

class MultiPurposeDisplay : public zpFrame {
    Q_OBJECT
    Q_PROPERTY(QString textFormat READ textFormat WRITE setTextFormat)
public:
    static constexpr int kHoldMs = 3000;
    static constexpr int kFadeMs = 1000;

    // Finds the host's parameter index (dynamic property "hostParameterIndex")
    // and the dispatcher on the display or its ancestors.
    explicit MultiPurposeDisplay(QWidget* parent = nullptr);
    ~MultiPurposeDisplay() override;

    QString textFormat() const { return textFormat_; }
    void setTextFormat(QString format) { textFormat_ = format; }

    // Switched by the shell controller around page switches.
    bool displayEnabled() const { return enabled_; }
    void setDisplayEnabled(bool on) { enabled_ = on; }

    void showText(QString text);

    HostParameterIndex* hostParameterIndex() const { return hostIndex_; }
    QTimer& holdTimer() { return timer_; }
    QTimeLine& fadeTimeLine() { return timeLine_; }

signals:
    void showingInfoText(bool on);

public slots:
    void someValueChanged(ruxPlugin::IDSPInterface* dsp, long parameterIndex);
    void onTimer();
    void onTimeLine(qreal v);

protected:
    // Consumed: the display never emits clicked().
    void mousePressEvent(QMouseEvent* e) override;

private:
    QString textFormat_;
    HostParameterIndex* hostIndex_ = nullptr;
    QTimer timer_;
    QTimeLine timeLine_;
    bool enabled_ = false;
};
