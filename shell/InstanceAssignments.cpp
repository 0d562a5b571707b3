/*
 * Keeps the table of MIDI controller assignments as one immutable set of 132 linked lists that the
 * audio thread reads and the GUI thread replaces whole by compare-and-swap. A controller message
 * selects the list named by its controller number, and each assignment on that list gets the
 * scaled value. The audio thread marks the set it is reading in a hazard cell. Replaced sets and
 * used learn requests go onto a lock-free queue, and the GUI thread frees them unless the hazard
 * names them. Learning builds the new set in storage that setLearnPending allocated earlier, so
 * the audio thread never allocates.
 */
#include "shell/InstanceAssignments.h"

#include <algorithm>
#include <array>
#include <new>


#include "framework/ruxNode.h"
#include "shell/MidiAssignmentStream.h"

// ---------------------------------------------------------------------------
// Assignments

CCorvexSuiteAssignment::CCorvexSuiteAssignment(ruxPlugin::IDSPInterface* module, int32_t parameterIndex,
                                               int32_t hostIndex)
    : module(module), hostIndex(hostIndex) {
    // parameter is a base-class member, so it is assigned here rather than in the initializer
    // list.
    parameter = parameterIndex;
}

void CCorvexSuiteAssignment::copyFieldsFrom(const CCorvexSuiteAssignment& other) {
    active = other.active;
    destination = other.destination;
    parameter = other.parameter;
    min = other.min;
    max = other.max;
    // current and isDefault are atomics and cannot be copy-assigned, so each one is copied by a
    // relaxed load and store.
    current.store(other.current.load(std::memory_order_relaxed), std::memory_order_relaxed);
    mode = other.mode;
    isDefault.store(other.isDefault.load(std::memory_order_relaxed), std::memory_order_relaxed);
    module = other.module;
    hostIndex = other.hostIndex;
}

// ---------------------------------------------------------------------------
// Sets and learn requests

// Something the audio thread hands to the GUI thread to free.
struct InstanceAssignments::Retired {
    // The destructor is virtual so that deleting through a Retired pointer runs the AssignmentSet
    // or LearnRequest destructor.
    virtual ~Retired() = default;
    // Links the blocks in retiredQueue_ and is written only while a block is being pushed.
    Retired* retiredNext = nullptr;
};

// The 132 lists. The assignments live in storage allocated with the set and
// are constructed in place as the set is filled, so a set can be filled
// without allocating. Never changed once published.
struct InstanceAssignments::AssignmentSet : Retired {
    // Storage is sized for at least one element, so a set of capacity 0 still owns a real block.
    // No assignment is constructed until take needs it.
    explicit AssignmentSet(int32_t capacity)
        : capacity(std::max(capacity, 0)),
          storage(static_cast<CCorvexSuiteAssignment*>(
              ::operator new(sizeof(CCorvexSuiteAssignment) * static_cast<size_t>(std::max(capacity, 1))))) {
        heads.fill(nullptr);
    }
    // Every assignment that was ever constructed is destroyed, including those left past used
    // after a SetBuilder reset.
    ~AssignmentSet() override {
        // The assignments go with the storage, not through the chain.
        for (int32_t i = 0; i < constructed; ++i) storage[i].nextInSource.store(nullptr, std::memory_order_relaxed);
        for (int32_t i = 0; i < constructed; ++i) storage[i].~CCorvexSuiteAssignment();
        ::operator delete(storage);
    }
    AssignmentSet(const AssignmentSet&) = delete;
    AssignmentSet& operator=(const AssignmentSet&) = delete;

    // used counts the assignments handed out since the last reset, which is what the lists hold,
    // not the storage size.
    int32_t count() const { return used; }

    // The next free assignment; null when the set is full.
    CCorvexSuiteAssignment* take() {
        // A full set returns null. SetBuilder::append passes this on as false, and learn and the
        // edits then stop appending.
        if (used >= capacity) return nullptr;
        // A slot is constructed only the first time it is reached. After a SetBuilder reset, the
        // slots that already exist are reused as they are.
        if (used == constructed) {
            new (&storage[constructed]) CCorvexSuiteAssignment();
            ++constructed;
        }
        return &storage[used++];
    }

