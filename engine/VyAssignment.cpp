/*
 * Maps source values through assignments, converts modes and sources to and from their state
 * texts, and keeps the patch's five slot tables of assignment chains. The control side links with
 * release stores and never deletes an unlinked assignment at once: retireAssignments queues it
 * marked with the part chain's current entry. freeRetiredAssignments deletes a batch only when
 * assignmentReaders is zero and the current entry differs from the mark, or when told to free
 * everything. Values enter through applySlotAssignments or applyAssignments, which walk a chain
 * under an AssignmentReadGuard.
 */
#include "engine/VyAssignment.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Rux::Vy {

// Each successor's link is cleared before it is deleted, so its own destructor has nothing to
// follow and each node behind this one is deleted once, by this loop.
VyAssignment::~VyAssignment() {
    // Iterative, so that a long chain cannot exhaust the stack: detach the
    // successors one by one and delete each alone.
    VyAssignment* rest = nextInSource.exchange(nullptr, std::memory_order_acq_rel);
    while (rest) {
        VyAssignment* after = rest->nextInSource.exchange(nullptr, std::memory_order_acq_rel);
        delete rest;
        rest = after;
    }
}

// Walks to the tail on every call, so appending costs the chain's length; other is linked together
// with whatever already follows it.
void VyAssignment::append(VyAssignment* other) {
    VyAssignment* last = this;
    while (VyAssignment* n = last->next()) last = n;
    // Release: a reader that sees the link sees the finished assignment.
    last->nextInSource.store(other, std::memory_order_release);
}

float VyAssignment::map(float x) {
    if (!active) return kAssignNoChange;
    // Any mapping through an active assignment clears isDefault, so addAssignment appends behind a
    // default that has been used instead of replacing it.
    isDefault = 0;
    switch (mode) {
    case AssignModeNone:
        current = x;
        // For example min 0.2, max 0.6 and x 0.5 give 0.2 + 0.4 * 0.5 = 0.4.
        return min + (max - min) * x;
    case AssignModeSwitch:
        current = x;
        return x >= 0.5f ? max : min;
    case AssignModeRelative:
        // current keeps x for relativeOffset: with min 0, max 1 and x 0.75 the offset is 2 * 0.75
        // - 1 = 0.5. applyAssignments discards this return value.
        current = x;
        return x;
    case AssignModeCurrent:
        if (x < 0.0f) return kAssignNoChange;
        current = 1.0f;
        return max;
    case AssignModeTrigger:
        if (x < 0.0f) {
            current = 0.0f;
            return kAssignNoChange;
        }
        current = 1.0f;
        return max;
    case AssignModeToggle:
        if (x < 0.0f) return kAssignNoChange;
        // current starts at 0.5, so a first press goes to max; later presses alternate between min
        // and max.
        if (current == 1.0f) {
            current = 0.0f;
            return min;
        }
        current = 1.0f;
        return max;
    case AssignModeHeld:
        if (x < 0.0f) {
            current = 0.0f;
            return min;
        }
        current = 1.0f;
        return max;
    case AssignModeVelocity:
        if (x < 0.0f) {
            current = 0.0f;
            return kAssignNoChange;
        }
        current = 1.0f;
        // The press's x is scaled: min 0.2, max 1 and x 0.5 give 0.6.
        return min + (max - min) * x;
    case AssignModeProportional:
    case AssignModeGlide:
    case AssignModeDrumPad:
    default:
        return x;
    }
}

int32_t assignSourceSlotCount(int32_t source) {
    switch (source) {
    case AssignSourceController: return kControllerSlots;
    case AssignSourceSmartKnob: return kSmartKnobSlots;
    case AssignSourceKeyswitch: return kKeyswitchSlots;
    case AssignSourceDrumPad: return kDrumPadSlots;
    case AssignSourceAutoLane: return kAutoLaneSlots;
    default: return 0;
    }
}

namespace {

const char* const kModeTexts[AssignModeCount] = {
    nullptr,  "Switch",  "Relative", "Proportional", "Current", "Trigger",
    "Toggle", "Held",    "Velocity", "Glide",        "DrumPad",
};

struct SourceForm {
    const char* prefix;  // text before the number
    int32_t firstNumber; // number of slot 0
};

// Indexed by source value. Controllers number from 0 ("CC7" is slot 7), the other tables from 1
// ("Edit1" is Smart Knob slot 0).
const SourceForm kSourceForms[AssignSourceCount] = {
    {"CC", 0}, {"Edit", 1}, {"Keyswitch", 1}, {"DrumPad", 1}, {"AutoLane", 1},
};

} // namespace

