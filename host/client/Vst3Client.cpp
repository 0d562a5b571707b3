// The VST 3 client: the bundle's factory, its audio module class and the
// controller class the component names, both initialised with our host
// application and connected to each other, then processed as a host does.
#include <algorithm>
#include <cstring>
#include <vector>

#include "host/client/InstrumentClient.h"
#include "host/client/VstMiniHost.h"
#include "sdk/vst3/VstStrings.h"

namespace rux::client {

using namespace Steinberg;
using namespace Steinberg::Vst;
using vst3::ComponentHandler;
using vst3::HostApplication;
using vst3::ProcessBlock;
using vst3::RunLoop;
using vst3::VstModule;

namespace {

// Caps the events addMidi queues per block: once the input event list holds 512, further MIDI is
// refused until process clears the list after the plug-in has run.
constexpr int32_t kMaxVst3Events = 512;

// The host application, which also offers the run loop the processor keeps
// its housekeeping timer on.
class ClientHost : public HostApplication {
public:
    // Answers IRunLoop with the client's own loop and adds a reference for the caller. Every other
    // interface goes to the base host's answer.
    tresult queryInterface(const TUID iid, void** obj) override {
        if (obj != nullptr && iidEqual(iid, Linux::IRunLoop::iid)) {
            loop->addRef();
            *obj = static_cast<Linux::IRunLoop*>(loop);
            return kResultOk;
        }
        return HostApplication::queryInterface(iid, obj);
    }
    // Drops the host's reference to the loop. A plug-in that took the loop through queryInterface
    // holds its own reference.
    ~ClientHost() override { loop->release(); }
    RunLoop* loop = new RunLoop;
};

// The returned pointer carries the reference queryInterface added, so each caller releases it. A
// null object or a refused interface gives nullptr.
template <class I>
I* query(FUnknown* object) {
    void* obj = nullptr;
    if (object == nullptr || object->queryInterface(I::iid, &obj) != kResultOk) return nullptr;
    return static_cast<I*>(obj);
}

// One plug-in instance, used in this order: load, then start, then setParameter, addMidi and
// process per block, and stop. The processor and mapping pointers are further interfaces of the
// component and the controller, each holding its own reference.
class Vst3Client final : public InstrumentClient {
public:
    // Tears down in reverse order. Processing stops first, and the mapping goes before its
    // controller. The controller loses the handler and is terminated before the component. module_
    // is a member, so it closes the library only after this body has released every plug-in
    // object.
    ~Vst3Client() override {
        stop();
        if (mapping_ != nullptr) mapping_->release();
        if (controller_ != nullptr) {
            controller_->setComponentHandler(nullptr);
            controller_->terminate();
            controller_->release();
        }
        if (processor_ != nullptr) processor_->release();
        if (component_ != nullptr) {
            component_->terminate();
            component_->release();
        }
        handler_->release();
        host_->release();
    }

