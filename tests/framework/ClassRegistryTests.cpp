// Class registry: creation by name per factory type, replacement, removal,
// registrars undone at exit.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/ruxFactory.h"

namespace {

// made records which creator built the object, and argument holds the value passed on creation.
struct Product {
    virtual ~Product() = default;
    std::string made;
    int argument = 0;
};
struct Page : Product {};
struct Plugin : Product {};

// Counts every creator call; it is reset before lookups that must not invoke any creator.
int creatorCalls = 0;

// Each distinct tag array instantiates a separate creator function, so one name can be registered
// again with a different creator.
template <const char* Tag>
Product* makeProduct() {
    ++creatorCalls;
    auto* p = new Product;
    p->made = Tag;
    return p;
}
constexpr char kFirst[] = "first";
constexpr char kSecond[] = "second";

Page* makePage(int argument) {
    ++creatorCalls;
    auto* page = new Page;
    page->made = "page";
    page->argument = argument;
    return page;
}
Plugin* makePlugin(int argument) {
    ++creatorCalls;
    auto* plugin = new Plugin;
    plugin->made = "plugin";
    plugin->argument = argument;
    return plugin;
}

using ProductFactory = rux::CFactory<Product>;
using PageFactory = rux::CFactory1<Page, int>;
using PluginFactory = rux::CFactory1<Plugin, int>;

// Registered during static initialisation, removed at exit.
const rux::ClassRegistrar<PageFactory> loadTimePage("LoadTimePage", &makePage);

// The factories are singletons shared across tests, so each test unregisters what it registered;
// LoadTimePage comes from the load-time registrar above.
TEST(ClassRegistryTest, CreatesByNameAndPassesTheArgument) {
    ProductFactory::instance().registerCreator("Plain", &makeProduct<kFirst>);
    std::unique_ptr<Product> plain(ProductFactory::instance().create("Plain"));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->made, "first");

    std::unique_ptr<Page> page(PageFactory::instance().create("LoadTimePage", 42));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->argument, 42);
    ProductFactory::instance().unregisterCreator("Plain");
}

