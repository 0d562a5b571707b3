/*
 * Tests how sample maps are built: SFZ text and SampleMapHalion program bytes become a sorted,
 * linked list of SampleZone, and each zone holds a reference to a sample loaded through the
 * fixture's content store. SetUp writes one small WAV into several folders of a temporary
 * directory, so relative, nested and absolute sample paths all resolve. Helpers build SFZ text or
 * binary program images in memory and pass them to the map constructors together with the store.
 * expectZone checks each zone field by field. Reference counts on store items show how zones share
 * their samples and release them.
 */
#include "engine/SampleMaps.h"
#include "engine/VyContent.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace Rux::Vy {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Parent folders are created first so nested names such as Piano/C4.wav can be written. The
// ofstream temporary closes at the end of the statement, so the bytes are on disk before any later
// load.
void writeFile(const fs::path& path, const void* data, size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A 16-bit mono WAV of a few frames.
void writeWav(const fs::path& path) {
    // Four 16-bit frames make 8 data bytes. The same sizeof feeds both the RIFF size and the data
    // chunk size.
    const int16_t frames[4] = {0, 1000, -1000, 0};
    // RIFF fields are little-endian, so the least significant byte is appended first.
    auto le32 = [](Bytes& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto le16 = [](Bytes& b, uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    Bytes b = {'R', 'I', 'F', 'F'};
    // The RIFF size counts everything after this field: 4 bytes for WAVE, 24 for the fmt chunk
    // with its header, 8 for the data header, then the samples, giving 36 + 8 = 44.
    le32(b, 36 + sizeof(frames));
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // The fmt body is 16 bytes: PCM tag 1, one channel, 44100 Hz, byte rate 88200 (44100 × 2),
    // block align 2 and 16 bits.
    le32(b, 16);
    le16(b, 1);
    le16(b, 1);
    le32(b, 44100);
    le32(b, 88200);
    le16(b, 2);
    le16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    le32(b, sizeof(frames));
    const auto* raw = reinterpret_cast<const uint8_t*>(frames);
    b.insert(b.end(), raw, raw + sizeof(frames));
    writeFile(path, b.data(), b.size());
}

// notes.txt is written so that a path to a file that exists but is not audio can be tested.
class SampleMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT in SetUp ends the test before any body runs if the temporary folder could not
        // be made.
        ASSERT_TRUE(folder_.ok());
        dir_ = folder_.path();
        writeWav(dir_ / "a.wav");
        writeWav(dir_ / "b.wav");
        writeWav(dir_ / "My Piano.wav");
        writeWav(dir_ / "Piano" / "C4.wav");
        writeWav(dir_ / "samples" / "Strings" / "D4.wav");
        writeWav(dir_ / "samples" / "E4.wav");
        writeFile(dir_ / "notes.txt", "text", 4);
    }

    // Relative sample paths in a map resolve against the folder of this name, so "a.wav" in
    // dir/map.sfz finds dir/a.wav.
    std::string mapName(const char* file) const { return (dir_ / file).string(); }

    // The text is passed directly, so map.sfz never has to exist on disk; only its name places the
    // map in the temporary folder.
    SampleMapSFZ sfz(const std::string& text) {
        return SampleMapSFZ(mapName("map.sfz").c_str(), text.data(), static_cast<int>(text.size()), &store_);
    }

    const rux::test::TempFolder folder_;
    fs::path dir_;
    // store_ is declared last, so it is destroyed first, while the temporary folder still exists.
    content store_;
};

// pitchOffset is in semitones (tune=50 with transpose=-2 gives -1.5) and gain is linear (volume=-6
// gives 10^(-6/20) ≈ 0.501).
struct ZoneValues {
    int lowKey, highKey, lowVelocity, highVelocity, rootKey;
    float pitchOffset, gain;
};

// An ASSERT fails out of this helper only, so a null zone or item ends the checks for that case
// while the caller's loop carries on. The gain tolerance of 1e-3 allows for the rounded dB
// conversions in the cases.
void expectZone(const SampleZone* zone, const ZoneValues& v, const std::string& what) {
    ASSERT_NE(zone, nullptr) << what;
    ASSERT_NE(zone->item, nullptr) << what;
    EXPECT_EQ(zone->item->kind, 1) << what;
    EXPECT_EQ(zone->lowKey, v.lowKey) << what;
    EXPECT_EQ(zone->highKey, v.highKey) << what;
    EXPECT_EQ(zone->lowVelocity, v.lowVelocity) << what;
    EXPECT_EQ(zone->highVelocity, v.highVelocity) << what;
    EXPECT_EQ(zone->rootKey, v.rootKey) << what;
    EXPECT_NEAR(zone->pitchOffset, v.pitchOffset, 1e-5) << what;
    EXPECT_NEAR(zone->gain, v.gain, 1e-3) << what;
}

TEST_F(SampleMapTest, SfzRegionsBecomeZones) {
    struct Case {
        const char* what;
        std::string text;
        ZoneValues zone;
    };
    // Worked values with c4 = 60: g2 = 12 × 3 + 7 = 43; C#4 and db4 are both 61; cb4 = 59 and b#3
    // = 60. Velocities -5 and 300 clamp to 0 and 127. tune=-12.5 cents gives -0.125 semitones.
    // 6.02 dB gives a gain of about 2.0.
    const Case cases[] = {
        {"defaults", "<region> sample=a.wav", {0, 127, 0, 127, 60, 0, 1}},
        {"key sets both ends and the centre", "<region> sample=a.wav key=c4", {60, 60, 0, 127, 60, 0, 1}},
        {"note names", "<region> sample=a.wav lokey=g2 hikey=C#4 pitch_keycenter=db4",
         {43, 61, 0, 127, 61, 0, 1}},
        {"flat c stays below c", "<region> sample=a.wav lokey=cb4 hikey=b#3", {59, 60, 0, 127, 60, 0, 1}},
        {"numbers and lowest octave", "<region>sample=a.wav lokey=c-1 hikey=100 lovel=-5 hivel=300",
         {0, 100, 0, 127, 60, 0, 1}},
        {"no key tracking", "<region> sample=a.wav pitch_keytrack=0 key=70", {70, 70, 0, 127, 0, 0, 1}},
        {"pitch and volume", "<region> sample=a.wav transpose=-2 tune=50 volume=-6", {0, 127, 0, 127, 60, -1.5f, 0.501f}},
        {"decimal values stop at other characters", "<region> sample=a.wav tune=-12.5cents volume=6.02dB",
         {0, 127, 0, 127, 60, -0.125f, 2.0f}},
        {"group values are inherited",
         "<group> lovel=64 volume=-6\n<region> sample=a.wav hivel=100", {0, 127, 64, 100, 60, 0, 0.501f}},
        {"a new group resets", "<group> lovel=64 <group> <region> sample=a.wav", {0, 127, 0, 127, 60, 0, 1}},
        {"path with a space, then an opcode", "<region> sample=My Piano.wav  lokey=10\n", {10, 127, 0, 127, 60, 0, 1}},
        {"comments and other headers", "/ <region> sample=b.wav\n<control> <region> sample=a.wav\n/ hikey=1\n",
         {0, 127, 0, 127, 60, 0, 1}},
        {"absolute path", "<region> sample=" + (dir_ / "Piano" / "C4.wav").string(), {0, 127, 0, 127, 60, 0, 1}},
        {"tab ends the path", "<region> sample=a.wav\tlokey=5\r\n", {5, 127, 0, 127, 60, 0, 1}},
    };
    // Each case parses a fresh map. The map item itself has kind 0 and no data of its own; only
    // its zones carry samples.
    for (const Case& c : cases) {
        SampleMapSFZ map = sfz(c.text);
        ASSERT_EQ(map.zoneCount(), 1) << c.what;
        EXPECT_EQ(map.kind, 0) << c.what;
        EXPECT_EQ(map.data, nullptr) << c.what;
        expectZone(map.zones(), c.zone, c.what);
    }
}

TEST_F(SampleMapTest, SfzRegionsWithoutALoadableSampleAddNoZone) {
    const char* texts[] = {
        "<region> key=60",                 // no sample
        "<region> sample=missing.wav",     // cannot be opened
        "<region> sample=notes.txt",       // not a sample
        "<group> sample=a.wav",            // a group alone is no region
        "<region> sample=",                // empty path
        "sample=a.wav",                    // no region
    };
    // A region that cannot load a sample is skipped without failing the whole map, so construction
    // still succeeds with zero zones.
    for (const char* text : texts) EXPECT_EQ(sfz(text).zoneCount(), 0) << text;
}

TEST_F(SampleMapTest, SfzZonesAreOrderedAndShareTheirSamples) {
    // Zones are sorted by lowKey, then lowVelocity. A stable order keeps the two equal 64/10
    // regions in file order.
    SampleMapSFZ map = sfz("<region> sample=a.wav lokey=64 lovel=10\n"
                           "<region> sample=b.wav lokey=60 lovel=100\n"
                           "<region> sample=a.wav lokey=64 lovel=10 hikey=70\n"
                           "<region> sample=b.wav lokey=60 lovel=0 hivel=99\n");
    ASSERT_EQ(map.zoneCount(), 4);
    std::vector<std::pair<int, int>> order;
    for (SampleZone* z = map.zones(); z; z = z->next) order.emplace_back(z->lowKey, z->lowVelocity);
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{60, 0}, {60, 100}, {64, 10}, {64, 10}}));
    // Equal keys keep their file order: the first 64/10 region ends at 127.
    EXPECT_EQ(map.zones()->next->next->highKey, 127);

    // Key 62 at velocity 50 falls in the 60/0 zone (velocity 0..99). At velocity 120 it falls in
    // the 60/100 zone. No zone starts below key 60, so key 59 finds nothing.
    EXPECT_EQ(map.findZone(62, 50), map.zones());
    EXPECT_EQ(map.findZone(62, 120), map.zones()->next);
    EXPECT_EQ(map.findZone(59, 50), nullptr);

    // Each zone holds one reference; both samples are shared by the store.
    VyContentItem* a = map.zones()->next->next->item;
    // refCount is 2 because only the two zones hold a.wav; the store's lookup hands back the same
    // item on the second load.
    EXPECT_EQ(a, map.zones()->next->next->next->item);
    EXPECT_EQ(a->refCount, 2);
}