    // Errors are written to error when it is given. A false return can still leave component_ set,
    // and the destructor terminates and releases it.
    bool load(const std::string& path, std::string* error) override {
        auto fail = [&](const std::string& text) {
            if (error != nullptr) *error = text;
            return false;
        };
        if (!module_.load(path)) return fail(module_.error());
        IPluginFactory* factory = module_.factory();
        if (factory == nullptr) return fail("the bundle gives no plug-in factory");
        bool found = false;
        // Takes the first class in the audio module category that creates an IComponent. Classes
        // whose info or creation fails are skipped.
        for (int32 i = 0; i < factory->countClasses() && !found; ++i) {
            PClassInfo info{};
            if (factory->getClassInfo(i, &info) != kResultOk) continue;
            if (std::strcmp(info.category, "Audio Module Class") != 0) continue;
            void* obj = nullptr;
            if (factory->createInstance(info.cid, IComponent::iid, &obj) == kResultOk && obj != nullptr) {
                component_ = static_cast<IComponent*>(obj);
                found = true;
            }
        }
        // Every exit after the factory was obtained releases it.
        if (!found) {
            factory->release();
            return fail("the bundle has no audio module class");
        }
        // The host is upcast through IHostApplication, so the context is the FUnknown base of that
        // interface.
        FUnknown* context = static_cast<IHostApplication*>(host_);
        if (component_->initialize(context) != kResultOk) {
            factory->release();
            return fail("the component refused to initialise");
        }
        // processor_ may be null here. That is reported only once the factory has been released.
        processor_ = query<IAudioProcessor>(component_);
        TUID controllerId{};
        void* obj = nullptr;
        // No controller class id, a failed creation or a refused initialise all leave controller_
        // null, which the check below reports.
        if (component_->getControllerClassId(controllerId) == kResultOk &&
            factory->createInstance(controllerId, IEditController::iid, &obj) == kResultOk && obj != nullptr) {
            controller_ = static_cast<IEditController*>(obj);
            if (controller_->initialize(context) != kResultOk) {
                controller_->release();
                controller_ = nullptr;
            } else {
                // The handler logs the begin, perform and end edits and the restart requests the
                // controller sends.
                controller_->setComponentHandler(handler_);
                // Both sides are connected to each other so either can send messages. The
                // references from query are released right after.
                IConnectionPoint* a = query<IConnectionPoint>(component_);
                IConnectionPoint* b = query<IConnectionPoint>(controller_);
                if (a != nullptr && b != nullptr) {
                    a->connect(b);
                    b->connect(a);
                }
                if (a != nullptr) a->release();
                if (b != nullptr) b->release();
            }
        }
        factory->release();
        if (processor_ == nullptr) return fail("the component is no audio processor");
        if (controller_ == nullptr) return fail("the plug-in's edit controller could not be made");
        // May stay null. Then controllerPoint drops controller, pressure, pitch-bend and mapped
        // program-change input.
        mapping_ = query<IMidiMapping>(controller_);
        // The program-change parameter, through which VST 3 hosts pass MIDI
        // program changes.
        for (int32 i = 0; i < controller_->getParameterCount(); ++i) {
            // The first parameter flagged as program change with at least one step wins.
            ParameterInfo info{};
            if (controller_->getParameterInfo(i, info) != kResultOk) continue;
            if ((info.flags & ParameterInfo::kIsProgramChange) && info.stepCount > 0) {
                programChangeId_ = info.id;
                programChangeSteps_ = info.stepCount;
                break;
            }
        }
        return true;
    }

    bool start(double sampleRate, int32_t maxBlock) override {
        if (processor_ == nullptr) return false;
        // Two stereo input buses and one stereo output bus, each channel holding maxBlock frames.
        // Every bus the component reports is then activated.
        block_ = std::make_unique<ProcessBlock>(std::vector<int32>{2, 2}, std::vector<int32>{2}, maxBlock);
        maxBlock_ = maxBlock;
        for (int32 dir : {kInput, kOutput}) {
            for (int32 type : {kAudio, kEvent}) {
                for (int32 i = 0; i < component_->getBusCount(type, dir); ++i) component_->activateBus(type, dir, i, true);
            }
        }
        // Processing is set up, then the component is activated, then processing starts. A failure
        // before activation leaves active_ false, so process and stop do nothing.
        ProcessSetup setup{kRealtime, kSample32, maxBlock, sampleRate};
        if (processor_->setupProcessing(setup) != kResultOk) return false;
        if (component_->setActive(true) != kResultOk) return false;
        active_ = true;
        processor_->setProcessing(true);
        return true;
    }

    int32_t parameterCount() override { return controller_ != nullptr ? controller_->getParameterCount() : 0; }

    std::string parameterName(int32_t index) override {
        ParameterInfo info{};
        // An invalid index or a missing controller gives an empty name.
        if (controller_ == nullptr || index < 0 || controller_->getParameterInfo(index, info) != kResultOk) return "";
        return utf16ToUtf8(info.title);
    }

    // Index is a position in the controller's list; it is mapped to the parameter id. The
    // controller gets the value at once. The processor gets a point at offset 0 in the next
    // processed block. Needs start, since block_ holds the queue.
    bool setParameter(int32_t index, float value) override {
        ParameterInfo info{};
        if (controller_ == nullptr || block_ == nullptr || index < 0 ||
            controller_->getParameterInfo(index, info) != kResultOk) {
            return false;
        }
        controller_->setParamNormalized(info.id, value);
        return block_->inputChanges->addPoint(info.id, 0, value);
    }

