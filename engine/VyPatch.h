#pragma once
// A patch: one playable sound of the engine. An ordered chain of parts
// (modules made by the module registry) with the patch-wide mixer settings,
// controller assignments, MIDI input and state text.
//
// The part chain is copy-on-write. Every structural edit (insert, replace,
// remove, loading state) builds a new chain array on the control side and
// publishes it; the audio thread takes the newest published array at the start
// of a block with one atomic exchange and hands the array it replaced back to
// the control side, which frees it later. The audio thread never allocates,
// frees or locks.
//
// Threads:
// - audio thread: process, transportChanged, the MIDI input and the update
//   step; they render the array the audio thread took (PartChain::current).
// - control side (loading, part edits, part presets, getState, idle): builds,
//   publishes and frees arrays. Part edits are serialised by partMutex.
// - any thread may read the newest array through PartChain::readable while
//   holding a PartChain::ReadGuard; an array is freed only after every guard
//   that could have seen it has been dropped.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <QMutex>

#include "engine/HeldNotes.h"
#include "engine/VyAssignment.h"
#include "engine/VyEngineTypes.h"
#include "engine/VyModulator.h"
#include "engine/VyPatchMidiRing.h"
#include "engine/VyPatchSettings.h"
#include "engine/VySendAndOutput.h"
#include "engine/VyVoice.h"
#include "framework/ruxTypes.h"
#include "framework/zpDSP.h"

class zpStreamInfo;

namespace Rux::Vy {

class content;
class VyAssignment;
class VyPatch;
class VyStreamManager;
class VyVoiceManager;
struct VyXmlNode;

// Parameter ids of a part's switch entries.
inline constexpr int32_t kPartMuteId = rux::fourCC("mute");
inline constexpr int32_t kPartSoloId = rux::fourCC("solo");

// Data ids between the patch and its parts.
inline constexpr int32_t kDataPatchSettings = rux::fourCC("Vyps");  // PatchPartSettings, 116 bytes
inline constexpr int32_t kDataChainEntry = rux::fourCC("Vypc");     // the part's PartChainEntry, 16 bytes
inline constexpr int32_t kDataOwningPatch = rux::fourCC("Vypp");    // getData: the owning VyPatch*
// Sent by the patch on the audio thread to its MIDI modules (kinds 0 and 1),
// no data: the module ends at once every note it started (its note-offs go
// to its downstream parts before the call returns). Sent when a part's
// mute fade has finished, when a part leaves the chain and after prepare.
inline constexpr int32_t kDataEndNotes = rux::fourCC("Vyen");

// An owned block of bytes (a text with its terminator, or binary data).
struct HeapBuffer {
    uint8_t* data = nullptr;
    int32_t size = 0;

    HeapBuffer() = default;
    ~HeapBuffer() { clear(); }
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;

    // Copies size bytes; size 0 means a text, copied with its terminator.
    // False (and nothing changed) for null bytes.
    bool assign(const void* bytes, int32_t byteCount) {
        if (!bytes) return false;
        if (byteCount <= 0) byteCount = static_cast<int32_t>(std::strlen(static_cast<const char*>(bytes))) + 1;
        auto* copy = new uint8_t[static_cast<size_t>(byteCount)];
        std::memcpy(copy, bytes, static_cast<size_t>(byteCount));
        delete[] data;
        data = copy;
        size = byteCount;
        return true;
    }
    void clear() {
        delete[] data;
        data = nullptr;
        size = 0;
    }
    const char* text() const { return reinterpret_cast<const char*>(data); }
};

// A key or velocity range with fades at both ends.
struct ZoneRange {
    int32_t low = 0;
    int32_t high = 127;
    float lowFadeInverse = 1.0f;   // 1 / (fade width + 1)
    float highFadeInverse = 1.0f;

