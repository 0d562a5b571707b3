/*
 * Turns pedal controllers into notes. Sustain, sostenuto, soft and one user controller each have a
 * note for pressing and one for releasing; moving across value 64 ends the opposite note and plays
 * the new one, with a velocity taken from how fast the pedal moved. process also plays the user
 * notes when the trigger parameter toggles, and counts samples in clock_, the time base for pedal
 * speed. Any parameter change other than the trigger makes the next process send all-notes-off.
 * Every incoming message is forwarded unchanged after the notes it causes.
 */
#include "modules/midi/ControllerToNote.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

namespace {

// Note parameters start at -1, meaning no note; every send checks key >= 0.
const zpParameterTypeNote noteType(nullptr, nullptr, -1, 127, 12);
const zpParameterTypeInt controllerType("%.0f", "", 1, 119, 10);

const ParameterInfo kControllerToNoteTable[ControllerToNote::kParameterCount] = {
    {0, "SusDown", 0, 0.28125f, "Sus Down", &noteType, "", 0, nullptr},
    {1, "SusUp", 0, 0.0f, "Sus Up", &noteType, "", 0, nullptr},
    {2, "SostDown", 0, 0.296875f, "Sost Down", &noteType, "", 0, nullptr},
    {3, "SostUp", 0, 0.0f, "Sost Up", &noteType, "", 0, nullptr},
    {4, "SoftDown", 0, 0.3125f, "Soft Down", &noteType, "", 0, nullptr},
    {5, "SoftUp", 0, 0.0f, "Soft Up", &noteType, "", 0, nullptr},
    {6, "UserCC", 0, 0.0f, "User CC", &controllerType, "", 0, nullptr},
    {7, "UserDown", 0, 0.476562f, "User On", &noteType, "", 0, nullptr},
    {8, "UserUp", 0, 0.0f, "User Off", &noteType, "", 0, nullptr},
    {9, "UserTrigger", 0, 0.0f, "User Trigger", &zpTypes::onOff, "Trigger the user-defined note(s)", 0, nullptr},
};

// Down and up note parameters of the pedals: sustain, sostenuto, soft, user.
constexpr int32_t kDownNote[4] = {0, 2, 4, 7};
constexpr int32_t kUpNote[4] = {1, 3, 5, 8};

} // namespace

ControllerToNote::ControllerToNote(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : VyMidiPart(parent, streamInfo) {
    setParameterTable(kControllerToNoteTable, kParameterCount, kParameterCount);
    for (int32_t i = 0; i < kParameterCount; ++i) applyParameter(i, kControllerToNoteTable[i].defaultValue);
}

void ControllerToNote::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kParameterCount) return;
    zpDSP::setParameter(index, normalised);
    requests_.mark(index);
    // The trigger is excluded so toggling it does not cut the notes it plays.
    if (index != 9) assignmentChanged_.store(true, std::memory_order_release);
}

void ControllerToNote::applyParameter(int32_t index, float v) {
    // plain_ holds the decoded values: the controller number as step plus one, the trigger as its
    // step, and each note as step minus one, so the lowest step means none.
    if (index == 6)
        plain_[6] = 1 + midi::stepOf(v, 118);
    else if (index == 9)
        plain_[9] = midi::stepOf(v, 1);
    else if (index >= 0 && index < kParameterCount)
        plain_[index] = -1 + midi::stepOf(v, 128);
}

void ControllerToNote::applyRequests() {
    requests_.drain(kParameterCount, [this](int32_t i) { applyParameter(i, getParameter(i)); });
}

bool ControllerToNote::prepare(zpStreamInfo* streamInfo) {
    VyMidiPart::prepare(streamInfo);
    // Ends anything still sounding downstream and forgets pedal positions, so each pedal's first
    // crossing afterwards gets velocity 64.
    const uint8_t allOff[3] = {0xB0, 123, 0};
    forwardMidiEvent(allOff);
    std::fill(std::begin(pedalValue_), std::end(pedalValue_), 0);
    std::fill(std::begin(pedalTime_), std::end(pedalTime_), 0u);
    clock_ = 0;
    requests_.discard();
    for (int32_t i = 0; i < kParameterCount; ++i) {
        zpDSP::setParameter(i, getParameter(i));
        applyParameter(i, getParameter(i));
    }
    lastTrigger_ = false;
    assignmentChanged_.store(false, std::memory_order_relaxed);
    return true;
}