    bool addMidi(int32_t offset, const uint8_t* bytes, int32_t size) override {
        // Data bytes are masked to 7 bits, and missing ones read as 0.
        if (block_ == nullptr || bytes == nullptr || size < 1) return false;
        if (block_->inputEvents->getEventCount() >= kMaxVst3Events) return false;
        const uint8_t status = bytes[0];
        const int16 channel = status & 0x0F;
        const uint8_t d1 = size > 1 ? bytes[1] & 0x7F : 0;
        const uint8_t d2 = size > 2 ? bytes[2] & 0x7F : 0;
        Event e{};
        e.sampleOffset = offset;
        switch (status & 0xF0) {
        // A note-on with velocity 0 is a note-off, as in MIDI. For example, 0x91 0x3C 0x00 becomes
        // a note-off on channel 1, pitch 60.
        case 0x90:
            if (d2 != 0) {
                e = vst3::EventList::noteOn(offset, channel, d1, d2 / 127.0f);
                break;
            }
            [[fallthrough]];
        case 0x80:
            e = vst3::EventList::noteOff(offset, channel, d1);
            break;
        case 0xA0:
            e.type = Event::kPolyPressureEvent;
            e.polyPressure = PolyPressureEvent{channel, d1, d2 / 127.0f, -1};
            break;
        case 0xB0:
            // Controller value 64 becomes 64/127, about 0.504.
            return controllerPoint(offset, channel, d1, d2 / 127.0);
        case 0xC0:
            // As VST 3 hosts do: a point on the program-change parameter at
            // the program's share of its steps. Programs past its steps, or
            // a plug-in without one, take the MIDI mapping's way if the
            // plug-in maps program changes; otherwise they go as the VST 2.4
            // library passes every MIDI program change to the processor: a
            // MIDI event of the program-change controller.
            if (programChangeSteps_ > 0 && d1 <= programChangeSteps_) {
                return block_->inputChanges->addPoint(programChangeId_, offset,
                                                      static_cast<double>(d1) / programChangeSteps_);
            }
            // The legacy event is queued only when the mapping gives no parameter.
            if (controllerPoint(offset, channel, kCtrlProgramChange, d1 / 127.0)) return true;
            e.type = Event::kLegacyMIDICCOutEvent;
            e.midiCCOut = LegacyMIDICCOutEvent{static_cast<uint8>(kCtrlProgramChange), static_cast<int8>(channel),
                                               static_cast<int8>(d1), 0};
            break;
        case 0xD0:
            return controllerPoint(offset, channel, kAfterTouch, d1 / 127.0);
        case 0xE0:
            // The two 7-bit bytes form one 14-bit value. The centre, d1 0 and d2 64, gives
            // 8192/16383, about 0.50003.
            return controllerPoint(offset, channel, kPitchBend, (d2 * 128 + d1) / 16383.0);
        default:
            // Among statuses 0xF0 and above, only a system-exclusive start is passed on.
            if (status != 0xF0) return false;
            // The bytes must live until the block is processed.
            if (sysExUsed_ + static_cast<size_t>(size) > sysEx_.size()) return false;
            std::memcpy(sysEx_.data() + sysExUsed_, bytes, static_cast<size_t>(size));
            e.type = Event::kDataEvent;
            e.data = DataEvent{static_cast<uint32>(size), DataEvent::kMidiSysEx, sysEx_.data() + sysExUsed_};
            sysExUsed_ += static_cast<size_t>(size);
            break;
        }
        return block_->inputEvents->addEvent(e) == kResultOk;
    }