    float gainAt(int32_t x) const {
        if (x < low || x > high) return 0.0f;
        const float a = static_cast<float>(x - low + 1) * lowFadeInverse;
        if (a < 1.0f) return a;
        const float b = static_cast<float>(high - x + 1) * highFadeInverse;
        if (b < 1.0f) return b;
        return 1.0f;
    }
};

// The raw value last set for one parameter of a part (before relative
// offsets) and the Relative assignments whose destination it is.
struct PartParameterEntry {
    std::atomic<float> value{0.0f};
    // Read by any thread that sets the parameter while the control side links
    // and unlinks assignments.
    std::atomic<VyAssignment*> relativeAssignments{nullptr};
};
static_assert(sizeof(PartParameterEntry) == 16);

// One part of a patch: its module and the patch-side state of the part.
// Fields read by the audio thread and written by other threads are atomics;
// reading and assigning them reads like plain fields.
struct PartRecord {
    enum FadeState : int32_t {
        FadeRunning = 0,   // the module's output
        FadeMoving = 1,    // fading in or out
        FadeBypassed = 2,  // fade-out finished, waiting for idle to reset the module
        FadeReady = 3,     // reset done or new; fades in when not muted
    };

    zpDSP* module = nullptr;             // owned; released through IDSPInterface release
    const char* typeName = nullptr;      // the registry's text, not owned
    char* displayName = nullptr;         // owned (new[]), may be null
    std::atomic<int32_t> fadeState{FadeReady};
    float fade = 0.0f;                   // 0 the module's output, 1 the module bypassed
    PartParameterEntry* entries = nullptr;  // count + 2: parameters, then mute, then solo
    int32_t count = 0;                   // the module's public parameter count at creation
    int32_t kind = 0;                    // ModuleKind
    std::atomic<uint8_t> mute{0};
    std::atomic<uint8_t> solo{0};
    uint8_t receivesMidi = 0;

    PartRecord() = default;
    PartRecord(const PartRecord&) = delete;
    PartRecord& operator=(const PartRecord&) = delete;

    // Allocates count + 2 entries (count from the module's public parameter
    // count), copies the module's current values and the mute and solo bytes.
    void buildParameterEntries();
    // The entry of a parameter index below count, or of 'mute' / 'solo'; null otherwise.
    PartParameterEntry* entryFor(int32_t paramIndex);
    // Replaces the display name by a copy of text (null clears it).
    void setDisplayName(const char* text);
    // Releases the module and frees the name and the entries; keeps the record.
    void freeContents();
    // freeContents, then deletes the record (null is ignored).
    static void free(PartRecord* record);
};

// One slot of a part chain array: a part and how many of the following
// entries are nested in it. Modules receive the address of their own entry as
// 'Vypc' data and may walk their nested entries from it.
struct PartChainEntry {
    PartRecord* record = nullptr;
    int32_t owns = 1;                      // 1: destroying the array frees the record
    std::atomic<int32_t> nestedCount{0};   // changed in place by setPartFlags

    PartChainEntry() = default;
    PartChainEntry(const PartChainEntry&) = delete;
    PartChainEntry& operator=(const PartChainEntry&) = delete;
};
static_assert(sizeof(PartChainEntry) == 16);

// The three chain arrays of a patch and the hand-over between the control side
// and the audio thread.
//
// An array holds partCount + 1 entries (a terminator with a null record last)
// behind a header with the element count, so it can be destroyed without
// knowing the part count. Nested entries follow their container; a top-level
// walk starts at entry 0 and steps by nestedCount + 1.
class PartChain {
public:
    PartChain() = default;
    ~PartChain();  // frees every array and the records they own
    PartChain(const PartChain&) = delete;
    PartChain& operator=(const PartChain&) = delete;

    // Control side: a new array of partCount + 1 default entries {null, 1, 0}.
    static PartChainEntry* allocateArray(int32_t partCount);
    // Element count of an array (parts + terminator).
    static int64_t arraySize(const PartChainEntry* array);
    // Frees the records of the entries with owns = 1, then the array.
    static void destroyArray(PartChainEntry* array);

    // Holds off the freeing of every array while a reader looks at one taken
    // from readable(). Lock-free; allowed on the audio thread. Do not edit the
    // parts while holding one.
    class ReadGuard {
    public:
        explicit ReadGuard(const PartChain& chain) : chain_(chain) {
            chain_.readers_.fetch_add(1, std::memory_order_seq_cst);
        }
        ~ReadGuard() { chain_.readers_.fetch_sub(1, std::memory_order_release); }
        ReadGuard(const ReadGuard&) = delete;
        ReadGuard& operator=(const ReadGuard&) = delete;

    private:
        const PartChain& chain_;
    };

