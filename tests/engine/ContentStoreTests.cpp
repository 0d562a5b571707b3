// The content store: loading by kind, sharing by name, the five-pass aging
// of released items, size limits, preview loads, observers and the small
// buffers and queues around it.

#include "AudioFileBuilder.h"
#include "engine/Sample.h"
#include "engine/SampleMaps.h"
#include "engine/VyContent.h"
#include "engine/VyDebug.h"
#include "engine/VyFile.h"
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace Rux::Vy {
namespace {

using namespace Rux::Vy::test;

struct RecordingObserver : ContentObserver {
    std::vector<std::pair<int, std::string>> events;
    void notify(int kind, const char* name) override { events.emplace_back(kind, name ? name : "<null>"); }
    int count(int kind) const {
        int n = 0;
        for (const auto& e : events) n += e.first == kind;
        return n;
    }
};

// Collects the engine's debug lines while it lives, with every level enabled.
struct DebugCapture {
    std::string text;
    int savedMask = vyDebugMask();
    DebugCapture() {
        setVyDebugMask(-1);
        rux::platform::setDebugOutputSink(
            [](const char* line, void* self) { static_cast<DebugCapture*>(self)->text += line; }, this);
    }
    ~DebugCapture() {
        rux::platform::setDebugOutputSink(nullptr, nullptr);
        setVyDebugMask(savedMask);
    }
    bool has(const std::string& line) const { return text.find("[Vy] " + line + "\n") != std::string::npos; }
};

// Maps absolute names that start with "C:/" into a real folder and records
// what it was asked.
struct FolderPathHandler : DefaultVyPathHandler {
    std::string folder;
    std::vector<std::string> mapped;
    bool terminatedWithinCapacity = true;
    explicit FolderPathHandler(std::string f) : folder(std::move(f)) {}
    bool mapPath(char* path, int capacity) override {
        terminatedWithinCapacity = terminatedWithinCapacity && std::memchr(path, 0, static_cast<size_t>(capacity));
        mapped.emplace_back(path);
        if (std::strncmp(path, "C:/", 3) != 0) return false;
        const std::string full = folder + "/" + (path + 3);
        if (full.size() + 1 > static_cast<size_t>(capacity)) return false;
        std::memcpy(path, full.c_str(), full.size() + 1);
        return true;
    }
};

class ContentStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.ok());
        ASSERT_TRUE(writeFile(folder.file("tone.wav"), wav16(std::vector<int16_t>(441, 1000))));
    }
    std::string path(const char* name) const { return folder.file(name); }

    TempFolder folder;
};

TEST_F(ContentStoreTest, SharedItemsAgeFivePassesAfterTheirLastRelease) {
    // After release, k upkeep passes, then a new load of the same name.
    for (int passes = 0; passes <= 5; ++passes) {
        SCOPED_TRACE(passes);
        RecordingObserver observer;
        content store;
        store.observer = &observer;
        const std::string name = path("tone.wav");
        VyContentItem* a = store.load(name.c_str(), true, false);
        VyContentItem* b = store.load(name.c_str(), true, false);
        ASSERT_TRUE(a);
        EXPECT_EQ(a, b);
        EXPECT_EQ(a->refCount, 2);
        EXPECT_EQ(a->kind, 1);
        EXPECT_EQ(store.totalSize, 882);
        EXPECT_EQ(observer.count(0), 1);
        a->release();
        b->release();
        for (int i = 0; i < passes; ++i) store.upkeep();

        // Revived up to the third pass; from the fourth on a fresh copy
        // (announced as loaded again).
        VyContentItem* again = store.load(name.c_str(), true, false);
        ASSERT_TRUE(again);
        EXPECT_EQ(observer.count(0), passes <= 3 ? 1 : 2);
        if (passes <= 3) {
            EXPECT_EQ(again, a);
        }
        EXPECT_EQ(again->refCount, 1);
        // The old copy is unloaded on its fifth pass.
        EXPECT_EQ(observer.count(1), passes == 5 ? 1 : 0);
        again->release();
    }
}

