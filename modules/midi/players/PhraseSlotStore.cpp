/*
 * Turns stored standard MIDI files into per-slot phrase event lists and plays them back against
 * host timing. PhraseSlotStore keeps each slot's raw bytes and a fixed-size name. On every store
 * it converts the bytes with convertPhraseFile and publishes the result into a shared PhraseBank
 * through bank.edit. PhraseSlotModule reads that bank back with acquire at set-up and at the start
 * of each block. PhraseCursor marks where playback stands inside a slot's loop, and
 * nextPhraseEvent turns the next event's swung time into a sample offset within the block. The
 * host bar length is taken in takeRatesFrom and mirrored in an atomic, so setData converts new
 * phrases with it.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/MidiFile.h"
#include "framework/ruxTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/players/PhrasePlayers.h"

namespace Rux::Vy {

// Folds a host bar length into 2..7 quarter notes by halving or doubling. For example, 12 becomes
// 6, 16 becomes 4 (by way of 8) and 1.5 becomes 3.
float phrasePlayerBarLength(double quarterNotesPerBar) {
    // Zero, negative, NaN and infinite inputs fall back to 4; the negated comparison is what
    // catches NaN.
    if (!(quarterNotesPerBar > 0.0) || !std::isfinite(quarterNotesPerBar)) return 4.0f;
    double length = quarterNotesPerBar;
    while (length > 7.0) length *= 0.5;
    while (length < 2.0) length *= 2.0;
    return static_cast<float>(length);
}

// Parses the file, merges its tracks and keeps only channel messages, dropping the channel number.
// Note-ons with velocity become note records, while note-offs and zero-velocity note-ons become
// raw 0x80 records. Controllers and pitch bend are kept only when withControllers is set. Any
// parse failure, or a file with no usable events, returns an empty slot with no length set.
PhraseSlotEvents convertPhraseFile(const void* bytes, int32_t size, bool withControllers, float barLength) {
    PhraseSlotEvents slot;
    if (!bytes || size <= 0) return slot;
    MidiFileReader reader(bytes, size);
    if (!reader.valid() || reader.trackCount() <= 0) return slot;
    reader.mergeTracks();
    const int32_t total = reader.eventCount(0);
    const MidiFileEvent* events = reader.events(0);
    if (total <= 0 || !events) return slot;
    slot.events.reserve(static_cast<size_t>(total));
    for (int32_t i = 0; i < total; ++i) {
        const MidiFileEvent& m = events[i];
        // Data bytes below 0x80 and system or meta statuses from 0xF0 up are skipped; program
        // change and aftertouch kinds reach the final else and are dropped too.
        if (m.status < 0x80 || m.status >= 0xF0) continue;
        const int32_t kind = m.status & 0xF0;
        PhrasePlayerEvent e{};
        e.time = static_cast<float>(m.time);
        if (kind == 0x90 && m.data2 > 0) {
            midi::makeNoteOn(e.record, m.data1 & 0x7F, m.data2 & 0x7F);
        } else if (kind == 0x80 || kind == 0x90) {
            e.record[0] = ScheduledEvent::kRaw;
            e.record[1] = 0x80;
            e.record[2] = m.data1 & 0x7F;
            e.record[3] = m.data2 & 0x7F;
        } else if (kind == 0xB0 && withControllers) {
            e.record[0] = ScheduledEvent::kRaw;
            e.record[1] = 0xB0;
            e.record[2] = m.data1 & 0x7F;
            e.record[3] = m.data2 & 0x7F;
        } else if (kind == 0xE0 && withControllers) {
            // Pitch bend is 14 bits, low byte first, centred on 8192, so g runs from -8192 to
            // 8191. Upward bends are scaled by 8064 and clipped to 1, downward ones by 8192. Bytes
            // 0x7F,0x7F give 8191 and 1.0; bytes 0x00,0x40 give 0 and 0.0; bytes 0x00,0x00 give
            // -8192 and -1.0.
            const int32_t g = (m.data1 & 0x7F) + 128 * (m.data2 & 0x7F) - 8192;
            float value;
            if (g > 8064) value = 1.0f;
            else if (g > 0) value = static_cast<float>(g) / 8064.0f;
            else value = static_cast<float>(g) / 8192.0f;
            e.record[0] = ScheduledEvent::kPitchBend;
            e.record[1] = 12;
            e.record[2] = 12;
            midi::writeFloat(e.record, 4, value);
        } else {
            continue;
        }
        slot.events.push_back(e);
    }
    if (slot.events.empty()) return slot;
    // A zero or negative bar length falls back to 4 beats.
    const float bar = barLength > 0.0f ? barLength : 4.0f;
    const float last = slot.events.back().time;
    // Rounds the last event's time up to the next whole bar and always adds at least one bar. With
    // bar 4, a last event at 7.5 gives 8 and one at exactly 8 gives 12.
    slot.length = (std::trunc(last / bar) + 1.0f) * bar;
    return slot;
}

// Rejects an out-of-range slot, or bytes the reader cannot parse, and leaves that slot as it was.
// Null or empty input clears the slot's bytes, and converting the empty copy then publishes an
// empty event list.
bool PhraseSlotStore::storePhrase(int32_t slot, const void* bytes, int32_t size, bool withControllers,
                                  float barLength) {
    if (slot < 0 || slot >= PhraseBank::kSlots) return false;
    if (bytes && size > 0) {
        if (!MidiFileReader(bytes, size).valid()) return false;
        const auto* b = static_cast<const uint8_t*>(bytes);
        bytes_[slot].assign(b, b + size);
    } else {
        bytes_[slot].clear();
    }
    // Converts from the stored copy rather than the caller's buffer, so the events always match
    // what phraseBytes returns.
    PhraseSlotEvents converted = convertPhraseFile(bytes_[slot].data(), static_cast<int32_t>(bytes_[slot].size()),
                                                   withControllers, barLength);
    // The converted list is moved into the bank inside edit; takeBlockRequests reads the bank
    // again with acquire at the start of a block.
    bank.edit([&](PhraseBank& b) { b.slot[slot] = std::move(converted); });
    return true;
}

bool PhraseSlotStore::storeName(int32_t slot, const void* text, int32_t size) {
    // Text longer than kMaxNameLength is rejected outright. The stored name stops at the first
    // zero byte within size, and null or empty text leaves an all-zero name.
    if (slot < 0 || slot >= PhraseBank::kSlots || size > kMaxNameLength) return false;
    const size_t length = text && size > 0 ? strnlen(static_cast<const char*>(text), static_cast<size_t>(size)) : 0;
    std::memset(names_[slot], 0, sizeof(names_[slot]));
    if (length > 0) std::memcpy(names_[slot], text, length);
    return true;
}

// The pointer refers to the stored copy and holds only until the slot is stored again, since
// assign may reallocate.
const void* PhraseSlotStore::phraseBytes(int32_t slot, int32_t* size) const {
    if (slot < 0 || slot >= PhraseBank::kSlots || bytes_[slot].empty()) {
        *size = 0;
        return nullptr;
    }
    *size = static_cast<int32_t>(bytes_[slot].size());
    return bytes_[slot].data();
}

// Always reports the whole kNameBytes buffer, zero padding included, rather than the text length.
const void* PhraseSlotStore::name(int32_t slot, int32_t* size) const {
    if (slot < 0 || slot >= PhraseBank::kSlots) {
        *size = 0;
        return nullptr;
    }
    *size = kNameBytes;
    return names_[slot];
}

// Wraps from into [0, length] by whole lengths, then sets next to the first event no more than
// 0.001 before it. When every event lies earlier, position moves back one length so event 0 comes
// at the start of the next pass. With length 8, a last event at 6 and from 7, position becomes -1
// and next becomes 0.
void PhraseCursor::place(const PhraseSlotEvents& slot, double from) {
    const int32_t count = static_cast<int32_t>(slot.events.size());
    const double length = slot.length;
    while (from < 0.0) from += length;
    while (from > length) from -= length;
    next = -1;
    for (int32_t i = 0; i < count; ++i)
        if (static_cast<double>(slot.events[static_cast<size_t>(i)].time) > from - 0.001) {
            next = i;
            break;
        }
    if (next < 0) {
        from -= length;
        next = 0;
    }
    position = from;
    wrapped = false;
}

// Returns the event the cursor points at and writes its sample offset within the block through
// due. now is the cursor position at sample offset offset, in beats, and the event time includes
// swing. An event more than tolerance behind now, or a cursor flagged wrapped, belongs to the next
// pass. In either case position and now move back one loop length before the offset is taken.
const PhrasePlayerEvent& PhraseSlotModule::nextPhraseEvent(PhraseCursor& cursor, const PhraseSlotEvents& slot,
                                                           int32_t offset, double tolerance, int32_t* due) const {
    const int32_t count = static_cast<int32_t>(slot.events.size());
    // An out-of-range next is reset to the first event.
    if (cursor.next < 0 || cursor.next >= count) cursor.next = 0;
    const PhrasePlayerEvent& e = slot.events[static_cast<size_t>(cursor.next)];
    double now = cursor.position + static_cast<double>(offset) * beatsPerSample_;
    const double t = static_cast<double>(e.time) + static_cast<double>(swingDelay(e.time, swingStep_) * swingDepth_);
    if (t < now - tolerance || cursor.wrapped) {
        cursor.position -= slot.length;
        now -= slot.length;
    }
    cursor.wrapped = false;
    *due = phraseDueOffset(offset, t - now, samplesPerBeat_);
    return e;
}

// beatsPerSample_ starts as the reciprocal of samplesPerBeat, until takeRatesFrom replaces both
// from the host.
PhraseSlotModule::PhraseSlotModule(zpDSP_Parent* parent, zpStreamInfo* streamInfo, const Layout& layout,
                                   double samplesPerBeat)
    : VyMidiPartArp(parent, streamInfo),
      samplesPerBeat_(samplesPerBeat),
      beatsPerSample_(1.0 / samplesPerBeat),
      layout_(layout) {}

// Registers the table, applies each public parameter's default, then takes the first bank, so
// bank_ is set from set-up on.
void PhraseSlotModule::setUpParameters(const ParameterInfo* table) {
    setParameterTable(table, layout_.publicParameterCount, layout_.parameterCount);
    for (int32_t i = 0; i < layout_.publicParameterCount; ++i) applyParameter(i, table[i].defaultValue);
    bank_ = &store_.bank.acquire();
}

// Stores every in-range value at once but marks only public parameters. takeBlockRequests applies
// the marked ones later; hidden parameters are only stored.
void PhraseSlotModule::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= layout_.parameterCount) return;
    zpDSP::setParameter(index, normalised);
    if (index < layout_.publicParameterCount) requests_.mark(index);
}

// Drops pending marks first, so a value queued earlier is not applied a second time after this
// full pass.
void PhraseSlotModule::reapplyParameters() {
    requests_.discard();
    for (int32_t i = 0; i < layout_.publicParameterCount; ++i) {
        zpDSP::setParameter(i, getParameter(i));
        applyParameter(i, getParameter(i));
    }
}

// Refreshes bank_, then applies each public parameter marked since the last drain.
void PhraseSlotModule::takeBlockRequests() {
    bank_ = &store_.bank.acquire();
    requests_.drain(layout_.publicParameterCount, [this](int32_t i) { applyParameter(i, getParameter(i)); });
}

void PhraseSlotModule::takeRates() {
    zpStreamInfo* info = getStreamInfo();
    if (!info) return;
    // Rates are taken only when the sample rate is positive; the bar length is updated either way.
    takeRatesFrom(*info, info->getSampleRate() > 0.0f);
}

// When usable is false, or the host reports less than one sample per beat, both rate fields keep
// their previous values. barLength_ is recomputed in every case.
void PhraseSlotModule::takeRatesFrom(zpStreamInfo& info, bool usable) {
    // At least one sample per beat, so that a loop pass always takes time.
    if (usable && info.getSamplesPerBeat() >= 1.0 && info.getBeatsPerSample() > 0.0) {
        samplesPerBeat_ = info.getSamplesPerBeat();
        beatsPerSample_ = info.getBeatsPerSample();
    }
    barLength_ = phrasePlayerBarLength(info.getQuarterNotesPerBar());
    // setData reads this relaxed copy when converting newly stored phrases.
    barLengthMirror_.store(barLength_, std::memory_order_relaxed);
}

void PhraseSlotModule::transportChanged(uint32_t transportFlags, double value) {
    VyMidiPartArp::transportChanged(transportFlags, value);
    zpStreamInfo* info = getStreamInfo();
    // Rates are refreshed only when tempo and beats per sample are positive. Phrases stop on the
    // Stopped flag, after the base class has handled the change.
    if (info && info->getTempo() > 0.0 && info->getBeatsPerSample() > 0.0) takeRates();
    if (transportFlags & TransportFlags::Stopped) stopPhrases();
}

// Chain entries are tried first. Then the id is matched against the phrase range and the name
// range, each PhraseBank::kSlots wide, and the slot is the id minus the range's first id: with
// firstPhraseId 100, id 103 stores slot 3.
bool PhraseSlotModule::setData(int32_t id, const void* data, int32_t size) {
    if (storeChainEntry(id, data, size)) return true;
    if (id >= layout_.firstPhraseId && id < layout_.firstPhraseId + PhraseBank::kSlots) {
        return store_.storePhrase(id - layout_.firstPhraseId, data, size, layout_.withControllers,
                                  barLengthMirror_.load(std::memory_order_relaxed));
    }
    if (id >= layout_.firstNameId && id < layout_.firstNameId + PhraseBank::kSlots)
        return store_.storeName(id - layout_.firstNameId, data, size);
    return false;
}

const void* PhraseSlotModule::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    // A null size pointer is replaced by a local, so the callees can always write a size.
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id >= layout_.firstPhraseId && id < layout_.firstPhraseId + PhraseBank::kSlots)
        return store_.phraseBytes(id - layout_.firstPhraseId, &n);
    if (id >= layout_.firstNameId && id < layout_.firstNameId + PhraseBank::kSlots)
        return store_.name(id - layout_.firstNameId, &n);
    return nullptr;
}

void PhraseSlotModule::idle() {
    store_.bank.collect();
    VyMidiPartArp::idle();
}

} // namespace Rux::Vy