    void process(float* left, float* right, int32_t frames, const Transport& t) override {
        // Blocks longer than start's maxBlock are skipped, not split.
        if (!active_ || frames <= 0 || frames > maxBlock_) return;
        ProcessData& data = block_->prepare(frames);
        ProcessContext& c = block_->context;
        // Without a quarter position, one is derived from samples. For example, 88200 samples at
        // 44100 Hz and 120 BPM is 2 s, which is 4 quarters.
        const double quarters = t.quarterPosition >= 0.0
                                    ? t.quarterPosition
                                    : static_cast<double>(t.samplePosition) / t.sampleRate * t.tempo / 60.0;
        // The bar length in quarters: 4/4 gives 4, and 3/4 or 6/8 gives 3.
        const double bar = t.numerator * 4.0 / t.denominator;
        c.state = (t.playing ? uint32{ProcessContext::kPlaying} : 0u) | ProcessContext::kTempoValid |
                  ProcessContext::kTimeSigValid | ProcessContext::kProjectTimeMusicValid |
                  ProcessContext::kBarPositionValid;
        c.sampleRate = t.sampleRate;
        c.projectTimeSamples = t.samplePosition;
        c.projectTimeMusic = quarters;
        // Without a bar start, it is the whole bars before quarters. Quarter 7 in 4/4 gives 1 bar,
        // so the bar starts at 4.
        c.barPositionMusic = t.barStart >= 0.0 ? t.barStart : static_cast<int64_t>(quarters / bar) * bar;
        c.tempo = t.tempo;
        c.timeSigNumerator = t.numerator;
        c.timeSigDenominator = t.denominator;
        data.processContext = &c;
        data.processMode = kRealtime;
        processor_->process(data);
        // Only the two channels of the first output bus reach the caller.
        std::memcpy(left, block_->output(0, 0), sizeof(float) * static_cast<size_t>(frames));
        std::memcpy(right, block_->output(0, 1), sizeof(float) * static_cast<size_t>(frames));
        // The queues are cleared after process so each event and point is delivered once.
        // sysExUsed_ resets only now because the queued data events point into sysEx_.
        block_->inputEvents->clear();
        block_->inputChanges->clear();
        block_->outputEvents->clear();
        sysExUsed_ = 0;
    }

    // Fires the plug-in's timers due in the coming span on the caller's thread. A negative span
    // counts as 0.
    void idle(int32_t milliseconds) override { host_->loop->advance(static_cast<uint64>(std::max(milliseconds, 0))); }

    void stop() override {
        if (!active_) return;
        // Stops in the reverse order of start.
        processor_->setProcessing(false);
        component_->setActive(false);
        active_ = false;
    }

    // Only the component's state is saved. A failed getState returns an empty string, the same as
    // an empty state.
    std::string saveState() override {
        if (component_ == nullptr) return {};
        auto* stream = new MemoryStream();
        std::string bytes;
        if (component_->getState(stream) == kResultOk) bytes.assign(stream->bytes().begin(), stream->bytes().end());
        stream->release();
        return bytes;
    }

    bool loadState(const std::string& state) override {
        if (component_ == nullptr) return false;
        auto* stream = new MemoryStream(state.data(), static_cast<int64>(state.size()));
        bool loaded = component_->setState(stream) == kResultOk;
        // The controller learns the component's state, as hosts tell it.
        if (loaded && controller_ != nullptr) {
            // setState has moved the stream, so it is rewound before the controller reads the same
            // bytes.
            stream->seek(0, IBStream::kIBSeekSet, nullptr);
            loaded = controller_->setComponentState(stream) == kResultOk;
        }
        stream->release();
        return loaded;
    }

private:
    // A controller, pressure, program change or pitch bend: a point on the
    // parameter the controller maps it to, dropped when it maps none.
    bool controllerPoint(int32_t offset, int16 channel, int16 control, double value) {
        // Looks up bus 0 only. A false return lets the program-change case fall back to a legacy
        // event.
        ParamID id = 0;
        if (mapping_ == nullptr || mapping_->getMidiControllerAssignment(0, channel, control, id) != kResultOk) {
            return false;
        }
        return block_->inputChanges->addPoint(id, offset, value);
    }

    // Each client has its own host and handler, released in the destructor.
    ClientHost* host_ = new ClientHost;
    ComponentHandler* handler_ = new ComponentHandler;
    VstModule module_;  // destroyed last: closes the library
    IComponent* component_ = nullptr;
    IAudioProcessor* processor_ = nullptr;
    IEditController* controller_ = nullptr;
    IMidiMapping* mapping_ = nullptr;
    // Null until start. Until then setParameter and addMidi return false.
    std::unique_ptr<ProcessBlock> block_;
    // Room for the system-exclusive bytes of one block.
    std::vector<uint8_t> sysEx_ = std::vector<uint8_t>(64 * 1024);
    size_t sysExUsed_ = 0;
    int32_t maxBlock_ = 0;
    bool active_ = false;
    ParamID programChangeId_ = 0;
    int32 programChangeSteps_ = 0;  // 0: the plug-in has no program-change parameter
};

} // namespace

std::unique_ptr<InstrumentClient> makeVst3Client() { return std::make_unique<Vst3Client>(); }

} // namespace rux::client