TEST_F(ContentStoreTest, UnreferencedItemsAreUnloadedAndTotalsLogged) {
    DebugCapture log;
    RecordingObserver observer;
    content store;
    store.observer = &observer;
    VyContentItem* item = store.load(path("tone.wav").c_str(), true, false);
    ASSERT_TRUE(item);
    item->release();
    for (int i = 0; i < 60; ++i) store.upkeep();
    EXPECT_EQ(store.sharedHead, nullptr);
    EXPECT_EQ(store.totalSize, 0);
    EXPECT_TRUE(log.has("  unload shared content: " + path("tone.wav")));
    ASSERT_EQ(observer.count(1), 1);
    // Passes stop once nothing unreferenced is left.
    EXPECT_EQ(store.lastSeenReleaseCounter, store.releaseCounter);
    // The 51st upkeep logs the total only when it changed since the last log
    // (here it went back to 0 before).
    EXPECT_EQ(log.text.find("  content = "), std::string::npos);
    VyContentItem* kept = store.load(path("tone.wav").c_str(), true, false);
    for (int i = 0; i < 51; ++i) store.upkeep();
    EXPECT_TRUE(log.has("  content = 882 bytes (was: 0)"));
    kept->release();
}

TEST_F(ContentStoreTest, UnsharedAndPreviewLoads) {
    RecordingObserver observer;
    content store;
    store.observer = &observer;

    VyContentItem* own = store.load(path("tone.wav").c_str(), false, false);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->store, nullptr);
    EXPECT_EQ(store.sharedHead, nullptr);
    EXPECT_EQ(observer.events.size(), 0u);
    own->release();  // destroyed at once (the sanitizer build sees a leak otherwise)

    // A preview is shared quietly; a later normal load announces it.
    VyContentItem* preview = store.load(path("tone.wav").c_str(), true, true);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->quiet, 1);
    EXPECT_EQ(observer.count(0), 0);
    VyContentItem* full = store.load(path("tone.wav").c_str(), true, false);
    EXPECT_EQ(full, preview);
    EXPECT_EQ(full->quiet, 0);
    EXPECT_EQ(observer.count(0), 1);
    full->release();
    preview->release();

    // A preview of a 30-second file is cut to 20 seconds and not shared.
    ASSERT_TRUE(writeFile(path("long.wav"), wav16(std::vector<int16_t>(30000, 5), {}, 1000)));
    VyContentItem* cut = store.load(path("long.wav").c_str(), true, true);
    ASSERT_TRUE(cut);
    auto* sample = static_cast<Sample*>(cut);
    EXPECT_EQ(sample->frames, 20000);
    EXPECT_EQ(sample->trimmedFrames, 10000);
    EXPECT_EQ(cut->store, nullptr);
    cut->release();
}

TEST_F(ContentStoreTest, FailuresReportTheirKind) {
    DebugCapture log;
    RecordingObserver observer;
    {
        content store;
        store.observer = &observer;
        EXPECT_EQ(store.load("", true, false), nullptr);
        EXPECT_EQ(store.load(nullptr, true, false), nullptr);
        EXPECT_EQ(observer.events.size(), 0u);

        EXPECT_EQ(store.load(path("missing.wav").c_str(), true, false), nullptr);
        EXPECT_TRUE(log.has("Could not open file"));
        EXPECT_EQ(observer.count(2), 1);
        EXPECT_EQ(store.load(path("missing.wav").c_str(), true, true), nullptr);  // no report for a preview
        EXPECT_EQ(observer.count(2), 1);
        {   // The same through the product's Qt file hook.
            const VyFileOpenFunction saved = vyFileOpenHook;
            vyFileOpenHook = &VyFile_QT::open;
            EXPECT_EQ(store.load(path("missing.wav").c_str(), true, false), nullptr);
            vyFileOpenHook = saved;
            EXPECT_EQ(observer.count(2), 2);
        }

        // An audio file the reader refuses is reported as unreadable.
        ASSERT_TRUE(writeFile(path("bad.wav"), wav16(std::vector<int16_t>(10, 0), {}, 100)));
        EXPECT_EQ(store.load(path("bad.wav").c_str(), true, false), nullptr);
        EXPECT_TRUE(log.has("Unsupported sample rate (100)")) << log.text;
        EXPECT_EQ(observer.count(3), 1);

        // An empty file is refused by the audio reader already.
        ASSERT_TRUE(writeFile(path("empty.txt"), Bytes()));
        EXPECT_EQ(store.load(path("empty.txt").c_str(), true, false), nullptr);
        EXPECT_TRUE(log.has("Invalid file length"));
        EXPECT_EQ(observer.count(3), 2);

        // Without a REX library a loop cannot be rendered.
        ASSERT_TRUE(writeFile(path("loop.rx2"), Bytes(64, 1)));
        EXPECT_EQ(store.load(path("loop.rx2").c_str(), true, false), nullptr);
        EXPECT_TRUE(log.has("REX DLL not found. Please re-install"));
        EXPECT_EQ(observer.count(3), 3);

        VyContentItem* kept = store.load(path("tone.wav").c_str(), true, false);
        ASSERT_TRUE(kept);
        kept->refCount = 7;  // teardown unloads whatever the count
        observer.events.clear();
    }
    ASSERT_EQ(observer.events.size(), 2u);
    EXPECT_EQ(observer.events[0], std::make_pair(1, path("tone.wav")));
    EXPECT_EQ(observer.events[1], std::make_pair(4, std::string("<null>")));
}

