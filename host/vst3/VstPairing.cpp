/*
 * Builds and reads the messages a processor and its controller exchange over their host connection
 * to pair up. sendPairingMessage fills a host-made message, or a PlainMessage when the host makes
 * none, with the id and, for a processor message, the processor id and library token.
 * readProcessorMessage accepts only a message with both attributes, a matching token and a nonzero
 * id, while isWhoMessage checks the id alone.
 */
#include "host/vst3/VstPairing.h"

#include <cstring>
#include <map>
#include <string>

#include "host/vst3/VstContext.h"

namespace Steinberg::Vst {

namespace {

constexpr char kProcessorKey[] = "processor";
constexpr char kLibraryKey[] = "library";

// A message of the plug-in's own, for hosts that make none: an id and
// integer attributes.
class PlainMessage : public FObject, public IMessage, public IAttributeList {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        if (obj == nullptr) return kInvalidArgument;
        if (queryAs<IMessage>(this, iid, obj) || queryAs<IAttributeList>(this, iid, obj)) return kResultOk;
        // FUnknown is a base of both IMessage and IAttributeList, so the cast goes through
        // IMessage to pick one of them; the pointer handed out gets its own reference.
        if (iidEqual(iid, FUnknown::iid)) {
            *obj = static_cast<FUnknown*>(static_cast<IMessage*>(this));
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    RUX_VST_REFCOUNT

    FIDString getMessageID() override { return id_.c_str(); }
    // A null id is stored as empty, so getMessageID never returns null.
    void setMessageID(FIDString id) override { id_ = id != nullptr ? id : ""; }
    IAttributeList* getAttributes() override { return this; }

    tresult setInt(AttrID id, int64 value) override {
        if (id == nullptr) return kInvalidArgument;
        ints_[id] = value;
        return kResultOk;
    }
    tresult getInt(AttrID id, int64& value) override {
        // A null key is treated like a missing one.
        const auto it = id != nullptr ? ints_.find(id) : ints_.end();
        if (it == ints_.end()) return kResultFalse;
        value = it->second;
        return kResultOk;
    }
    // Only integer attributes are kept: the other setters refuse and the getters report nothing,
    // which is all the pairing messages need.
    tresult setFloat(AttrID, double) override { return kNotImplemented; }
    tresult getFloat(AttrID, double&) override { return kResultFalse; }
    tresult setString(AttrID, const TChar*) override { return kNotImplemented; }
    tresult getString(AttrID, TChar*, uint32) override { return kResultFalse; }
    tresult setBinary(AttrID, const void*, uint32) override { return kNotImplemented; }
    tresult getBinary(AttrID, const void*&, uint32&) override { return kResultFalse; }

private:
    std::string id_;
    std::map<std::string, int64> ints_;
};

bool hasId(IMessage* message, const char* id) {
    if (message == nullptr) return false;
    const char* text = message->getMessageID();
    return text != nullptr && std::strcmp(text, id) == 0;
}

} // namespace

tresult sendPairingMessage(const ComponentBase& from, const char* id, int64_t processorId) {
    // Without a peer there is nobody to receive, so no message is made at all.
    if (from.getPeer() == nullptr) return kResultFalse;
    IMessage* message = from.allocateMessage();
    if (message == nullptr) message = new PlainMessage();
    message->setMessageID(id);
    // A processor id of 0 sends the bare id, as the who question does; readProcessorMessage
    // refuses id 0, so a processor message needs a real id.
    if (processorId != 0) {
        if (IAttributeList* attributes = message->getAttributes()) {
            attributes->setInt(kProcessorKey, processorId);
            attributes->setInt(kLibraryKey, libraryToken());
        }
    }
    const tresult result = from.sendMessage(message);
    // Released right after sending, so the sender keeps no reference; a receiver that holds the
    // message longer must take its own.
    message->release();
    return result;
}

bool readProcessorMessage(IMessage* message, int64_t& processorId) {
    // processorId is written only on success, so on false it keeps the caller's value.
    if (!hasId(message, kProcessorMessageId)) return false;
    IAttributeList* attributes = message->getAttributes();
    int64 id = 0;
    int64 library = 0;
    if (attributes == nullptr || attributes->getInt(kProcessorKey, id) != kResultOk ||
        attributes->getInt(kLibraryKey, library) != kResultOk || library != libraryToken() || id == 0) {
        return false;
    }
    processorId = id;
    return true;
}

bool isWhoMessage(IMessage* message) { return hasId(message, kWhoMessageId); }

} // namespace Steinberg::Vst
