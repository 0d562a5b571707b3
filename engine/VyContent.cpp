/*
 * Implements the lifetime of content items and the release queue that defers item releases until
 * drain. Items own a malloc'd name and data block and carry a reference count; the last release
 * parks a shared item in its store instead of freeing it. Also implements the list entries, a
 * malloc copy helper and the writers' growable TextBuffer.
 */
#include "engine/VyContent.h"

#include <cstdlib>
#include <cstring>

namespace Rux::Vy {
namespace {

char* copyContentText(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

} // namespace

// ---------------------------------------------------------------- items

VyContentItem::VyContentItem(const char* itemName, void* itemData, int32_t itemSize, content* itemStore)
    : name(copyContentText(itemName)), data(itemData), size(itemData ? itemSize : 0), store(itemStore) {}

VyContentItem::~VyContentItem() {
    std::free(name);
    std::free(data);
}

// The copy is made before the old name is freed, so passing the item's own name works.
void VyContentItem::setName(const char* newName) {
    char* copy = copyContentText(newName);
    std::free(name);
    name = copy;
}

// refCount-- yields the old count: 2 gives 2 and returns, 1 gives 1 and this was the last
// reference. A shared item is then left at count 0 and only the store's releaseCounter changes.
void VyContentItem::release() {
    const int32_t before = refCount--;
    if (before > 1) return;
    if (store) {
        // Stays cached; the store ages it from its next upkeep on.
        store->releaseCounter++;
        return;
    }
    delete this;
}

// ---------------------------------------------------------------- release queue

ContentReleaseQueue::ContentReleaseQueue() {
    tail = new Node{nullptr, nullptr};
    head = tail;
}

ContentReleaseQueue::~ContentReleaseQueue() {
    drain();
    delete head;
}

// Fills the current empty tail node and appends a new empty one, so drain releases items in push
// order.
void ContentReleaseQueue::push(VyContentItem* item) {
    if (!item) return;
    Node* empty = new Node{nullptr, nullptr};
    tail->item = item;
    tail->next = empty;
    tail = empty;
}

void ContentReleaseQueue::drain() {
    while (head != tail) {
        Node* node = head;
        head = node->next;
        if (node->item) node->item->release();
        delete node;
    }
}

// ---------------------------------------------------------------- content lists

ContentListEntry::ContentListEntry(const char* entryName, const char* entryDescription)
    : name(copyContentText(entryName ? entryName : "")), description(copyContentText(entryDescription)) {}

ContentListEntry::~ContentListEntry() {
    std::free(name);
    std::free(description);
}

// previous is freed only after the copy, so it may be the same block as source. A failed malloc
// stores null.
void assignDataCopy(char** destination, const void* source, int32_t length, void* previous) {
    char* copy = nullptr;
    if (source && length > 0) {
        copy = static_cast<char*>(std::malloc(static_cast<size_t>(length)));
        if (copy) std::memcpy(copy, source, static_cast<size_t>(length));
    }
    if (destination) *destination = copy;
    else std::free(copy);
    std::free(previous);
}

// ---------------------------------------------------------------- text buffer

TextBuffer::~TextBuffer() { std::free(data); }

bool TextBuffer::grow(int32_t newCapacity) {
    auto* bigger = static_cast<char*>(std::realloc(data, static_cast<size_t>(newCapacity)));
    if (!bigger) return false;
    data = bigger;
    capacity = newCapacity;
    return true;
}

// Growth is to 1.5 times the needed size: length 10 plus 6 bytes needs 16 and grows to 24. In text
// mode the NUL is copied but not counted, so the next append overwrites it.
bool TextBuffer::append(const void* bytes, int32_t n) {
    if (!bytes || n < 0) return false;
    int32_t copyBytes = n;
    int32_t countBytes = n;
    if (n == 0) {
        const size_t textLength = std::strlen(static_cast<const char*>(bytes));
        if (textLength >= static_cast<size_t>(INT32_MAX / 2)) return false;
        countBytes = static_cast<int32_t>(textLength);
        copyBytes = countBytes + 1;
    }
    const int64_t needed = static_cast<int64_t>(length) + copyBytes;
    if (needed > INT32_MAX / 2) return false;
    if (needed > capacity) {
        const int64_t grown = (3 * static_cast<int64_t>(length) + 3 * static_cast<int64_t>(copyBytes)) / 2;
        if (!grow(static_cast<int32_t>(grown))) return false;
    }
    std::memcpy(data + length, bytes, static_cast<size_t>(copyBytes));
    length += countBytes;
    return true;
}

// Reallocating copies the smaller of length and n; at n = 0 one zeroed byte is still allocated.
bool TextBuffer::resize(int32_t n) {
    if (n < 0) return false;
    if (n >= capacity) {
        auto* block = static_cast<char*>(std::calloc(n > 0 ? static_cast<size_t>(n) : 1, 1));
        if (!block) return false;
        if (data && length > 0) std::memcpy(block, data, static_cast<size_t>(length < n ? length : n));
        std::free(data);
        data = block;
        capacity = n;
    }
    length = n;
    return true;
}

// A full buffer grows to (3 * length + 3) / 2: length and capacity 10 give 16, an empty buffer
// gives 1.
bool TextBuffer::terminate() {
    if (length < capacity) {
        data[length] = 0;
        return true;
    }
    const int64_t grown = (3 * static_cast<int64_t>(length) + 3) / 2;
    if (grown > INT32_MAX) return false;
    if (!grow(static_cast<int32_t>(grown))) return false;
    data[length] = 0;
    return true;
}

} // namespace Rux::Vy