    // The newest published array (pending when the audio thread has not taken
    // it yet, else current), or null. Use under a ReadGuard.
    PartChainEntry* readable() const { return latest_.load(std::memory_order_seq_cst); }
    // The array the audio thread renders. Audio thread only (or while no block runs).
    PartChainEntry* current() const { return current_.load(std::memory_order_acquire); }
    bool hasArray() const { return readable() != nullptr; }

    // Control side: makes newArray the newest array. A published array the
    // audio thread has not taken yet is never rendered; it is freed once the
    // audio thread has taken a newer array (the parts it alone owns may still
    // be in the array rendered now) and no reader can see it.
    void publish(PartChainEntry* newArray);
    // Audio thread: takes the newest published array, if any, and parks the
    // array it replaces for the control side. Returns the taken array or null.
    // When given, dropped is called for every record of the replaced array
    // that the taken one no longer holds, while that record and the replaced
    // array are still alive (before the control side may free them).
    using DroppedRecord = void (*)(PartRecord* record);
    PartChainEntry* takePending(DroppedRecord dropped = nullptr);
    // Control side: frees the arrays the audio thread has replaced and every
    // unlinked array whose time has come.
    void freeRetired();
    // Frees every array; only when no other thread uses the chain.
    void clear();

    int32_t partCount() const { return partCount_.load(std::memory_order_acquire); }
    void setPartCount(int32_t n) { partCount_.store(n, std::memory_order_release); }

private:
    struct Header;
    static Header* headerOf(const PartChainEntry* array);
    // Control side: queues an unlinked array and frees the queue once no
    // reader can still see it.
    void discard(PartChainEntry* array);
    void collect();
    static void destroyList(PartChainEntry* list);

    std::atomic<PartChainEntry*> current_{nullptr};
    std::atomic<PartChainEntry*> pending_{nullptr};
    std::atomic<PartChainEntry*> retired_{nullptr};   // list linked through the headers
    std::atomic<PartChainEntry*> latest_{nullptr};
    std::atomic<int32_t> partCount_{0};
    mutable std::atomic<int32_t> readers_{0};
    std::mutex controlMutex_;                          // serialises the control-side freeing
    // Counts the audio thread's passes through takePending, each counted
    // after its switch. Two passes after an array was unlinked, the audio
    // thread renders nothing older than the array published with the unlink.
    std::atomic<int64_t> passCount_{0};
    // Control side, under controlMutex_: unlinked arrays waiting for readers
    // to leave, and published arrays the audio thread never took, whose
    // removed parts may still be in the array it renders: they wait until it
    // has taken a newer one.
    PartChainEntry* unreclaimed_ = nullptr;
    PartChainEntry* awaitingTake_ = nullptr;
};

class VyPatch : public zpDSP {
public:
    static constexpr int32_t kParameterCount = 129;
    static constexpr int32_t kPublicParameterCount = 73;

    VyPatch(rux::Node* parent, zpStreamInfo* streamInfo, content* contentStore,
            VyVoiceManager* voiceManager, VyStreamManager* streamManager);
    ~VyPatch() override;
    VyPatch(const VyPatch&) = delete;
    VyPatch& operator=(const VyPatch&) = delete;

    // ---- zpDSP operations ----
    bool prepare(zpStreamInfo* streamInfo) override;
    // Finds the part whose module is child and sets its parameter through the
    // part record; without such a part the child's own setParameter.
    void onChildParameterChanged(zpDSP* child, int32_t index, float value) override;

