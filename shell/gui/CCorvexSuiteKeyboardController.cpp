/*
 * Turns on-screen keyboard and wheel signals into 3-byte MIDI messages for the DSP's asynchronous
 * queue, and mirrors the current patch's held notes onto every keyboard display. attach gathers
 * the displays under a root widget, clears their marks, forces a redraw through resetHeldNoteSync
 * and idle, and connects the named wheels; detach drops the keyboards again. idle redraws only
 * when the patch's change counter differs from the one last shown, and remembers the shown keys so
 * it can unmark released keys the next time. Every outgoing message goes through post.
 */
#include "shell/gui/CCorvexSuiteKeyboardController.h"

#include <QMetaObject>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "engine/VyPatch.h"
#include "shell/CCorvexSuiteDSP.h"
#include "shell/gui/zpKeyboardDisplay.h"

namespace {

// The data byte of a normalised wheel position: the product with 127
// truncated toward zero, its low 8 bits.
int wheelByte(double val) {
    // For example 0.5 gives 63, 1.0 gives 127 and 0.0 gives 0; a NaN or infinite product gives 0
    // through the next check.
    const double scaled = std::trunc(val * 127.0);
    if (!std::isfinite(scaled)) return 0;
    const double wrapped = std::fmod(scaled, 256.0);  // keeps the low 8 bits of large values
    return static_cast<int>(wrapped) & 0xFF;
}

// The signature is normalised before lookup, so spacing differences still match; attach connects a
// wheel signal only when this finds it.
bool hasSignal(const QObject* object, const char* signature) {
    return object->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signature).constData()) >= 0;
}

// The patch whose held notes the keyboards show: the root's current patch,
// else the one it built from its configuration.
Rux::Vy::VyPatch* currentPatchOf(CCorvexSuiteDSP* root) {
    // Only patch slot 0 is consulted.
    if (Rux::Vy::VyPatch* current = root->getCurrentPatch(0)) return current;
    return root->getConfiguredPatch();
}

} // namespace

CCorvexSuiteKeyboardController::CCorvexSuiteKeyboardController(ruxPlugin::IDSPAsyncMidiInterface* dsp, QObject* parent)
    : QObject(parent), dsp_(dsp) {
    // -1 marks an entry that holds no key; idle's clearing loop skips keys below 0.
    shownNotes_.fill(-1);
}

CCorvexSuiteKeyboardController::~CCorvexSuiteKeyboardController() = default;

void CCorvexSuiteKeyboardController::setDsp(ruxPlugin::IDSPAsyncMidiInterface* dsp) {
    if (!dsp || dsp == dsp_) return;
    dsp_ = dsp;
    // Zeroing the shown counter makes the next idle redraw unless the held notes' counter is
    // itself 0.
    resetHeldNoteSync();
}

void CCorvexSuiteKeyboardController::resetHeldNoteSync() { shownChangeCounter_ = 0; }

void CCorvexSuiteKeyboardController::addKeyboard(QObject* keyboard) {
    if (!keyboard) return;
    // QPointer compares by the object it tracks, so a keyboard already in the list is not
    // connected a second time.
    for (const QPointer<QObject>& k : keyboards_)
        if (k == keyboard) return;
    keyboards_.append(keyboard);
    // The string-based connect resolves the signals at run time, so any QObject that declares
    // noteOn(int,int) and noteOff(int) can be added, not only zpKeyboardDisplay.
    connect(keyboard, SIGNAL(noteOn(int,int)), this, SLOT(noteOn(int,int)));
    connect(keyboard, SIGNAL(noteOff(int)), this, SLOT(noteOff(int)));
}

void CCorvexSuiteKeyboardController::removeAllKeyboards() {
    for (const QPointer<QObject>& k : keyboards_) {
        // A destroyed keyboard's QPointer reads null and Qt has already dropped its connections,
        // so there is nothing to disconnect.
        if (!k) continue;
        disconnect(k, SIGNAL(noteOn(int,int)), this, SLOT(noteOn(int,int)));
        disconnect(k, SIGNAL(noteOff(int)), this, SLOT(noteOff(int)));
    }
    keyboards_.clear();
}

