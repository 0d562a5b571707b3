/*
 * Binds widgets to DSP parameters, actions and notifications named by path strings, and routes DSP
 * notifications back to them. Parameter bindings are ParameterConnection objects kept in per-DSP
 * lists indexed by parameter, with separate mute and solo lists; notify hands them new values on
 * the GUI thread only. '/user:' notifications live in userTable_ and are copied, sorted, into two
 * published tables, so that other threads can count announcements using atomic counters instead of
 * a lock. idle() then triggers the records whose count moved, and triggers '/idle:' records on
 * every call. Removed connections and records are retired and freed only when the outermost
 * delivery ends, so a widget destroyed from inside a signal does not free what a loop is still
 * walking.
 */
#include "zpRTAS/zpQtGUI/Dispatcher.h"

#include <QByteArray>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <thread>

#include "framework/ParameterInfo.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterType.h"
#include "platform/Thread.h"
#include "zpRTAS/zpQtGUI/Action.h"
#include "zpRTAS/zpQtGUI/Notification.h"
#include "zpRTAS/zpQtGUI/ParameterConnection.h"

namespace {

// listFor sends these two codes to their own lists instead of byIndex slots.
constexpr int32_t kMute = rux::fourCC("mute");
constexpr int32_t kSolo = rux::fourCC("solo");

// Checked before connecting, so widgets that lack a signal are skipped instead of producing a
// failed connect.
bool hasSignal(const QObject* object, const char* signature) {
    return object->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signature).constData()) >= 0;
}

// The data id after the last ':' of an entry. Only digits: a decimal number;
// one to four letters or digits: a four-character code, first character in
// the highest byte. Empty: Empty. Anything else (five or more characters,
// other characters, a number beyond int32): NoMatch.
enum class IdParse { Number, Empty, NoMatch };

// Digits-only text is always decimal, even at four characters or fewer: "1234" gives 1234, and
// "2147483648" overflows and gives NoMatch.
IdParse parseId(const std::string& text, int32_t& id) {
    if (text.empty()) return IdParse::Empty;
    const bool digits = std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (digits) {
        int64_t value = 0;
        for (char ch : text) {
            value = value * 10 + (ch - '0');
            if (value > INT32_MAX) return IdParse::NoMatch;
        }
        id = static_cast<int32_t>(value);
        return IdParse::Number;
    }
    if (text.size() > 4) return IdParse::NoMatch;
    uint32_t code = 0;
    int shift = 24;
    // Example: "ab" gives 0x61620000, with 'a' in the top byte and the unused low bytes left zero.
    for (char ch : text) {
        const bool alnum = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
        if (!alnum) return IdParse::NoMatch;
        code |= static_cast<uint32_t>(static_cast<uint8_t>(ch)) << shift;
        shift -= 8;
    }
    id = static_cast<int32_t>(code);
    return IdParse::Number;
}

bool publishedLess(ruxPlugin::IDSPInterface* dspA, int32_t idA, ruxPlugin::IDSPInterface* dspB, int32_t idB) {
    // std::less gives a total order even for pointers into unrelated objects, which the sorted
    // table and lower_bound rely on.
    if (dspA != dspB) return std::less<ruxPlugin::IDSPInterface*>()(dspA, dspB);
    return idA < idB;
}

} // namespace

// The thread that constructs the dispatcher counts as the GUI thread from then on.
Dispatcher::Dispatcher(rux::INode* root)
    : QObject(nullptr), root_(root), lastEntry_(connections_.end()), guiThread_(rux::platform::currentThreadId()) {}

