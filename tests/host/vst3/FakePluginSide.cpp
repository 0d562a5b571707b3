/*
 * Recording fakes of the plug-in side: each call the VST 3 processor or controller makes into the
 * router, MIDI side or GUI appends one formatted line to a single process-wide FakeLog, and tests
 * drain and compare those lines. FakePlugin holds its components as members and inserts each under
 * an interface id when it is constructed. The registrars at the end are built during static
 * initialization, so the framework's lookup by class name creates these objects. The log also
 * counts live plug-in and init objects, and flags set before creation (withGui, initHasInfo)
 * decide what gets built.
 */
#include "tests/host/vst3/FakePluginSide.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace rux::test::vst3 {

// A function-local static, so every caller shares one log, built on first use; that first call
// also fixes mainThread.
FakeLog& fakeLog() {
    static FakeLog log;
    return log;
}

void FakeLog::add(const char* format, ...) {
    // vsnprintf always terminates the buffer, so a formatted line longer than 127 characters is
    // cut short rather than overflowing.
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    calls.emplace_back(text);
}

FakeRouter::FakeRouter() : rux::CInterfaceComponent(ruxPlugin::kDSPInterfaceId) {
    // These are static because every ParameterInfo below stores a pointer to one of them, and the
    // pointers must stay valid for each router instance.
    static zpParameterTypeFloat plain("%.2f", "dB", 0.0f, 1.0f);
    // Hz below 1000, kHz above: a unit that changes with the value.
    static zpParameterTypeExp frequency(nullptr, "Hz", 20.0f, 20000.0f);
    // Parameter 1 gets the exponential 20 to 20000 Hz type and every other index gets the plain dB
    // type; the frequency type is cast so that both branches of the conditional have one pointer
    // type.
    for (int i = 0; i < kParams; ++i) {
        infos[i] = ::ParameterInfo{i, nullptr, 0, 0.5f, "Param", i == 1 ? static_cast<const zpParameterType*>(&frequency) : &plain, "", 0, "P"};
    }
}

// Only a 'sess' id is recorded, and the payload is ignored. Every write answers false.
bool FakeRouter::setData(int32_t id, const void*, int32_t) {
    if (id == 'sess') fakeLog().add("sess");
    return false;
}

// Only 'ltcy' returns data: the latency vector's int32 array and its size at 4 bytes per entry, so
// {64, 0} gives 8 bytes. Any other id, or an empty vector, sets size 0 and returns null.
const void* FakeRouter::getData(int32_t id, int32_t* size) {
    if (id != 'ltcy' || latency.empty()) return *size = 0, nullptr;
    *size = static_cast<int32_t>(latency.size() * 4);
    return latency.data();
}

// %#x prints the flags in hex with a 0x prefix, so 0x64 logs as "transport 0x64"; a zero value
// prints as plain "0".
void FakeRouter::transportChanged(uint32_t flags, double) { fakeLog().add("transport %#x", flags); }

// Each call logs its frame count, so a block split by events shows up as several "render" lines.
int32_t FakeRouter::process(const ProcessBlockArgs& args) {
    fakeLog().add("render %d", args.numFrames);
    // Writes left plus right input into the left output. With 0.25 on channel 0 and 0.5 on channel
    // 1, each output sample is 0.75.
    for (int32_t i = 0; i < args.numFrames; ++i) args.outputs[0][i] = args.inputs[0][i] + args.inputs[1][i];
    return 0;
}

// An out-of-range index is dropped without a log line. %.3g prints 0.25 as "0.25" and 1.0 as "1",
// the forms the tests expect.
void FakeRouter::setParameter(int32_t index, float value) {
    if (index < 0 || index >= kParams) return;
    values[index] = value;
    fakeLog().add("param %d %.3g", index, static_cast<double>(value));
}

// Always logs exactly three bytes as hex, whatever size the caller passed.
bool FakeMidi::processMidi(const uint8_t* m, int32_t, bool) {
    fakeLog().add("midi %02X %02X %02X", m[0], m[1], m[2]);
    return true;
}

void FakeGui::setPosition(int32_t x, int32_t y) { fakeLog().add("gui position %d %d", x, y); }
void FakeGui::attach(void* parent, int32_t x, int32_t y) { fakeLog().add("gui attach %p %d %d", parent, x, y); }
void FakeGui::detach() { fakeLog().add("gui detach"); }

// Keeps a copy of the bytes so a later saveState returns them. The line reads, for example, "gui
// restore 40", with " preset" appended when isPreset is set.
bool FakeGui::restoreState(const char* data, long bytes, bool isPreset) {
    state.assign(data, static_cast<size_t>(bytes));
    fakeLog().add("gui restore %ld%s", bytes, isPreset ? " preset" : "");
    return true;
}

// The call is noted only when it comes from a thread other than mainThread. An empty state returns
// null and leaves *size unchanged.
const char* FakeGui::saveState(int32_t* size) {
    fakeLog().onGuiSide("gui saveState");
    if (state.empty()) return nullptr;
    *size = static_cast<int32_t>(state.size());
    return state.data();
}