TEST_F(SampleMapTest, DestroyingAMapReleasesItsSamples) {
    // This load takes one reference of its own, which the test releases at the end. The map's
    // loads of the same path find this same item.
    VyContentItem* a = store_.load(mapName("a.wav").c_str(), true, false);
    ASSERT_NE(a, nullptr);
    {
        // The inner scope makes the map's destructor run before the count is checked again.
        SampleMapSFZ map = sfz("<region> sample=a.wav\n<region> sample=a.wav");
        EXPECT_EQ(map.zoneCount(), 2);
        EXPECT_EQ(a->refCount, 3);
    }
    EXPECT_EQ(a->refCount, 1);
    a->release();
}

TEST_F(SampleMapTest, MapsLoadThroughTheStore) {
    // Each ofstream temporary flushes and closes at the end of its statement, before the store
    // reads the file.
    std::ofstream(dir_ / "kit.sfz") << "<region> sample=a.wav key=36\n<region> sample=b.wav key=38\n";
    std::ofstream(dir_ / "empty.sfz") << "<region> sample=missing.wav\n";
    VyContentItem* item = store_.load(mapName("kit.sfz").c_str(), true, false);
    ASSERT_NE(item, nullptr);
    // The store returns the map as a plain content item. dynamic_cast confirms that the item
    // really is a SampleZoneMap.
    auto* map = dynamic_cast<SampleZoneMap*>(item);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->zoneCount(), 2);
    EXPECT_EQ(map->findZone(38, 1)->highKey, 38);
    item->release();
    // A map whose regions all fail to load gives no item at all, rather than an empty map.
    EXPECT_EQ(store_.load(mapName("empty.sfz").c_str(), true, false), nullptr);
}