TEST_F(ContentStoreTest, OtherFilesUpToTenMillionBytesAreLoadedWhole) {
    DebugCapture log;
    content store;
    Bytes text(10000000, 'x');
    ASSERT_TRUE(writeFile(path("limit.txt"), text));
    text.push_back('y');
    ASSERT_TRUE(writeFile(path("over.txt"), text));

    VyContentItem* item = store.load(path("limit.txt").c_str(), false, false);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->kind, 0);
    EXPECT_EQ(item->size, 10000000);
    EXPECT_EQ(static_cast<const char*>(item->data)[9999999], 'x');
    item->release();

    EXPECT_EQ(store.load(path("over.txt").c_str(), false, false), nullptr);
    EXPECT_TRUE(log.has("File is too big"));
}

// Backslashes become slashes before the name is logged, looked up, mapped
// and opened; the name buffer always has room for the terminator.
TEST_F(ContentStoreTest, NamesAreNormalisedAndMappedWithRoomForTheTerminator) {
    DebugCapture log;
    auto* handler = new FolderPathHandler(folder.path());
    content store(handler);
    VyContentItem* item = store.load("C:\\tone.wav", true, false);
    ASSERT_TRUE(item);
    ASSERT_EQ(handler->mapped.size(), 1u);
    EXPECT_EQ(handler->mapped[0], "C:/tone.wav");
    EXPECT_TRUE(log.has("  content::load C:/tone.wav"));
    EXPECT_STREQ(item->name, path("tone.wav").c_str());
    item->release();

    // Relative names are not mapped.
    EXPECT_EQ(store.load("relative\\tone.wav", true, false), nullptr);
    EXPECT_EQ(handler->mapped.size(), 1u);

    for (size_t length : {1022u, 1023u, 1024u, 1025u, 3000u}) {
        std::string name = "/" + std::string(length - 1, 'n');
        EXPECT_EQ(store.load(name.c_str(), true, true), nullptr);
        EXPECT_EQ(handler->mapped.back(), name) << length;
    }
    EXPECT_TRUE(handler->terminatedWithinCapacity);
}