const char* assignModeText(int32_t mode) {
    if (mode <= AssignModeNone || mode >= AssignModeCount) return nullptr;
    return kModeTexts[mode];
}

// Only the first character decides, plus the second for 'T' ("Tr" is Trigger, any other 'T' text
// Toggle), so "Sx" also reads as Switch. An empty text meets its NUL and gives AssignModeNone.
int32_t parseAssignMode(const char* text) {
    if (!text) return AssignModeNone;
    switch (text[0]) {
    case 'C': return AssignModeCurrent;
    case 'D': return AssignModeDrumPad;
    case 'G': return AssignModeGlide;
    case 'H': return AssignModeHeld;
    case 'P': return AssignModeProportional;
    case 'R': return AssignModeRelative;
    case 'S': return AssignModeSwitch;
    case 'T': return text[1] == 'r' ? AssignModeTrigger : AssignModeToggle;
    case 'V': return AssignModeVelocity;
    default: return AssignModeNone;
    }
}

void formatAssignSource(char* buffer, size_t size, int32_t source, int32_t slot) {
    if (!buffer || size == 0) return;
    if (source < 0 || source >= AssignSourceCount) {
        buffer[0] = '\0';
        return;
    }
    const SourceForm& form = kSourceForms[source];
    // Adds the table's first number to the slot: source 3, slot 15 gives "DrumPad16". snprintf
    // truncates to size.
    std::snprintf(buffer, size, "%s%d", form.prefix, static_cast<int>(slot + form.firstNumber));
}

bool parseAssignSource(const char* text, int32_t* source, int32_t* slot) {
    int32_t table = -1;
    if (text && text[0] != '\0') {
        // text[1] is read only after text[0] is non-empty, so a one-character text reads its NUL
        // and matches no table. Only this character is compared; the rest of the prefix is skipped
        // by length.
        switch (text[1]) {
        case 'C': table = AssignSourceController; break;
        case 'd': table = AssignSourceSmartKnob; break;
        case 'e': table = AssignSourceKeyswitch; break;
        case 'r': table = AssignSourceDrumPad; break;
        case 'u': table = AssignSourceAutoLane; break;
        default: break;
        }
    }
    // Written before any failure: a recognised table leaves *source set even when the number is
    // then rejected, while *slot stays -1.
    if (source) *source = table;
    if (slot) *slot = -1;
    if (table < 0) return false;

    // The number follows the prefix; a text shorter than the prefix has none.
    const SourceForm& form = kSourceForms[table];
    const size_t skip = std::strlen(form.prefix);
    if (std::strlen(text) <= skip) return false;
    const char* digits = text + skip;
    char* end = nullptr;
    const long number = std::strtol(digits, &end, 10);
    if (end == digits) return false;
    // For example "DrumPad16" gives 16 - 1 = 15, the last of 16 slots; "DrumPad17" or "DrumPad0"
    // fall outside and return false.
    const long index = number - form.firstNumber;
    if (index < 0 || index >= assignSourceSlotCount(table)) return false;
    if (slot) *slot = static_cast<int32_t>(index);
    return true;
}

} // namespace Rux::Vy

// ---------------------------------------------------------------------------
// The patch's assignment tables

#include "engine/VyInstance.h"
#include "engine/VyPatch.h"
#include "engine/VyPatchParameters.h"