Dispatcher::~Dispatcher() {
    // Once the proxies have left their chains (each waits for the walks that
    // could still call it), no other thread reaches this object.
    for (zpDSPProxy* proxy : proxies_) delete proxy;
    proxies_.clear();
    for (auto& entry : connections_) {
        for (auto& list : entry.second.byIndex)
            for (ParameterConnection* c : list) delete c;
        for (ParameterConnection* c : entry.second.mute) delete c;
        for (ParameterConnection* c : entry.second.solo) delete c;
    }
    connections_.clear();
    // The records are taken out and an empty table is published before they are freed, so that
    // both published copies drop their pointers once their readers have left.
    std::vector<NotificationRecord*> records;
    for (auto& entry : userTable_) records.insert(records.end(), entry.second.begin(), entry.second.end());
    userTable_.clear();
    publish();
    for (NotificationRecord* r : records) {
        delete r->notification;
        delete r;
    }
    for (NotificationRecord* r : idleList_) {
        delete r->notification;
        delete r;
    }
    idleList_.clear();
    // Retired items are freed here whatever the delivery depth.
    for (NotificationRecord* r : retiredRecords_) {
        delete r->notification;
        delete r;
    }
    for (ParameterConnection* c : retiredConnections_) delete c;
    delete notificationFactory_;
}

void Dispatcher::setNotificationFactory(UserNotificationFactory* factory) {
    // Takes ownership; passing the current factory again is a no-op, so it is not deleted out from
    // under the caller.
    if (factory == notificationFactory_) return;
    delete notificationFactory_;
    notificationFactory_ = factory;
}

bool Dispatcher::onGuiThread() const { return rux::platform::currentThreadId() == guiThread_; }

// ---------------------------------------------------------------------------
// Binding

bool Dispatcher::connectTarget(QObject* widget, std::string target) {
    zpDSPProxy proxy;
    int index = 0;
    const bool result = connectTargetEntry(widget, std::move(target), proxy, index);
    // The local proxy is detached before it goes out of scope, whichever DSP the last parameter
    // part attached it to.
    proxy.detach();
    return result;
}