    template <class Visit>
    void forEach(Visit visit) const {
        // Lists are visited in order from 0, each from its head. saveToByteArray and assignments()
        // depend on this order.
        for (int32_t list = 0; list < kListCount; ++list)
            for (const CCorvexSuiteAssignment* a = heads[list]; a; a = a->nextAssignment()) visit(list, *a);
    }

    // The number of assignments storage can hold. A negative request is clamped to 0.
    const int32_t capacity;
    int32_t used = 0;
    // Always at least used. It is the count the destructor tears down.
    int32_t constructed = 0;
    CCorvexSuiteAssignment* const storage;
    // One head per list. A null head means no assignment for that controller.
    std::array<CCorvexSuiteAssignment*, kListCount> heads;
};

// A learn request: the assignment to learn and a set with room for the whole
// table, in which the audio thread builds the table that holds it.
struct InstanceAssignments::LearnRequest : Retired {
    // A copy of the assignment to learn. Its links are never used; learn copies its fields into
    // the spare set.
    CCorvexSuiteAssignment assignment;
    // 4096 slots hold any table that learn can build, because addAssignment and a stream never go
    // past kMaxAssignments. The spare is allocated here, on the GUI thread.
    std::unique_ptr<AssignmentSet> spare = std::make_unique<AssignmentSet>(kMaxAssignments);
};

namespace {

// Maps a data byte of 0..127 onto 0..1. For example, 127 maps to 1.0 and 64 to about 0.504.
constexpr float kControllerScale = 0.007874016f;  // 1 / 127

bool isUnlearnable(int32_t controller) {
    // While a learn request is armed, these controller numbers are refused and returned
    // unconsumed.
    return controller == 120 || controller == 121 || controller >= 123;
}

// Fills a set from empty, list by list; allocates nothing.
template <class Set>
class SetBuilder {
public:
    // Empties the lists of an existing set without freeing anything. learn relies on this to reuse
    // the same spare on every attempt.
    explicit SetBuilder(Set& set) : set_(set) {
        set_.heads.fill(nullptr);
        set_.used = 0;
        tails_.fill(nullptr);
    }

    // Appends a copy of from at the tail of list; false when the set is full.
    bool append(int32_t list, const CCorvexSuiteAssignment& from) {
        // Returns false once the set is full, and nothing is linked.
        CCorvexSuiteAssignment* a = set_.take();
        if (!a) return false;
        a->copyFieldsFrom(from);
        // The copy becomes the new tail, so its own link is cleared before it joins the list.
        a->nextInSource.store(nullptr, std::memory_order_relaxed);
        if (tails_[list])
            tails_[list]->nextInSource.store(a, std::memory_order_relaxed);
        else
            set_.heads[list] = a;
        // tails_ makes each append constant-time instead of walking the list.
        tails_[list] = a;
        return true;
    }

private:
    Set& set_;
    // Sized to kListCount. It starts null for every list, and append sets a list's tail on the
    // first append to that list.
    std::array<CCorvexSuiteAssignment*, 132> tails_;
};

// Assignments match when they drive the same parameter of the same module. Range and mode are
// ignored.
bool sameTarget(const CCorvexSuiteAssignment& a, const CCorvexSuiteAssignment& b) {
    return a.module == b.module && a.parameter == b.parameter;
}

// A path of the stream names a module below the DSP root; ".." segments could
// leave it and are refused.
ruxPlugin::IDSPInterface* resolveModule(rux::INode* root, const QString& path) {
    // With no root, every path fails, so loadFromByteArray refuses any stream that has records.
    if (!root) return nullptr;
    const std::string text = path.toStdString();
    // The loop splits on '/' and also checks the segment after the last slash. For "a/../b" it
    // checks "a", then ".." at 2..4, and returns null.
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('/', start), text.size());
        if (text.compare(start, end - start, "..") == 0) return nullptr;
        start = end + 1;
    }
    // Returns null when no node has that path or the node is not a DSP module.
    return dynamic_cast<ruxPlugin::IDSPInterface*>(rux::findNodeByPath(root, text));
}

} // namespace