void CCorvexSuiteKeyboardController::attach(QWidget* root) {
    if (!root) return;
    for (QObject* child : root->findChildren<QObject*>())
        if (child->inherits("zpKeyboardDisplay")) addKeyboard(child);
    // Reset before the marks are cleared and idle runs, so idle redraws the held notes even when
    // the patch's counter has not changed since the last idle.
    resetHeldNoteSync();
    for (const QPointer<QObject>& k : keyboards_) {
        auto* display = qobject_cast<zpKeyboardDisplay*>(k.data());
        if (!display) continue;
        // Clears keys 0 up to but not including the smaller of the display's highest key and
        // kKeyCount.
        const int end = std::min(display->highestKey(), zpKeyboardDisplay::kKeyCount);
        for (int key = 0; key < end; ++key) display->setKeyMark(key, false);
    }
    idle();
    if (!pitchWheelName_.isEmpty()) {
        // Attaching again connects nothing twice.
        if (QWidget* wheel = root->findChild<QWidget*>(pitchWheelName_)) {
            if (hasSignal(wheel, "valueChanged(double)"))
                connect(wheel, SIGNAL(valueChanged(double)), this, SLOT(movePitchWheel(double)), Qt::UniqueConnection);
            if (hasSignal(wheel, "mouseReleaseEvent(QMouseEvent*)"))
                connect(wheel, SIGNAL(mouseReleaseEvent(QMouseEvent*)), this, SLOT(releasePitchWheel(QMouseEvent*)),
                        Qt::UniqueConnection);
        }
    }
    if (!modWheelName_.isEmpty()) {
        if (QWidget* wheel = root->findChild<QWidget*>(modWheelName_)) {
            if (hasSignal(wheel, "valueChanged(double)"))
                connect(wheel, SIGNAL(valueChanged(double)), this, SLOT(moveModWheel(double)), Qt::UniqueConnection);
        }
    }
}

void CCorvexSuiteKeyboardController::detach(QWidget* /*root*/) { removeAllKeyboards(); }

void CCorvexSuiteKeyboardController::idle() {
    // No keyboards, no DSP, a DSP that is not a CCorvexSuiteDSP, or no patch: nothing is shown and
    // the shown state stays as it was.
    if (keyboards_.isEmpty() || !dsp_) return;
    auto* root = dynamic_cast<CCorvexSuiteDSP*>(dsp_);
    if (!root) return;
    Rux::Vy::VyPatch* patch = currentPatchOf(root);
    if (!patch) return;
    const Rux::Vy::HeldNotes& held = patch->heldNotes;
    const int32_t changeCounter = held.changeCounter;
    // An unchanged counter means the last drawing is still right, so repeated idles cost one
    // comparison.
    if (changeCounter == shownChangeCounter_) return;

    // Copied first: the audio thread may change the set while we look.
    std::array<uint8_t, Rux::Vy::HeldNotes::kCapacity> keys;
    std::copy(std::begin(held.keys), std::end(held.keys), keys.begin());
    // The count is clamped to 0..kCapacity so a count read mid-change cannot walk past the copied
    // keys.
    const int32_t count = std::clamp<int32_t>(held.count, 0, Rux::Vy::HeldNotes::kCapacity);
    // A linear search over the first count copied keys.
    const auto isHeld = [&](int key) { return std::find(keys.begin(), keys.begin() + count, key) != keys.begin() + count; };

    for (const QPointer<QObject>& k : keyboards_) {
        auto* display = qobject_cast<zpKeyboardDisplay*>(k.data());
        if (!display) continue;
        // Held keys are marked first and previously shown keys are unmarked only when no longer
        // held, so a key held both times is never unmarked. Example: shown {60, 64}, now held {64,
        // 67}: 64 and 67 are marked, then only 60 is unmarked.
        for (int32_t i = 0; i < count; ++i)
            if (keys[static_cast<size_t>(i)] <= 127) display->setKeyMark(keys[static_cast<size_t>(i)], true);
        for (int32_t i = 0; i < shownNoteCount_; ++i) {
            const int key = shownNotes_[static_cast<size_t>(i)];
            if (key >= 0 && key <= 127 && !isHeld(key)) display->setKeyMark(key, false);
        }
    }
    for (size_t i = 0; i < shownNotes_.size(); ++i) shownNotes_[i] = static_cast<int8_t>(keys[i]);
    shownNoteCount_ = count;
    shownChangeCounter_ = changeCounter;
}

void CCorvexSuiteKeyboardController::setPitchWheelName(QString name) { pitchWheelName_ = name; }

void CCorvexSuiteKeyboardController::setModWheelName(QString name) { modWheelName_ = name; }

void CCorvexSuiteKeyboardController::post(int status, int data1, int data2) {
    if (!dsp_) return;
    // Status nibble 0 is channel 1; the data bytes keep only their low 8 bits, and a zero fourth
    // byte pads the message to four bytes.
    const uint8_t message[4] = {static_cast<uint8_t>(status), static_cast<uint8_t>(data1 & 0xFF),
                                static_cast<uint8_t>(data2 & 0xFF), 0x00};
    dsp_->postMidi(message);
}

void CCorvexSuiteKeyboardController::noteOn(int key, int vel) { post(0x90, key, vel); }

// Releases send note-off with velocity 64.
void CCorvexSuiteKeyboardController::noteOff(int key) { post(0x80, key, 0x40); }

// The pitch wheel sends only the high data byte; the low one is always 0.
void CCorvexSuiteKeyboardController::movePitchWheel(double val) { post(0xE0, 0x00, wheelByte(val)); }

// The wheel springs back to its centre, 64.
void CCorvexSuiteKeyboardController::releasePitchWheel(QMouseEvent* /*e*/) { post(0xE0, 0x00, 0x40); }

// Controller 1 receives the wheel's byte.
void CCorvexSuiteKeyboardController::moveModWheel(double val) { post(0xB0, 0x01, wheelByte(val)); }
