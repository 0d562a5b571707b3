// The processor's audio-thread side: the host block cut at every event and
// parameter point, the pieces rendered through the Router, the hidden MIDI
// parameters turned back into MIDI, the transport compared with the last one
// seen, and the MIDI side's notes returned to the host.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/vst3/RuxVstController.h"
#include "host/vst3/RuxVstProcess.h"

namespace Steinberg::Vst {

namespace {

// Hosts send a MIDI value n as n / 127 (or n / 16383), which in float
// arithmetic comes back a hair below n: so much above the exact product is
// still taken as the whole number, far less than half a step.
constexpr double kHostMidiValueTolerance = 1.0 / 64.0;

int32 hostValueToMidi(double v, double range) {
    const double clamped = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
    return static_cast<int32>(clamped * range + kHostMidiValueTolerance);
}

uint8 scaled7(double v) { return static_cast<uint8>(hostValueToMidi(v, 127.0)); }

bool hasChannel(const AudioBusBuffers& bus, int32 channel) {
    return bus.numChannels > channel && bus.channelBuffers32 != nullptr &&
           bus.channelBuffers32[channel] != nullptr;
}

// Clears the channels of the host's output buses that the DSP does not
// render (all of them when rendered is 0) and marks them silent: channels
// past the second of a bus, and buses past the processor's own.
void clearUnrenderedOutputs(ProcessData& data, int32 numSamples, int32 renderedBuses) {
    if (data.outputs == nullptr || numSamples <= 0) return;
    for (int32 bus = 0; bus < data.numOutputs; ++bus) {
        AudioBusBuffers& buffers = data.outputs[bus];
        if (buffers.channelBuffers32 == nullptr) continue;
        const int32 first = bus < renderedBuses ? 2 : 0;
        for (int32 ch = first; ch < buffers.numChannels; ++ch) {
            if (buffers.channelBuffers32[ch] == nullptr) continue;
            std::memset(buffers.channelBuffers32[ch], 0, sizeof(float) * size_t(numSamples));
            if (ch < 64) buffers.silenceFlags |= uint64(1) << ch;
        }
    }
}

} // namespace

tresult RuxVstProcess::process(ProcessData& data) {
    const int32 numSamples = std::max(data.numSamples, 0);
    if (router_ == nullptr || dummyOutput_.empty()) {
        clearUnrenderedOutputs(data, numSamples, 0);
        return kResultOk;
    }

    // Inputs: the host's own buffers where they can be passed as they are,
    // otherwise per-piece copies (mono to both sides; a missing bus is silence).
    const AudioBusBuffers* in = data.numInputs > 0 && data.inputs != nullptr ? &data.inputs[0] : nullptr;
    inputSource_[0] = in != nullptr && hasChannel(*in, 0) ? in->channelBuffers32[0] : nullptr;
    inputSource_[1] = in != nullptr && hasChannel(*in, 1) ? in->channelBuffers32[1] : inputSource_[0];
    inputsCopied_ = isSynthEffect_ || inputSource_[0] == nullptr || inputSource_[1] == inputSource_[0];

    // Outputs: main channels, then two per aux bus; missing ones go to the
    // dummy block, whose content is discarded.
    outputChannels_ = 2 + 2 * std::min(kMaxAuxBuses, outputBusCount_ - 1);
    for (int32 c = 0; c < outputChannels_; ++c) {
        const int32 bus = c / 2;
        const bool present = data.numOutputs > bus && data.outputs != nullptr && hasChannel(data.outputs[bus], c % 2);
        outputs_[c] = present ? data.outputs[bus].channelBuffers32[c % 2] : nullptr;
    }

    updateTransport(data);
    std::fill(pointCounters_.begin(), pointCounters_.end(), 0);

    SplitCursor cursor;
    renderedFrames_ = 0;
    blockFlags_ = BlockFlags::ClearOutputs;
    for (;;) {
        const int32 offset = nextProcessItem(data.inputParameterChanges, data.inputEvents, cursor);
        if (offset >= kNothingLeft) break;
        if (cursor.kind != 0 && repeatsValueInForce(cursor.paramId, cursor.value)) {
            // A point that repeats the value in force (hosts send the values
            // they hold again, at times of their own) changes nothing: the
            // block is not split for it, so what is rendered does not depend
            // on when a host sends it.
            ++pointCounters_[static_cast<size_t>(cursor.queueIndex)];
            continue;
        }
        if (offset >= renderedFrames_) {
            const int32 upTo = std::min(numSamples, offset);
            if (upTo > renderedFrames_) renderBlock(data, upTo - renderedFrames_);
        }
        if (cursor.kind == 0) {
            applyEvent(data.inputEvents, cursor.eventIndex);
            ++cursor.eventIndex;
        } else {
            applyParameterPoint(cursor.paramId, cursor.value);
            ++pointCounters_[static_cast<size_t>(cursor.queueIndex)];
        }
    }
    if (numSamples > renderedFrames_) renderBlock(data, numSamples - renderedFrames_);
    // Whatever else the host handed over (more channels than two on a bus,
    // buses of its own) is silence, not what the buffers held before.
    clearUnrenderedOutputs(data, numSamples, std::min(outputBusCount_, 1 + kMaxAuxBuses));
    collectMidiOutput(data);
    reportValues(data);
    return kResultOk;
}

void RuxVstProcess::reportValues(ProcessData& data) {
    // A host that takes no output changes learns the values from the
    // controller's announcement alone.
    if (data.outputParameterChanges == nullptr || !reportValues_.exchange(false, std::memory_order_acquire)) return;
    for (int32 i = 0; i < publicCount_; ++i) {
        const float scale = static_cast<size_t>(i) < scales_.size() ? scales_[static_cast<size_t>(i)] : 1.0f;
        const float value = router_->getParameter(i);
        const float hostValue = scale > 0.0f ? value / scale : value;
        int32 index = 0;
        IParamValueQueue* queue = data.outputParameterChanges->addParameterData(static_cast<ParamID>(i), index);
        // A host whose list is full learns the rest from the housekeeping.
        if (queue == nullptr) break;
        int32 point = 0;
        queue->addPoint(0, std::isfinite(hostValue) ? std::clamp(hostValue, 0.0f, 1.0f) : 0.0f, point);
        // The host's copy holds it now; a later program makes it outdated.
        if (toldValues_ != nullptr) toldValues_[i].store(value, std::memory_order_relaxed);
    }
    reportsTaken_.fetch_add(1, std::memory_order_acq_rel);
}

int32 RuxVstProcess::nextProcessItem(IParameterChanges* changes, IEventList* events, SplitCursor& cursor) {
    int32 best = kNothingLeft;
    cursor.kind = -1;
    if (events != nullptr && events->getEventCount() > cursor.eventIndex) {
        Event e{};
        best = events->getEvent(cursor.eventIndex, e) == kResultOk ? e.sampleOffset : 0;
        cursor.kind = 0;
    }
    if (changes == nullptr) return best;
    // Queues beyond the capacity sized on the main thread (more queues than
    // the controller has parameters) are ignored.
    const int32 queues = std::min(changes->getParameterCount(), static_cast<int32>(pointCounters_.size()));
    for (int32 i = 0; i < queues; ++i) {
        IParamValueQueue* queue = changes->getParameterData(i);
        if (queue == nullptr) continue;
        const int32 next = pointCounters_[static_cast<size_t>(i)];
        if (next < 0 || next >= queue->getPointCount()) continue;
        int32 offset = 0;
        ParamValue value = 0.0;
        if (queue->getPoint(next, offset, value) != kResultOk) continue;
        // At one frame a point of the program-change parameter (a MIDI
        // program change) comes before the other points, as a program
        // change the VST 2.4 library passes as an event does.
        const bool programFirst = offset == best && cursor.kind == 1 &&
                                  cursor.paramId != static_cast<int32>(RuxVstController::kProgramChangeParamId) &&
                                  queue->getParameterId() == RuxVstController::kProgramChangeParamId;
        if (offset < best || programFirst) {
            best = offset;
            cursor.kind = 1;
            cursor.queueIndex = i;
            cursor.value = static_cast<float>(value);
            cursor.paramId = static_cast<int32>(queue->getParameterId());
        }
    }
    return best;
}

void RuxVstProcess::sendMidi(uint8 status, uint8 data1, uint8 data2) {
    if (midi_ == nullptr) return;
    const uint8_t message[4] = {status, data1, data2, 0};
    midi_->processMidi(message, 0, true);
    // A program change steps to another preset here, on the audio thread: a
    // host without a run loop (Ardour headless makes no call into the
    // plug-in while it plays or exports) gets the values with this block's
    // output changes, and hears of them as edits when it hands them back.
    if ((status & 0xF0) == 0xC0 && !usesRunLoop()) reportValuesToHost();
}

void RuxVstProcess::applyEvent(IEventList* events, int32 index) {
    Event e{};
    if (events == nullptr || events->getEvent(index, e) != kResultOk) return;
    switch (e.type) {
    case Event::kNoteOnEvent:
        sendMidi(static_cast<uint8>(0x90 + (e.noteOn.channel & 0x0F)), static_cast<uint8>(e.noteOn.pitch & 0x7F),
                 scaled7(e.noteOn.velocity));
        break;
    case Event::kNoteOffEvent:
        sendMidi(static_cast<uint8>(0x80 + (e.noteOff.channel & 0x0F)), static_cast<uint8>(e.noteOff.pitch & 0x7F), 0);
        break;
    case Event::kPolyPressureEvent:
        sendMidi(static_cast<uint8>(0xA0 + (e.polyPressure.channel & 0x0F)),
                 static_cast<uint8>(e.polyPressure.pitch & 0x7F), scaled7(e.polyPressure.pressure));
        break;
    case Event::kLegacyMIDICCOutEvent: {
        const uint8 channel = static_cast<uint8>(e.midiCCOut.channel & 0x0F);
        const uint8 v1 = static_cast<uint8>(e.midiCCOut.value & 0x7F);
        const uint8 v2 = static_cast<uint8>(e.midiCCOut.value2 & 0x7F);
        const uint8 control = e.midiCCOut.controlNumber;
        if (control < 128) sendMidi(static_cast<uint8>(0xB0 + channel), control, v1);
        else if (control == kAfterTouch) sendMidi(static_cast<uint8>(0xD0 + channel), v1, 0);
        else if (control == kPitchBend) sendMidi(static_cast<uint8>(0xE0 + channel), v1, v2);
        else if (control == kCtrlProgramChange) sendMidi(static_cast<uint8>(0xC0 + channel), v1, 0);
        else if (control == kCtrlPolyPressure) sendMidi(static_cast<uint8>(0xA0 + channel), v1, v2);
        break;
    }
    case Event::kDataEvent:
        // A system-exclusive message goes on whole, with its size; the host's
        // size is all that bounds it.
        if (midi_ != nullptr && e.data.type == DataEvent::kMidiSysEx && e.data.bytes != nullptr && e.data.size > 0 &&
            e.data.size <= static_cast<uint32>(kMaxSysExBytes)) {
            midi_->processMidiMessage(e.data.bytes, static_cast<int32_t>(e.data.size), 0, true);
        }
        break;
    default:
        // Note expression, chords and scales have no MIDI message: dropped.
        break;
    }
}

bool RuxVstProcess::repeatsValueInForce(int32 id, float value) const {
    if (id < 0 || id >= publicCount_ || router_ == nullptr) return false;
    const float scale = static_cast<size_t>(id) < scales_.size() ? scales_[static_cast<size_t>(id)] : 1.0f;
    const float v = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
    // Within float rounding: hosts keep values in their own form (Ardour as
    // text of a double, some as plain values) and convert them back.
    return std::fabs(router_->getParameter(id) - scale * v) <= 1e-6f * std::max(1.0f, std::fabs(scale));
}

void RuxVstProcess::applyParameterPoint(int32 id, float value) {
    if (id < 0) return;
    if (id == static_cast<int32>(RuxVstController::kProgramChangeParamId)) {
        // The host's preset menu passing its choice on (loaded when it was
        // made; nothing more to do, however late it comes), or a MIDI program
        // change n the host passes as program n: told apart here, as the
        // point arrives, by the choices awaited.
        const int32 steps = programSteps_.load(std::memory_order_relaxed);
        if (!std::isfinite(value) || steps <= 0) return;  // no program list: the point carries no program
        const auto program = static_cast<int32>(std::lround(std::clamp(value, 0.0f, 1.0f) * float(steps)));
        if (takeAwaitedChoice(program)) return;
        sendMidi(0xC0, static_cast<uint8>(std::min(program, 127)), 0);
        return;
    }
    if (id >= publicCount_) {
        const int32 r = id - kFirstMidiParamId;
        if (r < 0 || r >= kMidiParamCount) return;
        const uint8 channel = static_cast<uint8>(r / kMidiControllersPerChannel);
        const int32 controller = r % kMidiControllersPerChannel;
        const double v = std::isfinite(value) ? std::clamp(static_cast<double>(value), 0.0, 1.0) : 0.0;
        if (controller == 129) {
            const int32 t = hostValueToMidi(v, 16383.0);
            sendMidi(static_cast<uint8>(0xE0 + channel), static_cast<uint8>(t & 0x7F), static_cast<uint8>((t >> 7) & 0x7F));
        } else if (controller == 128) {
            sendMidi(static_cast<uint8>(0xD0 + channel), scaled7(v), 0);
        } else {
            sendMidi(static_cast<uint8>(0xB0 + channel), static_cast<uint8>(controller), scaled7(v));
        }
        return;
    }
    const float scale = static_cast<size_t>(id) < scales_.size() ? scales_[static_cast<size_t>(id)] : 1.0f;
    const float v = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
    // The host's copy of a value an earlier program had, handed back after
    // the host chose another one: not the host's edit.
    if (dropsOutdatedValue(id, scale * v)) return;
    router_->setParameter(id, scale * v);
    // The host's point: its controls hold the value (a point that repeats
    // the value in force, skipped above, tells nothing of them).
    noteHostValue(id, scale * v);
}

void RuxVstProcess::renderBlock(ProcessData& data, int32 frames) {
    (void)data;
    while (frames > 0) {
        const int32 count = frames <= kDspBlockSize ? frames : kDspSplitSize;
        const int32 at = renderedFrames_;
        float* outs[2 + 2 * kMaxAuxBuses];
        for (int32 c = 0; c < outputChannels_; ++c) outs[c] = outputs_[c] != nullptr ? outputs_[c] + at : dummyOutput_.data();
        if (inputsCopied_) {
            for (int32 c = 0; c < 2; ++c) {
                const float* source = inputSource_[c];
                if (source != nullptr) std::memcpy(inputCopy_[c].data(), source + at, sizeof(float) * size_t(count));
                else std::memset(inputCopy_[c].data(), 0, sizeof(float) * size_t(count));
                inputs_[c] = inputCopy_[c].data();
            }
        } else {
            inputs_[0] = const_cast<float*>(inputSource_[0]) + at;
            inputs_[1] = const_cast<float*>(inputSource_[1]) + at;
        }
        router_->process(ProcessBlockArgs{inputs_, outs, count, &blockFlags_, 0});
        if (streamInfo_ != nullptr) streamInfo_->advance(count);
        renderedFrames_ += count;
        frames -= count;
    }
}

void RuxVstProcess::collectMidiOutput(ProcessData& data) {
    if (midi_ == nullptr) return;
    for (int32 index = 0; index < 4096; ++index) {
        int32_t size = 0;
        int32_t offset = 0;
        const uint8_t* message = midi_->getMidiOutput(index, data.numSamples, &size, &offset);
        if (message == nullptr || size <= 0) return;
        if (size < 3 || (message[0] != 0x90 && message[0] != 0x80) || data.outputEvents == nullptr) continue;
        Event e{};
        e.busIndex = 0;
        e.sampleOffset = offset;
        if (message[0] == 0x90) {
            e.type = Event::kNoteOnEvent;
            e.noteOn = NoteOnEvent{0, static_cast<int16>(message[1]), 0.0f, message[2] * 0.007874016f, -1, -1};
        } else {
            e.type = Event::kNoteOffEvent;
            e.noteOff = NoteOffEvent{0, static_cast<int16>(message[1]), message[2] * 0.007874016f, -1, 0.0f};
        }
        data.outputEvents->addEvent(e);
    }
}

void RuxVstProcess::updateTransport(ProcessData& data) {
    if (data.processContext == nullptr || streamInfo_ == nullptr) return;
    const ProcessContext& context = *data.processContext;
    // Values the host marks invalid, a tempo that is not positive and a time
    // signature with a zero part keep the last valid ones.
    if ((context.state & ProcessContext::kTempoValid) && std::isfinite(context.tempo) && context.tempo > 0.0) {
        validTempo_ = context.tempo;
    }
    if ((context.state & ProcessContext::kTimeSigValid) && context.timeSigNumerator > 0 &&
        context.timeSigDenominator > 0) {
        validNumerator_ = context.timeSigNumerator;
        validDenominator_ = context.timeSigDenominator;
    }
    const bool playing = (context.state & ProcessContext::kPlaying) != 0;
    const double q = validDenominator_ > 0 ? 4.0 / validDenominator_ * validNumerator_ : lastQuarterNotesPerBar_;

    uint32_t flags = 0;
    if (playing && !wasPlaying_) {
        const bool on = true;
        streamInfo_->setPlaying(&on);
        flags = TransportFlags::Started;
    } else if (!playing && wasPlaying_) {
        const bool off = false;
        streamInfo_->setPlaying(&off);
        flags = TransportFlags::Stopped;
    }
    if (validTempo_ > 0.0 && validTempo_ != lastTempo_) {
        streamInfo_->setTempo(validTempo_);
        flags |= TransportFlags::TempoChanged;
        lastTempo_ = validTempo_;
    }
    if (q > 0.0 && std::abs(q - lastQuarterNotesPerBar_) > 0.001) {
        streamInfo_->setQuarterNotesPerBar(&q);
        flags |= TransportFlags::BarLengthChanged;
        lastQuarterNotesPerBar_ = q;
    }
    wasPlaying_ = playing;

    double value = 0.0;
    if (playing && lastQuarterNotesPerBar_ > 0.0 && (context.state & ProcessContext::kProjectTimeMusicValid) &&
        std::isfinite(context.projectTimeMusic)) {
        const double bar = lastQuarterNotesPerBar_;
        const double position = context.projectTimeMusic;
        const double barStart = (context.state & ProcessContext::kBarPositionValid) &&
                                        std::isfinite(context.barPositionMusic)
                                    ? context.barPositionMusic
                                    : std::trunc(position / bar) * bar;
        double h = std::fmod(barStart - std::trunc(position / bar) * bar, bar);
        if (!std::isfinite(h)) h = 0.0;
        if (h < 0.0) h += bar;
        const double m = streamInfo_->getSongPosition();
        const double o = streamInfo_->getBarGridOffset();
        streamInfo_->setSongPosition(&position);
        streamInfo_->setBarGridOffset(&h);
        const double jump = position - h - (m - o);
        if (std::abs(jump) > 0.1) {
            flags |= TransportFlags::Relocated;
            value = jump;
        }
    }
    if (flags != 0) router_->transportChanged(flags, value);
}

} // namespace Steinberg::Vst
