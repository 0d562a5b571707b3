/*
 * Gives out the single function-local cache and inserts entries by key.
 */
#include "zpRTAS/zpQtGUI/PixmapCache.h"

PixmapCache& pixmapCache() {
    static PixmapCache cache;
    return cache;
}

zpPixmap& pixmapCacheInsert(const QString& key) { return pixmapCache()[key]; }
