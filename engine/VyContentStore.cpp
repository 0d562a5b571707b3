/*
 * Turns a content name into a loaded item and keeps the items that are shared. In content::load, a
 * name whose first byte is 0x01 is rendered as a region list. An absolute path is first mapped by
 * the path handler. A shared item with the same name is then reused, and otherwise the file is
 * opened and tried in order: REX loop by extension, audio, then the whole file as a sample map, a
 * tuning or raw bytes. Shared items form a singly linked list from sharedHead, and totalSize sums
 * their sizes. upkeep counts unreferenced items down and unloads each one after five passes, while
 * the observer hears of loads, unloads and failures through notify.
 */
#include "engine/RegionRenderer.h"
#include "engine/SampleFile.h"
#include "engine/SampleMaps.h"
#include "engine/SampleREX.h"
#include "engine/Tuning.h"
#include "engine/VyContent.h"
#include "engine/VyDebug.h"
#include "engine/VyFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Rux::Vy {
namespace {

// Upper bound for files read whole after audio parsing declines them; a larger file is dropped
// without notifying the observer.
constexpr int32_t kMaxWholeFileBytes = 10000000;
// Passed to the audio parser for preview loads; a full load passes 0 instead.
constexpr float kPreviewSeconds = 20.0f;

// Compares the last four characters case-insensitively, so "loop.REX" matches ".rex". A name
// shorter than four characters never matches.
bool extensionIs(const char* name, const char* extension) {
    const size_t n = std::strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, extension) == 0;
}

// Backslashes are already turned into slashes by load, so "C:\x" arrives as "C:/x" and passes the
// drive-letter test.
bool isAbsolutePath(const char* path) {
    return path[0] == '/' || path[0] == '\\' || (path[0] >= 'A' && path[1] == ':');
}

// ------------------------------------------------------------------------
// Loaders of the further content kinds: REX loops, sample maps, tunings and
// region lists. Each hands back what the store registers.

// A REX loop from the whole file (data is freed here); null after logging the
// library's or the file's error.
VyContentItem* loadRexLoop(content& store, const char* name, uint8_t* data, int32_t size) {
    // The buffer is freed right after construction whatever the outcome, so callers must not touch
    // it after this call.
    auto* loop = new SampleREX(name, data, size, &store, store.rexBackToBack != 0);
    std::free(data);
    if (loop->failed()) {
        vyDebugPrintf(0, "%s", loop->errorText());
        delete loop;
        return nullptr;
    }
    return loop;
}

// A SampleMapSFZ or SampleMapHalion over the file data (freed here); null
// when it holds no zone.
VyContentItem* loadSampleMap(content& store, const char* name, bool sfz, uint8_t* data, int32_t size) {
    // sfz selects the SFZ text parser; otherwise the bytes go to the Halion reader used for ".fxp"
    // files.
    SampleZoneMap* map = sfz ? static_cast<SampleZoneMap*>(
                                   new SampleMapSFZ(name, reinterpret_cast<const char*>(data), size, &store))
                             : new SampleMapHalion(name, data, size, &store);
    std::free(data);
    if (map->zoneCount() > 0) return map;
    delete map;
    return nullptr;
}

// Replaces the text in *data with a 648-byte tuning table.
void convertTuning(bool scala, uint8_t** data, int32_t* size) {
    const TuningTable table = scala ? parseScalaTuning(reinterpret_cast<const char*>(*data), *size)
                                    : parseTunTuning(reinterpret_cast<const char*>(*data), *size);
    auto* bytes = static_cast<uint8_t*>(std::malloc(sizeof(TuningTable)));
    // If the allocation fails, the text buffer stays in place and is stored unconverted.
    if (!bytes) return;
    std::memcpy(bytes, &table, sizeof(TuningTable));
    std::free(*data);
    *data = bytes;
    *size = static_cast<int32_t>(sizeof(TuningTable));
}

// The answer to a region list (a name starting with byte 0x01).
VyContentItem* renderRegionList(content& store, const char* list, bool share) {
    // Region lists skip path mapping and the shared-item lookup entirely.
    return renderProToolsRegions(&store, list, share);
}

