#pragma once
// The plug-in instance's table of MIDI controller assignments: which controller
// drives which parameter of which module over which range. It sits in the MIDI
// path in front of the DSP root, consumes assigned controllers and program
// changes, learns new assignments, pauses itself for half a second after a
// reported program change, and reads and writes the MIDI assignment stream.
//
// Threads. processMidi, midiEvent and handleController run on the audio
// thread; everything else (loading, saving, editing, arming learn, idle) runs
// on the GUI thread. The 132 controller lists form one set that is never
// changed once published: the GUI thread builds a new set and publishes it by
// compare-and-swap. Learning on the audio thread fills a set whose storage the
// GUI thread allocated when it armed learning, and publishes that. Replaced
// sets and used learn requests go onto a lock-free queue that the GUI thread
// frees from (never while the audio thread still reads a set). The audio
// thread therefore never allocates, frees or locks. Only one audio thread may
// call the MIDI operations at a time. A program change is handed, where it
// arrives, to the program-change taker (so that it is heard from its frame)
// and noted for the next idle call, which reports it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QObject>

#include "engine/VyAssignment.h"
#include "framework/ruxInterfaceComponent.h"
#include "framework/ruxPluginInterfaces.h"

// One assignment: the base's parameter, min, max, current (the source value),
// mode and isDefault (the state flag) fields, plus the driven module and the
// host index (-1: the value is set on the module directly; 0 or more: the value
// goes to the host as that parameter).
class CCorvexSuiteAssignment : public Rux::Vy::VyAssignment {
public:
    CCorvexSuiteAssignment() = default;
    CCorvexSuiteAssignment(ruxPlugin::IDSPInterface* module, int32_t parameterIndex, int32_t hostIndex = -1);

    CCorvexSuiteAssignment* nextAssignment() const { return static_cast<CCorvexSuiteAssignment*>(next()); }
    // Copies every field but the links.
    void copyFieldsFrom(const CCorvexSuiteAssignment& other);

    ruxPlugin::IDSPInterface* module = nullptr;
    int32_t hostIndex = -1;
};

// The parameter that a MIDI controller moved last; (null, -1) for none.
struct PendingParameter {
    ruxPlugin::IDSPInterface* module = nullptr;
    int32_t parameter = -1;
};

// A copy of one assignment as the GUI thread sees it.
struct AssignmentInfo {
    int32_t list = -1;
    ruxPlugin::IDSPInterface* module = nullptr;
    int32_t parameter = -1;
    int32_t mode = 0;
    float minimum = 0.0f;
    float maximum = 1.0f;
    int32_t hostIndex = -1;
    bool stateFlag = false;
};

// Takes MIDI program changes on the audio thread, at the frame they arrive.
class IProgramChangeTaker {
public:
    // Called for every program change message (0..127).
    virtual void takeProgramChange(int32_t program) = 0;

protected:
    ~IProgramChangeTaker() = default;
};

class InstanceAssignments : public QObject, public ruxPlugin::IMIDIInterface, public rux::CInterfaceComponent {
    Q_OBJECT

public:
    static constexpr int32_t kListCount = 132;
    // The most assignments the table holds: as many as a stream may carry.
    static constexpr int32_t kMaxAssignments = 4096;
    static constexpr int32_t kPauseMs = 500;
    // The pause is counted in housekeeping calls (one every 40 ms), not on the
    // wall clock, so that a host that renders faster or slower than real time
    // (an offline export, a command-line render) hears the same controllers
    // taken or swallowed on every run: 13 calls, 520 ms.
    static constexpr int32_t kHousekeepingMs = 40;
    static constexpr int32_t kPauseIdleCalls = (kPauseMs + kHousekeepingMs - 1) / kHousekeepingMs;

    // parent receives the values of assignments with a host index (with router
    // as their source); midiTarget receives every message the table passes on;
    // node paths are resolved from the DSP root held in *rootCell. Any of them
    // may be null.
    InstanceAssignments(ruxPlugin::IDSPParentInterface* parent, ruxPlugin::IDSPInterface* router,
                        ruxPlugin::IDSPInterface* midiTarget, ruxPlugin::IDSPInterface* const* rootCell);
    // Deletes every assignment and the pending learn assignment. The audio
    // thread must have stopped calling the table.
    ~InstanceAssignments() override;

    // MIDI interface (audio thread; idle on the GUI thread).
    // Controllers from outside go to midiEvent; program changes are consumed;
    // everything else goes to the MIDI target.
    bool processMidi(const uint8_t* message, int32_t bus, bool external) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    // System-exclusive messages go to the MIDI target with their size; other
    // messages as processMidi.
    bool processMidiMessage(const uint8_t* message, int32_t size, int32_t bus, bool external) override;
    // Reports a pending program change (programChange, then a pause of all
    // controller handling until the 13th idle call after it) and frees what
    // the audio thread handed back.
    void idle() override;
    const uint8_t* getMidiOutput(int32_t index, int32_t numFrames, int32_t* size, int32_t* sampleOffset) override;

    // Who takes program changes on the audio thread; null for none. Set
    // before the audio thread starts, or cleared after it has stopped.
    void setProgramChangeTaker(IProgramChangeTaker* taker) { programTaker_.store(taker, std::memory_order_release); }