namespace Rux::Vy {

// A batch of unlinked assignments waiting to be deleted: the audio thread
// must have taken a chain after the unlinking (current differs from mark)
// and no walk may be in progress.
struct VyPatch::RetiredAssignments {
    VyAssignment* first;
    // true deletes first and every assignment linked behind it. false clears first's link at free
    // time, so only first goes.
    bool wholeChain;
    // partChain.current() at retirement; the batch stays queued while the current entry still
    // equals it.
    PartChainEntry* mark;
    RetiredAssignments* next;
};

namespace {

// Assignments whose destination sets another knob can lead back to the knob
// they came from; the nesting of applyAssignments is bounded so that such a
// cycle ends instead of exhausting the stack.
constexpr int kMaxAssignmentNesting = 8;
thread_local int assignmentNesting = 0;

struct NestingScope {
    NestingScope() { ++assignmentNesting; }
    ~NestingScope() { --assignmentNesting; }
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;
};

} // namespace

std::atomic<VyAssignment*>* VyPatch::assignmentSlot(int32_t source, int32_t slot) {
    if (slot < 0 || slot >= assignSourceSlotCount(source)) return nullptr;
    switch (source) {
    case AssignSourceController: return &controllerAssignments[slot];
    case AssignSourceSmartKnob: return &knobAssignments[slot];
    case AssignSourceKeyswitch: return &keyswitchAssignments[slot];
    case AssignSourceDrumPad: return &drumPadAssignments[slot];
    case AssignSourceAutoLane: return &autoLaneAssignments[slot];
    default: return nullptr;
    }
}

// Scans the heads of all five tables, 198 slots (132 + 6 + 32 + 16 + 12), indexing each table from
// its slot 0. An assignment that sits only further down a chain is not found.
bool VyPatch::isSlotHead(const VyAssignment* first) {
    for (int32_t source = 0; source < AssignSourceCount; ++source) {
        const int32_t n = assignSourceSlotCount(source);
        std::atomic<VyAssignment*>* table = assignmentSlot(source, 0);
        for (int32_t slot = 0; slot < n; ++slot)
            if (table[slot].load(std::memory_order_acquire) == first) return true;
    }
    return false;
}

VyAssignment* VyPatch::firstAssignment(int32_t source, int32_t slot) {
    std::atomic<VyAssignment*>* s = assignmentSlot(source, slot);
    return s ? s->load(std::memory_order_acquire) : nullptr;
}

void VyPatch::applyAssignments(VyAssignment* first, float x) {
    // At the nesting limit the call returns without setting anything or notifying the parent.
    if (!first || assignmentNesting >= kMaxAssignmentNesting) return;
    NestingScope nesting;
    {
        AssignmentReadGuard guard(*this);
        // The caller loaded first before the guard was held: a part edit may
        // have retired it since, and the part it names may be gone. Only a
        // chain that still starts a slot is walked.
        if (!isSlotHead(first)) return;
        for (VyAssignment* a = first; a; a = a->next()) {
            PartRecord* destination = a->destination;
            float value;
            // The mapped value is not used here. map only updates current, and the destination is
            // set again with its stored raw value, as linkRelativeAssignment does. This is skipped
            // when the assignment is inactive or the part has no entry for the parameter.
            if (a->mode == AssignModeRelative) {
                a->map(x);
                if (!a->active || !destination) continue;
                PartParameterEntry* entry = destination->entryFor(a->parameter);
                if (!entry) continue;
                value = entry->value.load();
            } else {
                value = a->map(x);
                if (value == kAssignNoChange || !destination) continue;
            }
            // The patch's own record, or any part whose module is this patch, goes through
            // setParameter; other parts go through setPartParameter.
            if (destination == &ownRecord || destination->module == this)
                setParameter(a->parameter, value);
            else
                setPartParameter(destination, a->parameter, value);
        }
    }
    // Runs once per walk, after the guard is released, not once per assignment. It is skipped when
    // the walk was refused above.
    if (zpDSP_Parent* parent = getDspParent()) parent->childParameterChanged(this, -1, 0.0f);
}

void VyPatch::applySlotAssignments(int32_t source, int32_t slot, float x) {
    AssignmentReadGuard guard(*this);
    if (VyAssignment* first = firstAssignment(source, slot)) applyAssignments(first, x);
}

// An empty slot takes the assignment as head. A head still marked isDefault is replaced and its
// whole chain retired. Otherwise the assignment is appended. So the default CC7 Level is replaced
// by the first user assignment on CC7 unless CC7 was already mapped.
void VyPatch::addAssignment(std::atomic<VyAssignment*>* slot, VyAssignment* assignment) {
    if (!slot || !assignment) return;
    VyAssignment* first = slot->load(std::memory_order_acquire);
    if (!first) {
        slot->store(assignment, std::memory_order_release);
    } else if (first->isDefault) {
        slot->store(assignment, std::memory_order_release);
        retireAssignments(first, true);
    } else {
        first->append(assignment);
    }
    if (assignment->mode == AssignModeRelative) linkRelativeAssignment(assignment);
}

// Pushes onto the front of the entry's relativeAssignments list. nextOnDestination is written
// before the release store of the new head, so a reader that sees the head sees its successors.
// Without destination or entry nothing happens, not even the re-set.
void VyPatch::linkRelativeAssignment(VyAssignment* assignment) {
    PartRecord* destination = assignment ? assignment->destination : nullptr;
    if (!destination) return;
    PartParameterEntry* entry = destination->entryFor(assignment->parameter);
    if (!entry) return;
    assignment->nextOnDestination.store(entry->relativeAssignments.load(std::memory_order_acquire),
                                        std::memory_order_relaxed);
    entry->relativeAssignments.store(assignment, std::memory_order_release);
    // Set the destination again so that the new offset takes effect.
    const float raw = entry->value.load();
    if (destination == &ownRecord || destination->module == this)
        setParameter(assignment->parameter, raw);
    else
        setPartParameter(destination, assignment->parameter, raw);
}

void VyPatch::removeAssignmentsOfPart(int32_t index) {
    freeRetiredAssignments();
    PartChain::ReadGuard chainGuard(partChain);
    PartChainEntry* array = partChain.readable();
    if (!array || index < 0 || index >= partChain.partCount()) return;
    PartRecord* record = array[index].record;
    if (!record) return;
    zpDSP* module = record->module;

    if (record->entries) {
        for (int32_t i = 0; i < record->count + 2; ++i)
            record->entries[i].relativeAssignments.store(nullptr, std::memory_order_release);
    }

    // Unlink every assignment that targets the part; readers that are on an
    // unlinked assignment still find the rest of the chain behind it.
    for (int32_t source = 0; source < AssignSourceCount; ++source) {
        for (int32_t slot = 0; slot < assignSourceSlotCount(source); ++slot) {
            std::atomic<VyAssignment*>* link = assignmentSlot(source, slot);
            // link is the slot or a predecessor's nextInSource. After an unlink it stays put to
            // test the assignment that moved into its place; it advances only past a kept one.
            while (VyAssignment* a = link->load(std::memory_order_acquire)) {
                PartRecord* d = a->destination;
                // A match is the record itself or, when the record has a module, any record of
                // that same module.
                if (d == record || (module && d && d->module == module)) {
                    link->store(a->next(), std::memory_order_release);
                    // Retired alone: a keeps its link, so a reader standing on it still reaches
                    // the rest. freeRetiredAssignments clears that link before deleting a.
                    retireAssignments(a, false);
                } else {
                    link = &a->nextInSource;
                }
            }
        }
    }

    // A current keyswitch left with neither a name nor an assignment is reset to 0.
    const int32_t current = partSettings.currentKeyswitch;
    if (current >= 0 && current < kKeyswitchSlots && !hasKeyName(current) &&
        !keyswitchAssignments[current].load(std::memory_order_acquire))
        setParameter(PatchParam::CurrentKeyswitch, 0.0f);
}

// Sets the controller defaults: CC5 glide time, CC7 level, CC10 pan, CC65 glide mode, and one
// controller per Smart Knob driving Edit1 + k. Each is marked isDefault so a user assignment
// replaces it.
void VyPatch::addDefaultAssignments() {
    auto makeDefault = [this](int32_t controller, int32_t parameter, int32_t mode, float min, float max) {
        if (controller < 0 || controller >= kControllerSlots) return;
        auto* a = new VyAssignment;
        a->isDefault = 1;
        a->destination = &ownRecord;
        a->parameter = parameter;
        a->mode = mode;
        a->min = min;
        a->max = max;
        // A later default on the same controller replaces the earlier one.
        VyAssignment* old = controllerAssignments[controller].exchange(a, std::memory_order_acq_rel);
        if (old) retireAssignments(old, true);
    };
    makeDefault(5, PatchParam::GlideTime, AssignModeNone, 0.0f, 1.0f);
    makeDefault(7, PatchParam::Level, AssignModeNone, 0.0f, 1.0f);
    makeDefault(10, PatchParam::Pan, AssignModeNone, 0.0f, 1.0f);
    // Switch: a controller value of 0.5 or more gives 1.0; anything lower gives 0.33333334.
    makeDefault(65, PatchParam::GlideMode, AssignModeSwitch, 0.33333334f, 1.0f);

    static constexpr int32_t kFallbackControllers[kSmartKnobSlots] = {91, 93, 74, 71, 73, 72};
    auto* instance = dynamic_cast<VyInstance*>(getDspParent());
    for (int32_t k = 0; k < kSmartKnobSlots; ++k) {
        const int32_t controller = instance ? instance->getKnobDefaultController(k) : kFallbackControllers[k];
        makeDefault(controller, PatchParam::Edit1 + k, AssignModeNone, 0.0f, 1.0f);
    }
}

// states must hold kKeyswitchSlots (32) values: 0 for a key without assignment, 3 when the head's
// current is 1, 1 otherwise. Only each chain's head is looked at.
void VyPatch::getKeyswitchStates(int32_t* states) {
    if (!states) return;
    AssignmentReadGuard guard(*this);
    for (int32_t k = 0; k < kKeyswitchSlots; ++k) {
        VyAssignment* first = keyswitchAssignments[k].load(std::memory_order_acquire);
        states[k] = !first ? 0 : (first->current == 1.0f ? 3 : 1);
    }
}

const char* VyPatch::slotName(int32_t source, int32_t slot) {
    if (slot < 0 || slot >= assignSourceSlotCount(source)) return nullptr;
    switch (source) {
    case AssignSourceController: return controllerNames[slot].text();
    case AssignSourceSmartKnob: return knobNames[slot].text();
    case AssignSourceKeyswitch: return keyNames[slot].text();
    default: return nullptr;
    }
}

void VyPatch::setSlotName(int32_t source, int32_t slot, const char* name) {
    if (slot < 0 || slot >= assignSourceSlotCount(source)) return;
    HeapBuffer* buffer = nullptr;
    switch (source) {
    case AssignSourceController: buffer = &controllerNames[slot]; break;
    case AssignSourceSmartKnob: buffer = &knobNames[slot]; break;
    case AssignSourceKeyswitch: buffer = &keyNames[slot]; break;
    default: return;
    }
    // Set only for a non-empty name; hasKeyName reads this flag, not the text.
    if (source == AssignSourceKeyswitch) keyNamed[slot].store(name && name[0] ? 1 : 0);
    if (name) buffer->assign(name, 0);
    else buffer->clear();
}

bool VyPatch::hasKeyName(int32_t k) const {
    return k >= 0 && k < kKeyswitchSlots && keyNamed[k].load(std::memory_order_acquire) != 0;
}

// Nothing is freed here. The batch is prepended under retiredMutex, marked with the part chain's
// current entry.
void VyPatch::retireAssignments(VyAssignment* first, bool wholeChain) {
    if (!first) return;
    std::lock_guard<std::mutex> lock(retiredMutex);
    retiredAssignments = new RetiredAssignments{first, wholeChain, partChain.current(), retiredAssignments};
}

// Moves due batches to a private list under the lock and deletes them after releasing it.
// everything skips both the reader check and the mark check.
void VyPatch::freeRetiredAssignments(bool everything) {
    RetiredAssignments* due = nullptr;
    {
        std::lock_guard<std::mutex> lock(retiredMutex);
        // A walk that began before an assignment was unlinked may still hold
        // it while any walk is in progress.
        if (!everything && assignmentReaders.load(std::memory_order_seq_cst) != 0) return;
        PartChainEntry* current = partChain.current();
        RetiredAssignments** link = &retiredAssignments;
        while (RetiredAssignments* r = *link) {
            if (everything || r->mark != current) {
                *link = r->next;
                r->next = due;
                due = r;
            } else {
                link = &r->next;
            }
        }
    }
    while (due) {
        RetiredAssignments* next = due->next;
        // A batch retired alone loses its link here, so the destructor does not follow into the
        // chain it was unlinked from.
        if (!due->wholeChain) due->first->nextInSource.store(nullptr, std::memory_order_relaxed);
        delete due->first;
        delete due;
        due = next;
    }
}

// Slot chains are deleted outright, not retired. Then every retired batch is freed; a batch
// retired alone only overwrites its link without reading it, so it does not reach the assignments
// deleted here.
void VyPatch::deleteAllAssignments() {
    for (int32_t source = 0; source < AssignSourceCount; ++source) {
        for (int32_t slot = 0; slot < assignSourceSlotCount(source); ++slot)
            delete assignmentSlot(source, slot)->exchange(nullptr, std::memory_order_acq_rel);
    }
    for (auto& name : controllerNames) name.clear();
    for (auto& name : knobNames) name.clear();
    for (int32_t k = 0; k < kKeyswitchSlots; ++k) {
        keyNames[k].clear();
        keyNamed[k].store(0);
    }
    freeRetiredAssignments(true);
}

} // namespace Rux::Vy