// ------------------------------------------------------------------------

} // namespace

// The store deletes the handler in its destructor; a null handler is replaced by the default one.
content::content(VyPathHandler* handler)
    : pathHandler(handler ? handler : new DefaultVyPathHandler) {}

content::~content() {
    vyDebugPrintf(1, "~content %p", static_cast<void*>(this));
    // The queue is drained first, then every shared item is unloaded whatever its refCount, each
    // with a kind-1 notification, before the final kind-4 one.
    releaseQueue.drain();
    while (sharedHead) unloadShared(sharedHead, nullptr);
    notify(4, nullptr);
    delete pathHandler;
}

void content::notify(int kind, const char* name) {
    if (observer) observer->notify(kind, name);
}

// An unshared item gets no store, is not counted in totalSize and never enters the list. A shared
// preview item is marked quiet and announced only when a later non-preview load reuses it.
void content::registerItem(VyContentItem* item, bool share, bool preview) {
    if (!item) return;
    if (!share) {
        item->store = nullptr;
        return;
    }
    item->store = this;
    totalSize += item->size;
    item->next = sharedHead;
    sharedHead = item;
    if (preview) item->quiet = 1;
    else notify(0, item->name);
}

// previous must be the item's predecessor, or null when item is the head. The observer is told
// before the item is unlinked and deleted, so the name is still readable.
void content::unloadShared(VyContentItem* item, VyContentItem* previous) {
    vyDebugPrintf(32, "  unload shared content: %s", item->name ? item->name : "");
    notify(1, item->name);
    if (previous) previous->next = item->next;
    else sharedHead = item->next;
    totalSize -= item->size;
    delete item;
}

