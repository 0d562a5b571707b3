/*
 * Ties a plug-in instance together: it registers its own stream info and itself as the post-init
 * interface, builds the DSP side around a Router that wraps the DSP root, and turns host state
 * chunks into DSP data. Sound and MIDI chunks travel in a state envelope holding the application
 * name, a content version and the DSP payload, plus the assignment table for MIDI. An envelope
 * with too new a version raises an alert, queued for idle, instead of being applied.
 */
#include "shell/CCorvexSuitePlugin.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>

#include "framework/VyObserverChain.h"
#include "framework/ruxTypes.h"
#include "framework/zpStreamInfo.h"
#include "shell/CCorvexSuiteDSP.h"
#include "shell/InstanceAssignments.h"
#include "shell/PluginStateEnvelope.h"
#include "shell/Router.h"
#include "zpRTAS/zpQtGUI/ShowAlertAction.h"

namespace {

constexpr int32_t kChunkSound = rux::fourCC("chnk");
constexpr int32_t kChunkMidi = rux::fourCC("midi");
constexpr int32_t kChunkSoundA = rux::fourCC("chna");
constexpr int32_t kChunkSoundC = rux::fourCC("chck");
constexpr int32_t kChunkEditLock = rux::fourCC("elck");
constexpr int32_t kChunkReportPresetName = rux::fourCC("plfi");
constexpr int32_t kChunkLatency = rux::fourCC("ltcy");

// A new copy of size bytes for the caller.
const char* newCopy(const void* data, int32_t size, int32_t* outSize) {
    // The caller owns the copy and frees it with delete[]; size must not be negative.
    auto* copy = new char[static_cast<size_t>(size)];
    std::memcpy(copy, data, static_cast<size_t>(size));
    if (outSize) *outSize = size;
    return copy;
}

PluginStateEnvelope::Bytes toBytes(const void* data, int32_t size) {
    PluginStateEnvelope::Bytes bytes;
    // Null data or a negative size leaves the bytes empty, with isNull at its default.
    if (data && size >= 0) {
        bytes.isNull = false;
        bytes.data.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
    }
    return bytes;
}

} // namespace

const char* const CCorvexSuitePlugin::kIncompatibleCaption = "incompatible settings";
const char* const CCorvexSuitePlugin::kIncompatibleText =
    "The settings you are trying to load are incompatible with this version of the plug-in. \n "
    "Please upgrade to the latest version!";

CCorvexSuitePlugin::CCorvexSuitePlugin(ruxPlugin::CExternalInterfaceAdapter* adapter)
    : adapter_(adapter), streamInfo_(new zpStreamInfo()) {
    // The stream info is owned here and deleted in the destructor.
    addInterface(streamInfo_);
    const int32_t postInitId = ruxPlugin::kPostInitInterfaceId;
    insertInterface(this, &postInitId);
}

CCorvexSuitePlugin::~CCorvexSuitePlugin() {
    // The table refers to the Router and the DSP root; the root to the stream info.
    delete assignments_;
    assignments_ = nullptr;
    if (router_) router_->release();
    router_ = nullptr;
    delete rootCell_;
    delete streamInfo_;
    for (Action* action : pendingActions_) delete action;
    pendingActions_.clear();
    clearInterfaces();
}

void CCorvexSuitePlugin::release() { delete this; }

Router* CCorvexSuitePlugin::buildDSPSide(CCorvexSuiteDSP* root) {
    const int32_t parentId = ruxPlugin::kDSPParentInterfaceId;
    auto* parent = dynamic_cast<ruxPlugin::IDSPParentInterface*>(getInterface(&parentId));
    router_ = new Router(parent);
    router_->setDSPRoot(root);

    // When the root's observer is not already a chain, a new chain is made and set in its place so
    // the Router can be added to it.
    auto* chain = dynamic_cast<Rux::Vy::VyObserverChain*>(root->getObserver());
    if (!chain) {
        chain = new Rux::Vy::VyObserverChain(root);
        root->setObserver(chain);
    }
    chain->addObserver(router_);

    // A heap cell holding the root, handed to the assignment table and read back when the table is
    // saved.
    rootCell_ = new ruxPlugin::IDSPInterface*(root);

    const int32_t automationId = ruxPlugin::kAutomationInterfaceId;
    auto* automation = dynamic_cast<ruxPlugin::IAutomationInterface*>(getInterface(&automationId));
    router_->setAutomation(automation);
    // The same automation interface, possibly null, serves both the Router and the root's
    // preset-name reports.
    root->setProgramNameSink(automation);

    assignments_ = new InstanceAssignments(dynamic_cast<ruxPlugin::IDSPParentInterface*>(adapter_), router_, root,
                                           rootCell_);
    root->addDefaultAssignments(assignments_);

    const int32_t routerId = ruxPlugin::kDSPInterfaceId;
    const int32_t asyncId = ruxPlugin::kAsyncMidiInterfaceId;
    // From here on, dspSide() answers the Router rather than the root; the root stays reachable as
    // the asynchronous MIDI interface.
    insertInterface(router_, &routerId);
    insertInterface(root, &asyncId);
    addInterface(assignments_);
    idleTarget_ = router_;
    return router_;
}

ruxPlugin::IDSPInterface* CCorvexSuitePlugin::dspSide() {
    const int32_t id = ruxPlugin::kDSPInterfaceId;
    return dynamic_cast<ruxPlugin::IDSPInterface*>(getInterface(&id));
}

bool CCorvexSuitePlugin::isStateDataId(ruxPlugin::IDSPInterface* dsp, int32_t id) {
    // The list ends at the first index that answers 0, so id 0 never counts as a state id.
    for (int32_t i = 0;; ++i) {
        const int32_t stateId = dsp->getStateDataId(i);
        if (stateId == 0) return false;
        if (stateId == id) return true;
    }
}

