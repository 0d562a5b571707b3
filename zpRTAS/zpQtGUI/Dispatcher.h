#pragma once
// The binding engine between widgets and the DSP side. A widget's "target"
// text names, entry by entry, a parameter (a ParameterConnection is made), an
// action (the widget's click, or press and release, triggers it) or a data
// item ("/user:" announcements and "/idle:" polling through a Notification).
// As an observer of the DSP objects the dispatcher passes parameter changes
// back to the bound widgets and delivers data announcements.
//
// Everything but data announcements runs on the GUI thread (the thread that
// made the dispatcher). Announcements may come from any thread, the audio
// thread included: off the GUI thread they only count, lock-free and without
// allocation, in one of two published copies of the notification table, and
// the next idle delivers them. Each copy has its own reader count, so the GUI
// thread never rewrites a copy that a reader is inside, and records removed
// from the table are freed only once no reader can still reach them.

#include <QObject>
#include <QPoint>

#include <boost/container/flat_map.hpp>
#include <boost/container/vector.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/VyObserverChain.h"
#include "framework/ruxNode.h"
#include "framework/ruxPluginInterfaces.h"
#include "framework/zpDSP.h"

class Notification;
class ParameterConnection;
class UserNotificationFactory;

// One "/user:" or "/idle:" binding.
struct NotificationRecord {
    std::atomic<int32_t> count{0};  // announcements received (any thread)
    int32_t delivered = 0;          // count at the last delivery (GUI thread)
    int32_t id = 0;                 // the data id
    Notification* notification = nullptr;  // owned
    ruxPlugin::IDSPInterface* dsp = nullptr;
    QObject* widget = nullptr;
    bool removed = false;           // taken out of the tables, waiting to be freed
};

class Dispatcher : public QObject, public zpObserver {
    Q_OBJECT
public:
    // root: the node target paths are resolved against (not owned; may be
    // null, then nothing resolves).
    explicit Dispatcher(rux::INode* root = nullptr);
    // Proxies first (nothing reaches the dispatcher afterwards), then the
    // connections, the records with their notifications and the factory.
    ~Dispatcher() override;

    rux::INode* getRoot() const { return root_; }
    // Takes ownership; a factory held before is deleted.
    void setNotificationFactory(UserNotificationFactory* factory);
    UserNotificationFactory* getNotificationFactory() const { return notificationFactory_; }
    bool isNotifyEnabled() const { return notifyEnabled_; }

    // Binds one entry of a target text (entries before a '|' recursively);
    // true for a parameter binding or a data notification.
    virtual bool connectTargetEntry(QObject* widget, std::string entry, zpDSPProxy& proxy, int& index);
    // Binds a whole target text; the result is that of its last entry.
    virtual bool connectTarget(QObject* widget, std::string target);
    // Hands a host automation state to the widgets bound to (dsp, index).
    virtual void setAutomationState(ruxPlugin::IDSPInterface* dsp, long index, int32_t state);
    // Sends every bound parameter's current value to its widgets.
    virtual void refreshAll();

    void addNotification(QObject* widget, ruxPlugin::IDSPInterface* dsp, int id, Notification* notification,
                         bool isUser);
    // (DSP, index) of every connection of widget, in table order.
    std::vector<zpDSP::zpParameter> connectionsOf(QObject* widget) const;
    // Makes the dispatcher an observer of dsp (once per DSP).
    void addDspProxy(zpDSP* dsp);

    // Number of index lists of dsp's parameter connections; -1 when dsp has
    // no entry.
    int32_t indexListCount(ruxPlugin::IDSPInterface* dsp) const;

    // Observer: parameter values (GUI thread) and data announcements (any thread).
    void notify(rux::Node* source, int32_t what, int32_t index, float value, void* data, int32_t size) override;

signals:
    void beginValueChange(ruxPlugin::IDSPInterface* dsp, long parameterIndex);
    void endValueChange(ruxPlugin::IDSPInterface* dsp, long parameterIndex);
    void valueChanged(ruxPlugin::IDSPInterface* dsp, long parameterIndex, float value);
    void contextMenuRequested(ruxPlugin::IDSPInterface* dsp, long parameterIndex, QPoint pos);
    void displayValueRequested(ruxPlugin::IDSPInterface* dsp, long parameterIndex, float value);
    void automationStateRequested(ruxPlugin::IDSPInterface* dsp, long parameterIndex);
    void someValueChanged(ruxPlugin::IDSPInterface* dsp, long parameterIndex, float value);
    void stateChanged();

public slots:
    // These five are called by a ParameterConnection (the sender).
    void beginValueChange();
    void endValueChange();
    void valueChanged();
    void contextMenuRequested(QPoint pos);
    void displayValueRequested();
    // Removes every binding of obj; a null obj removes all.
    void disconnectObject(QObject* obj);
    // Delivers the announcements counted since the last idle, then every
    // "/idle:" notification.
    void idle() override;
    // While off, parameter values are not passed to the widgets.
    virtual void disableNotify();
    // Switches them on again and brings every widget up to date.
    virtual void enableNotify();

private:
    // The connections of one DSP: one list per parameter index, plus the
    // part switches 'mute' and 'solo', which are four-character codes and no
    // table index.
    struct ConnectionLists {
        std::vector<std::vector<ParameterConnection*>> byIndex;
        std::vector<ParameterConnection*> mute;
        std::vector<ParameterConnection*> solo;
    };
    using ConnectionTable = boost::container::flat_map<ruxPlugin::IDSPInterface*, ConnectionLists>;
    using UserTable = boost::container::flat_map<ruxPlugin::IDSPInterface*, std::vector<NotificationRecord*>>;

    // One record of a published copy, sorted by (dsp, id) so that a reader
    // finds its records with one binary search.
    struct PublishedRecord {
        ruxPlugin::IDSPInterface* dsp;
        int32_t id;
        NotificationRecord* record;
    };
    using PublishedTable = boost::container::vector<PublishedRecord>;

    bool onGuiThread() const;
    // The list of (entry, index); null for an index with no list. With grow,
    // a table index below the DSP's parameter count gets lists up to it.
    std::vector<ParameterConnection*>* listFor(ConnectionLists& lists, int32_t index, bool grow,
                                               ruxPlugin::IDSPInterface* dsp);
    void sendValue(ParameterConnection* c, ruxPlugin::IDSPInterface* dsp, int32_t index, float value);
    // Writes the table into both copies, each after its readers have left.
    void publish();
    void countOffGuiThread(ruxPlugin::IDSPInterface* d, int32_t id);
    void deliverUser(ruxPlugin::IDSPInterface* d, int32_t id);
    void trigger(NotificationRecord* record);
    // Frees records and connections removed during a delivery once it is over.
    void endDelivery();
    void retire(NotificationRecord* record);
    void retire(ParameterConnection* connection);

    rux::INode* root_;
    std::vector<zpDSPProxy*> proxies_;
    ConnectionTable connections_;
    PublishedTable userCopies_[2];
    std::atomic<int32_t> readersIn_[2] = {0, 0};
    std::atomic<uint8_t> currentCopy_{1};
    UserTable userTable_;
    std::vector<NotificationRecord*> idleList_;
    UserNotificationFactory* notificationFactory_ = nullptr;
    bool notifyEnabled_ = true;
    ConnectionTable::iterator lastEntry_;
    int32_t guiThread_;
    int32_t delivering_ = 0;
    std::vector<NotificationRecord*> retiredRecords_;
    std::vector<ParameterConnection*> retiredConnections_;
};