VyContentItem* content::load(const char* name, bool share, bool preview) {
    if (!name || !*name) return nullptr;

    // Room for the path and its terminator, at least 1024 bytes so that a path
    // handler can map it to a longer one.
    const size_t nameLength = std::strlen(name);
    if (nameLength >= static_cast<size_t>(INT32_MAX)) return nullptr;
    // The buffer is at least 1024 bytes: a 10-character name gets 1024, a 2000-character name gets
    // 2001.
    const int capacity = static_cast<int>(std::max<size_t>(1024, nameLength + 1));
    char* path = static_cast<char*>(std::malloc(static_cast<size_t>(capacity)));
    if (!path) return nullptr;
    std::memcpy(path, name, nameLength + 1);
    // Normalising separators before the lookup lets "a\b.wav" and "a/b.wav" find the same shared
    // item.
    std::replace(path, path + nameLength, '\\', '/');

    struct PathGuard {
        char* p;
        ~PathGuard() { std::free(p); }
    } guard{path};

    if (static_cast<uint8_t>(path[0]) == 0x01) return renderRegionList(*this, path, share);

    vyDebugPrintf(32, "  content::load %s", path);
    if (isAbsolutePath(path)) {
        pathHandler->mapPath(path, capacity);
        // Forces termination in case the handler filled the whole buffer.
        path[capacity - 1] = 0;
    }

    for (VyContentItem* item = sharedHead; item; item = item->next) {
        // An item at -4 is one upkeep pass away from unloading and is not reused; at -3 or above
        // it is revived.
        if (item->refCount < -3 || !item->name || std::strcmp(item->name, path) != 0) continue;
        // A count still above zero grows by one; an item counting down from zero restarts at 1.
        item->refCount = item->refCount > 0 ? item->refCount + 1 : 1;
        vyDebugPrintf(32, "    content already loaded - will be shared");
        if (item->quiet && !preview) {
            item->quiet = 0;
            notify(0, item->name);
        }
        return item;
    }

    VyFile* file = pathHandler->open(path);
    if (!file) {
        vyDebugPrintf(32, "Could not open file");
        if (!preview) notify(2, path);
        return nullptr;
    }
    const int32_t size = file->getSize();

    // REX files are read whole; an empty or unreadable file, or a rejected loop, notifies kind 3.
    if (extensionIs(path, ".rcy") || extensionIs(path, ".rex") || extensionIs(path, ".rx2")) {
        uint8_t* data = nullptr;
        int32_t got = 0;
        if (size > 0 && (data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size))))) {
            got = file->read(data, size);
            if (got <= 0) {
                std::free(data);
                data = nullptr;
            }
        }
        delete file;
        if (!data) {
            notify(3, path);
            return nullptr;
        }
        VyContentItem* loop = loadRexLoop(*this, path, data, got);
        if (!loop) {
            notify(3, path);
            return nullptr;
        }
        registerItem(loop, share, preview);
        return loop;
    }

    // Audio files first; a file that is no known audio container fails
    // without a message and is taken by the other kinds below.
    {
        auto* sample = new Sample(path, nullptr);
        SampleFile parser;
        // The parser reads from the already-open file, which is why the whole-file path below
        // seeks back to 0.
        const bool ok = parser.readSample(sample, file, size, allowFloatSamples != 0,
                                          preview ? kPreviewSeconds : 0.0f);
        if (parser.hasMessage()) vyDebugPrintf(32, "%s", parser.message);
        if (ok) {
            delete file;
            // A sample with trimmed frames is not shared, so a later load by the same name does
            // not find it.
            registerItem(sample, share && sample->trimmedFrames == 0, preview);
            return sample;
        }
        sample->release();
        // A parser message means a recognised but broken audio file, which ends the load. Silence
        // means no audio at all, and the other kinds are tried.
        if (parser.hasMessage()) {
            delete file;
            notify(3, path);
            return nullptr;
        }
    }

    if (size > kMaxWholeFileBytes) {
        vyDebugPrintf(32, "File is too big");
        delete file;
        return nullptr;
    }
    uint8_t* data = nullptr;
    int32_t got = 0;
    // got may be less than size; only got bytes are handed on.
    if ((file->getPosition() == 0 || file->seek(0)) && size > 0) {
        data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
        if (data) {
            got = file->read(data, size);
            if (got <= 0) {
                std::free(data);
                data = nullptr;
            }
        }
    }
    delete file;
    if (!data) {
        vyDebugPrintf(32, "Could not read file");
        return nullptr;
    }

    const bool sfz = extensionIs(path, ".sfz");
    if (sfz || extensionIs(path, ".fxp")) {
        VyContentItem* map = loadSampleMap(*this, path, sfz, data, got);
        // A map without zones is dropped without notifying the observer.
        if (!map) return nullptr;
        registerItem(map, share, preview);
        return map;
    }
    if (extensionIs(path, ".scl")) convertTuning(true, &data, &got);
    else if (extensionIs(path, ".tun")) convertTuning(false, &data, &got);

    // Tuning files arrive here already converted; any other extension is stored as raw bytes.
    auto* item = new VyContentItem(path, data, got, nullptr);
    registerItem(item, share, preview);
    return item;
}

void content::upkeep() {
    releaseQueue.drain();

    // Aging runs only after a release was counted and continues on later calls until a pass meets
    // no unreferenced item.
    if (releaseCounter != lastSeenReleaseCounter) {
        bool metUnreferenced = false;
        VyContentItem* previous = nullptr;
        VyContentItem* item = sharedHead;
        while (item) {
            VyContentItem* following = item->next;
            if (item->refCount < 1) {
                metUnreferenced = true;
                // An item at 0 goes to -1, -2, -3, -4, and is unloaded on the fifth pass, at -5.
                if (--item->refCount < -4) {
                    unloadShared(item, previous);
                    item = following;
                    continue;
                }
            }
            previous = item;
            item = following;
        }
        if (!metUnreferenced) lastSeenReleaseCounter = releaseCounter;
    }

    // Logs on every 51st call, and only when totalSize changed since the last log.
    if (++upkeepCounter > 50) {
        upkeepCounter = 0;
        if (totalSize != totalLastLogged) {
            vyDebugPrintf(32, "  content = %ld bytes (was: %ld)", static_cast<long>(totalSize),
                          static_cast<long>(totalLastLogged));
            totalLastLogged = totalSize;
        }
    }
}

} // namespace Rux::Vy
