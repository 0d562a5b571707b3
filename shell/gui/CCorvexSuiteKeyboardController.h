#pragma once
// Lets on-screen controls play the instrument: keyboard displays below the
// editor's root widget send notes, a pitch wheel and a modulation wheel (found
// by object name) send their moves, each as a 3-byte MIDI message on channel 1
// posted to the DSP root's asynchronous MIDI queue. At every GUI idle it shows
// the notes the DSP's current patch holds on every keyboard display.
//
// GUI thread only. Messages reach the audio thread through the queue; the
// held notes are read without a lock (a torn read shows a wrong key for one
// idle at most and is bounded to the 128 keys).

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>

#include "framework/ruxPluginInterfaces.h"

class QMouseEvent;
class QWidget;

class CCorvexSuiteKeyboardController : public QObject {
    Q_OBJECT
public:
    explicit CCorvexSuiteKeyboardController(ruxPlugin::IDSPAsyncMidiInterface* dsp, QObject* parent = nullptr);
    ~CCorvexSuiteKeyboardController() override;

    // A null pointer or the current one changes nothing; another is stored
    // and the held notes are shown anew at the next idle.
    virtual void setDsp(ruxPlugin::IDSPAsyncMidiInterface* dsp);
    virtual void resetHeldNoteSync();
    // Ignores null and a keyboard already added; connects its noteOn and
    // noteOff signals to the slots of the same names.
    virtual void addKeyboard(QObject* keyboard);
    virtual void removeAllKeyboards();
    // Adds every keyboard display below root, clears their marks, shows the
    // held notes and connects the wheels named by setPitchWheelName and
    // setModWheelName.
    virtual void attach(QWidget* root);
    virtual void detach(QWidget* root);
    // Shows the DSP's held notes when they changed since the last idle.
    virtual void idle();
    virtual void setPitchWheelName(QString name);
    virtual void setModWheelName(QString name);

    int keyboardCount() const { return static_cast<int>(keyboards_.size()); }

public slots:
    void noteOn(int key, int vel);
    void noteOff(int key);
    void movePitchWheel(double val);
    void releasePitchWheel(QMouseEvent* e);
    void moveModWheel(double val);

private:
    void post(int status, int data1, int data2);

    QList<QPointer<QObject>> keyboards_;
    ruxPlugin::IDSPAsyncMidiInterface* dsp_;
    int32_t shownNoteCount_ = 0;
    int32_t shownChangeCounter_ = 0;
    std::array<int8_t, 128> shownNotes_;
    QString pitchWheelName_;
    QString modWheelName_;
};
