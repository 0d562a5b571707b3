/*
 * Stands between a parent DSP interface and one DSP root module. It forwards processing,
 * parameter, data and MIDI calls to the root when one is set, and answers with neutral values when
 * none is. Only the root's first getNumParameters(false) parameters are exposed, and edit gestures
 * from the root or its children are mapped to those host indices before reaching automation_. A
 * per-index cache of automation states can be replayed to the dispatcher. A flag keeps parent
 * notifications quiet while the root takes new stream info.
 */
#include "shell/Router.h"

#include <limits>

#include "framework/ruxTypes.h"
#include "zpRTAS/zpQtGUI/Dispatcher.h"

namespace {
constexpr int32_t kDataEditLock = rux::fourCC("elck");
}

Router::Router(ruxPlugin::IDSPParentInterface* parent)
    : rux::CInterfaceComponent(ruxPlugin::kDSPInterfaceId), parent_(parent) {}

Router::~Router() {
    if (root_) root_->release();
}

void Router::setDSPRoot(ruxPlugin::IDSPInterface* root) {
    // The router holds the root's reference: an old root is released when another replaces it, but
    // not when the same one is set again.
    if (root_ && root_ != root) root_->release();
    root_ = root;
    rootMidi_ = dynamic_cast<ruxPlugin::IMIDIInterface*>(root);
    // Each public index starts at -1 in the cache; a negative count from the root is taken as
    // zero.
    automationStates_.assign(static_cast<size_t>(root ? std::max(root->getNumParameters(false), 0) : 0), -1);
}

int32_t Router::publicCount() { return root_ ? root_->getNumParameters(false) : 0; }

// publicCount is 0 without a root, so a true result also means root_ is set, and the forwarding
// methods below rely on this.
bool Router::isPublic(int32_t index) { return index >= 0 && index < publicCount(); }

int32_t Router::hostIndexOf(ruxPlugin::IDSPInterface* module, int32_t index) {
    return root_ && module == root_ && isPublic(index) ? index : -1;
}

int32_t Router::gestureIndexOf(ruxPlugin::IDSPInterface* module, long index) {
    if (!root_ || index < 0 || index > std::numeric_limits<int32_t>::max()) return -1;
    const auto i = static_cast<int32_t>(index);
    if (module == root_ && isPublic(i)) return i;
    // A gesture from a child module is mirrored to a root index when the root knows one.
    const int32_t mirrored = root_->findChildParameterIndex(module, i);
    return mirrored >= 0 ? mirrored : -1;
}

// ---- automation states ----

void Router::setAutomationState(int32_t hostIndex, int32_t state) {
    if (hostIndex < 0) return;
    // An index past the cache grows it with -1 entries. With 8 public parameters, index 10 makes
    // 11 entries, with 8 and 9 at -1; index 10 is cached but not sent to the dispatcher, since it
    // is not public.
    if (automationStates_.size() <= static_cast<size_t>(hostIndex))
        automationStates_.resize(static_cast<size_t>(hostIndex) + 1, -1);
    automationStates_[static_cast<size_t>(hostIndex)] = state;
    if (dispatcher_ && root_ && isPublic(hostIndex)) dispatcher_->setAutomationState(root_, hostIndex, state);
}

int32_t Router::cachedAutomationState(int32_t hostIndex) const {
    // -1 means no state is cached for that index.
    if (hostIndex < 0 || static_cast<size_t>(hostIndex) >= automationStates_.size()) return -1;
    return automationStates_[static_cast<size_t>(hostIndex)];
}

void Router::resendAutomationState(ruxPlugin::IDSPInterface* module, long parameterIndex) {
    if (parameterIndex < 0 || parameterIndex > std::numeric_limits<int32_t>::max()) return;
    const int32_t h = hostIndexOf(module, static_cast<int32_t>(parameterIndex));
    if (h != -1) setAutomationState(h, cachedAutomationState(h));
}

void Router::resetAutomationLightsFromCache() {
    // setAutomationState never grows the cache for an index it already has.
    for (size_t i = 0; i < automationStates_.size(); ++i)
        setAutomationState(static_cast<int32_t>(i), automationStates_[i]);
}

// ---- edit gestures ----

void Router::touchParameter(ruxPlugin::IDSPInterface* module, long parameterIndex) {
    if (!automation_) return;
    const int32_t h = gestureIndexOf(module, parameterIndex);
    if (h >= 0) automation_->beginEdit(h);
}

void Router::editParameter(ruxPlugin::IDSPInterface* module, long parameterIndex, float value) {
    if (!automation_) return;
    const int32_t h = gestureIndexOf(module, parameterIndex);
    if (h >= 0) automation_->performEdit(h, value);
}

void Router::releaseParameter(ruxPlugin::IDSPInterface* module, long parameterIndex) {
    if (!automation_) return;
    const int32_t h = gestureIndexOf(module, parameterIndex);
    if (h >= 0) automation_->endEdit(h);
}

void Router::activateCompareLight() {
    // The call with a null child and index -1 is held back while setStreamInfo runs, as notify is.
    if (parent_ && !insideStreamChange_) parent_->childParameterChanged(nullptr, -1, 0.0f);
}

