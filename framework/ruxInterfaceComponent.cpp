/*
 * A plain component answers lookups for its own id only. A mapped compound also looks ids up in a
 * map of components it does not own. Each id there holds at most one component, and a second
 * insertion under a taken id is refused.
 */
#include "framework/ruxInterfaceComponent.h"

namespace rux {

CInterfaceComponent::~CInterfaceComponent() = default;

CInterfaceComponent* CInterfaceComponent::getInterface(const int* id) {
    // A null id pointer yields null rather than being dereferenced.
    return (id != nullptr && *id == interfaceId_) ? this : nullptr;
}

CInterfaceComponent* CInterfaceComponent::addInterface(CInterfaceComponent*) { return nullptr; }

bool CInterfaceComponent::removeInterfaceById(const int*) { return false; }

bool CInterfaceComponent::removeInterface(CInterfaceComponent*) { return false; }

void CInterfaceComponent::setOwner(CInterfaceComponent* owner) { owner_ = owner; }

bool CInterfaceComponent::isTopLevel() const { return owner_ == nullptr || owner_ == this; }

int CInterfaceComponent::getInterfaceId() const { return interfaceId_; }

void CInterfaceComponent::setInterfaceId(int id) { interfaceId_ = id; }

CMappedInterfaceCompound::~CMappedInterfaceCompound() = default;

CInterfaceComponent* CMappedInterfaceCompound::getInterface(const int* id) {
    if (id == nullptr) return nullptr;
    // Its own id is checked first, so a map entry under the same id is never returned.
    if (*id == interfaceId_) return this;
    const auto it = interfaces_.find(*id);
    return it != interfaces_.end() ? it->second : nullptr;
}

CInterfaceComponent* CMappedInterfaceCompound::addInterface(CInterfaceComponent* component) {
    if (component == nullptr) return nullptr;
    const int id = component->getInterfaceId();
    // The id is copied to a local so that insertInterface can take its address.
    return insertInterface(component, &id);
}

bool CMappedInterfaceCompound::removeInterfaceById(const int* id) {
    if (id == nullptr) return false;
    return interfaces_.erase(*id) > 0;
}

bool CMappedInterfaceCompound::removeInterface(CInterfaceComponent* component) {
    if (component == nullptr) return false;
    const int id = component->getInterfaceId();
    return removeInterfaceById(&id);
}

CInterfaceComponent* CMappedInterfaceCompound::insertInterface(CInterfaceComponent* component, const int* id) {
    // A null entry would only hide the id from a later real insertion.
    if (component == nullptr || id == nullptr) return nullptr;
    // emplace does not overwrite: with id 7 already mapped, inserting another component under 7
    // returns null and keeps the first.
    return interfaces_.emplace(*id, component).second ? component : nullptr;
}

int CMappedInterfaceCompound::clearInterfaces() {
    // The size is read before clear, since afterwards it is 0.
    const int count = static_cast<int>(interfaces_.size());
    interfaces_.clear();
    return count;
}

} // namespace rux