// ---------------------------------------------------------------------------
// Construction

InstanceAssignments::InstanceAssignments(ruxPlugin::IDSPParentInterface* parent, ruxPlugin::IDSPInterface* router,
                                         ruxPlugin::IDSPInterface* midiTarget,
                                         ruxPlugin::IDSPInterface* const* rootCell)
    : rux::CInterfaceComponent(ruxPlugin::kMidiAssignmentsInterfaceId),
      parent_(parent),
      router_(router),
      midiTargetDsp_(midiTarget),
      midiTarget_(dynamic_cast<ruxPlugin::IMIDIInterface*>(midiTarget)),
      rootCell_(rootCell),
      current_(new AssignmentSet(0)) {}

// current_ always holds a set, starting with the empty set that the constructor allocates.
// Deleting it here together with the queued and held blocks frees every set still owned.
InstanceAssignments::~InstanceAssignments() {
    delete current_.exchange(nullptr);
    delete learnRequest_.exchange(nullptr);
    // Blocks the audio thread retired but that idle never collected are walked through
    // retiredNext.
    for (Retired* r = retiredQueue_.exchange(nullptr); r;) {
        Retired* next = r->retiredNext;
        delete r;
        r = next;
    }
    for (Retired* r : retiredHeld_) delete r;
}

// ---------------------------------------------------------------------------
// Audio thread

InstanceAssignments::AssignmentSet* InstanceAssignments::acquireSet() {
    // Hazard pointer protocol: the set is announced in audioHazard_, then current_ is read again.
    // If the set was replaced in between, the loop adopts the newer set, because the GUI thread
    // may already have freed the older one.
    AssignmentSet* set = current_.load();
    for (;;) {
        audioHazard_.store(set);
        AssignmentSet* again = current_.load();
        // Once the recheck matches, any releaseRetired that runs later sees the hazard and keeps
        // the set.
        if (again == set) return set;
        set = again;
    }
}

// After this, the GUI thread may free the set the audio thread last read.
void InstanceAssignments::releaseSet() { audioHazard_.store(nullptr); }

// A lock-free push onto a singly linked stack. It never blocks the audio thread.
void InstanceAssignments::retire(Retired* block) {
    Retired* head = retiredQueue_.load(std::memory_order_relaxed);
    do {
        // The link is rewritten before each retry, because a failed compare_exchange reloads head.
        block->retiredNext = head;
    } while (!retiredQueue_.compare_exchange_weak(head, block, std::memory_order_release, std::memory_order_relaxed));
}

