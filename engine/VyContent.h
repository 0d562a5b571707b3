#pragma once
// Content items and the content store.
//
// A content item is a named block of loaded data (a sample, a sample map, a
// tuning table, raw file bytes). The store shares items by name with a
// reference count and keeps an unreferenced item cached for five aging passes
// of its housekeeping, so that a patch change which drops and re-requests the
// same content does not load it again.
//
// Memory: names and data blocks of items are allocated with std::malloc and
// freed with std::free by the item.

#include <cstdint>

namespace Rux::Vy {

class content;
class VyPathHandler;

class VyContentItem {
public:
    // Takes ownership of data (std::malloc'd, may be null); copies the name (may be null).
    VyContentItem(const char* name, void* data, int32_t size, content* store);
    virtual ~VyContentItem();  // frees name and data

    VyContentItem(const VyContentItem&) = delete;
    VyContentItem& operator=(const VyContentItem&) = delete;

    // Drops one reference. At the last reference a shared item stays cached in
    // its store (which counts the release for its aging pass); an unshared item
    // is destroyed.
    void release();

    // Replaces the name with a copy of newName (null allowed).
    void setName(const char* newName);

    char* name = nullptr;
    void* data = nullptr;
    int32_t size = 0;
    int32_t kind = 0;                  // 0 plain item, 1 Sample and its subclasses
    VyContentItem* next = nullptr;     // next item of the store's shared list
    content* store = nullptr;          // null for an item that is not shared
    int32_t refCount = 1;
    uint8_t quiet = 0;                 // loaded for a preview, load not announced yet
};

// Listener of a store. Kinds: 0 loaded, 1 unloaded, 2 could not be opened,
// 3 could not be read or parsed, 4 the store is going away (name null).
class ContentObserver {
public:
    virtual ~ContentObserver() = default;
    virtual void notify(int kind, const char* name) = 0;
};

// Deferred release of items: a singly linked list that always ends in an empty
// node. push allocates one node; the items are released by drain (the store's
// upkeep does it for the store's queue) or by the destructor, both on the
// control thread.
class ContentReleaseQueue {
public:
    struct Node {
        VyContentItem* item;
        Node* next;
    };

    ContentReleaseQueue();
    ~ContentReleaseQueue();  // releases every queued item and frees the nodes
    ContentReleaseQueue(const ContentReleaseQueue&) = delete;
    ContentReleaseQueue& operator=(const ContentReleaseQueue&) = delete;

    void push(VyContentItem* item);  // a null item is ignored
    // Releases every queued item and frees the nodes, keeping one empty node.
    void drain();
    bool empty() const { return head == tail; }

    Node* tail;
    Node* head;
};

// A loaded (or missing) content name with an optional description, chained
// into the lists that modules answer for 'Vyls' and 'Vyms'.
struct ContentListEntry {
    ContentListEntry(const char* name, const char* description);
    ~ContentListEntry();  // frees name and description (not the rest of the chain)
    ContentListEntry(const ContentListEntry&) = delete;
    ContentListEntry& operator=(const ContentListEntry&) = delete;

    char* name = nullptr;
    char* description = nullptr;
    ContentListEntry* next = nullptr;
};

// Allocates length bytes (std::malloc), copies source, stores the new block in
// *destination and frees previous. length <= 0 or a null source store null.
void assignDataCopy(char** destination, const void* source, int32_t length, void* previous);

// Growable byte buffer of the writers.
class TextBuffer {
public:
    TextBuffer() = default;
    ~TextBuffer();
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    // Appends n bytes; with n = 0 the NUL-terminated text and its NUL are copied,
    // the NUL not counted in the length. Returns false when memory runs out.
    bool append(const void* bytes, int32_t n);
    // n >= capacity: exactly n bytes (new ones zeroed), length = capacity = n;
    // otherwise only the length becomes n.
    bool resize(int32_t n);
    // Makes sure a NUL follows the content without changing the length.
    bool terminate();

    char* data = nullptr;
    int32_t length = 0;
    int32_t capacity = 0;

private:
    bool grow(int32_t newCapacity);
};

// The content store of an engine instance. It has no lock: load, release and
// upkeep run on the main or idle thread.
class content {
public:
    // Takes ownership of the path handler (null gives a DefaultVyPathHandler).
    explicit content(VyPathHandler* handler = nullptr);
    // Unloads every shared item whatever its count and tells the observer 4.
    ~content();
    content(const content&) = delete;
    content& operator=(const content&) = delete;

    // Loads or shares the named content; the caller owns one reference. Null
    // when the name is empty or the content cannot be opened or read.
    VyContentItem* load(const char* name, bool share, bool preview);
    // Housekeeping, once per engine idle call: empties the release queue and
    // ages unreferenced shared items.
    void upkeep();

    // Registers a freshly loaded item: without share it stays unshared;
    // with share it joins the shared list and is announced (kind 0) unless
    // preview, which marks it quiet instead.
    void registerItem(VyContentItem* item, bool share, bool preview);
    void notify(int kind, const char* name);

    VyPathHandler* pathHandler = nullptr;
    ContentObserver* observer = nullptr;  // not owned
    uint8_t rexBackToBack = 1;
    uint8_t allowFloatSamples = 1;
    VyContentItem* sharedHead = nullptr;
    int32_t totalSize = 0;
    int32_t totalLastLogged = 0;
    int32_t releaseCounter = 0;
    int32_t lastSeenReleaseCounter = 0;
    int32_t upkeepCounter = 0;
    ContentReleaseQueue releaseQueue;

private:
    void unloadShared(VyContentItem* item, VyContentItem* previous);
};

} // namespace Rux::Vy