bool Dispatcher::connectTargetEntry(QObject* widget, std::string entry, zpDSPProxy& proxy, int& index) {
    // Each '|'-separated part is bound on its own, left to right, sharing proxy and index. For
    // "a|b|c", a and then b are bound recursively, then c here, and only c decides the result.
    for (size_t bar = entry.find('|'); bar != std::string::npos; bar = entry.find('|')) {
        connectTargetEntry(widget, entry.substr(0, bar), proxy, index);
        entry = entry.substr(bar + 1);
    }
    // Checked after the split, so with a null widget every part has answered false too.
    if (!widget) return false;

    // '/user:' wins over '/idle:'. The node path is the text before the marker and the id the text
    // after the last ':'. "./Synth/user:7" gives node ./Synth and id 7.
    if (!entry.empty() && entry.find(':') != std::string::npos) {
        size_t marker = entry.find("/user:");
        const bool isUser = marker != std::string::npos;
        if (!isUser) marker = entry.find("/idle:");
        if (marker != std::string::npos) {
            rux::INode* node = rux::findNodeByPath(root_, entry.substr(0, marker));
            auto* dsp = dynamic_cast<ruxPlugin::IDSPInterface*>(node);
            int32_t id = 0;
            const IdParse parsed = dsp ? parseId(entry.substr(entry.rfind(':') + 1), id) : IdParse::NoMatch;
            // An empty id rejects the entry. A malformed id, a node that is not a DSP, or no
            // notification from the factory falls through to the attribute lookup with the whole
            // entry.
            if (parsed == IdParse::Empty) return false;
            Notification* notification = nullptr;
            if (parsed == IdParse::Number && notificationFactory_)
                notification = notificationFactory_->create(widget, entry, dsp, id);
            if (notification) {
                // Unique because one widget can be bound through several entries; a single
                // destroyed signal removes all of them.
                connect(widget, SIGNAL(destroyed(QObject*)), this, SLOT(disconnectObject(QObject*)),
                        Qt::UniqueConnection);
                if (hasSignal(widget, "stateChanged()"))
                    connect(widget, SIGNAL(stateChanged()), this, SIGNAL(stateChanged()), Qt::UniqueConnection);
                addNotification(widget, dsp, id, notification, isUser);
                // On the GUI thread this triggers every user record of this DSP and id at once,
                // the new one included. An '/idle:' record waits for the next idle, and nothing is
                // sent when the DSP is not a zpDSP.
                notify(dynamic_cast<zpDSP*>(dsp), NotifyUserData, id, 0.0f, nullptr, 0);
                return true;
            }
        }
    }

    rux::INode::IAttribute* attribute = rux::findAttributeByPath(root_, entry);
    if (!attribute) return false;

    if (auto* parameter = dynamic_cast<zpDSP::zpParameter*>(attribute)) {
        ruxPlugin::IDSPInterface* d = parameter->owner;
        const int32_t i = parameter->index;
        if (!d) return false;
        auto found = connections_.find(d);
        // A DSP seen for the first time gets empty lists and a long-lived proxy; lastEntry_ is
        // reset so that notify looks the DSP up afresh.
        if (found == connections_.end()) {
            found = connections_.emplace(d, ConnectionLists{}).first;
            lastEntry_ = connections_.end();
            addDspProxy(dynamic_cast<zpDSP*>(d));
        }
        // Growing is allowed here only, and only up to the DSP's parameter count.
        std::vector<ParameterConnection*>* list = listFor(found->second, i, true, d);
        if (!list) return false;  // an index the DSP does not have

        auto* dsp = dynamic_cast<zpDSP*>(d);
        // The binding proxy follows the DSP of the latest parameter part, leaving the previous one
        // first.
        if (proxy.getDSP() != dsp) {
            proxy.detach();
            proxy.setDSP(dsp);
            proxy.attach();
        }
        index = i;

        auto* c = new ParameterConnection(widget, parameter);
        connect(c, SIGNAL(signalBeginValueChange()), this, SLOT(beginValueChange()));
        connect(c, SIGNAL(signalEndValueChange()), this, SLOT(endValueChange()));
        connect(c, SIGNAL(signalValueChange()), this, SLOT(valueChanged()));
        connect(c, SIGNAL(signalDisplayValueRequested()), this, SLOT(displayValueRequested()));
        connect(c, SIGNAL(stateChanged()), this, SIGNAL(stateChanged()));
        connect(c, SIGNAL(signalContextMenuRequested(QPoint)), this, SLOT(contextMenuRequested(QPoint)));
        connect(widget, SIGNAL(destroyed(QObject*)), this, SLOT(disconnectObject(QObject*)), Qt::UniqueConnection);
        list->push_back(c);
        emit automationStateRequested(d, i);
        return true;
    }

    if (auto* action = dynamic_cast<Action*>(attribute)) {
        // An entry naming "Untriggering" binds press to trigger and release to untrigger;
        // otherwise a click triggers.
        if (entry.find("Untriggering") != std::string::npos) {
            if (hasSignal(widget, "pressed()")) connect(widget, SIGNAL(pressed()), action, SLOT(trigger()));
            if (hasSignal(widget, "released()")) connect(widget, SIGNAL(released()), action, SLOT(untrigger()));
        } else if (hasSignal(widget, "clicked()")) {
            connect(widget, SIGNAL(clicked()), action, SLOT(trigger()));
        }
        connect(action, SIGNAL(dspStateChanged()), this, SIGNAL(stateChanged()), Qt::UniqueConnection);
        if (hasSignal(widget, "stateChanged()"))
            connect(widget, SIGNAL(stateChanged()), this, SIGNAL(stateChanged()), Qt::UniqueConnection);
        // An action binding answers false even when signals were connected.
        return false;
    }
    return false;
}

