#pragma once
// The instrument editor's notifications: how "/user:" and "/idle:" target
// entries bring a widget up to date from DSP state that is not a parameter
// (patch path and name, tip index, the start and end values of a curve
// group, the rise position, an LED level). Each trigger reads the state
// afresh, checks the target's class and does nothing on a widget of another
// class; every trigger answers true. GUI thread only.

#include <QString>
#include <string>

#include "zpRTAS/zpQtGUI/Notification.h"

class NotificationFactory : public UserNotificationFactory {
public:
    // The data ids served, besides the curve groups' 1000 .. 1017.
    static constexpr int kPatchPath = 132;
    static constexpr int kTipIndex = 133;
    static constexpr int kFirstCurve = 1000;
    static constexpr int kFirstCurveWithNoLFO = 1013;
    static constexpr int kDistortionCurve = 1017;
    static constexpr int kPatchName = 1030;
    static constexpr int kRisePosition = 2001;
    static constexpr int kLEDLevel = 0x73746C64;  // 'stld'

    // Null for an id outside the table; the entry text is not used.
    Notification* create(QObject* target, std::string entry, ruxPlugin::IDSPInterface* dsp, int id) override;

    // Level of an LED ('stld') on layer 7 of a zpFrame.
    class LEDNotification : public Notification {
    public:
        using Notification::Notification;
        bool trigger() override;
    };
    // Tip index (133) as the picture of a zpFrame's series, cyclically.
    class NextTipNotification : public Notification {
    public:
        using Notification::Notification;
        bool trigger() override;
    };
    // Start and end values of curve groups 1000 .. 1012 (parameters
    // 5 x group + 3 and + 4) for a CurveAdjust.
    class CurveNotification : public Notification {
    public:
        using Notification::Notification;
        bool trigger() override;
    };
    // Groups 1013 .. 1016, which have no LFO (3 x (id - 1013) + 68 and + 69).
    class CurveNotificationWithNoLFO : public Notification {
    public:
        using Notification::Notification;
        bool trigger() override;
    };
    // The distortion group 1017 (parameters 102 and 103).
    class CurveNotificationForDist : public Notification {
    public:
        using Notification::Notification;
        bool trigger() override;
    };
    // The rise position (2001) as a CurveAdjust's travelling dot.
    class CurveStateNotification : public Notification {
    public:
        using Notification::Notification;
        bool trigger() override;
    };
    // The patch path (132) as the preset browser's current item.
    class PathNotification : public Notification {
    public:
        using Notification::Notification;
        bool trigger() override;
    };
    // The patch name (1030) as both texts of a zpPushButton.
    class NameNotification : public Notification {
    public:
        using Notification::Notification;
        bool trigger() override;
    };

    // The text behind a string id of dsp, read within the size it reports;
    // under the instrument DSP root's lock when dsp is that root (132) or its
    // rise synth (1030). False when there is none.
    static bool readText(ruxPlugin::IDSPInterface* dsp, int id, QString& text);
};