// ---- housekeeping ----

void CCorvexSuitePlugin::idle() {
    if (auto* midi = dynamic_cast<ruxPlugin::IMIDIInterface*>(idleTarget_)) midi->idle();
    if (assignments_) assignments_->idle();
    if (!pendingActions_.empty()) {
        // Queued actions run first in, first out, one per idle call; each is removed before it
        // triggers and deleted afterwards.
        Action* action = pendingActions_.front();
        pendingActions_.erase(pendingActions_.begin());
        action->trigger();
        delete action;
    }
}

void CCorvexSuitePlugin::guiIdle() {
    if (guiTarget_) guiTarget_->idle();
}

// ---- state chunks ----

const char* CCorvexSuitePlugin::getChunk(int32_t id, int32_t* size) {
    // Zeroed first so that every null return reports size 0.
    if (size) *size = 0;
    ruxPlugin::IDSPInterface* dsp = dspSide();

    // These two chunks are built even with no DSP side, as an envelope with a null payload.
    if (id == kChunkSound || id == kChunkMidi) {
        PluginStateEnvelope envelope;
        const QString name = QCoreApplication::applicationName();
        // The application name goes in as its UTF-16 code units, with no terminator.
        envelope.productName.assign(reinterpret_cast<const char16_t*>(name.utf16()),
                                    static_cast<size_t>(name.size()));
        envelope.contentVersion = contentVersion_;
        int32_t payloadSize = 0;
        const void* payload = dsp ? dsp->getData(id, &payloadSize) : nullptr;
        envelope.payload = toBytes(payload, payloadSize);
        if (id == kChunkMidi && assignments_ && rootCell_) {
            const QByteArray stream = assignments_->saveToByteArray(*rootCell_);
            envelope.hasAssignments = true;
            envelope.assignments = toBytes(stream.constData(), static_cast<int32_t>(stream.size()));
        }
        const std::vector<char> bytes = envelope.write();
        return newCopy(bytes.data(), static_cast<int32_t>(bytes.size()), size);
    }

    // Other chunks come only from the DSP side, and only for its state ids or the latency; data of
    // size 0 gives null.
    if (!dsp) return nullptr;
    if (isStateDataId(dsp, id) || id == kChunkLatency) {
        // Every chunk is the caller's own copy, the latency included.
        int32_t dataSize = 0;
        const void* data = dsp->getData(id, &dataSize);
        if (data && dataSize > 0) return newCopy(data, dataSize, size);
    }
    return nullptr;
}

bool CCorvexSuitePlugin::setChunk(int32_t id, const char* data, int32_t size) {
    ruxPlugin::IDSPInterface* dsp = dspSide();
    // The edit lock is passed on with its data; the name report ignores the chunk's data and sends
    // none.
    if (id == kChunkEditLock) return dsp && dsp->setData(id, data, size);
    if (id == kChunkReportPresetName) return dsp && dsp->setData(id, nullptr, 0);

    if (id == kChunkMidi || id == kChunkSound || id == kChunkSoundA || id == kChunkSoundC) {
        // Tagged data is unwrapped; untagged data goes to the DSP side as it is.
        if (PluginStateEnvelope::hasTag(data, size)) return readEnvelope(id, data, size);
        return dsp && dsp->setData(id, data, size);
    }

    // Any other id is accepted only when the DSP side lists it as a state id.
    if (!dsp || !isStateDataId(dsp, id)) return false;
    return dsp->setData(id, data, size);
}

bool CCorvexSuitePlugin::readEnvelope(int32_t id, const char* data, int32_t size) {
    PluginStateEnvelope envelope;
    // A header that does not fit changes nothing.
    if (!envelope.readHeader(data, size)) return false;
    // An envelope newer than kMaxContentVersion is answered with true and nothing is applied; the
    // alert appears only when idle runs the queued action.
    incompatible_ = envelope.contentVersion > PluginStateEnvelope::kMaxContentVersion;
    if (incompatible_) {
        queueAction(new ShowAlertAction(QString::fromUtf8(kIncompatibleCaption), QString::fromUtf8(kIncompatibleText)));
    }
    tellEditorSettingsCompatible(!incompatible_);
    if (incompatible_) return true;

    // The table is read from the body only for MIDI chunks, and only once buildDSPSide has made
    // the table.
    const bool withTable = id == kChunkMidi && assignments_ && rootCell_;
    // Nothing is applied unless every field fits.
    if (!envelope.readBody(withTable)) return false;

    ruxPlugin::IDSPInterface* dsp = dspSide();
    const PluginStateEnvelope::Bytes& payload = envelope.payload;
    const char* payloadData = payload.isNull ? nullptr : payload.data.data();
    const auto payloadSize = static_cast<int32_t>(payload.data.size());
    // Sound chunks succeed exactly when the DSP side accepts the payload.
    if (id != kChunkMidi) return dsp && dsp->setData(id, payloadData, payloadSize);

    const bool dspTook = dsp && dsp->setData(id, payloadData, payloadSize);
    // With no table, the MIDI load counts as done even if the DSP side refused.
    if (!withTable) return true;
    bool tableTook = false;
    if (envelope.hasAssignments && !envelope.assignments.isNull) {
        const QByteArray stream(envelope.assignments.data.data(), static_cast<int>(envelope.assignments.data.size()));
        tableTook = assignments_->loadFromByteArray(stream);
        // Assignments the table refused (and so left as they were) are a
        // failed load, whatever the DSP side answered.
        if (!tableTook) return false;
    }
    // If the DSP side refused and the table loaded, the result is true; if the DSP side refused
    // and the envelope held no assignments, it is false.
    return dspTook || tableTook;
}