void ControllerToNote::noteOn(int32_t key, int32_t velocity, bool released) {
    uint8_t event[midi::kNoteEventSize];
    midi::makeNoteOn(event, key, velocity);
    // The byte at midi::kTrailingAt is 1 for notes played on a pedal release or trigger-off.
    event[midi::kTrailingAt] = released ? 1 : 0;
    forwardMidiEvent(event);
}

void ControllerToNote::noteOff(int32_t key) {
    // A note-on with velocity 0 serves as the note-off.
    const uint8_t off[3] = {0x90, static_cast<uint8_t>(key), 0};
    forwardMidiEvent(off);
}

int32_t ControllerToNote::process(const ProcessBlockArgs& args) {
    applyRequests();
    if (assignmentChanged_.exchange(false, std::memory_order_acquire)) {
        const uint8_t allOff[3] = {0xB0, 123, 0};
        // This goes through midiEvent, which forwards it unchanged: 123 is never a pedal
        // controller, since the user controller range ends at 119.
        midiEvent(allOff, 0, false);
    }
    const bool trigger = plain_[9] != 0;
    // On the rising edge the User On note plays; on the falling edge it is ended and the User Off
    // note plays, flagged as a release.
    if (trigger != lastTrigger_) {
        lastTrigger_ = trigger;
        if (!trigger && plain_[7] >= 0) noteOff(plain_[7]);
        const int32_t key = trigger ? plain_[7] : plain_[8];
        if (key >= 0) noteOn(key, 64, !trigger);
    }
    // Pedal timing has block resolution: every event in one block sees the same clock.
    clock_ += static_cast<uint32_t>(std::max(0, args.numFrames));
    return VyMidiPart::process(args);
}

bool ControllerToNote::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    applyRequests();
    if ((message[0] & 0xF0) == 0xB0) {
        const int32_t controller = message[1];
        int32_t pedal = -1;
        // The user controller is checked last, so setting it to 64, 66 or 67 leaves the fixed
        // pedal in charge.
        if (controller == 64) pedal = 0;
        else if (controller == 66) pedal = 1;
        else if (controller == 67) pedal = 2;
        else if (controller == plain_[6]) pedal = 3;
        if (pedal >= 0) {
            // Time is measured from this controller's previous message, but the value difference
            // from the value stored at the previous crossing.
            const int64_t d = clock_ - pedalTime_[pedal];
            pedalTime_[pedal] = clock_;
            const int32_t value = message[2];
            // Bit 0x40 splits the range: 0..63 is up and 64..127 is down. Only a change of side
            // makes notes.
            const bool down = (value & 0x40) != 0;
            const int32_t stored = pedalValue_[pedal];
            if (down != ((stored & 0x40) != 0)) {
                const int32_t offKey = down ? plain_[kUpNote[pedal]] : plain_[kDownNote[pedal]];
                if (offKey >= 0) noteOff(offKey);
                const int32_t onKey = down ? plain_[kDownNote[pedal]] : plain_[kUpNote[pedal]];
                if (onKey >= 0) {
                    int32_t velocity = 64;
                    // A pedal last stored at an end (0 or 127), or moved within one block, gets
                    // 64. Otherwise velocity is a tenth of the value change per second: 40 to 90
                    // over 4410 samples at 44100 Hz gives 50 × 0.1 × 10 = 50, clamped to 1..127.
                    if (stored != 0 && stored != 127 && d > 0) {
                        const float rate = streamInfo_ ? streamInfo_->getSampleRate() : 44100.0f;
                        const double v = std::trunc(std::abs(stored - value) * 0.1 * rate / static_cast<double>(d));
                        velocity = static_cast<int32_t>(std::clamp(v, 1.0, 127.0));
                    }
                    noteOn(onKey, velocity, !down);
                }
                pedalValue_[pedal] = value;
            }
        }
    }
    forwardMidiEvent(message);
    return true;
}

zpDSP* createControllerToNote(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<ControllerToNote>(parent, streamInfo);
}

} // namespace Rux::Vy
