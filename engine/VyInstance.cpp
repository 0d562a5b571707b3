/*
 * The engine instance owns a content store, a voice manager, a stream manager and a lock-free list
 * of patches. It forwards engine settings and MIDI to the listed patches and runs them every audio
 * block. Control threads add patches by pushing onto the list head and mark removals in each
 * node's state. process applies those marks through updatePatchList before any patch runs, moving
 * unlinked nodes onto a release stack that idle drains one node per call. Program changes are
 * recorded when the MIDI arrives and reported from idle, and engine settings round-trip as XML
 * text through setData and getData.
 */
#include "engine/VyInstance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "engine/VyContent.h"
#include "engine/VyDebug.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "engine/VyVoice.h"
#include "engine/VyXml.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "platform/Clock.h"

namespace Rux::Vy {
namespace {

namespace InstanceTypes = zpTypes::VyInstance;

// Data ids made of four characters by rux::fourCC; the view group names use the small ids starting
// at kFirstViewGroupRow instead.
constexpr int32_t kDataInstanceState = rux::fourCC("Vyin");
constexpr int32_t kDataContentReload = rux::fourCC("Vysd");
constexpr int32_t kDataContentRename = rux::fourCC("Vysr");
constexpr int32_t kDataSolo = rux::fourCC("Vyso");
constexpr int32_t kDataAuxToMain = rux::fourCC("auxM");
constexpr int32_t kDataAuxOutput = rux::fourCC("auxo");
constexpr int32_t kDataLoadedContent = rux::fourCC("Vyls");
constexpr int32_t kDataMissingContent = rux::fourCC("Vyms");
constexpr int32_t kDataPatchState = rux::fourCC("chnk");

// Patch parameters the instance sets.
constexpr int32_t kPatchMute = 0;
// A patch whose kPatchSolo is 0.5 or more counts as soloed; kPatchSoloActive tells every patch
// whether any solo is on.
constexpr int32_t kPatchSolo = 1;
constexpr int32_t kPatchMasterVolume = VyInstance::kMasterVolumeParameter;
constexpr int32_t kPatchMasterTranspose = 74;
constexpr int32_t kPatchMasterFineTune = 75;
constexpr int32_t kPatchBypassAllFX = 84;
// Set to 1 on a patch removed in mode 0, before the audio thread unlinks it.
constexpr int32_t kPatchDisabled = 85;
constexpr int32_t kPatchSoloActive = 86;

// Engine rows from here on are view group names, and a row's index doubles as its data id in
// setData and getData.
constexpr int32_t kFirstViewGroupRow = 15;

// The engine-wide settings; rows 15-22 are text data, not parameters.
const ParameterInfo kEngineTable[VyInstance::kEngineTableRows] = {
    {0, "MasterVolume", 0, 0.5f, "Master Volume", &InstanceTypes::masterVolume, "", 0, nullptr},
    {1, "MasterFineTune", 0, 0.5f, "Master Fine Tune", &InstanceTypes::masterFineTune, "", 0, nullptr},
    {2, "MasterTranspose", 0, 0.5f, "Master Transpose", &InstanceTypes::masterTranspose, "", 0, nullptr},
    {3, "MaxPolyphony", 0, 1.0f, "Max Polyphony", &InstanceTypes::maxPolyphony, "", 0, nullptr},
    {4, "BypassAllFX", 0, 0.0f, "Bypass All Effects", &InstanceTypes::bypassAllFX, "", 0, nullptr},
    {5, "Knob1DefaultCC", 0, 91.0f / 119.0f, "Smart Knob 1 CC", &InstanceTypes::knobDefaultCC, "", 0, nullptr},
    {6, "Knob2DefaultCC", 0, 93.0f / 119.0f, "Smart Knob 2 CC", &InstanceTypes::knobDefaultCC, "", 0, nullptr},
    {7, "Knob3DefaultCC", 0, 74.0f / 119.0f, "Smart Knob 3 CC", &InstanceTypes::knobDefaultCC, "", 0, nullptr},
    {8, "Knob4DefaultCC", 0, 71.0f / 119.0f, "Smart Knob 4 CC", &InstanceTypes::knobDefaultCC, "", 0, nullptr},
    {9, "Knob5DefaultCC", 0, 73.0f / 119.0f, "Smart Knob 5 CC", &InstanceTypes::knobDefaultCC, "", 0, nullptr},
    {10, "Knob6DefaultCC", 0, 72.0f / 119.0f, "Smart Knob 6 CC", &InstanceTypes::knobDefaultCC, "", 0, nullptr},
    {11, "KeyswitchStart", 0, 24.0f / 127.0f, "Keyswitch Start", &InstanceTypes::keyswitchStart, "", 0, nullptr},
    {12, "KeyswitchDrums", 0, 84.0f / 127.0f, "Keyswitch Start (Drums)", &InstanceTypes::keyswitchStart, "", 0, nullptr},
    {13, "OctaveDisplay", 0, 0.5f, "Label Middle C as", &InstanceTypes::octaveDisplay, "", 0, nullptr},
    {14, "MaxCPUUsage", 0, 1.0f, "Max CPU Usage", &InstanceTypes::maxCPUUsage, "", 0, nullptr},
    {15, "ViewGroupName1", 0, 0.0f, nullptr, nullptr, "", 0, nullptr},
    {16, "ViewGroupName2", 0, 0.0f, nullptr, nullptr, "", 0, nullptr},
    {17, "ViewGroupName3", 0, 0.0f, nullptr, nullptr, "", 0, nullptr},
    {18, "ViewGroupName4", 0, 0.0f, nullptr, nullptr, "", 0, nullptr},
    {19, "ViewGroupName5", 0, 0.0f, nullptr, nullptr, "", 0, nullptr},
    {20, "ViewGroupName6", 0, 0.0f, nullptr, nullptr, "", 0, nullptr},
    {21, "ViewGroupName7", 0, 0.0f, nullptr, nullptr, "", 0, nullptr},
    {22, "ViewGroupName8", 0, 0.0f, nullptr, nullptr, "", 0, nullptr},
};

// The engine row whose key equals name without regard to case; -1 when none.
int32_t engineRowOf(const char* name) {
    if (!name) return -1;
    // Searches every row, the view group rows included, so callers must tell name rows from
    // parameter rows.
    for (int32_t row = 0; row < VyInstance::kEngineTableRows; ++row)
        if (strcasecmp(kEngineTable[row].key, name) == 0) return row;
    return -1;
}

// A terminated copy of size bytes (std::malloc); the bytes may or may not end
// in a terminator of their own.
char* copyInstanceText(const char* bytes, size_t size) {
    // The caller frees the copy with std::free; size 3 gives a 4-byte buffer ending in a
    // terminator.
    auto* copy = static_cast<char*>(std::malloc(size + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, bytes, size);
    copy[size] = '\0';
    return copy;
}

int32_t clampToInt32(int64_t v) {
    // Saturates instead of wrapping: a tick count of 5000000000 becomes 2147483647.
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

VyInstance::VyInstance(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : zpDSP(parent, streamInfo) {
    // The instance made this store, so the destructor deletes it while ownsContent_ is set.
    ownsContent_ = 1;
    content_ = new content(nullptr);
    vyDebugPrintf(1, "content %p", static_cast<void*>(content_));
    voices_ = new VyVoiceManager();
    streams_ = new VyStreamManager();
    // Every patch processes in this scratch table; prepare fetches it again after configuring the
    // streams.
    scratchTable_ = streams_->getScratchChannels();
    vyDebugPrintf(1, "instance %p", static_cast<void*>(this));

    // -1 leaves note capture unarmed: processMidiMessage stores a note only while the value is 0.
    capturedNote_.store(-1);
    soloActive_ = 0;
    setMaxCpuUsage(1.0f);
    // Runs each default through setEngineParameter, so the voice limit, octave base and CPU
    // budgets match the table.
    for (int32_t i = 0; i < kEngineParameterCount; ++i) setEngineParameter(i, kEngineTable[i].defaultValue);
}

VyInstance::~VyInstance() {
    vyDebugPrintf(1, "~instance %p", static_cast<void*>(this));
    // release() tells the patch's observer that it goes away, then deletes it.
    PatchListNode* node = patchListHead_.exchange(nullptr);
    while (node) {
        PatchListNode* next = node->next.load(std::memory_order_relaxed);
        if (node->patch) node->patch->release();
        delete node;
        node = next;
    }
    node = releaseStack_.exchange(nullptr);
    while (node) {
        // The release stack is chained through releaseNext; next keeps the link it had when the
        // node was unlinked.
        PatchListNode* next = node->releaseNext;
        if (node->patch) node->patch->release();
        delete node;
        node = next;
    }
    delete[] currentPatches_;
    std::free(xmlText_);
    for (char*& name : viewGroupNames_) {
        std::free(name);
        name = nullptr;
    }
    delete streams_;
    delete voices_;
    // Deleted last, after the voice and stream managers, and only when the instance made it.
    if (ownsContent_) delete content_;
}

// ---------------------------------------------------------------------------
// zpDSP operations

bool VyInstance::prepare(zpStreamInfo* streamInfo) {
    zpDSP::prepare(streamInfo);
    if (streamInfo_) {
        streams_->configure(streamInfo_->getBlockSize(), streamInfo_->getNumInputs(),
                            streamInfo_->getNumOutputs());
    }
    // Refetched after configure has set the stream manager's block size and channel counts.
    scratchTable_ = streams_->getScratchChannels();
    forEachListedPatch([this](VyPatch* patch) { patch->prepare(streamInfo_); });
    // Recomputes both tick budgets, since setMaxCpuUsage divides by the stream's current sample
    // rate.
    setMaxCpuUsage(maxCpuUsage_);
    return true;
}

void VyInstance::onChildParameterChanged(zpDSP* child, int32_t index, float value) {
    // Negative indexes are dropped; the value goes to the child's setParameter through its
    // IDSPInterface.
    if (index >= 0 && child) static_cast<ruxPlugin::IDSPInterface*>(child)->setParameter(index, value);
}

// ---------------------------------------------------------------------------
// Patches

VyPatch* VyInstance::createPatch(const void* xml, int32_t size) {
    // Every patch shares the instance's content store, voice manager and stream manager.
    auto* patch = new VyPatch(this, streamInfo_, content_, voices_, streams_);
    // Set before setData, so content rename and reload messages also reach a patch made but not
    // yet added; addPatch, removePatch and setPatch clear it.
    lastCreatedPatch_ = patch;
    // On a state chunk the patch refuses, the patch is released and null returned.
    if (!static_cast<ruxPlugin::IDSPParentInterface*>(patch)->setData(kDataPatchState, xml, size)) {
        lastCreatedPatch_ = nullptr;
        patch->release();
        return nullptr;
    }
    // A new patch takes the current master settings and solo state, so it matches the patches
    // already listed.
    patch->setParameter(kPatchMasterVolume, masterVolume_);
    patch->setParameter(kPatchMasterFineTune, masterFineTune_);
    patch->setParameter(kPatchMasterTranspose, masterTranspose_);
    patch->setParameter(kPatchBypassAllFX, bypassAllFX_);
    patch->setParameter(kPatchSoloActive, soloActive_ ? 1.0f : 0.0f);
    return patch;
}

VyPatch* VyInstance::loadPatchFromContent(const char* name) {
    if (!name) return nullptr;
    VyContentItem* item = content_->load(name, false, false);
    if (!item) return nullptr;
    VyPatch* patch = createPatch(item->data, item->size);
    // The item's reference is dropped once createPatch has used its bytes.
    item->release();
    return patch;
}

void VyInstance::addPatch(VyPatch* patch) {
    if (!patch) return;
    // Prepared before the node is visible to the audio thread.
    patch->prepare(nullptr);
    lastCreatedPatch_ = nullptr;
    auto* node = new PatchListNode;
    node->patch = patch;
    // State 0 marks a new node: updatePatchList sends it the transport once and moves it to 1; 2
    // and 3 mark removal.
    node->state.store(0, std::memory_order_relaxed);
    // Lock-free push at the head, retried until no other push moved the head in between; release
    // order publishes node->patch before the audio thread can see the node.
    PatchListNode* head = patchListHead_.load(std::memory_order_relaxed);
    do {
        node->next.store(head, std::memory_order_relaxed);
    } while (!patchListHead_.compare_exchange_weak(head, node, std::memory_order_release,
                                                   std::memory_order_relaxed));
    // Makes the next process call run updatePatchList.
    patchListChanged_.store(1, std::memory_order_release);
}

// Only marks the node; the audio thread unlinks it later. Returns false when the patch is not
// listed, but the change flag is set either way.
bool VyInstance::removePatch(VyPatch* patch, int32_t mode) {
    lastCreatedPatch_ = nullptr;
    bool found = false;
    for (PatchListNode* n = patchListHead_.load(std::memory_order_acquire); n;
         n = n->next.load(std::memory_order_acquire)) {
        if (n->patch != patch) continue;
        // Mode 0 also sets kPatchDisabled at once, before the audio thread reaches the node.
        if (mode == 0 && patch) patch->setParameter(kPatchDisabled, 1.0f);
        // Mode 0 gives state 2 and mode 1 gives 3; updatePatchList unlinks both alike.
        n->state.store(mode + 2, std::memory_order_release);
        found = true;
        break;
    }
    patchListChanged_.store(1, std::memory_order_release);
    return found;
}

void VyInstance::setPatch(VyPatch* patch) {
    // The array gets one slot on first use, and only slot 0 is handled here.
    if (currentPatchCount_ < 1) {
        currentPatches_ = new VyPatch*[1]{nullptr};
        currentPatchCount_ = 1;
    }
    lastCreatedPatch_ = nullptr;
    VyPatch* old = currentPatches_[0];
    if (old && patch) {
        // These patch parameter indexes carry over from the patch being replaced, so a swap keeps
        // their values.
        static constexpr int32_t kCarried[] = {0, 1, 3, 4, 5, 20, 21, 76, 112};
        for (int32_t index : kCarried) patch->setParameter(index, old->getParameter(index));
    }
    // The new patch is listed before the old one is marked, so both can run in the same block.
    if (patch) addPatch(patch);
    currentPatches_[0] = patch;
    // Mode 0: the old patch is disabled now and unlinked and released later.
    if (old) removePatch(old, 0);
}

void VyInstance::setPatchParameterOnAll(int32_t index, float value) {
    forEachListedPatch([&](VyPatch* patch) { patch->setParameter(index, value); });
}

void VyInstance::pushReleased(PatchListNode* node) {
    // The same lock-free push as addPatch, on the release stack through releaseNext; only idle
    // pops.
    PatchListNode* head = releaseStack_.load(std::memory_order_relaxed);
    do {
        node->releaseNext = head;
    } while (!releaseStack_.compare_exchange_weak(head, node, std::memory_order_release,
                                                  std::memory_order_relaxed));
}

// Runs on the audio thread from updatePatchList. With a previous node a plain store relinks, since
// pushes change only the head, never a next link behind it.
void VyInstance::unlinkNode(PatchListNode* node, PatchListNode* previous) {
    PatchListNode* next = node->next.load(std::memory_order_acquire);
    if (previous) {
        previous->next.store(next, std::memory_order_release);
        return;
    }
    // The node was the head when the walk began. Other threads only push in
    // front of it; when they did, the node is linked behind the last of them,
    // which keeps its place in front.
    PatchListNode* expected = node;
    // When this fails, expected holds the current head, and the pushed nodes lead from it to this
    // one.
    if (patchListHead_.compare_exchange_strong(expected, next, std::memory_order_acq_rel)) return;
    for (PatchListNode* n = expected; n; n = n->next.load(std::memory_order_acquire)) {
        if (n->next.load(std::memory_order_acquire) == node) {
            n->next.store(next, std::memory_order_release);
            return;
        }
    }
}

void VyInstance::updatePatchList() {
    // An exchange, so that a change marked while this walk runs keeps the
    // flag set for the next block.
    patchListChanged_.exchange(0, std::memory_order_acq_rel);
    // Flags sent once to each new node: 0x6C while the host plays, 0x68 otherwise.
    const bool playing = streamInfo_ && streamInfo_->isPlaying();
    PatchListNode* previous = nullptr;
    PatchListNode* node = patchListHead_.load(std::memory_order_acquire);
    while (node) {
        PatchListNode* next = node->next.load(std::memory_order_acquire);
        int32_t state = node->state.load(std::memory_order_acquire);
        if (state == 0) {
            node->patch->transportChanged(playing ? 0x6C : 0x68, 0.0);
            // A removal marked meanwhile is kept (and handled below).
            if (node->state.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) state = 1;
        }
        if (state == 2 || state == 3) {
            // Set to 3 in both modes, marking the node as handed to the release stack.
            node->state.store(3, std::memory_order_release);
            unlinkNode(node, previous);
            // Recomputes solo after unlinking, so the leaving patch is no longer counted.
            if (node->patch->getParameter(kPatchSolo) >= 0.5f) setData(kDataSolo, nullptr, 0);
            pushReleased(node);
            node = next;
            continue;  // previous stays: it now links to next
        }
        previous = node;
        node = next;
    }
}

// ---------------------------------------------------------------------------
// Engine parameters

int32_t VyInstance::dataIdForByte(uint8_t n) { return 15 + 8 * n; }

void VyInstance::setEngineParameter(int32_t index, float x) {
    if (index < 0 || index >= kEngineParameterCount) return;
    // Computed for every row, but only rows 3 and 5 to 13 store the step; the others keep the raw
    // x.
    const int32_t step = kEngineTable[index].type->toStepIndex(x);
    switch (index) {
    case 0:
        masterVolume_ = x;
        setPatchParameterOnAll(kPatchMasterVolume, x);
        break;
    case 1:
        masterFineTune_ = x;
        setPatchParameterOnAll(kPatchMasterFineTune, x);
        break;
    case 2:
        masterTranspose_ = x;
        setPatchParameterOnAll(kPatchMasterTranspose, x);
        break;
    case 4:
        bypassAllFX_ = x;
        setPatchParameterOnAll(kPatchBypassAllFX, x);
        break;
    case 3:
        // The step is capped at the voice manager's kVoiceCount.
        maxPolyphony_ = std::min(step, VyVoiceManager::kVoiceCount);
        voices_->setMaxPolyphony(maxPolyphony_);
        break;
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
        // Rows 5 to 10 fill knobDefaultCC_[0] to [5]; row 7 lands in slot 2.
        knobDefaultCC_[index - 5] = step;
        break;
    case 11:
    case 12:
        keyswitchStart_[index - 11] = step;
        break;
    case 13:
        octaveDisplay_ = step;
        // Step 0 stores 0; any other step n stores n + 2, so step 1 gives 3.
        zpParameterTypeNote::noteOctaveBase.store(step == 0 ? 0 : step + 2);
        break;
    case 14:
        // Also clears the block timing history kept for process.
        setMaxCpuUsage(x);
        break;
    default:
        break;
    }
}

float VyInstance::getEngineParameter(int32_t index) {
    if (index < 0 || index >= kEngineParameterCount) return 0.0f;
    const zpParameterType* type = kEngineTable[index].type;
    switch (index) {
    case 0:
        return masterVolume_;
    case 1:
        return masterFineTune_;
    case 2:
        return masterTranspose_;
    case 4:
        return bypassAllFX_;
    case 14:
        return maxCpuUsage_;
    case 3:
        // Reads the voice manager's current voiceLimit, not maxPolyphony_.
        return type->fromStepIndex(voices_->voiceLimit);
    case 11:
    case 12:
        return type->fromStepIndex(keyswitchStart_[index - 11]);
    case 13:
        return type->fromStepIndex(octaveDisplay_);
    default:
        // Rows 5 to 10 land here and read knobDefaultCC_[index - 5].
        return type->fromStepIndex(knobDefaultCC_[index - 5]);
    }
}

const ParameterInfo* VyInstance::getEngineParameterInfo(int32_t index) {
    // Covers every table row, the view group names included, unlike the get and set calls bounded
    // by kEngineParameterCount.
    return index >= 0 && index < kEngineTableRows ? &kEngineTable[index] : nullptr;
}

void VyInstance::setMaxCpuUsage(float x) {
    maxCpuUsage_ = x;
    // x in 0 to 1 maps to 20% to 90% of a frame's real time; x = 0.5 gives 55%.
    const double percent = 20.0 + (90.0 - 20.0) * static_cast<double>(x);
    const double ticksPerSecond = static_cast<double>(rux::platform::highResolutionFrequency());
    double rate = streamInfo_ ? static_cast<double>(streamInfo_->getSampleRate()) : 44100.0;
    if (!(rate > 0.0)) rate = 44100.0;
    // At 1e9 ticks a second, 55% and 44100 Hz this gives 12471 ticks a frame; the high budget
    // allows 10 points more (65%).
    lowTicksPerFrame_.store(static_cast<int64_t>(ticksPerSecond * percent * 0.01 / rate),
                            std::memory_order_relaxed);
    highTicksPerFrame_.store(static_cast<int64_t>(ticksPerSecond * (percent + 10.0) * 0.01 / rate),
                             std::memory_order_relaxed);
    // With zero history the next process call cannot exceed a budget and throttles no voices.
    lastBlockTicks_.store(0, std::memory_order_relaxed);
    largestBlock_.store(0, std::memory_order_relaxed);
}

// Runs after every patch has processed the block; empty here.
void VyInstance::postProcess(int32_t, int32_t) {}

// Called from idle for each channel with a pending program change; empty here.
void VyInstance::onProgramChanged(int32_t, int32_t, int32_t, bool) {}

// Gets 0, 1 or 2 from a General MIDI sysex; empty here.
void VyInstance::setGeneralMidiMode(int32_t) {}

// ---------------------------------------------------------------------------
// Data

void VyInstance::setViewGroupName(int32_t index, const char* bytes, int32_t size) {
    // Copies before freeing the old name; null bytes or size 0 leave no name.
    char* copy = (bytes && size > 0) ? copyInstanceText(bytes, static_cast<size_t>(size)) : nullptr;
    std::free(viewGroupNames_[index]);
    viewGroupNames_[index] = copy;
}

bool VyInstance::setData(int32_t id, const void* data, int32_t size) {
    if (id >= kFirstViewGroupRow && id < kFirstViewGroupRow + kViewGroupCount) {
        const int32_t index = id - kFirstViewGroupRow;
        // Fewer than 2 bytes, such as a lone terminator, clears the name.
        if (data && size >= 2)
            setViewGroupName(index, static_cast<const char*>(data), size);
        else
            setViewGroupName(index, nullptr, 0);
        return true;
    }

    if (id == kDataInstanceState) {
        // Parsed even with null data (as size 0), so freeTree always receives the result.
        VyXmlNode* root = VyXml::parse(static_cast<const char*>(data), data ? size : 0);
        // Only a root named VyInstance, in any case, is applied; other text is ignored and still
        // returns true.
        if (data && root && root->name && strcasecmp(root->name, "VyInstance") == 0) {
            for (VyXmlNode* child = root->firstChild; child; child = child->next) {
                if (child->isAttribute) continue;
                const int32_t row = engineRowOf(child->name);
                if (row < 0) continue;
                if (row >= kFirstViewGroupRow) {
                    const char* text = child->value;
                    setViewGroupName(row - kFirstViewGroupRow, text,
                                     text ? static_cast<int32_t>(std::strlen(text)) : 0);
                } else {
                    // A child with no text gets the row's default.
                    float value = kEngineTable[row].defaultValue;
                    if (child->value) VyXml::parseNumber(child->value, &value);
                    // Hand-edited state may hold anything: keep to the row's range.
                    if (!std::isfinite(value)) value = kEngineTable[row].defaultValue;
                    // Clamped to the row's 0 to 1 range: 1.7 becomes 1.
                    setEngineParameter(row, std::clamp(value, 0.0f, 1.0f));
                }
            }
        }
        VyXml::freeTree(root);
        return true;
    }

    if (id == kDataSolo) {
        bool any = false;
        // Solo counts as active when any listed patch has kPatchSolo at 0.5 or more.
        forEachListedPatch([&](VyPatch* patch) { any = any || patch->getParameter(kPatchSolo) >= 0.5f; });
        soloActive_ = any ? 1 : 0;
        setPatchParameterOnAll(kPatchSoloActive, any ? 1.0f : 0.0f);
        return true;
    }

    if (id == kDataAuxToMain) {
        // Exactly one byte is accepted; non-zero sends aux to main.
        if (size != 1 || !data) return false;
        streams_->setAuxToMain(*static_cast<const uint8_t*>(data) != 0);
        return true;
    }

    if (id == kDataAuxOutput) {
        // {int32 channel; int32 on}; a channel that names no aux stream is refused.
        if (!data || size < static_cast<int32_t>(2 * sizeof(int32_t))) return false;
        int32_t words[2];
        std::memcpy(words, data, sizeof(words));
        // Channels below the main width are main outputs and are accepted unchanged.
        if (words[0] < streams_->getMainWidth()) return true;
        return streams_->setHostChannelEnabled(words[0], words[1] != 0);
    }

    if (id == kDataContentRename || id == kDataContentReload) {
        bool result = false;
        if (id == kDataContentRename && data) {
            // For a rename, data holds two C strings: the old name, then the new.
            const auto* names = static_cast<const char* const*>(data);
            const char* oldName = names[0];
            const char* newName = names[1];
            if (oldName && newName && content_->observer) {
                for (VyContentItem* item = content_->sharedHead; item; item = item->next) {
                    // Every shared item with the old name is renamed, except those with refCount
                    // below -3; the observer hears the old name before and the new name after.
                    if (!item->name || std::strcmp(item->name, oldName) != 0 || item->refCount < -3) continue;
                    content_->observer->notify(1, item->name);
                    item->setName(newName);
                    content_->observer->notify(0, item->name);
                    result = true;
                }
            }
        }
        int32_t last = currentPatchCount_;
        while (last > 0 && !currentPatches_[last - 1]) --last;
        for (int32_t i = 0; i < last; ++i) {
            if (currentPatches_[i] &&
                static_cast<ruxPlugin::IDSPParentInterface*>(currentPatches_[i])->setData(id, data, size))
                result = true;
        }
        // A patch made but not yet added gets the message as well.
        VyPatch* created = lastCreatedPatch_.load();
        if (created && static_cast<ruxPlugin::IDSPParentInterface*>(created)->setData(id, data, size))
            result = true;
        // True when the rename matched an item or any patch accepted the message.
        return result;
    }

    return false;
}

const void* VyInstance::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    // outSize aliases the caller's size or a local, so later writes need no null check; it stays 0
    // on every path returning null.
    int32_t& outSize = size ? *size : unused;
    outSize = 0;

    if (id >= kFirstViewGroupRow && id < kFirstViewGroupRow + kViewGroupCount) {
        const char* name = viewGroupNames_[id - kFirstViewGroupRow];
        if (!name) return nullptr;
        // Counts the terminator: "Pad" gives 4.
        outSize = static_cast<int32_t>(std::strlen(name)) + 1;
        return name;
    }

    if (id == kDataInstanceState) {
        VyXmlNode* root = VyXml::addNode(nullptr, 0, "VyInstance", nullptr);
        if (!root) return nullptr;
        // Only rows 0 to 3 and 14 are saved; knob CCs, keyswitches and octave display are not.
        static constexpr int32_t kWrittenRows[] = {0, 1, 2, 3, 14};
        for (int32_t row : kWrittenRows)
            VyXml::addNode(root, VyXml::kAsChild, kEngineTable[row].key, "%.4f",
                           static_cast<double>(getEngineParameter(row)));
        for (int32_t i = 0; i < kViewGroupCount; ++i) {
            // Empty names are left out of the XML.
            if (viewGroupNames_[i] && viewGroupNames_[i][0])
                VyXml::addNode(root, VyXml::kAsChild, kEngineTable[kFirstViewGroupRow + i].key, "%s",
                               viewGroupNames_[i]);
        }
        int length = 0;
        char* text = VyXml::write(root, &length, "UTF-8");
        VyXml::freeTree(root);
        if (!text) return nullptr;
        std::free(xmlText_);
        // The instance keeps the text until the next state request or its destruction, freeing the
        // previous one.
        xmlText_ = text;
        outSize = length;
        return xmlText_;
    }

    // Each current patch returns its own chain, and each chain is put in front of the earlier ones
    // by writing its last entry's next, so the last patch's entries come first.
    if (id == kDataLoadedContent || id == kDataMissingContent) {
        ContentListEntry* list = nullptr;
        for (int32_t i = 0; i < currentPatchCount_; ++i) {
            if (!currentPatches_[i]) continue;
            int32_t chainSize = 0;
            auto* chain = static_cast<ContentListEntry*>(const_cast<void*>(
                static_cast<ruxPlugin::IDSPParentInterface*>(currentPatches_[i])->getData(id, &chainSize)));
            if (!chain) continue;
            ContentListEntry* last = chain;
            while (last->next) last = last->next;
            last->next = list;
            list = chain;
        }
        // The size is 8 when any entry was found, else 0.
        if (list) outSize = 8;
        return list;
    }

    return nullptr;
}

// ---------------------------------------------------------------------------
// Audio thread

void VyInstance::transportChanged(uint32_t transportFlags, double value) {
    // Forwards the transport change to every listed patch.
    forEachListedPatch([&](VyPatch* patch) { patch->transportChanged(transportFlags, value); });
}

int32_t VyInstance::process(const ProcessBlockArgs& args) {
    // Budgets are per frame and compared with the last block's ticks scaled by the largest block
    // seen.
    const int64_t budget = lowTicksPerFrame_.load(std::memory_order_relaxed);
    const int64_t softBudget = highTicksPerFrame_.load(std::memory_order_relaxed);
    const int64_t lastTicks = lastBlockTicks_.load(std::memory_order_relaxed);
    const int32_t largest = largestBlock_.load(std::memory_order_relaxed);
    // With 12471 ticks a frame and a largest block of 512 frames the limit is 6385152 ticks; a
    // longer last block with voices sounding limits voices, the second argument telling whether it
    // stayed within the soft budget.
    if (lastTicks > budget * largest && voices_->activeCount > 0) {
        voices_->limitVoicesForCpuLoad(true, lastTicks <= softBudget * largest, largest);
    } else {
        voices_->limitVoicesForCpuLoad(false, false, largest);
    }

    const int64_t start = rux::platform::highResolutionCounter();
    // Runs before any patch, so removals are unlinked and new nodes marked within this block.
    if (patchListChanged_.load(std::memory_order_acquire)) updatePatchList();

    streams_->beginBlock(args.inputs, args.outputs, args.numFrames, args.offset);
    for (PatchListNode* node = patchListHead_.load(std::memory_order_acquire); node;
         node = node->next.load(std::memory_order_acquire)) {
        // Each patch gets a fresh copy of the host flags, so one patch's changes never reach the
        // next.
        uint32_t flags = args.flags ? *args.flags : 0;
        // Every patch gets the scratch table as both inputs and outputs; the host buffers go only
        // to beginBlock.
        node->patch->process(ProcessBlockArgs{scratchTable_, scratchTable_, args.numFrames, &flags, args.offset});
    }
    postProcess(args.numFrames, args.offset);
    streams_->endBlock(args.numFrames, args.offset);

    const int64_t ticks = rux::platform::highResolutionCounter() - start;
    lastBlockTicks_.store(ticks, std::memory_order_relaxed);
    // Keeps the largest block size seen, which scales the budget checks of later blocks until
    // setMaxCpuUsage resets it.
    largestBlock_.store(std::max(largest, args.numFrames), std::memory_order_relaxed);
    // The tick count is returned saturated to 32 bits.
    return clampToInt32(ticks);
}

// Bytes 4 to 6 hold the id, the value's low 7 bits and its high 7 bits; v = msb * 128 + lsb runs
// from 0 to 16383.
void VyInstance::applySysEx(const uint8_t* m) {
    const uint8_t id = m[4];
    const uint8_t lsb = m[5];
    const uint8_t msb = m[6];
    const int32_t v = msb * 128 + lsb;
    int32_t parameter;
    float stored;
    switch (id) {
    case 1:
        // v = 16383 gives 0.999999996 and v = 8192 gives about 0.50003.
        masterVolume_ = static_cast<float>(static_cast<double>(v) * 16385.0 / 268435456.0);
        parameter = kPatchMasterVolume;
        stored = masterVolume_;
        break;
    case 3:
        masterFineTune_ = static_cast<float>(v) / 16384.0f;
        parameter = kPatchMasterFineTune;
        stored = masterFineTune_;
        break;
    case 4:
        // Only msb counts: 40 gives 0, 64 gives 0.5, and 88 or more clamps to 1.
        masterTranspose_ = std::clamp(static_cast<float>(msb - 40) / 48.0f, 0.0f, 1.0f);
        parameter = kPatchMasterTranspose;
        stored = masterTranspose_;
        break;
    default:
        return;
    }
    // Goes to this instance's own setParameter with the patch parameter index.
    onChildParameterChanged(this, parameter, stored);
}

bool VyInstance::processMidi(const uint8_t* message, int32_t bus, bool external) {
    // Always read as three bytes.
    return processMidiMessage(message, 3, bus, external);
}

bool VyInstance::processMidiMessage(const uint8_t* message, int32_t size, int32_t bus, bool external) {
    if (!message || size < 1) return false;
    const uint8_t s = message[0];
    const uint8_t d1 = size > 1 ? message[1] : 0;
    const uint8_t d2 = size > 2 ? message[2] : 0;
    const uint8_t channel = s & 0x0F;
    // The high nibble: status 0x93 gives kind 0x90 on channel 3.
    const uint8_t kind = static_cast<uint8_t>(s - channel);

    if (kind == 0x90) {
        int32_t armed = 0;
        // Only a note-on with non-zero velocity is captured, and only while capture is armed (0);
        // it stores note * 256 + velocity, so note 60 at velocity 100 gives 15460.
        if (d2 != 0 && external &&
            capturedNote_.compare_exchange_strong(armed, d1 * 256 + d2, std::memory_order_acq_rel)) {
            // When swallowing, the captured note does not reach the patches.
            if (swallowCapturedNote_.load(std::memory_order_relaxed)) return true;
        }
    } else if (kind == 0xB0) {
        MidiChannelProgramState& state = channels_[channel];
        if (d1 == 0) {
            // CC 0 sets the bank's upper 7 bits and CC 32 its lower 7; neither reaches the
            // patches.
            state.bank = (d2 << 7) | (state.bank & 0x7F);
            return true;
        }
        if (d1 == 32) {
            state.bank = (state.bank & 0x3F80) | d2;
            return true;
        }
    } else if (kind == 0xC0) {
        MidiChannelProgramState& state = channels_[channel];
        // Stores bank * 128 + program: bank 2, program 5 gives 261. A later change before idle
        // replaces it.
        state.pending.store((state.bank & 0x3FFF) * 128 + (d1 & 0x7F), std::memory_order_release);
        // Tells idle that some channel has a pending change.
        programChangeCounter_.fetch_add(1, std::memory_order_release);
        return true;
    } else if (s == 0xF0) {
        // Only bytes actually present are read: a message cut short is passed on.
        if (size >= 5 && d1 == 0x7E && d2 == 0x7F && message[3] == 0x09) {
            const uint8_t m = message[4];
            setGeneralMidiMode(m == 2 ? 0 : (m == 3 ? 2 : 1));
            return true;
        }
        // Needs bytes 4 to 6 as 7-bit data, which applySysEx reads.
        if (size >= 7 && d1 == 0x7F && d2 == 0x7F && message[3] == 0x04 && message[4] <= 0x7F &&
            message[5] <= 0x7F && message[6] <= 0x7F) {
            applySysEx(message);
            return true;
        }
    } else if (kind == 0xF0) {
        // A sysex matching neither form above does not get here; it goes on to the patches.
        return false;  // other system messages
    }

    // The patches read three bytes: a shorter message goes on padded with zeros.
    const uint8_t padded[3] = {s, d1, d2};
    // A two-byte message goes on as {s, d1, 0}.
    const uint8_t* passed = size >= 3 ? message : padded;
    forEachListedPatch([&](VyPatch* patch) { patch->processMidi(passed, bus, external); });
    return true;
}

// Host events go to bus 0 as external, so they can be captured.
bool VyInstance::midiEvent(const uint8_t* message, int32_t, bool) { return processMidi(message, 0, true); }

// ---------------------------------------------------------------------------
// Housekeeping

void VyInstance::idle() {
    // Channels are walked only when the counter moved since the last report.
    const int32_t counter = programChangeCounter_.load(std::memory_order_acquire);
    if (counter != lastReportedProgramChange_) {
        lastReportedProgramChange_ = counter;
        for (int32_t channel = 0; channel < 16; ++channel) {
            MidiChannelProgramState& state = channels_[channel];
            // Takes each pending change once; one arriving after this exchange waits for the next
            // idle.
            const int32_t pending = state.pending.exchange(-1, std::memory_order_acq_rel);
            if (pending == -1) continue;
            const int32_t bank = pending >> 7;
            const int32_t program = pending & 0x7F;
            // True when bank and program match those last reported on this channel.
            const bool unchanged = bank == state.lastBank && program == state.lastProgram;
            onProgramChanged(channel, bank, program, unchanged);
            state.lastBank = bank;
            state.lastProgram = program;
        }
    }

    // At most one released patch per call. Only this thread pops, so a node
    // cannot be freed and reused between reading it and the exchange.
    PatchListNode* released = releaseStack_.load(std::memory_order_acquire);
    // On a failed exchange released holds the new head; the loop ends with one node popped or the
    // stack empty.
    while (released && !releaseStack_.compare_exchange_weak(released, released->releaseNext,
                                                            std::memory_order_acq_rel,
                                                            std::memory_order_acquire)) {
    }
    if (released) {
        if (released->patch) released->patch->release();
        delete released;
    }

    forEachListedPatch([](VyPatch* patch) { static_cast<ruxPlugin::IMIDIInterface*>(patch)->idle(); });
    // Content upkeep runs after the patches' idle, then the base class idle.
    content_->upkeep();
    zpDSP::idle();
}

} // namespace Rux::Vy