bool InstanceAssignments::learn(int32_t controller) {
    // Taking the request out of the cell makes this call its only owner. A second controller
    // cannot learn the same request at the same time.
    LearnRequest* request = learnRequest_.exchange(nullptr, std::memory_order_acq_rel);
    if (!request) return false;
    // Read once, so that every attempt builds with the same replace rule.
    const bool replace = replaceOnLearn_.load(std::memory_order_acquire);
    AssignmentSet* spare = request->spare.get();

    bool learned = false;
    // Another attempt only follows a set the GUI thread published meanwhile.
    for (int attempt = 0; attempt < 8 && !learned; ++attempt) {
        // Rebuilt from the set published now. A retry therefore includes any edit the GUI thread
        // made meanwhile.
        AssignmentSet* set = acquireSet();
        // Resets the spare's lists and used count, so a failed attempt leaves nothing behind.
        SetBuilder builder(*spare);
        bool fits = true;
        for (int32_t list = 0; list < kListCount && fits; ++list) {
            // The learned assignment goes first on its controller's list, ahead of that list's
            // existing assignments.
            if (list == controller) fits = builder.append(list, request->assignment);
            // With replace set, every assignment of the same module and parameter is dropped from
            // every list, not only from this controller's list.
            for (const CCorvexSuiteAssignment* a = set->heads[list]; a && fits; a = a->nextAssignment())
                if (!replace || !sameTarget(*a, request->assignment)) fits = builder.append(list, *a);
        }
        // A full spare means the new table would exceed kMaxAssignments. Learning fails, and the
        // request is put back below.
        if (!fits) break;  // the table is full
        // Succeeds only if the GUI thread has published nothing since acquireSet. On failure, the
        // loop rebuilds against the new set.
        if (current_.compare_exchange_strong(set, spare)) {
            learned = true;
            // The replaced set can no longer be adopted through current_. The GUI thread frees it
            // once the hazard moves off it.
            retire(set);
        }
    }
    if (learned) {
        // The spare is now the published set, so the request must no longer own it when it is
        // deleted.
        request->spare.release();
        retire(request);
        return true;
    }
    // Keep it for the next controller unless the GUI thread armed a new one.
    LearnRequest* none = nullptr;
    // If the GUI thread armed a new request meanwhile, this one is retired. Its spare is freed
    // with it on the GUI thread.
    if (!learnRequest_.compare_exchange_strong(none, request, std::memory_order_acq_rel)) retire(request);
    return false;
}

bool InstanceAssignments::handleController(const uint8_t* message) {
    // While paused, every controller is reported as consumed, so it is neither applied nor passed
    // on.
    if (paused_.load(std::memory_order_acquire)) return true;
    const int32_t controller = message[1];
    if (controller >= 128) return false;
    // Learning happens before lookup, so the controller that learned also drives its new
    // assignment at once.
    if (learnRequest_.load(std::memory_order_acquire)) {
        // Refused controllers skip both learning and the existing assignments.
        if (isUnlearnable(controller)) return false;
        learn(controller);
    }
    const AssignmentSet* set = acquireSet();
    const CCorvexSuiteAssignment* a = set->heads[static_cast<size_t>(controller)];
    // A controller with no assignments is released unconsumed, so midiEvent passes it to the MIDI
    // target.
    if (!a) {
        releaseSet();
        return false;
    }
    // Example: data byte 64 gives x ≈ 0.504. With min 0.2 and max 0.8, the value is 0.2 + 0.6 ×
    // 0.504 ≈ 0.502. Swapping min and max runs the same range the other way.
    const float x = static_cast<float>(std::min<int32_t>(message[2], 127)) * kControllerScale;
    const int32_t channel = message[0] & 0x0F;
    const CCorvexSuiteAssignment* last = a;
    for (; a; a = a->nextAssignment()) {
        applyAssignment(channel, a, a->min + (a->max - a->min) * x);
        last = a;
    }
    // Only the list's last assignment is reported to the GUI thread as the moved parameter.
    notePendingParameter(last->module, last->parameter);
    releaseSet();
    return true;
}

void InstanceAssignments::notePendingParameter(ruxPlugin::IDSPInterface* module, int32_t parameter) {
    // The back slot belongs to the audio thread alone, so writing it needs no synchronization.
    pendingSlots_[pendingBack_] = {module, parameter};
    // The filled slot becomes the middle with the fresh bit set, and the previous middle becomes
    // the new back. Example: back 0 and middle 1 give middle 4 (slot 0, fresh) and back 1.
    const uint8_t previous = pendingMiddle_.exchange(static_cast<uint8_t>(pendingBack_ | kPendingFresh),
                                                     std::memory_order_acq_rel);
    pendingBack_ = previous & 3;
}