TEST_F(ContentStoreTest, ContentKindsByExtension) {
    content store;
    // A tuning text becomes the 648-byte table.
    const std::string scala = "! test\nfifth\n1\n3/2\n";
    ASSERT_TRUE(writeFile(path("fifth.scl"), Bytes(scala.begin(), scala.end())));
    VyContentItem* tuning = store.load(path("fifth.scl").c_str(), true, false);
    ASSERT_TRUE(tuning);
    EXPECT_EQ(tuning->size, 648);
    EXPECT_EQ(*static_cast<const int32_t*>(tuning->data), 1);
    tuning->release();

    // An SFZ map is first tried as audio, then loaded with its zones.
    const std::string sfz = "<region> sample=tone.wav key=c4\n";
    ASSERT_TRUE(writeFile(path("map.sfz"), Bytes(sfz.begin(), sfz.end())));
    VyContentItem* map = store.load(path("map.sfz").c_str(), true, false);
    ASSERT_TRUE(map);
    auto* zones = dynamic_cast<SampleMap*>(map);
    ASSERT_TRUE(zones);
    SampleZone* zone = zones->findZone(60, 100);
    ASSERT_TRUE(zone);
    EXPECT_STREQ(zone->item->name, path("tone.wav").c_str());
    EXPECT_EQ(zones->findZone(61, 100), nullptr);
    map->release();

    // A map without zones is dropped.
    const std::string none = "<region> key=c4\n";
    ASSERT_TRUE(writeFile(path("none.sfz"), Bytes(none.begin(), none.end())));
    EXPECT_EQ(store.load(path("none.sfz").c_str(), true, false), nullptr);

    // Anything else is its raw bytes.
    ASSERT_TRUE(writeFile(path("patch.xml"), Bytes{'<', 'a', '/', '>'}));
    VyContentItem* raw = store.load(path("patch.xml").c_str(), true, false);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size, 4);
    EXPECT_EQ(std::memcmp(raw->data, "<a/>", 4), 0);
    raw->release();
}

TEST_F(ContentStoreTest, ReleaseQueuesReleaseTheirItemsLater) {
    content store;
    ASSERT_TRUE(writeFile(path("own.wav"), wav16(std::vector<int16_t>(10, 0))));
    VyContentItem* shared = store.load(path("tone.wav").c_str(), true, false);
    VyContentItem* own = store.load(path("own.wav").c_str(), false, false);
    ASSERT_TRUE(shared && own);
    store.releaseQueue.push(shared);
    store.releaseQueue.push(nullptr);
    EXPECT_EQ(shared->refCount, 1);
    store.upkeep();
    EXPECT_EQ(shared->refCount, -1);  // released, then aged by the same upkeep
    EXPECT_TRUE(store.releaseQueue.empty());
    {
        ContentReleaseQueue moduleQueue;
        moduleQueue.push(own);  // the destructor releases (and here destroys) it
    }
}

TEST(TextBuffer, GrowsAndTerminates) {
    TextBuffer t;
    ASSERT_TRUE(t.append("abc", 0));  // a text: its NUL is copied, not counted
    EXPECT_EQ(t.length, 3);
    EXPECT_EQ(t.capacity, 6);
    EXPECT_STREQ(t.data, "abc");
    ASSERT_TRUE(t.append("defg", 4));
    EXPECT_EQ(t.length, 7);
    EXPECT_EQ(t.capacity, (3 * 3 + 3 * 4) / 2);
    ASSERT_TRUE(t.terminate());
    EXPECT_EQ(t.length, 7);
    EXPECT_STREQ(t.data, "abcdefg");
    ASSERT_TRUE(t.resize(4));
    EXPECT_EQ(t.length, 4);
    ASSERT_TRUE(t.resize(20));
    EXPECT_EQ(t.capacity, 20);
    EXPECT_EQ(t.length, 20);
    EXPECT_EQ(std::memcmp(t.data, "abcd", 4), 0);
    EXPECT_EQ(t.data[19], 0);
    ASSERT_TRUE(t.terminate());  // full: grows to make room
    EXPECT_EQ(t.capacity, (3 * 20 + 3) / 2);
    EXPECT_EQ(t.data[20], 0);
}

TEST(ContentHelpers, AssignDataCopyAndListEntries) {
    char* text = nullptr;
    assignDataCopy(&text, "path", 5, nullptr);
    EXPECT_STREQ(text, "path");
    char* previous = text;
    assignDataCopy(&text, "other", 6, previous);  // frees the previous block
    EXPECT_STREQ(text, "other");
    assignDataCopy(&text, "x", 0, text);
    EXPECT_EQ(text, nullptr);

    ContentListEntry entry("name.wav", nullptr);
    EXPECT_STREQ(entry.name, "name.wav");
    EXPECT_EQ(entry.description, nullptr);
    EXPECT_EQ(entry.next, nullptr);
    ContentListEntry described("a", "16 bit");
    EXPECT_STREQ(described.description, "16 bit");
}

} // namespace
} // namespace Rux::Vy