void Router::onSomeValueChanged(ruxPlugin::IDSPInterface*, long index) {
    if (index < 0) activateCompareLight();
}

void Router::sendAllParameters() {
    if (!parent_ || !root_) return;
    const int32_t count = publicCount();
    // Reports each public parameter's current value to the parent, naming the router as the child.
    for (int32_t i = 0; i < count; ++i) parent_->childParameterChanged(this, i, root_->getParameter(i));
}

// ---- observer ----

void Router::notify(rux::Node* source, int32_t what, int32_t index, float, void*, int32_t) {
    // Only parameter edits made outside a stream change are passed on. They must also come from
    // the root at a public index, and they reach the parent as childNotify with the host index.
    if (what != NotifyParameterEdit || !parent_ || insideStreamChange_) return;
    const int32_t h = hostIndexOf(dynamic_cast<ruxPlugin::IDSPInterface*>(source), index);
    if (h != -1) parent_->childNotify(this, h);
}

// ---- parent interface ----

bool Router::setData(int32_t id, const void* data, int32_t size) {
    if (id == kDataEditLock) {
        // Without a GUI there are no notifications to switch.
        if (dispatcher_) {
            // A first byte of 1 disables dispatcher notifications; any other byte, an empty block
            // or null data enables them. This id never reaches the root and always reports false.
            if (data && size > 0 && *static_cast<const uint8_t*>(data) == 1) dispatcher_->disableNotify();
            else dispatcher_->enableNotify();
        }
        return false;
    }
    return root_ ? root_->setData(id, data, size) : false;
}

const void* Router::getData(int32_t id, int32_t* size) {
    if (root_) return root_->getData(id, size);
    // Without a root, size reports 0 along with the null pointer.
    if (size) *size = 0;
    return nullptr;
}

int32_t Router::getStateDataId(int32_t index) { return root_ ? root_->getStateDataId(index) : 0; }

void Router::childParameterChanged(ruxPlugin::IDSPInterface* child, int32_t index, float value) {
    if (parent_) parent_->childParameterChanged(child, index, value);
}

void Router::childNotify(ruxPlugin::IDSPInterface* child, int32_t code) {
    if (parent_) parent_->childNotify(child, code);
}

// ---- DSP interface ----

void Router::release() { delete this; }

void Router::setStreamInfo(ruxPlugin::IStreamInfoInterface* streamInfo) {
    // The flag is raised around the root's call so that parameter changes it causes do not reach
    // the parent through notify or activateCompareLight.
    insideStreamChange_ = true;
    if (root_) root_->setStreamInfo(streamInfo);
    insideStreamChange_ = false;
}

void Router::transportChanged(uint32_t transportFlags, double value) {
    if (root_) root_->transportChanged(transportFlags, value);
}

int32_t Router::process(const ProcessBlockArgs& args) { return root_ ? root_->process(args) : 0; }

int32_t Router::hostCanDo(const char* capability) { return root_ ? root_->hostCanDo(capability) : 0; }

intptr_t Router::hostVendorSpecific(int32_t code, intptr_t index, void* pointer, float option) {
    return root_ ? root_->hostVendorSpecific(code, index, pointer, option) : 0;
}

int32_t Router::getNumParameters(bool total) { return root_ ? root_->getNumParameters(total) : 0; }

void Router::setParameter(int32_t index, float normalised) {
    if (isPublic(index)) root_->setParameter(index, normalised);
}

float Router::getParameter(int32_t index) { return isPublic(index) ? root_->getParameter(index) : 0.0f; }

const ParameterInfo* Router::getParameterInfo(int32_t index) {
    return isPublic(index) ? root_->getParameterInfo(index) : nullptr;
}

float Router::getParameterOffset(int32_t index, int32_t* hasOffset) {
    if (isPublic(index)) return root_->getParameterOffset(index, hasOffset);
    if (hasOffset) *hasOffset = 0;
    return 0.0f;
}

bool Router::isParameterAutomatable(int32_t index) {
    // Indices outside the public range report as automatable.
    return isPublic(index) ? root_->isParameterAutomatable(index) : true;
}

// The router does not mirror child parameters itself.
int32_t Router::findChildParameterIndex(ruxPlugin::IDSPInterface*, int32_t) { return -1; }

// ---- MIDI interface ----

bool Router::processMidi(const uint8_t* message, int32_t bus, bool external) {
    return rootMidi_ ? rootMidi_->processMidi(message, bus, external) : false;
}

bool Router::midiEvent(const uint8_t* message, int32_t bus, bool external) {
    return rootMidi_ ? rootMidi_->midiEvent(message, bus, external) : false;
}

bool Router::processMidiMessage(const uint8_t* message, int32_t size, int32_t bus, bool external) {
    return rootMidi_ ? rootMidi_->processMidiMessage(message, size, bus, external) : false;
}

void Router::idle() {
    if (rootMidi_) rootMidi_->idle();
}

const uint8_t* Router::getMidiOutput(int32_t, int32_t, int32_t* size, int32_t*) {
    // No MIDI output is offered: size is 0 whatever the bus.
    if (size) *size = 0;
    return nullptr;
}