PendingParameter InstanceAssignments::takePendingParameter() {
    // With no fresh pair, the pair taken last time is not returned again, and the result is (null,
    // -1).
    if (!(pendingMiddle_.load(std::memory_order_acquire) & kPendingFresh)) return {};
    // Only this thread clears the fresh mark, so the exchange takes a pair.
    const uint8_t previous = pendingMiddle_.exchange(pendingFront_, std::memory_order_acq_rel);
    // The GUI thread's slot goes back as the middle without the fresh bit, and the fresh slot
    // becomes the front. Continuing the example: middle 4 and front 2 give front 0 and middle 2.
    pendingFront_ = previous & 3;
    return pendingSlots_[pendingFront_];
}

void InstanceAssignments::applyAssignment(int32_t /*channel*/, const CCorvexSuiteAssignment* assignment, float value) {
    if (!assignment) return;
    // A negative host index sets the module's parameter directly. Otherwise the parent receives
    // the value as a change from the router at that host index.
    if (assignment->hostIndex < 0) {
        if (assignment->module) assignment->module->setParameter(assignment->parameter, value);
    } else if (parent_) {
        parent_->childParameterChanged(router_, assignment->hostIndex, value);
    }
}

// By default every record read from a stream is accepted.
bool InstanceAssignments::rejectAssignment(const CCorvexSuiteAssignment* /*assignment*/) { return false; }

bool InstanceAssignments::processMidi(const uint8_t* message, int32_t bus, bool external) {
    const uint8_t kind = message[0] & 0xF0;
    // Only controllers marked external reach the assignments. Others go straight to the MIDI
    // target.
    if (kind == 0xB0 && external) return midiEvent(message, bus, external);
    // Program changes are consumed whether or not they come from outside, and never reach the MIDI
    // target.
    if (kind == 0xC0) {
        takeProgramChange(message[1]);
        return true;
    }
    // Without a MIDI target, everything else is reported as not consumed.
    return midiTarget_ ? midiTarget_->processMidi(message, bus, external) : false;
}

void InstanceAssignments::takeProgramChange(int32_t program) {
    if (IProgramChangeTaker* taker = programTaker_.load(std::memory_order_acquire)) taker->takeProgramChange(program);
    // The report follows in any case: the pause, and what the main thread
    // does after a program change.
    pendingProgram_.store(program, std::memory_order_release);
}

bool InstanceAssignments::processMidiMessage(const uint8_t* message, int32_t size, int32_t bus, bool external) {
    // A system-exclusive message goes to the target with its size. Any other message goes through
    // the base interface.
    if (message && size > 0 && message[0] == 0xF0) {
        return midiTarget_ ? midiTarget_->processMidiMessage(message, size, bus, external) : false;
    }
    return ruxPlugin::IMIDIInterface::processMidiMessage(message, size, bus, external);
}

bool InstanceAssignments::midiEvent(const uint8_t* message, int32_t bus, bool external) {
    const uint8_t kind = message[0] & 0xF0;
    // An unconsumed controller falls through to the MIDI target below.
    if (kind == 0xB0 && handleController(message)) return true;
    if (kind == 0xC0) {
        takeProgramChange(message[1]);
        return true;
    }
    return midiTarget_ ? midiTarget_->midiEvent(message, bus, external) : false;
}

const uint8_t* InstanceAssignments::getMidiOutput(int32_t index, int32_t numFrames, int32_t* size,
                                                  int32_t* sampleOffset) {
    if (midiTarget_) return midiTarget_->getMidiOutput(index, numFrames, size, sampleOffset);
    // With no target, the output is empty: size 0 and a null buffer.
    if (size) *size = 0;
    return nullptr;
}

// ---------------------------------------------------------------------------
// GUI thread

void InstanceAssignments::idle() {
    // Held blocks from earlier calls are freed here too, once the audio thread has moved off them.
    releaseRetired();
    // The countdown runs before a new program is taken, so a program change during a pause starts
    // a full 13 calls again.
    if (pauseIdlesLeft_ > 0 && --pauseIdlesLeft_ == 0) enableAssignments();
    // Only the latest program since the last idle is reported. Earlier ones in the same period are
    // overwritten.
    const int32_t program = pendingProgram_.exchange(-1, std::memory_order_acq_rel);
    if (program < 0) return;
    // Controller handling is paused before programChange is emitted, so the audio thread swallows
    // controllers while receivers react.
    paused_.store(true, std::memory_order_release);
    pauseIdlesLeft_ = kPauseIdleCalls;
    emit programChange(program);
}