std::vector<ParameterConnection*>* Dispatcher::listFor(ConnectionLists& lists, int32_t index, bool grow,
                                                       ruxPlugin::IDSPInterface* dsp) {
    // Mute and solo are matched before the range checks, so their large codes never size byIndex.
    if (index == kMute) return &lists.mute;
    if (index == kSolo) return &lists.solo;
    if (index < 0) return nullptr;
    if (static_cast<size_t>(index) < lists.byIndex.size()) return &lists.byIndex[static_cast<size_t>(index)];
    // Lists are made only up to the DSP's own parameter count, whatever index
    // an attribute carries.
    if (!grow || !dsp || index >= dsp->getNumParameters(true)) return nullptr;
    // Example: with 3 lists, index 5 on a DSP of 8 parameters grows byIndex to 6, and slots 3 and
    // 4 are left empty.
    lists.byIndex.resize(static_cast<size_t>(index) + 1);
    return &lists.byIndex[static_cast<size_t>(index)];
}

void Dispatcher::addDspProxy(zpDSP* dsp) {
    // One proxy per zpDSP, attached at once; a DSP that already has one, or that is not a zpDSP,
    // gets none.
    if (!dsp) return;
    for (zpDSPProxy* proxy : proxies_)
        if (proxy->getDSP() == dsp) return;
    auto* proxy = new zpDSPProxy(this, dsp);
    proxy->attach();
    proxies_.push_back(proxy);
}

void Dispatcher::addNotification(QObject* widget, ruxPlugin::IDSPInterface* dsp, int id, Notification* notification,
                                 bool isUser) {
    auto* record = new NotificationRecord;
    record->id = id;
    record->notification = notification;
    record->dsp = dsp;
    record->widget = widget;
    // A user record gets its DSP's proxy and a fresh publication, so off-thread counting can find
    // it; an idle record only joins idleList_.
    if (isUser) {
        addDspProxy(dynamic_cast<zpDSP*>(dsp));
        userTable_[dsp].push_back(record);
        publish();
    } else {
        idleList_.push_back(record);
    }
}

int32_t Dispatcher::indexListCount(ruxPlugin::IDSPInterface* dsp) const {
    auto found = connections_.find(dsp);
    // -1 marks an unknown DSP. Otherwise the count can be below the parameter count, since lists
    // grow only as far as the highest bound index.
    return found == connections_.end() ? -1 : static_cast<int32_t>(found->second.byIndex.size());
}