    // Audio thread. True when the controller message was consumed.
    bool handleController(const uint8_t* message);

    // Sends value to the assignment's destination. Audio thread.
    virtual void applyAssignment(int32_t channel, const CCorvexSuiteAssignment* assignment, float value);
    // True refuses an assignment read from a stream. GUI thread.
    virtual bool rejectAssignment(const CCorvexSuiteAssignment* assignment);

    // GUI thread from here on.

    // The stream of the whole table with module paths relative to root; empty
    // when root is null or is no node.
    QByteArray saveToByteArray(ruxPlugin::IDSPInterface* root) const;
    // Replaces the table with the stream's assignments. A stream that is
    // truncated, malformed or holds more than 4096 records changes nothing.
    // The whole stream is read and checked first: a record whose list is
    // outside 0..131 or whose path names no DSP module refuses it, the table
    // stays as it was and the result is false. An empty array empties the
    // table.
    bool loadFromByteArray(const QByteArray& bytes);

    // Appends a copy at the tail of the list; false for a list outside
    // 0..131, a null assignment or a full table.
    bool addAssignment(int32_t list, const CCorvexSuiteAssignment& assignment);

    // Arms learning: the next assignable controller message takes a copy of
    // assignment. A learn request that is still pending is dropped.
    void setLearnPending(const CCorvexSuiteAssignment& assignment);
    bool isLearnPending() const;
    // When set, a learned assignment first removes every assignment of the
    // same module and parameter from every list.
    void setReplaceOnLearn(bool replace);
    bool replaceOnLearn() const;

    // The first assignment of (module, parameter), lists 0 to 131, each from
    // its head: its list, or -1 when there is none.
    int32_t findAssignment(ruxPlugin::IDSPInterface* module, int32_t parameter, AssignmentInfo* info = nullptr) const;
    // Removes that first assignment; false when there is none.
    bool forgetAssignment(ruxPlugin::IDSPInterface* module, int32_t parameter);
    // Change that first assignment's range and clear its state flag; false
    // when there is none.
    bool setAssignmentMinimum(ruxPlugin::IDSPInterface* module, int32_t parameter, float minimum);
    bool setAssignmentMaximum(ruxPlugin::IDSPInterface* module, int32_t parameter, float maximum);
    bool invertAssignmentRange(ruxPlugin::IDSPInterface* module, int32_t parameter);

    // Every assignment, list by list from 0, each list from its head.
    std::vector<AssignmentInfo> assignments() const;
    int32_t assignmentCount() const;

    // Takes the parameter that a controller moved last and resets it to
    // (null, -1), in one step: a pair the audio thread writes meanwhile is
    // either taken whole now or kept whole for the next call.
    PendingParameter takePendingParameter();

    ruxPlugin::IDSPInterface* dspRoot() const { return rootCell_ ? *rootCell_ : nullptr; }
    ruxPlugin::IDSPInterface* router() const { return router_; }
    bool isPaused() const { return paused_.load(std::memory_order_acquire); }

signals:
    void programChange(int index);

public slots:
    void enableAssignments();

private:
    struct AssignmentSet;
    struct LearnRequest;
    struct Retired;

    // Audio thread: the published set, protected from being freed until
    // releaseSet.
    AssignmentSet* acquireSet();
    void releaseSet();
    // Audio thread: hands a replaced set or used request to the GUI thread.
    void retire(Retired* block);
    bool learn(int32_t controller);

    // GUI thread.
    template <class Edit>
    bool publishEdit(Edit edit);
    bool publish(AssignmentSet* expected, std::unique_ptr<AssignmentSet> next);
    void releaseRetired();

    ruxPlugin::IDSPParentInterface* parent_;
    ruxPlugin::IDSPInterface* router_;
    ruxPlugin::IDSPInterface* midiTargetDsp_;
    ruxPlugin::IMIDIInterface* midiTarget_;
    ruxPlugin::IDSPInterface* const* rootCell_;

    std::atomic<AssignmentSet*> current_;
    std::atomic<AssignmentSet*> audioHazard_{nullptr};
    std::atomic<LearnRequest*> learnRequest_{nullptr};
    std::atomic<Retired*> retiredQueue_{nullptr};
    std::vector<Retired*> retiredHeld_;  // GUI thread: still read by the audio thread

    // The pending parameter: a triple buffer with the audio thread as its one
    // writer and the GUI thread as its one reader. The middle cell holds the
    // index of the slot in between and, with kPendingFresh, whether it holds
    // a pair that nobody has taken yet.
    static constexpr uint8_t kPendingFresh = 4;
    void notePendingParameter(ruxPlugin::IDSPInterface* module, int32_t parameter);  // audio thread
    PendingParameter pendingSlots_[3];
    std::atomic<uint8_t> pendingMiddle_{1};
    uint8_t pendingBack_ = 0;   // audio thread
    uint8_t pendingFront_ = 2;  // GUI thread

    std::atomic<bool> replaceOnLearn_{false};
    void takeProgramChange(int32_t program);  // audio thread
    std::atomic<IProgramChangeTaker*> programTaker_{nullptr};
    std::atomic<int32_t> pendingProgram_{-1};
    std::atomic<bool> paused_{false};
    int32_t pauseIdlesLeft_ = 0;  // GUI thread
};
