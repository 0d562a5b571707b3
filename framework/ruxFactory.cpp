/*
 * Keeps a mutex-guarded map from factory type key to a map from class name to type-erased creator.
 * The map lives in a function-local static, so it exists before any static registrar uses it.
 */
#include "framework/ruxFactory.h"

#include <map>
#include <mutex>

namespace rux::registry {

namespace {

using CreatorMap = std::map<std::string, AnyCreator>;

struct ClassRegistry {
    std::mutex mutex;
    std::map<std::string, CreatorMap> factories;
};

// Created on first use (thread-safe); its destructor is registered when its
// construction completes, before that of any registrar, so it runs after them.
ClassRegistry& classRegistry() {
    static ClassRegistry registry;
    return registry;
}

} // namespace

void ensureFactory(const char* typeKey) {
    ClassRegistry& reg = classRegistry();
    const std::lock_guard<std::mutex> lock(reg.mutex);
    // try_emplace leaves an existing map and its creators untouched.
    reg.factories.try_emplace(typeKey);
}

void registerCreator(const char* typeKey, const std::string& name, AnyCreator creator) {
    ClassRegistry& reg = classRegistry();
    const std::lock_guard<std::mutex> lock(reg.mutex);
    reg.factories[typeKey][name] = creator;
}

std::size_t unregisterCreator(const char* typeKey, const std::string& name) {
    ClassRegistry& reg = classRegistry();
    const std::lock_guard<std::mutex> lock(reg.mutex);
    const auto it = reg.factories.find(typeKey);
    // An unknown type key removes nothing and gives 0.
    return it != reg.factories.end() ? it->second.erase(name) : 0;
}

AnyCreator findCreator(const char* typeKey, const std::string& name) {
    ClassRegistry& reg = classRegistry();
    const std::lock_guard<std::mutex> lock(reg.mutex);
    // operator[] adds an empty map for a type key never seen, so the lookup then simply finds
    // nothing.
    CreatorMap& creators = reg.factories[typeKey];
    const auto it = creators.find(name);
    return it != creators.end() ? it->second : nullptr;
}

} // namespace rux::registry
