#pragma once
// The class registry: one process-wide table from factory type to a map from
// class name to creator, so that code can create classes by name without
// naming them. Each factory type fixes the signature of its creators; the
// same name may stand for different classes in different factory types.
//
// Registration normally happens during static initialisation (a
// ClassRegistrar per registration that is undone at exit). The registry is
// created on first use and destroyed at exit after every registrar made
// after it, so exit-time removals always find it.

#include <cstddef>
#include <string>
#include <typeinfo>

namespace rux {

namespace registry {

// Creators are stored type-erased and cast back by their factory type.
using AnyCreator = void (*)();

// Makes sure the registry holds a creator map under typeKey.
void ensureFactory(const char* typeKey);
void registerCreator(const char* typeKey, const std::string& name, AnyCreator creator);
std::size_t unregisterCreator(const char* typeKey, const std::string& name);
// The creator under name, or null.
AnyCreator findCreator(const char* typeKey, const std::string& name);

} // namespace registry

// Factory of classes whose creators take no argument.
template <class T>
class CFactory {
public:
    using Creator = T* (*)();

    static CFactory& instance() {
        static CFactory factory;
        return factory;
    }

    // A name already present gets the new creator.
    void registerCreator(const std::string& name, Creator creator) {
        registry::registerCreator(typeKey(), name, reinterpret_cast<registry::AnyCreator>(creator));
    }
    // Number of entries removed (0 or 1).
    std::size_t unregisterCreator(const std::string& name) { return registry::unregisterCreator(typeKey(), name); }
    // A new object from the creator registered under exactly this name, or
    // null when there is none.
    T* create(const std::string& name) {
        const auto creator = reinterpret_cast<Creator>(registry::findCreator(typeKey(), name));
        return creator != nullptr ? creator() : nullptr;
    }

private:
    CFactory() { registry::ensureFactory(typeKey()); }
    static const char* typeKey() { return typeid(CFactory*).name(); }
};

// Factory of classes whose creators take one argument.
template <class T, class A>
class CFactory1 {
public:
    using Creator = T* (*)(A);

    static CFactory1& instance() {
        static CFactory1 factory;
        return factory;
    }

    void registerCreator(const std::string& name, Creator creator) {
        registry::registerCreator(typeKey(), name, reinterpret_cast<registry::AnyCreator>(creator));
    }
    std::size_t unregisterCreator(const std::string& name) { return registry::unregisterCreator(typeKey(), name); }
    T* create(const std::string& name, A argument) {
        const auto creator = reinterpret_cast<Creator>(registry::findCreator(typeKey(), name));
        return creator != nullptr ? creator(argument) : nullptr;
    }

private:
    CFactory1() { registry::ensureFactory(typeKey()); }
    static const char* typeKey() { return typeid(CFactory1*).name(); }
};

// A registration that is undone at exit. Define it as a static object; it
// registers on construction and removes its name on destruction.
template <class Factory>
class ClassRegistrar {
public:
    ClassRegistrar(const std::string& name, typename Factory::Creator creator) : name_(name) {
        Factory::instance().registerCreator(name_, creator);
    }
    ~ClassRegistrar() { Factory::instance().unregisterCreator(name_); }

    ClassRegistrar(const ClassRegistrar&) = delete;
    ClassRegistrar& operator=(const ClassRegistrar&) = delete;

private:
    std::string name_;
};

} // namespace rux