// A slot, so that a receiver of programChange can end the pause before the countdown does.
void InstanceAssignments::enableAssignments() { paused_.store(false, std::memory_order_release); }

void InstanceAssignments::releaseRetired() {
    // The whole queue is drained in one exchange. The acquire pairs with retire's release, so each
    // block's contents are visible here.
    for (Retired* r = retiredQueue_.exchange(nullptr, std::memory_order_acquire); r;) {
        Retired* next = r->retiredNext;
        retiredHeld_.push_back(r);
        r = next;
    }
    // Every held block except the one the audio thread names is deleted. A retired set is no
    // longer current_, so the recheck in acquireSet stops the audio thread from adopting it
    // afterwards.
    const Retired* inUse = audioHazard_.load();
    std::erase_if(retiredHeld_, [inUse](Retired* r) {
        if (r == inUse) return false;
        delete r;
        return true;
    });
}

bool InstanceAssignments::publish(AssignmentSet* expected, std::unique_ptr<AssignmentSet> next) {
    // On failure, next is freed by its unique_ptr, and publishEdit builds again from the newer
    // set.
    if (!current_.compare_exchange_strong(expected, next.get())) return false;
    next.release();
    // The old set may still be in the audio thread's hand, so it is held and not deleted at once.
    retiredHeld_.push_back(expected);
    releaseRetired();
    return true;
}

// edit(current set) builds the next set, or returns null to change nothing.
// It runs again when the audio thread learned meanwhile.
template <class Edit>
bool InstanceAssignments::publishEdit(Edit edit) {
    releaseRetired();
    for (;;) {
        // Each attempt edits the set published now. A set learned by the audio thread is thereby
        // kept, not overwritten.
        AssignmentSet* set = current_.load(std::memory_order_acquire);
        std::unique_ptr<AssignmentSet> next = edit(*set);
        // A null result from edit changes nothing and ends without retrying.
        if (!next) return false;
        if (publish(set, std::move(next))) return true;
    }
}

QByteArray InstanceAssignments::saveToByteArray(ruxPlugin::IDSPInterface* root) const {
    rux::INode* rootNode = dynamic_cast<rux::INode*>(root);
    // Without a node root, no path can be formed.
    if (!rootNode) return {};
    std::vector<MidiAssignmentRecord> records;
    current_.load(std::memory_order_acquire)->forEach([&](int32_t list, const CCorvexSuiteAssignment& a) {
        // A module that is no node has no path; "" would name the root.
        rux::INode* node = dynamic_cast<rux::INode*>(a.module);
        if (!node) return;
        MidiAssignmentRecord r;
        r.list = list;
        // The stored path is relative to rootNode, which loadFromByteArray resolves against
        // dspRoot().
        r.modulePath = QString::fromStdString(rux::getNodePath(rootNode, node));
        r.parameter = a.parameter;
        r.mode = a.mode;
        r.minimum = a.min;
        r.maximum = a.max;
        r.hostIndex = a.hostIndex;
        records.push_back(std::move(r));
    });
    return MidiAssignmentStream::write(records);
}

