#pragma once
// A push button with an Alt+click that asks to clear every solo and mute.

#include "zpRTAS/zpQtGUI/widgets/zpPushButton.h"

class zpSoloMuteButton : public zpPushButton {
    Q_OBJECT
public:
    explicit zpSoloMuteButton(QWidget* parent = nullptr);
    ~zpSoloMuteButton() override;

signals:
    void unSoloMuteAll();
    void muteSoloExclusive();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    // The release of an Alt+click is swallowed too, so that a OneShot or
    // Hold button does not report a value for it.
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    bool altPress_ = false;
};
