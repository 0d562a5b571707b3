#pragma once
// Key/velocity zone maps over samples: SFZ text maps and HALion programs.
// The maps hold no data bytes of their own, only their zones; each zone
// holds one reference to its sample.

#include "engine/Sample.h"

#include <cstdint>

namespace Rux::Vy {

class content;

// Zones ordered by lowKey x 128 + lowVelocity, ascending, equal ones in the
// order they were added.
class SampleZoneMap : public VyContentItem, public SampleMap {
public:
    SampleZoneMap(const char* name);
    ~SampleZoneMap() override; // releases the samples of all zones

    // The first zone whose key and velocity ranges hold key and velocity, or null.
    SampleZone* findZone(int key, int velocity) override;

    SampleZone* zones() const { return zones_; }
    int zoneCount() const { return zoneCount_; }

protected:
    // Adds a copy of zone in order; the map takes over the zone's reference
    // to its sample.
    void insertZone(const SampleZone& zone);

private:
    SampleZone* zones_ = nullptr;
    int zoneCount_ = 0;
};

// An SFZ text map. Samples load through store relative to the folder of name;
// the text is not taken over. The caller checks that a zone exists.
class SampleMapSFZ : public SampleZoneMap {
public:
    SampleMapSFZ(const char* name, const char* text, int size, content* store);
};

// A HALion program (".fxp" whose bytes 60-63 read "HaPa"). Samples are looked
// up relative to the folder of name; the data is not taken over.
class SampleMapHalion : public SampleZoneMap {
public:
    SampleMapHalion(const char* name, const uint8_t* data, int size, content* store);
};

} // namespace Rux::Vy
