#pragma once
// Interface components: objects handed out by a small integer interface id.
// A compound maps ids to components it knows (not owns) and answers lookups
// for its own id with itself.

#include <cstdint>
#include <map>

#include "framework/ruxNode.h"

namespace rux {

class CInterfaceComponent : public IObject {
public:
    explicit CInterfaceComponent(int32_t interfaceId = 0) : interfaceId_(interfaceId) {}
    virtual ~CInterfaceComponent();

    // Itself when *id is its own id, else null.
    virtual CInterfaceComponent* getInterface(const int* id);
    // A plain component holds nothing: null / false.
    virtual CInterfaceComponent* addInterface(CInterfaceComponent* component);
    virtual bool removeInterfaceById(const int* id);
    virtual bool removeInterface(CInterfaceComponent* component);
    virtual void setOwner(CInterfaceComponent* owner);
    // True without an owner or when it owns itself.
    virtual bool isTopLevel() const;
    virtual int getInterfaceId() const;
    virtual void setInterfaceId(int id);

protected:
    CInterfaceComponent* owner_ = nullptr;
    int32_t interfaceId_ = 0;
};

// Common base of components that hold other components.
class CInterfaceCompound : public CInterfaceComponent {
protected:
    explicit CInterfaceCompound(int32_t interfaceId = 0) : CInterfaceComponent(interfaceId) {}
};

class CMappedInterfaceCompound : public CInterfaceCompound {
public:
    explicit CMappedInterfaceCompound(int32_t interfaceId = 0) : CInterfaceCompound(interfaceId) {}
    ~CMappedInterfaceCompound() override;

    // Own id first, then the compound's own map only (not nested compounds).
    CInterfaceComponent* getInterface(const int* id) override;
    // Inserts under the component's own id.
    CInterfaceComponent* addInterface(CInterfaceComponent* component) override;
    bool removeInterfaceById(const int* id) override;
    // Erases the component's id, whichever component is mapped there.
    bool removeInterface(CInterfaceComponent* component) override;

    // Maps the component under *id and returns it; null (and no change) when
    // the id is already mapped.
    virtual CInterfaceComponent* insertInterface(CInterfaceComponent* component, const int* id);
    // Empties the map; returns the number of entries it held.
    virtual int clearInterfaces();

private:
    std::map<int32_t, CInterfaceComponent*> interfaces_;
};

} // namespace rux