bool InstanceAssignments::loadFromByteArray(const QByteArray& bytes) {
    std::vector<MidiAssignmentRecord> records;
    // A stream that fails to read leaves the table unchanged.
    if (MidiAssignmentStream::read(bytes.constData(), static_cast<size_t>(bytes.size()), records) !=
        MidiAssignmentStream::ReadStatus::Ok)
        return false;
    // Every record is checked before anything changes: a list outside
    // 0..131 or a path that names no module refuses the whole stream, and
    // the table stays as it was.
    rux::INode* root = dynamic_cast<rux::INode*>(dspRoot());
    // The modules resolved during validation are kept by index, so the build step does not resolve
    // paths again.
    std::vector<ruxPlugin::IDSPInterface*> modules;
    modules.reserve(records.size());
    for (const MidiAssignmentRecord& r : records) {
        ruxPlugin::IDSPInterface* module = nullptr;
        // One bad record ends the load before anything is published.
        if (r.list < 0 || r.list >= kListCount || !(module = resolveModule(root, r.modulePath))) return false;
        modules.push_back(module);
    }
    // The lambda never returns null, so a validated stream is always published. Zero records give
    // an empty table.
    publishEdit([&](const AssignmentSet&) {
        // Exact capacity for all records. A rejected record leaves a slot unused.
        auto next = std::make_unique<AssignmentSet>(static_cast<int32_t>(records.size()));
        SetBuilder builder(*next);
        for (size_t k = 0; k < records.size(); ++k) {
            const MidiAssignmentRecord& r = records[k];
            CCorvexSuiteAssignment a(modules[k], r.parameter, r.hostIndex);
            a.mode = r.mode;
            a.min = r.minimum;
            a.max = r.maximum;
            // Records are appended in stream order, so each list keeps the order it was saved in.
            if (!rejectAssignment(&a)) builder.append(r.list, a);
        }
        return next;
    });
    return true;
}

bool InstanceAssignments::addAssignment(int32_t list, const CCorvexSuiteAssignment& assignment) {
    if (list < 0 || list >= kListCount) return false;
    return publishEdit([&](const AssignmentSet& set) -> std::unique_ptr<AssignmentSet> {
        // A full table refuses the edit, and publishEdit returns false.
        if (set.count() >= kMaxAssignments) return nullptr;
        // Exactly one slot more than the current set. The copy loop and the new assignment fill
        // it.
        auto next = std::make_unique<AssignmentSet>(set.count() + 1);
        SetBuilder builder(*next);
        for (int32_t l = 0; l < kListCount; ++l) {
            for (const CCorvexSuiteAssignment* a = set.heads[l]; a; a = a->nextAssignment()) builder.append(l, *a);
            // The new assignment is appended after that list's existing ones, at its tail.
            if (l == list) builder.append(l, assignment);
        }
        return next;
    });
}

void InstanceAssignments::setLearnPending(const CCorvexSuiteAssignment& assignment) {
    releaseRetired();
    // The 4096-slot spare is allocated here on the GUI thread, so learn never allocates on the
    // audio thread.
    auto request = std::make_unique<LearnRequest>();
    request->assignment.copyFieldsFrom(assignment);
    // A request returned here was never taken by the audio thread.
    delete learnRequest_.exchange(request.release(), std::memory_order_acq_rel);
}

// True until a controller learns or a new request replaces the armed one. A failed learn leaves it
// true.
bool InstanceAssignments::isLearnPending() const { return learnRequest_.load(std::memory_order_acquire) != nullptr; }

void InstanceAssignments::setReplaceOnLearn(bool replace) { replaceOnLearn_.store(replace, std::memory_order_release); }

bool InstanceAssignments::replaceOnLearn() const { return replaceOnLearn_.load(std::memory_order_acquire); }

int32_t InstanceAssignments::findAssignment(ruxPlugin::IDSPInterface* module, int32_t parameter,
                                            AssignmentInfo* info) const {
    // Read without a hazard. Only the GUI thread frees sets, so this set stays alive during the
    // call.
    const AssignmentSet* set = current_.load(std::memory_order_acquire);
    for (int32_t list = 0; list < kListCount; ++list) {
        for (const CCorvexSuiteAssignment* a = set->heads[list]; a; a = a->nextAssignment()) {
            if (a->module != module || a->parameter != parameter) continue;
            if (info) {
                *info = {list, a->module, a->parameter, a->mode, a->min, a->max, a->hostIndex,
                         a->isDefault.load(std::memory_order_relaxed) != 0};
            }
            return list;
        }
    }
    return -1;
}