    // ---- part list (the getters do not check the index except where stated) ----
    virtual int32_t getPartCount();
    virtual const char* getPartType(int32_t index);
    virtual const char* getPartName(int32_t index);
    // Ignored for null; copies the text and notifies the observer (131, index).
    virtual void setPartName(int32_t index, const char* name);
    virtual int32_t getPartFlags(int32_t index);
    // Stores the nested count in place; ignored when index + nested would
    // reach past the last part or nested is negative.
    virtual void setPartFlags(int32_t index, int32_t nested);
    // Null when index is not below the part count.
    virtual zpDSP* getPartModule(int32_t index);
    virtual int32_t findPartIndex(zpDSP* module);
    // Part presets (VyPatchState.cpp). The returned text belongs to the caller (delete[]).
    virtual char* getPartPreset(int32_t index, int32_t* size, bool all);
    virtual bool applyPartPreset(int32_t index, const uint8_t* bytes, int32_t size, bool setName,
                                 bool setId, bool readAssignments);
    // Part parameters (VyPatchParameters.cpp).
    virtual double getPartParameter(int32_t partIndex, int32_t paramIndex);
    virtual bool setPartParameter(PartRecord* record, int32_t paramIndex, double value);
    // Ignored when partIndex is not below the part count (VyPatchParameters.cpp).
    virtual void setPartParameterByIndex(int32_t partIndex, int32_t paramIndex, double value);
    virtual bool loadPartPreset(int32_t index, const uint8_t* bytes, int32_t size, bool setId);
    // Parse the "VyPart" text (VyPatchState.cpp), then insertPartRecord /
    // replacePartRecord below.
    virtual bool insertPartFromXml(int32_t position, const uint8_t* bytes, int32_t size,
                                   bool keepAssignmentsActive);
    virtual bool replacePartFromXml(int32_t index, const uint8_t* bytes, int32_t size,
                                    bool keepAssignmentsActive, bool setId);
    // Removes the part's assignments and the part; false for an index out of range.
    virtual bool removePart(int32_t index);

    // ---- chain updates for the part readers ----
    // Both prepare the record's module with the patch's stream info and send
    // it 'Vyps' first, publish the new chain and raise the tuning counter and
    // the dirty flag; they hold partMutex. On failure (position or index out of
    // range) nothing changes and the record stays the caller's.
    // Inserts at position 0..part count; a container whose nested range
    // reaches the position grows by one.
    bool insertPartRecord(int32_t position, PartRecord* record);
    // Puts record in place of part index, keeping the nested count; the old
    // part is freed once the audio thread no longer renders it.
    bool replacePartRecord(int32_t index, PartRecord* record);
    // Installs the chain read from patch state: array from
    // PartChain::allocateArray(n), its first filled entries set (records with
    // owns = 1, nested counts as read; unfilled entries keep null records).
    // Nested counts are clamped to the array, the chain is published and the
    // part count set to filled.
    void installLoadedChain(PartChainEntry* array, int32_t filled);
    // Audio thread (first step of process, transportChanged and the MIDI
    // input): takes a newly published chain and tells every module its entry.
    // The MIDI modules of parts that left the chain end their notes first.
    void takePublishedChain();
    // Audio thread: a MIDI module (kinds 0 and 1) ends the notes it started
    // (kDataEndNotes); other kinds are left alone.
    static void endNotesOfPart(PartRecord* record);

    // Clamps nested counts so that no range reaches past its container or the
    // n entries: a player (kind 0) keeps its count within its container, a
    // MIDI processor (kind 1) covers the rest of its container, other kinds
    // keep their count within their container; negative counts become 0.
    static void normalizeNestedCounts(PartChainEntry* entries, int32_t n);

    // ---- block processing ----
    // Renders one chain entry (and, when it is bypassed, what it lets through)
    // into io. Also used by container modules for their nested entries.
    void processChainEntry(float** io, int32_t frames, uint32_t* flags, int32_t offset,
                           PartChainEntry* entry);
    // Channel-buffer helpers; the channel count follows the flags' format bits.
    static int32_t copyChannels(float** scratch, float** io, int32_t offset, int32_t frames,
                                uint32_t flags);
    static float crossfadeChannels(float** scratch, float** io, int32_t offset, int32_t frames,
                                   uint32_t flags, int32_t savedCount, float start, float step);
    static void applyGainRamp(float* out, const float* in, int32_t frames, float gain, float step);

    // ---- interface operations ----
    int32_t process(const ProcessBlockArgs& args) override;
    void transportChanged(uint32_t transportFlags, double value) override;
    void idle() override;

    // ---- data (members in the order of the patch's data model) ----

    // Engine services of the instance (not owned).
    content* contentStore = nullptr;
    VyVoiceManager* voiceManager = nullptr;
    VyStreamManager* streamManager = nullptr;

    // Set while a soloed instrument is in the chain; instrumentSoloSeen is the
    // same for the block being rendered.
    std::atomic<uint8_t> instrumentSoloActive{0};
    uint8_t instrumentSoloSeen = 0;

    PartChain partChain;

    // Construction-time flags.
    uint8_t useAuxMasterSet = 1;
    uint8_t playWhileMuted = 0;

    PatchPartSettings partSettings{};