std::vector<zpDSP::zpParameter> Dispatcher::connectionsOf(QObject* widget) const {
    // A widget bound twice to one parameter appears twice; mute and solo bindings carry their
    // four-character codes as index.
    std::vector<zpDSP::zpParameter> result;
    for (const auto& entry : connections_) {
        auto add = [&](const std::vector<ParameterConnection*>& list) {
            for (ParameterConnection* c : list)
                if (c->getWidget() == widget) result.emplace_back(entry.first, c->getIndex());
        };
        for (const auto& list : entry.second.byIndex) add(list);
        add(entry.second.mute);
        add(entry.second.solo);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Removal

void Dispatcher::retire(NotificationRecord* record) {
    // The removed mark makes trigger and deliverUser skip the record until endDelivery frees it.
    record->removed = true;
    retiredRecords_.push_back(record);
}

void Dispatcher::retire(ParameterConnection* connection) { retiredConnections_.push_back(connection); }

void Dispatcher::endDelivery() {
    // Only the outermost delivery frees. The lists are swapped out first, so anything retired
    // during the deletes starts a fresh list instead of changing the one being walked.
    if (--delivering_ > 0) return;
    std::vector<NotificationRecord*> records;
    records.swap(retiredRecords_);
    std::vector<ParameterConnection*> connections;
    connections.swap(retiredConnections_);
    for (NotificationRecord* r : records) {
        delete r->notification;
        delete r;
    }
    for (ParameterConnection* c : connections) delete c;
}

void Dispatcher::disconnectObject(QObject* obj) {
    // A null obj removes every binding, since the predicate then keeps nothing.
    ++delivering_;  // frees what is removed at the end, also when called from a delivery
    auto takeConnections = [&](std::vector<ParameterConnection*>& list) {
        auto keep = std::stable_partition(list.begin(), list.end(),
                                          [&](ParameterConnection* c) { return obj && c->getWidget() != obj; });
        for (auto it = keep; it != list.end(); ++it) {
            (*it)->disconnect();
            retire(*it);
        }
        list.erase(keep, list.end());
    };
    for (auto& entry : connections_) {
        for (auto& list : entry.second.byIndex) takeConnections(list);
        takeConnections(entry.second.mute);
        takeConnections(entry.second.solo);
    }
    // With everything gone, the lists are dropped and lastEntry_ goes back to end(), as its entry
    // no longer exists.
    if (!obj) {
        connections_.clear();
        lastEntry_ = connections_.end();
    }

    // Republished only when user records actually went, since each publication waits for readers.
    bool removedUser = !obj;
    for (auto& entry : userTable_) {
        auto& list = entry.second;
        auto keep = std::stable_partition(list.begin(), list.end(),
                                          [&](NotificationRecord* r) { return obj && r->widget != obj; });
        if (keep != list.end()) removedUser = true;
        for (auto it = keep; it != list.end(); ++it) retire(*it);
        list.erase(keep, list.end());
    }
    if (!obj) userTable_.clear();
    // After the publication no reader can reach a removed record.
    if (removedUser) publish();

    auto keep = std::stable_partition(idleList_.begin(), idleList_.end(),
                                      [&](NotificationRecord* r) { return obj && r->widget != obj; });
    for (auto it = keep; it != idleList_.end(); ++it) retire(*it);
    idleList_.erase(keep, idleList_.end());
    endDelivery();
}

// ---------------------------------------------------------------------------
// Publication of the "/user:" table for readers on other threads

void Dispatcher::publish() {
    // Sorted by DSP and id so that countOffGuiThread can binary-search; stable_sort keeps the
    // insertion order of records sharing a key.
    PublishedTable table;
    for (const auto& entry : userTable_)
        for (NotificationRecord* r : entry.second) table.push_back({entry.first, r->id, r});
    std::stable_sort(table.begin(), table.end(), [](const PublishedRecord& a, const PublishedRecord& b) {
        return publishedLess(a.dsp, a.id, b.dsp, b.id);
    });
    // Both copies, each once its readers have left: afterwards neither holds
    // anything of the old table.
    for (int copy = 0; copy < 2; ++copy) {
        // Example: with current copy 0, the first round waits out copy 1's readers, fills it and
        // flips to 1. The second does the same for copy 0 and flips back to 0.
        const uint8_t other = static_cast<uint8_t>(1 - currentCopy_.load());
        // Readers stay for a single search: yield first, sleep only if one
        // was descheduled inside.
        for (int round = 0; readersIn_[other].load() != 0; ++round) {
            // A thousand yields first, then 1 ms sleeps until the copy is free.
            if (round < 1000) std::this_thread::yield();
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        userCopies_[other] = table;
        currentCopy_.store(other);
    }
}

void Dispatcher::countOffGuiThread(ruxPlugin::IDSPInterface* d, int32_t id) {
    // Count in before reading; a reader that counted in while the copy was
    // being replaced sees the flip and tries the current one.
    uint8_t copy;
    for (;;) {
        copy = currentCopy_.load();
        readersIn_[copy].fetch_add(1);
        // The publisher overwrites only the copy that is not current and waits for its count to
        // reach zero. A reader that still sees its copy as current after counting in is therefore
        // waited for before that copy is overwritten.
        if (currentCopy_.load() == copy) break;
        readersIn_[copy].fetch_sub(1);
    }
    const PublishedTable& table = userCopies_[copy];
    // Records sharing DSP and id are adjacent in the sorted table, so the walk from lower_bound
    // raises each of them once.
    auto it = std::lower_bound(table.begin(), table.end(), std::make_pair(d, id),
                               [](const PublishedRecord& r, const std::pair<ruxPlugin::IDSPInterface*, int32_t>& key) {
                                   return publishedLess(r.dsp, r.id, key.first, key.second);
                               });
    for (; it != table.end() && it->dsp == d && it->id == id; ++it)
        it->record->count.fetch_add(1, std::memory_order_relaxed);
    readersIn_[copy].fetch_sub(1);
}

// ---------------------------------------------------------------------------
// Delivery

void Dispatcher::trigger(NotificationRecord* record) {
    if (record->removed || !record->notification) return;
    record->notification->trigger();
    // delivered takes the count read after the trigger, so idle fires again only for counts added
    // later.
    record->delivered = record->count.load(std::memory_order_relaxed);
}

void Dispatcher::deliverUser(ruxPlugin::IDSPInterface* d, int32_t id) {
    auto found = userTable_.find(d);
    if (found == userTable_.end()) return;
    // The matches are collected before any trigger, so a trigger that unbinds widgets does not
    // change the list being walked; a record retired meanwhile is skipped.
    std::vector<NotificationRecord*> matching;
    for (NotificationRecord* r : found->second)
        if (r->id == id) matching.push_back(r);
    ++delivering_;
    for (NotificationRecord* r : matching) {
        if (r->removed) continue;
        // Raising count before the trigger leaves count equal to delivered, so the next idle does
        // not repeat this delivery.
        r->count.fetch_add(1, std::memory_order_relaxed);
        trigger(r);
    }
    endDelivery();
}

void Dispatcher::notify(rux::Node* source, int32_t what, int32_t index, float value, void*, int32_t) {
    if (what == NotifyUserData) {
        auto* d = dynamic_cast<ruxPlugin::IDSPInterface*>(source);
        if (!d) return;
        // Off the GUI thread only a count is raised; idle turns it into a trigger.
        if (onGuiThread()) deliverUser(d, index);
        else countOffGuiThread(d, index);
        return;
    }
    // Parameter values reach the widgets on the GUI thread only (the
    // observer chains hold back other threads' changes until their flush).
    if (what != NotifyParameterChanged || !notifyEnabled_ || !onGuiThread()) return;
    auto* d = dynamic_cast<ruxPlugin::IDSPInterface*>(source);
    if (!d) return;
    // lastEntry_ caches the most recent DSP, so a run of notifications from one DSP skips the
    // lookup.
    if (lastEntry_ == connections_.end() || lastEntry_->first != d) {
        lastEntry_ = connections_.find(d);
        if (lastEntry_ == connections_.end()) return;
    }
    // No growth: an index no widget is bound to ends here.
    std::vector<ParameterConnection*>* list = listFor(lastEntry_->second, index, false, d);
    if (!list || list->empty()) return;
    // A snapshot, because the emitted signals can bind or unbind widgets. Connections retired
    // meanwhile are skipped, and they stay allocated until endDelivery.
    const std::vector<ParameterConnection*> snapshot = *list;
    ++delivering_;
    for (ParameterConnection* c : snapshot)
        if (std::find(retiredConnections_.begin(), retiredConnections_.end(), c) == retiredConnections_.end())
            sendValue(c, d, index, value);
    endDelivery();
}

void Dispatcher::sendValue(ParameterConnection* c, ruxPlugin::IDSPInterface* dsp, int32_t index, float value) {
    const ParameterInfo* info = dsp->getParameterInfo(index);
    // Stepped types snap the value to a step by a round trip through the step index.
    if (info && info->type && info->type->getNumSteps() != 0)
        value = info->type->fromStepIndex(info->type->toStepIndex(value));
    emit c->setValue(value);
    int32_t hasOffset = 0;
    const float offset = dsp->getParameterOffset(index, &hasOffset);
    // The offset is sent only when the DSP reports having one.
    if (hasOffset) emit c->setValueOffset(offset);
    emit someValueChanged(dsp, index, value);
}

// Sends every bound widget its DSP's current value, mute and solo included under their codes.
void Dispatcher::refreshAll() {
    std::vector<ParameterConnection*> all;
    for (auto& entry : connections_) {
        for (auto& list : entry.second.byIndex) all.insert(all.end(), list.begin(), list.end());
        all.insert(all.end(), entry.second.mute.begin(), entry.second.mute.end());
        all.insert(all.end(), entry.second.solo.begin(), entry.second.solo.end());
    }
    ++delivering_;
    for (ParameterConnection* c : all) {
        if (std::find(retiredConnections_.begin(), retiredConnections_.end(), c) != retiredConnections_.end())
            continue;
        zpDSP* dsp = c->getDSP();
        if (!dsp) continue;
        sendValue(c, dsp, c->getIndex(), dsp->getParameter(c->getIndex()));
    }
    endDelivery();
}

// Both lists are copied before any trigger, because triggers can change them.
void Dispatcher::idle() {
    std::vector<NotificationRecord*> user;
    for (auto& entry : userTable_) user.insert(user.end(), entry.second.begin(), entry.second.end());
    const std::vector<NotificationRecord*> idle = idleList_;
    ++delivering_;
    for (NotificationRecord* r : user)
        if (r->count.load(std::memory_order_relaxed) != r->delivered) trigger(r);
    // Idle records fire on every call, whatever was counted.
    for (NotificationRecord* r : idle) trigger(r);
    endDelivery();
}

void Dispatcher::setAutomationState(ruxPlugin::IDSPInterface* dsp, long index, int32_t state) {
    auto found = connections_.find(dsp);
    if (found == connections_.end()) return;
    // The long index is range-checked before it is narrowed to int32_t.
    if (index < INT32_MIN || index > INT32_MAX) return;
    std::vector<ParameterConnection*>* list = listFor(found->second, static_cast<int32_t>(index), false, dsp);
    if (!list) return;
    const std::vector<ParameterConnection*> snapshot = *list;
    for (ParameterConnection* c : snapshot) emit c->setAutomationState(state);
}

// ---------------------------------------------------------------------------
// Slots

void Dispatcher::beginValueChange() {
    // Each slot finds its connection through sender(); a call that does not come from a
    // ParameterConnection does nothing.
    auto* c = qobject_cast<ParameterConnection*>(sender());
    if (!c) return;
    emit beginValueChange(c->getDSPInterface(), c->getIndex());
}

void Dispatcher::endValueChange() {
    auto* c = qobject_cast<ParameterConnection*>(sender());
    if (!c) return;
    emit endValueChange(c->getDSPInterface(), c->getIndex());
}

void Dispatcher::valueChanged() {
    auto* c = qobject_cast<ParameterConnection*>(sender());
    if (!c || !c->getDSP()) return;
    // The value is read from the DSP at signal time rather than taken from the signal.
    emit valueChanged(c->getDSPInterface(), c->getIndex(), c->getDSP()->getParameter(c->getIndex()));
}

void Dispatcher::contextMenuRequested(QPoint pos) {
    auto* c = qobject_cast<ParameterConnection*>(sender());
    if (!c) return;
    emit contextMenuRequested(c->getDSPInterface(), c->getIndex(), pos);
}

void Dispatcher::displayValueRequested() {
    auto* c = qobject_cast<ParameterConnection*>(sender());
    if (!c || !c->getDSP()) return;
    emit displayValueRequested(c->getDSPInterface(), c->getIndex(), c->getDSP()->getParameter(c->getIndex()));
}

// Stops parameter-value delivery only; user-data notifications are still handled.
void Dispatcher::disableNotify() { notifyEnabled_ = false; }

// refreshAll brings every widget up to values changed while notification was off.
void Dispatcher::enableNotify() {
    notifyEnabled_ = true;
    refreshAll();
}