// ---------------------------------------------------------------------------
// HALion programs

struct HalionZone {
    // The defaults describe a zone that loads and plays; each test changes only the fields under
    // test.
    std::string path;
    bool layoutB = false;
    int lowKey = 36, highKey = 72, lowVelocity = 1, highVelocity = 127;
    int root = 48, fixedPitch = 0, octave = 6, semitone = 2;
    float fine = 0.25f;
    double level = 0.5;
};

// Writes big-endian in place. The buffer must already hold at least at + 4 bytes.
void putBE32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

Bytes halionChunk(const HalionZone& z) {
    // Body: version, path at 8, an empty second text, then the fields after q.
    Bytes body(8, 0);
    // The version field selects the layout the reader expects: 4000 for layout A, 5000 for layout
    // B.
    putBE32(body, 0, z.layoutB ? 5000 : 4000);
    body.insert(body.end(), z.path.begin(), z.path.end());
    body.push_back(0);
    body.push_back(0);
    // q is the offset just past both text terminators. Every field below is placed relative to it,
    // so a longer path moves all of them.
    const size_t q = body.size();
    body.resize(q + (z.layoutB ? 1400 : 800), 0);
    // Layout B's key bytes sit 155 bytes before the end of the padded body, so the reader must
    // find them from the chunk size rather than from q.
    const size_t keys = z.layoutB ? body.size() - 1312 + 1157 : q + 687;
    body[keys] = static_cast<uint8_t>(z.lowKey);
    body[keys + 4] = static_cast<uint8_t>(z.highKey);
    body[keys + 8] = static_cast<uint8_t>(z.lowVelocity);
    body[keys + 12] = static_cast<uint8_t>(z.highVelocity);
    // The root is a single byte; c.root = 0xF0 below shows that it is read as signed.
    body[q + (z.layoutB ? 39 : 715)] = static_cast<uint8_t>(z.root);
    putBE32(body, q + (z.layoutB ? 52 : 764), static_cast<uint32_t>(z.fixedPitch));
    putBE32(body, q + (z.layoutB ? 40 : 700), static_cast<uint32_t>(z.octave));
    putBE32(body, q + (z.layoutB ? 44 : 772), static_cast<uint32_t>(z.semitone));
    uint32_t fine;
    // memcpy takes the float's bit pattern so it can be stored big-endian like the integers.
    std::memcpy(&fine, &z.fine, 4);
    putBE32(body, q + (z.layoutB ? 48 : 616), fine);
    uint64_t level;
    std::memcpy(&level, &z.level, 8);
    // The double is stored as two big-endian 32-bit halves, high half first.
    putBE32(body, q + (z.layoutB ? 0 : 584), static_cast<uint32_t>(level >> 32));
    putBE32(body, q + (z.layoutB ? 4 : 588), static_cast<uint32_t>(level));

    // Chunk header: a 4-byte tag, then the body size in big-endian order.
    Bytes chunk = {'H', 'a', 'S', 'm', 0, 0, 0, 0};
    putBE32(chunk, 4, static_cast<uint32_t>(body.size()));
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

// headerLength is the header's length field; an absurd one keeps 12 header bytes.
Bytes halionProgram(const std::vector<Bytes>& chunks, uint32_t headerLength = 12) {
    // The first 68 bytes carry the HaPa marker at 60 and the header length at 64. A length above
    // 1000 still writes only 12 header bytes, so the length points past the end of the file.
    Bytes file(68 + (headerLength > 1000 ? 12 : headerLength), 0);
    std::memcpy(file.data() + 60, "HaPa", 4);
    putBE32(file, 64, headerLength);
    for (const Bytes& c : chunks) file.insert(file.end(), c.begin(), c.end());
    // Chunks are only read when they start more than 1000 bytes before the end.
    Bytes pad = {'p', 'a', 'd', ' ', 0, 0, 0x04, 0};
    pad.resize(8 + 1024, 0);
    file.insert(file.end(), pad.begin(), pad.end());
    return file;
}

TEST_F(SampleMapTest, HalionProgramZonesFromBothLayouts) {
    HalionZone a;
    a.path = "C:\\Programs\\Piano\\C4.wav";
    HalionZone b;
    b.path = "Samples/Strings/D4.wav";
    b.layoutB = true;
    b.lowKey = 20;
    b.fixedPitch = 1;
    b.octave = 4;
    b.semitone = -3;
    b.fine = 0.5f;
    b.level = 2.0;
    HalionZone c;
    c.path = "E4.wav";
    c.lowKey = 80;
    c.highKey = 90;
    c.root = 0xF0; // signed byte: -16
    // Zones come back sorted by lowKey, not in chunk order: b (20), then a (36), then c (80).
    Bytes file = halionProgram({halionChunk(a), halionChunk(b), halionChunk(c)});
    SampleMapHalion map(mapName("prog.fxp").c_str(), file.data(), static_cast<int>(file.size()), &store_);
    ASSERT_EQ(map.zoneCount(), 3);
    const SampleZone* z = map.zones();
    expectZone(z, {20, 72, 1, 127, 0, -15.0f, 2.0f}, "layout B, fixed pitch");
    expectZone(z->next, {36, 72, 1, 127, 48, 13.5f, 0.5f}, "layout A, last folder and name");
    expectZone(z->next->next, {80, 90, 1, 127, -16, 13.5f, 0.5f}, "samples folder and name");
}

TEST_F(SampleMapTest, HalionZonesThatCannotPlayAreDropped) {
    HalionZone silent;
    silent.path = "a.wav";
    silent.level = 0;
    HalionZone noVelocity;
    noVelocity.path = "a.wav";
    noVelocity.highVelocity = 0;
    HalionZone missing;
    missing.path = "missing.wav";
    HalionZone nan;
    nan.path = "a.wav";
    nan.level = std::nan("");
    // Each chunk fails one condition: zero level, zero top velocity, an unopenable file, or a NaN
    // level.
    Bytes file = halionProgram({halionChunk(silent), halionChunk(noVelocity), halionChunk(missing), halionChunk(nan)});
    SampleMapHalion map(mapName("prog.fxp").c_str(), file.data(), static_cast<int>(file.size()), &store_);
    EXPECT_EQ(map.zoneCount(), 0);
}

TEST_F(SampleMapTest, HalionOffsetsStayInsideTheFile) {
    HalionZone a;
    a.path = "a.wav";
    const Bytes good = halionChunk(a);
    HalionZone b;
    b.path = "a.wav";
    b.layoutB = true;
    const Bytes goodB = halionChunk(b);

    struct Case {
        const char* what;
        Bytes file;
    };
    std::vector<Case> cases;
    {
        // A long path puts the fields more than 1000 bytes into the chunk;
        // the file ends before them.
        HalionZone longPath;
        // A 404-character path pushes q, and so every field, more than 1000 bytes into the chunk
        // body.
        longPath.path.assign(400, 'p');
        longPath.path += ".wav";
        Bytes f = halionProgram({halionChunk(longPath)});
        // Only 1050 bytes follow the 80-byte header, so the chunk still starts more than 1000
        // bytes before the end, but its fields lie past the end of the file.
        f.resize(68 + 12 + 1050);
        cases.push_back({"chunk cut at the end of the file", f});
    }
    {
        Bytes chunk = goodB;
        putBE32(chunk, 4, 0x7FFFFFF0); // size far beyond the file: layout B keys beyond it
        cases.push_back({"chunk size beyond the file", halionProgram({chunk})});
    }
    {
        // Keeps the 8-byte chunk header, the 8 bytes before the path and 5 path bytes, with no
        // terminator inside the declared size of 13.
        Bytes chunk(good.begin(), good.begin() + 8 + 8 + 5); // path without terminator
        putBE32(chunk, 4, 13);
        cases.push_back({"path without terminator", halionProgram({chunk})});
    }
    {
        Bytes chunk = goodB;
        putBE32(chunk, 4, 200); // layout B fields before the body start
        cases.push_back({"layout B with a small size", halionProgram({chunk})});
    }
    // The header length points far past the end of the file, so no chunk position derived from it
    // can be inside the file.
    cases.push_back({"header length beyond the file", halionProgram({good}, 0xFFFFFFF0u)});
    Bytes notHalion = halionProgram({good});
    notHalion[60] = 'X';
    cases.push_back({"no HaPa marker", notHalion});
    cases.push_back({"shorter than the header", Bytes(good.begin(), good.begin() + 60)});

    for (const Case& c : cases) {
        // Each case is copied because cases is const and shrink_to_fit needs a mutable vector.
        Bytes exact(c.file);
        exact.shrink_to_fit(); // reads past the end are caught by ASan
        SampleMapHalion map(mapName("prog.fxp").c_str(), exact.data(), static_cast<int>(exact.size()), &store_);
        EXPECT_EQ(map.zoneCount(), 0) << c.what;
    }
    // The intact chunks do give zones.
    Bytes f = halionProgram({good, goodB});
    // The same chunks, built intact, give one zone each. This shows that the zero counts above
    // come from the damage, not from the chunks themselves.
    SampleMapHalion map(mapName("prog.fxp").c_str(), f.data(), static_cast<int>(f.size()), &store_);
    EXPECT_EQ(map.zoneCount(), 2);
}

} // namespace
} // namespace Rux::Vy