    // Update-step triggers: the control side raises them, the audio thread
    // takes them over at the next block (update).
    std::atomic<uint8_t> dirty{0};
    std::atomic<int32_t> tuningChangeCounter{0};
    int32_t tuningChangeApplied = 0;
    std::atomic<int32_t> settingsChangeCounter{0};
    int32_t settingsChangeApplied = 0;
    std::atomic<uint8_t> releaseHeldNotes{0};
    PatchMidiRing midiRing;

    HeldNotes heldNotes;

    // Muted: the result of Mute, Solo, SoloActive and SoloSafe; disabled: no MIDI input.
    std::atomic<uint8_t> muted{0};
    std::atomic<uint8_t> disabled{0};

    VySendAndOutput sendOutput;

    // Meters: published levels and the peak slots (0 left, 1 right, 2 centre)
    // raised by process and reset by the meter data ids.
    float meterLevels[2] = {0.0f, 0.0f};
    std::atomic<float> peakSlots[3] = {0.0f, 0.0f, 0.0f};

    ModulatorParams modulators[2];

    // Parameter-derived fields.
    std::atomic<int32_t> auxEffectMode{0};  // 0 none, 1 "Master", 2..5 "Send 1".."Send 4"
    std::atomic<float> auxSendTarget{1.0f};
    float auxSendCurrent = 1.0f;
    std::atomic<uint8_t> effectBypass{0};  // BypassAllFX
    uint8_t effectsBypassed = 0;           // for the block being rendered
    std::atomic<uint8_t> partReachedBypass{0};
    // Set by prepare: the next block first has every MIDI module end the
    // notes it started before the reset.
    std::atomic<uint8_t> endNotesAfterPrepare{0};
    int32_t soundingPartCount = 0;         // parts that produced sound in the last block
    float fadeStep = 32.0f / 44100.0f;
    uint8_t ready = 0;                     // cleared while prepare applies the parameters again
    // Priority, voice count, voice list and maximum polyphony of the patch,
    // kept by the parts' voice users.
    PatchVoiceAccounting voiceAccounting;

    // The patch's own record: module = this patch; the raw values of its 73
    // public parameters with their Relative lists.
    PartRecord ownRecord;

    // Serialises part edits (insert, replace, remove); recursive so that a
    // replace can hold it across parsing and the chain update. Never taken on
    // the audio thread.
    std::recursive_mutex partMutex;

    // ---- assignments, parameters and state (h3) ----
    // Binds the parameter table, builds ownRecord's entries and puts the
    // construction values in place (called by the constructor).
    void initParameterTable();
    // Deletes every assignment chain and the slot names (called by the destructor).
    void deleteAllAssignments();
    void addDefaultAssignments();
    // Removes every assignment whose destination is part index of the readable
    // chain (called by removePart before the chain changes). The removed
    // assignments are deleted later (retireAssignments).
    void removeAssignmentsOfPart(int32_t index);
    // Maps x through every assignment of the chain and sets the destinations,
    // then reports a parameter change to the parent.
    void applyAssignments(VyAssignment* first, float x);

    void setParameter(int32_t index, float normalised) override;
    float getParameter(int32_t index) override;
    const ParameterInfo* getParameterInfo(int32_t index) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;

    // Assignment slots: source is a VyAssignSource, slot 0-based; null for a
    // table or slot that does not exist.
    std::atomic<VyAssignment*>* assignmentSlot(int32_t source, int32_t slot);
    VyAssignment* firstAssignment(int32_t source, int32_t slot);
    // Puts assignment into the slot: first when empty, in place of a default
    // chain, else appended; a Relative one is then linked to its destination.
    void addAssignment(std::atomic<VyAssignment*>* slot, VyAssignment* assignment);
    void linkRelativeAssignment(VyAssignment* assignment);
    // 32 words: 0 empty slot, 3 first assignment's current is 1, else 1.
    void getKeyswitchStates(int32_t* states);
    // Names of the controller, Smart Knob and keyswitch slots (control side;
    // null when unset or for tables without names).
    const char* slotName(int32_t source, int32_t slot);
    void setSlotName(int32_t source, int32_t slot, const char* name);
    // True when keyswitch key k has a non-empty name (any thread).
    bool hasKeyName(int32_t k) const;
    // Control side: an unlinked assignment (with wholeChain its successors
    // too) is deleted once no walk can still hold it and the audio thread has
    // taken a newer chain; freeRetiredAssignments deletes those whose time has
    // come (everything: all of them, when no other thread uses the patch).
    void retireAssignments(VyAssignment* first, bool wholeChain);
    void freeRetiredAssignments(bool everything = false);
    // Held by every walk of the assignment chains and Relative lists, from
    // before the first pointer is loaded: while one is held, no unlinked
    // assignment is deleted and no part record an assignment names is freed
    // (it also holds off the freeing of chain arrays).
    class AssignmentReadGuard {
    public:
        explicit AssignmentReadGuard(VyPatch& patch) : chain_(patch.partChain), patch_(patch) {
            patch_.assignmentReaders.fetch_add(1, std::memory_order_seq_cst);
        }
        ~AssignmentReadGuard() { patch_.assignmentReaders.fetch_sub(1, std::memory_order_release); }
        AssignmentReadGuard(const AssignmentReadGuard&) = delete;
        AssignmentReadGuard& operator=(const AssignmentReadGuard&) = delete;

