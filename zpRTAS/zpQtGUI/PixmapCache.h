#pragma once
// The process-wide cache of resource images: frame names and prerendered
// picture names to images, sorted by key, never evicted (only the CLEARCACHE
// command empties it). GUI thread only; no lock.

#include <boost/container/flat_map.hpp>

#include <QString>

#include "zpRTAS/zpQtGUI/zpPixmap.h"

using PixmapCache = boost::container::flat_map<QString, zpPixmap>;

// The cache, created on the first call and destroyed at exit.
PixmapCache& pixmapCache();

// The image of the entry with this key, inserted with a null image at its
// sorted place when there is none; the caller assigns it.
zpPixmap& pixmapCacheInsert(const QString& key);