// Messages of three bytes or fewer go to the base interface's handling; the tests' one-byte case
// ends as "midi F0 00 00". Longer ones are logged whole, for example "sysex 4: F0 7F 7F 04". The
// final add still truncates beyond 127 characters.
bool FakeMidi::processMidiMessage(const uint8_t* m, int32_t size, int32_t bus, bool external) {
    if (size <= 3) return ruxPlugin::IMIDIInterface::processMidiMessage(m, size, bus, external);
    std::string text = "sysex " + std::to_string(size) + ":";
    char byte[4];
    for (int32_t i = 0; i < size; ++i) {
        // Each piece is a space, two hex digits and the terminator, which exactly fills the
        // four-char buffer.
        std::snprintf(byte, sizeof byte, " %02X", m[i]);
        text += byte;
    }
    fakeLog().add("%s", text.c_str());
    return true;
}

// The constructor counts the object as alive and makes it lastPlugin before inserting its members,
// so tests can reach the newest instance through the log.
FakePlugin::FakePlugin(ruxPlugin::CExternalInterfaceAdapter*) {
    ++fakeLog().pluginsAlive;
    fakeLog().lastPlugin = this;
    // The ids pair in order with the stream info, router, MIDI side and GUI. The GUI exists only
    // if withGui was set when the object was constructed.
    const int ids[4] = {1, 1002, 3, ruxPlugin::kGUIInterfaceId};
    insertInterface(&streamInfo, &ids[0]);
    insertInterface(&router, &ids[1]);
    insertInterface(&midi, &ids[2]);
    if (fakeLog().withGui) {
        gui = std::make_unique<FakeGui>();
        insertInterface(gui.get(), &ids[3]);
    }
}

// lastPlugin is cleared only if it still points here, so deleting an older instance leaves the
// newest one reachable.
FakePlugin::~FakePlugin() {
    --fakeLog().pluginsAlive;
    if (fakeLog().lastPlugin == this) fakeLog().lastPlugin = nullptr;
}

// 'chna' is stored under 'chnk', so both ids write the same slot. A null data pointer is replaced
// by an empty literal.
bool FakePlugin::setChunk(int32_t id, const char* data, int32_t size) {
    chunks[id == 'chna' ? 'chnk' : id] = std::string(data != nullptr ? data : "", static_cast<size_t>(size));
    return true;
}

// operator[] inserts an empty entry for an unknown id, so an unset chunk answers with size 0. The
// returned bytes are a fresh new[] buffer that the fake does not keep.
const char* FakePlugin::getChunk(int32_t id, int32_t* size) {
    const std::string& bytes = chunks[id];
    *size = static_cast<int32_t>(bytes.size());
    char* copy = new char[bytes.size() + 1];
    std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

namespace {

// An init object whose interface id depends on initHasInfo; when the flag is false the id is 0,
// which the lifetime test uses to make initialize fail. It counts objects made and alive. Every
// info answer is empty or zero except 16 MIDI channels.
class FakeInit : public ruxPlugin::CInitObject, public ruxPlugin::IRTASPluginInfoInterface {
public:
    FakeInit() : ruxPlugin::CInitObject(fakeLog().initHasInfo ? ruxPlugin::kPluginInfoInterfaceId : 0) {
        ++fakeLog().initObjectsMade;
        ++fakeLog().initObjectsAlive;
    }
    ~FakeInit() override { --fakeLog().initObjectsAlive; }
    const char* getVendorNames() override { return ""; }
    int32_t getVendorId() override { return 0; }
    const char* getProductNames() override { return ""; }
    int32_t getProductId() override { return 0; }
    int32_t getProductVersion() override { return 0; }
    int32_t getProductCategory() override { return 0; }
    int32_t getInputStemFormat() override { return 0; }
    int32_t getOutputStemFormat() override { return 0; }
    int32_t getSidechainStemFormat() override { return 0; }
    const char* getAuxOutputNames() override { return ""; }
    int32_t getNumMidiChannels() override { return 16; }
    const char* getInfoText() override { return ""; }
    int32_t getFeatures() override { return 0; }
};

ruxPlugin::CPlugin* makePlugin(ruxPlugin::CExternalInterfaceAdapter* adapter) { return new FakePlugin(adapter); }
ruxPlugin::CInitObject* makeInit() { return new FakeInit(); }

// Names and factory functions pair up here: the plug-in factory receives the adapter that the
// framework passes when it creates an instance.
const rux::ClassRegistrar<rux::CFactory1<ruxPlugin::CPlugin, ruxPlugin::CExternalInterfaceAdapter*>> kPlugin(
    "RUXPluginInstance", &makePlugin);
const rux::ClassRegistrar<rux::CFactory<ruxPlugin::CInitObject>> kInit("RUXInitObject", &makeInit);

} // namespace

} // namespace rux::test::vst3