    private:
        PartChain::ReadGuard chain_;
        VyPatch& patch_;
    };
    // applyAssignments on the chain of a slot, loaded under the guard.
    // applyAssignments itself walks a chain only while it still starts a
    // slot, so a chain a caller loaded just before a part edit retired it is
    // skipped rather than walked.
    void applySlotAssignments(int32_t source, int32_t slot, float x);
    // True when first starts the chain of one of the slots.
    bool isSlotHead(const VyAssignment* first);

    // KeyswitchStartNote from a note number (the row's Note type).
    void setKeyswitchStartFromNote(int32_t note);

    // Patch state text and part presets (VyPatchState.cpp).
    // Builds and keeps the state text; it stays valid until the next call.
    const char* getState(int32_t* size);
    bool setState(const uint8_t* text, int32_t size, bool parametersOnly, bool skipAssignments);
    void applyPartElement(const VyXmlNode* node, PartRecord* record, bool keepAssignmentsActive,
                          bool setId, bool readAssignments);
    bool readParameterElement(PartRecord* record, const VyXmlNode* node, int32_t* hint,
                              zpDSP* module);
    void readAssignElement(const VyXmlNode* node, PartRecord* record, bool deactivate);
    // When node is a "VyPart" element: its "Type" text (null when missing)
    // and, in *name, its "Name" text (null when missing).
    static const char* readPartElementTypeAndName(const VyXmlNode* node, const char** name);

    // The five assignment tables: the first assignment of each slot's chain.
    std::atomic<VyAssignment*> controllerAssignments[kControllerSlots] = {};  // 128 bend, 129 up, 130 down, 131 pressure
    std::atomic<VyAssignment*> knobAssignments[kSmartKnobSlots] = {};
    std::atomic<VyAssignment*> keyswitchAssignments[kKeyswitchSlots] = {};
    std::atomic<VyAssignment*> drumPadAssignments[kDrumPadSlots] = {};
    std::atomic<VyAssignment*> autoLaneAssignments[kAutoLaneSlots] = {};
    // The three name tables (control side) and which keys have a name.
    HeapBuffer controllerNames[kControllerSlots];
    HeapBuffer knobNames[kSmartKnobSlots];
    HeapBuffer keyNames[kKeyswitchSlots];
    std::atomic<uint8_t> keyNamed[kKeyswitchSlots] = {};
    // Walks of the chains in progress, and the unlinked assignments waiting
    // to be deleted (control side, under retiredMutex).
    std::atomic<int32_t> assignmentReaders{0};
    std::mutex retiredMutex;
    struct RetiredAssignments;
    RetiredAssignments* retiredAssignments = nullptr;

    std::atomic<int32_t> knobDisplayModes[kSmartKnobSlots] = {};  // 0 Value, 1 Percent, 2 Bipolar
    int32_t keyswitchStates[kKeyswitchSlots] = {};                 // the getData 138 answer

    // The switched rows of getParameterInfo, one set per patch, so that no
    // shared row is ever written: Smart Knobs (Percent, Bipolar, Value), LFO
    // rates (free, synced), LFO depths (percent, pitch).
    ParameterInfo knobRows[kSmartKnobSlots][3] = {};
    ParameterInfo lfoRateRows[2][2] = {};
    ParameterInfo lfoDepthRows[2][2] = {};
    zpParameterTypeMacroKnobDisplay knobDisplayTypes[kSmartKnobSlots];