namespace {

// Applies change to a copy of the first assignment of (module, parameter);
// change returns false to drop it.
template <class Set, class Change>
std::unique_ptr<Set> editFirstMatch(const Set& set, ruxPlugin::IDSPInterface* module, int32_t parameter,
                                    Change change) {
    // The first match is found in list order, each list from its head, the same order
    // findAssignment uses.
    const CCorvexSuiteAssignment* first = nullptr;
    for (int32_t list = 0; list < 132 && !first; ++list)
        for (const CCorvexSuiteAssignment* a = set.heads[list]; a && !first; a = a->nextAssignment())
            if (a->module == module && a->parameter == parameter) first = a;
    // No match means no new set, and the caller reports false.
    if (!first) return nullptr;
    // Same capacity as the source set. A dropped assignment leaves one slot unused.
    auto next = std::make_unique<Set>(set.count());
    SetBuilder builder(*next);
    set.forEach([&](int32_t list, const CCorvexSuiteAssignment& a) {
        if (&a != first) {
            builder.append(list, a);
            return;
        }
        // The edit works on a copy, because the published set must never change.
        CCorvexSuiteAssignment copy;
        copy.copyFieldsFrom(a);
        // A false result from change drops the assignment. forgetAssignment uses this to remove
        // it.
        if (change(copy)) builder.append(list, copy);
    });
    return next;
}

} // namespace

bool InstanceAssignments::forgetAssignment(ruxPlugin::IDSPInterface* module, int32_t parameter) {
    return publishEdit([&](const AssignmentSet& set) {
        // Only the first match is removed. Other assignments of the same module and parameter on
        // later lists stay.
        return editFirstMatch(set, module, parameter, [](CCorvexSuiteAssignment&) { return false; });
    });
}

bool InstanceAssignments::setAssignmentMinimum(ruxPlugin::IDSPInterface* module, int32_t parameter, float minimum) {
    return publishEdit([&](const AssignmentSet& set) {
        return editFirstMatch(set, module, parameter, [minimum](CCorvexSuiteAssignment& a) {
            a.min = minimum;
            // Clearing isDefault marks the range as set by hand, as the invert and maximum edits
            // do too.
            a.isDefault.store(0, std::memory_order_relaxed);
            return true;
        });
    });
}

bool InstanceAssignments::setAssignmentMaximum(ruxPlugin::IDSPInterface* module, int32_t parameter, float maximum) {
    return publishEdit([&](const AssignmentSet& set) {
        return editFirstMatch(set, module, parameter, [maximum](CCorvexSuiteAssignment& a) {
            a.max = maximum;
            a.isDefault.store(0, std::memory_order_relaxed);
            return true;
        });
    });
}

bool InstanceAssignments::invertAssignmentRange(ruxPlugin::IDSPInterface* module, int32_t parameter) {
    return publishEdit([&](const AssignmentSet& set) {
        return editFirstMatch(set, module, parameter, [](CCorvexSuiteAssignment& a) {
            // Swapping the ends makes the controller run from max down to min.
            std::swap(a.min, a.max);
            a.isDefault.store(0, std::memory_order_relaxed);
            return true;
        });
    });
}

// These are copies, so the caller's vector stays valid after later edits or learns.
std::vector<AssignmentInfo> InstanceAssignments::assignments() const {
    std::vector<AssignmentInfo> out;
    current_.load(std::memory_order_acquire)->forEach([&](int32_t list, const CCorvexSuiteAssignment& a) {
        out.push_back({list, a.module, a.parameter, a.mode, a.min, a.max, a.hostIndex,
                       a.isDefault.load(std::memory_order_relaxed) != 0});
    });
    return out;
}

// Counts the assignments in the published set, not the storage capacity.
int32_t InstanceAssignments::assignmentCount() const { return current_.load(std::memory_order_acquire)->count(); }