// Registering the same name twice replaces the first creator instead of adding an entry, so the
// removal reports exactly one.
TEST(ClassRegistryTest, RegisteringANameAgainKeepsTheSecondCreator) {
    ProductFactory& factory = ProductFactory::instance();
    factory.registerCreator("Twice", &makeProduct<kFirst>);
    factory.registerCreator("Twice", &makeProduct<kSecond>);
    std::unique_ptr<Product> made(factory.create("Twice"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->made, "second");
    EXPECT_EQ(factory.unregisterCreator("Twice"), 1u);
}

TEST(ClassRegistryTest, UnknownNamesGiveNullWithoutCallingAnyCreator) {
    PluginFactory::instance().registerCreator("RUXPluginInstance", &makePlugin);
    ProductFactory::instance().registerCreator("Plain", &makeProduct<kFirst>);
    // Lookup is per factory type and by exact, case-sensitive name; a prefix, a trailing space and
    // the empty name all miss.
    creatorCalls = 0;
    // Names of another factory type, the reverse, and names that differ in case.
    EXPECT_EQ(PluginFactory::instance().create("LoadTimePage", 0), nullptr);
    EXPECT_EQ(PageFactory::instance().create("RUXPluginInstance", 0), nullptr);
    EXPECT_EQ(ProductFactory::instance().create("RUXPluginInstance"), nullptr);
    EXPECT_EQ(PageFactory::instance().create("loadtimepage", 0), nullptr);
    EXPECT_EQ(PluginFactory::instance().create("RUXPLUGININSTANCE", 0), nullptr);
    EXPECT_EQ(ProductFactory::instance().create("Plai"), nullptr);
    EXPECT_EQ(ProductFactory::instance().create("Plain "), nullptr);
    EXPECT_EQ(ProductFactory::instance().create(""), nullptr);
    // No creator ran, so a miss is decided before anything is created.
    EXPECT_EQ(creatorCalls, 0);
    PluginFactory::instance().unregisterCreator("RUXPluginInstance");
    ProductFactory::instance().unregisterCreator("Plain");
}

TEST(ClassRegistryTest, UnregisterRemovesOnlyThatName) {
    PageFactory& factory = PageFactory::instance();
    factory.registerCreator("Temporary", &makePage);
    // unregisterCreator returns how many entries it removed: 0 for an unknown or differently cased
    // name, 1 for the registered one.
    EXPECT_EQ(factory.unregisterCreator("Missing"), 0u);
    EXPECT_EQ(factory.unregisterCreator("temporary"), 0u);
    std::unique_ptr<Page> still(factory.create("Temporary", 1));
    EXPECT_NE(still, nullptr);
    EXPECT_EQ(factory.unregisterCreator("Temporary"), 1u);
    EXPECT_EQ(factory.create("Temporary", 1), nullptr);
    EXPECT_EQ(factory.unregisterCreator("Temporary"), 0u);
    // Removing Temporary left the load-time entry in the same factory in place.
    EXPECT_NE(std::unique_ptr<Page>(factory.create("LoadTimePage", 1)), nullptr);
}

TEST(ClassRegistryTest, RegistrarRemovesItsNameWhenDestroyed) {
    {
        const rux::ClassRegistrar<PluginFactory> registrar("Scoped", &makePlugin);
        EXPECT_NE(std::unique_ptr<Plugin>(PluginFactory::instance().create("Scoped", 0)), nullptr);
    }
    // Leaving the block ran the registrar's destructor, which removed Scoped.
    EXPECT_EQ(PluginFactory::instance().create("Scoped", 0), nullptr);
}

struct Fresh : Product {};
Fresh* makeFresh() { return new Fresh; }

TEST(ClassRegistryTest, FirstUseFromManyThreadsBuildsOneInstance) {
    using FreshFactory = rux::CFactory<Fresh>;
    std::vector<std::thread> threads;
    std::vector<FreshFactory*> seen(8, nullptr);
    // Eight threads call instance() at the same time, and all of them must see one address.
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&seen, t] { seen[t] = &FreshFactory::instance(); });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::set<FreshFactory*>(seen.begin(), seen.end()).size(), 1u);
    FreshFactory::instance().registerCreator("Fresh", &makeFresh);
    EXPECT_NE(std::unique_ptr<Fresh>(FreshFactory::instance().create("Fresh")), nullptr);
    FreshFactory::instance().unregisterCreator("Fresh");
}

struct Late : Product {};
Late* makeLate() { return new Late; }
using LateFactory = rux::CFactory<Late>;

// Writes the verdict to stderr, where the death test's pattern requires exactly removed.
void checkLateRemovedAtExit() {
    // Runs after the registrar's exit-time removal: the registry still works.
    std::fputs(LateFactory::instance().create("Late") == nullptr ? "removed\n" : "still there\n", stderr);
}

// Passes only if the name worked during the run and was gone when checked at exit.
TEST(ClassRegistryDeathTest, RegistrarIsRemovedAtExitWhileRegistryLives) {
    // EXPECT_EXIT runs the body in a child process, and std::exit then runs atexit handlers and
    // static destructors in reverse order of registration and construction. Calling instance()
    // first completes any static the registry builds before the handler is registered, so that
    // static is destroyed only after the handler has run.
    EXPECT_EXIT(
        {
            LateFactory::instance();
            std::atexit(&checkLateRemovedAtExit);  // registered before the registrar: runs after it
            static const rux::ClassRegistrar<LateFactory> registrar("Late", &makeLate);
            Late* late = LateFactory::instance().create("Late");
            if (late == nullptr) std::fputs("not registered\n", stderr);
            delete late;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^removed\n$");
}

} // namespace