    // Text and data parameters: Mod1Name, Mod2Name, Name, Comment, Keywords,
    // Author, UiRef, MetaData, LogoBitmap.
    HeapBuffer dataBuffers[9];
    std::mutex dataMutex;  // the buffers and LFO shapes against concurrent setData
    std::atomic<uint8_t> effectiveSoloSafe{0};
    std::atomic<int32_t> muteGroupPolyphony[8] = {};
    int32_t report[3] = {};  // answers of getData 130 and 134
    struct ControllerReport {
        int32_t slot;
        float value;
        int32_t counter;
    } lastControllerReport = {-1, 0.0f, 0};  // answer of getData 135

    char* stateText = nullptr;  // the last text returned by getState (new[])
    int32_t stateTextSize = 0;

    // ---- MIDI input (h4) ----
    bool processMidi(const uint8_t* message, int32_t bus, bool external) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    // The update step, run by process when the dirty flag is set: tuning
    // event, 'Vyps' block, held-note release, MIDI ring.
    void update();

    // The note-on the patch sends its parts (status 0x10, or 0x10 + channel
    // with keep-channel), carrying the transposition and the zone gain.
    struct NoteOnEvent {
        uint8_t status;
        uint8_t note;
        uint8_t velocity;
        uint8_t zero;
        int32_t transposition;  // semitones
        int32_t reserved;
        float zoneGain;
        uint8_t unused[16];
    };
    // The tuning event sent to every top-level part.
    struct TuningEvent {
        uint8_t status;  // 0x30
        uint8_t bendRangeUp;
        uint8_t bendRangeDown;
        uint8_t zero;
        float pitchBend;     // -1..+1
        float tuningOffset;  // semitones
    };
    static constexpr uint8_t kNoteOnEventStatus = 0x10;
    static constexpr uint8_t kTuningEventStatus = 0x30;

    // Any thread: queues a three-byte message for the next block's update
    // step and sets the dirty flag; false (nothing queued) when the ring is full.
    bool queueMidiMessage(const uint8_t* message);
    // Plays a note into one part (ring entries addressed to a part).
    void playNoteInPart(const uint8_t* message, int32_t partIndex);
    void sendTuningEvent();
    // Passes an event to the parts nested in entry; muted MIDI processors
    // pass it on to their own nested parts.
    static void forwardMidiToNestedParts(PartChainEntry* entry, const uint8_t* event);
    // Sets a parameter directly when the value is unchanged, else through the
    // parent, which applies it and reports it to the host.
    void setParameterNotifyingParent(int32_t index, float value);
    bool handleKeyswitchNote(int32_t note, int32_t velocity);
    bool applyRpn(int32_t rpn, int32_t value);
    bool applyController(int32_t slot, float value);
    // The update step's derived 'Vyps' fields: LFO amplitude modes and the pan
    // modulation offset.
    void recomputeDerivedSettings();

    int32_t midiChannel = 0;  // 0 omni, 1-16
    int32_t midiBus = 0;      // 0-8, 8 "FX"
    int32_t receivedEventCount = 0;
    int32_t rpnNumber = 0x3FFF;
    int32_t dataEntryValue = 0;
    int32_t lastControllerSlot = -1;
    float lastControllerValue = 0.0f;
    int32_t lastControllerCounter = 0;
    int32_t keyswitchStartNote = 36;
    uint8_t keyswitchMidi = 1;
    uint8_t sendAssignedCCs = 0;
    uint8_t keepChannel = 0;
    float tuningOffset = 0.0f;  // semitones
    float pitchBend = 0.0f;     // -1..+1
    uint8_t bendRangeUp = 2;
    uint8_t bendRangeDown = 2;
    ZoneRange keyZone;
    ZoneRange velocityZone;
    int32_t transposition = 0;  // semitones
};

// Frees a singly linked list of engine modules held by the instance; a patch
// is told it is destroyed through its observer first.
struct ModuleListNode {
    zpDSP* module;
    ModuleListNode* next;
};
void releaseModuleList(ModuleListNode* list);

// The patch a module is built under (its parent answers kDataOwningPatch), or
// null for a module outside any patch.
VyPatch* owningPatchOf(zpDSP_Parent* parent);

} // namespace Rux::Vy
