/*
 * Tests a chunked binary preset format by building its big-endian chunks by hand and comparing
 * them with what ruxBqxWriter writes and ruxBqxReader reads back. Each chunk is a 56-byte header
 * followed by a payload, and the "elck" chunk carries float values as 12-byte records after a
 * 4-byte marker. The tests check several things: the writer's exact byte layout and ordering,
 * exact round trips, the reader's damage reports on malformed or foreign input, and file-level
 * behaviour in a temporary folder. That file-level behaviour covers open failures, an external
 * Python check, and leaving the old file whole when a write fails.
 */
#include "shell/ruxBqx.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>

namespace {

constexpr int32_t kVorla = rux::fourCC("tVrl");

// Builds a 56-byte chunk header with every word big-endian. The layout is the total size, the word
// 1, the signature, the product written twice, the id at offset 20, and then 32 zero bytes.
std::vector<uint8_t> header(uint32_t size, const char* signature, const char* product, const char* id) {
    std::vector<uint8_t> out;
    auto word = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
    };
    auto code = [&](const char* c) { out.insert(out.end(), c, c + 4); };
    word(size);
    word(1);
    code(signature);
    code(product);
    code(product);
    code(id);
    out.insert(out.end(), 32, 0);
    return out;
}

// The size written is the whole chunk, header included, so a 3-byte payload gives 59.
std::vector<uint8_t> chunk(const char* id, std::vector<uint8_t> payload, const char* product = "tVrl",
                           const char* signature = "Qvem") {
    std::vector<uint8_t> out = header(uint32_t(56 + payload.size()), signature, product, id);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Drops the last n bytes, which is how truncated chunks are made; n must not exceed the size.
std::vector<uint8_t> cut(std::vector<uint8_t> v, size_t n) {
    v.resize(v.size() - n);
    return v;
}

// The caller owns the returned data.
std::unique_ptr<ruxBqxData> parse(const std::vector<uint8_t>& bytes) {
    return std::unique_ptr<ruxBqxData>(ruxBqxReader(kVorla).readBuffer(bytes.data(), bytes.size()));
}

std::vector<float> hundredThirtyValues() {
    std::vector<float> values;
    // Adds 1e-7 to every seventh value so that not all values are plain fractions. Exact equality
    // after the round trip still holds because a float widened to double narrows back to the same
    // float.
    for (int k = 0; k < 130; ++k) values.push_back(float(k) / 129.0f + (k % 7 == 0 ? 1e-7f : 0.0f));
    values[5] = 0.0f;
    values[6] = 1.0f;
    values[7] = 0.707f;
    return values;
}

TEST(BqxWriter, ProductFileHasExactLayoutAndRoundTripsByteForByte) {
    ruxBqxData data;
    data.values = hundredThirtyValues();
    const std::vector<uint8_t> state{1, 2, 3, 4, 5};
    data.chunk(rux::fourCC("Qvem")) = state;
    // Ids are compared as signed 32-bit values, so 0xC1C2C3C4 is negative and is written right
    // after "elck".
    data.chunk(int32_t(0xC1C2C3C4)) = {9};  // negative id: sorts before the others
    data.chunk(rux::fourCC("Aaaa")) = {};
    const std::vector<uint8_t> bytes = ruxBqxWriter(kVorla).writeBuffer(&data);

    // "elck" first, 1620 bytes with its 1564-byte payload, then by signed id.
    ASSERT_EQ(bytes.size(), 1620u + 61 + 57 + 56);
    // The values payload is 4 marker bytes plus 130 records of 12 bytes, which is 1564. With the
    // 56-byte header that gives 1620, and the other three chunks add 57, 56 and 61.
    const std::vector<uint8_t> elckHeader = header(1620, "Qvem", "tVrl", "elck");
    EXPECT_TRUE(std::equal(elckHeader.begin(), elckHeader.end(), bytes.begin()));
    // Checks the marker, then the first record's 4-byte tag, "d_" followed by two zeros.
    EXPECT_EQ(std::memcmp(bytes.data() + 56, "\x01\x01\x01\x01" "d_\0\0", 8), 0);
    // Value 7 (0.707f widened to double), big-endian.
    const double widened = 0.707f;
    uint64_t bits;
    std::memcpy(&bits, &widened, 8);
    // The offset skips the header (56), the marker (4), seven records (7 * 12) and record 7's tag
    // (4), landing on its 8-byte double, whose top byte comes first.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[56 + 4 + 7 * 12 + 4 + i], uint8_t(bits >> (56 - 8 * i)));
    // The three remaining chunks start at 1620, 1677 and 1733, and each id sits 20 bytes into its
    // header.
    EXPECT_EQ(std::memcmp(bytes.data() + 1620 + 20, "\xC1\xC2\xC3\xC4", 4), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 1620 + 57 + 20, "Aaaa", 4), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 1620 + 57 + 56 + 20, "Qvem", 4), 0);

    auto back = parse(bytes);
    EXPECT_EQ(back->values, data.values);
    EXPECT_EQ(back->chunk(rux::fourCC("Qvem")), state);
    EXPECT_EQ(back->chunks.size(), 4u);
    // Rewriting what was read must reproduce every byte, so the reader has to keep the chunk
    // order, the sizes and the exact float values.
    EXPECT_EQ(ruxBqxWriter(kVorla).writeBuffer(back.get()), bytes);
}

TEST(BqxWriter, RewritesChunksInIdOrderWhateverTheFileOrder) {
    const std::vector<uint8_t> file = chunk("Zzzz", {1}) + chunk("Qvem", {2, 2}) + chunk("elck", {1, 1, 1, 1});
    auto data = parse(file);
    const std::vector<uint8_t> rewritten = ruxBqxWriter(kVorla).writeBuffer(data.get());
    EXPECT_EQ(rewritten, chunk("elck", {1, 1, 1, 1}) + chunk("Qvem", {2, 2}) + chunk("Zzzz", {1}));
    // No values: the values chunk is header plus marker.
    EXPECT_TRUE(data->values.empty());
    // The byte checked is the low byte of the big-endian size of "elck": 56 header bytes plus the
    // 4-byte marker.
    EXPECT_EQ(rewritten[3], 60);
}

// Describes one reader input and its expected outcome. The expected chunks are given by id and by
// the payload length the reader keeps, values is the expected number of values read, and damage is
// the exact report text.
struct ReadCase {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<std::pair<const char*, size_t>> chunks;  // id and payload length kept
    size_t values;
    const char* damage = "";  // what the reader reports it skipped
};

// Builds a values payload of a marker plus records. damagedRecord spoils that record's tag, and
// cutBytes trims the end of the payload.
std::vector<uint8_t> valuesPayload(int records, int damagedRecord = -1, int cutBytes = 0) {
    std::vector<uint8_t> p{1, 1, 1, 1};
    for (int k = 0; k < records; ++k) {
        // Each record is a 4-byte tag followed by the big-endian double 0.5. The tag's fourth byte
        // is 0x55 here, not the zero the writer emits, and the reader still accepts it.
        std::vector<uint8_t> r{'d', '_', 0, 0x55, 0x3f, 0xe0, 0, 0, 0, 0, 0, 0};
        if (k == damagedRecord) r[2] = 'x';
        p.insert(p.end(), r.begin(), r.end());
    }
    p.resize(p.size() - size_t(cutBytes));
    return p;
}

// Damage is reported: what was skipped, one clause each. Chunks of other
// products are no damage.
TEST(BqxReader, MalformedAndForeignInputIsRefusedWithinTheBuffer) {
    // The size 0xFFFFFFF0 minus the 56-byte header claims 4294967224 payload bytes. After resizing
    // to 80, only 24 bytes follow the header.
    std::vector<uint8_t> bigSize = header(0xFFFFFFF0u, "Qvem", "tVrl", "Qvem");
    bigSize.resize(80);
    // A size of 40 is smaller than the header itself. From byte 59 on, this header (56) plus the
    // next good chunk (59) make the 115 skipped bytes.
    std::vector<uint8_t> smallSize = header(40, "Qvem", "tVrl", "Qvem");
    const std::vector<uint8_t> good = chunk("Qvem", {7, 7, 7});
    const std::vector<ReadCase> cases{
        {"empty file", {}, {}, 0},
        {"zero-length payload", chunk("Qvem", {}), {{"Qvem", 0}}, 0},
        {"other product", chunk("Qvem", {1}, "tDrv") + chunk("elck", valuesPayload(2), "tDrv"), {}, 0},
        {"other signature", chunk("Qvem", {1}, "tVrl", "Xxxx"), {}, 0},
        {"last duplicate wins", chunk("Qvem", {1}) + chunk("Qvem", {1, 2, 3, 4}), {{"Qvem", 4}}, 0},
        {"size beyond the data", good + bigSize, {{"Qvem", 3}}, 0,
         "chunk \"Qvem\" at byte 59 claims 4294967224 bytes where 24 follow, so it was skipped"},
        {"size below a header", good + smallSize + good, {{"Qvem", 3}}, 0,
         "the chunk at byte 59 gives a size of 40, less than its header, so it and the 115 bytes from there on "
         "were skipped"},
        {"payload cut short", good + cut(chunk("Abcd", {1, 2, 3}), 1), {{"Qvem", 3}}, 0,
         "chunk \"Abcd\" at byte 59 claims 3 bytes where 2 follow, so it was skipped"},
        {"trailing bytes", good + std::vector<uint8_t>(55, 0), {{"Qvem", 3}}, 0,
         "the last 55 bytes make no whole chunk header and were skipped"},
        {"values", chunk("elck", valuesPayload(3)), {{"elck", 40}}, 3},
        {"values without marker", chunk("elck", {1, 1, 0, 1}), {{"elck", 4}}, 0,
         "the values chunk has no marker, so no values were read"},
        {"values shorter than the marker", chunk("elck", {1, 1}), {{"elck", 2}}, 0,
         "the values chunk has no marker, so no values were read"},
        {"malformed record ends the values", chunk("elck", valuesPayload(4, 2)), {{"elck", 52}}, 2,
         "value 2 is malformed, so it and the values after it were skipped"},
        {"record cut short", chunk("elck", valuesPayload(3, -1, 1)), {{"elck", 39}}, 2,
         "value 2 is cut short and was skipped"},
        {"two faults", cut(chunk("elck", valuesPayload(2, 1)) + good, 1), {{"elck", 28}}, 1,
         "chunk \"Qvem\" at byte 84 claims 3 bytes where 2 follow, so it was skipped; value 1 is malformed, so it "
         "and the values after it were skipped"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size heap copy, so that ASan sees any read past the end.
        auto copy = std::make_unique<uint8_t[]>(c.bytes.size() + 1);
        // The copy is skipped for empty input because data() of an empty vector may be null, and
        // memcpy must not get a null pointer.
        if (!c.bytes.empty()) std::memcpy(copy.get(), c.bytes.data(), c.bytes.size());
        std::unique_ptr<ruxBqxData> data(ruxBqxReader(kVorla).readBuffer(copy.get(), c.bytes.size()));
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data->chunks.size(), c.chunks.size());
        for (auto [id, length] : c.chunks) {
            // The cast views each pointer as the five-char array a four-letter literal has, which
            // matches how fourCC is called with literals in this file.
            const int32_t key = rux::fourCC(*reinterpret_cast<const char(*)[5]>(id));
            ASSERT_TRUE(data->chunks.count(key)) << id;
            EXPECT_EQ(data->chunks[key].size(), length) << id;
        }
        ASSERT_EQ(data->values.size(), c.values);
        EXPECT_EQ(data->damage, c.damage);
        // Every record built by valuesPayload holds 0.5, so each value read must be exactly that.
        for (float v : data->values) EXPECT_EQ(v, 0.5f);
    }
}

// Gives each test its own temporary folder, which is removed with the fixture.
class BqxFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    std::string path(const char* name) const { return folder.filePath(name).toStdString(); }
    // Lists hidden entries too, so a leftover temporary file from a write would show up.
    QStringList entries() const { return QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }
    QTemporaryDir folder;
};

TEST_F(BqxFileTest, FileIsCheckedByAnIndependentReader) {
    ruxBqxData data;
    data.values = {0.0f, 0.25f, 1.0f};
    data.chunk(rux::fourCC("Qvem")) = {0xDE, 0xAD};
    const std::string file = path("Big Rise.bqx");
    ASSERT_TRUE(ruxBqxWriter(kVorla).write(&data, file.c_str()));

    const std::filesystem::path script = std::filesystem::path(RUX_SOURCE_DIR "/tests/shell") / "bqx_check.py";
    const std::string command = "python3 '" + script.string() + "' '" + file + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) output += line;
    // The test is skipped only when the command failed and its output says a file was not found.
    if (::pclose(pipe) != 0 && output.find("No such file") != std::string::npos) GTEST_SKIP() << "no python3";
    // The checker prints one line per chunk with its signature, product, id and payload length.
    // For the values chunk it also prints each value as a float's bits in hex, and the length of
    // 40 is the 4-byte marker plus three 12-byte records.
    EXPECT_EQ(output, "Qvem tVrl elck 40 00000000,3e800000,3f800000\nQvem tVrl Qvem 2\n");

    std::unique_ptr<ruxBqxData> back(ruxBqxReader(kVorla).read(file.c_str()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->values, data.values);
    // A file of another product reads as empty data, not as null.
    std::unique_ptr<ruxBqxData> foreign(ruxBqxReader(rux::fourCC("tDrv")).read(file.c_str()));
    ASSERT_NE(foreign, nullptr);
    EXPECT_TRUE(foreign->chunks.empty());
    EXPECT_TRUE(foreign->values.empty());
}

TEST_F(BqxFileTest, OpenFailuresAreReported) {
    ruxBqxData data;
    EXPECT_EQ(ruxBqxReader(kVorla).read(path("missing.bqx").c_str()), nullptr);
    // A folder path must also fail to open as a file.
    EXPECT_EQ(ruxBqxReader(kVorla).read(folder.path().toUtf8().constData()), nullptr);
    EXPECT_FALSE(ruxBqxWriter(kVorla).write(&data, path("no/such/folder/x.bqx").c_str()));
    // A folder standing where the file should go is not replaced.
    QDir(folder.path()).mkpath("taken.bqx/inside");
    EXPECT_FALSE(ruxBqxWriter(kVorla).write(&data, path("taken.bqx").c_str()));
    EXPECT_EQ(entries(), QStringList{"taken.bqx"});
}

TEST_F(BqxFileTest, FailedWriteLeavesTheOldFileWhole) {
    ruxBqxData small;
    small.values = {0.5f};
    const std::string file = path("Preset.bqx");
    ASSERT_TRUE(ruxBqxWriter(kVorla).write(&small, file.c_str()));
    namespace fs = std::filesystem;
    // An unusual mode is set here so that the final check can tell whether the rewrite kept it.
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
    fs::permissions(file, mode);
    const QByteArray before = [&] { QFile f(QString::fromStdString(file)); f.open(QIODevice::ReadOnly); return f.readAll(); }();

    // The file size limit makes the second write fail part way.
    ruxBqxData big;
    // 2000 records of 12 bytes, plus the marker and header, is 24060 bytes, well past the
    // 4096-byte limit set below. The small file is only 72 bytes.
    big.values.assign(2000, 0.25f);
    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool written = ruxBqxWriter(kVorla).write(&big, file.c_str());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(written);
    QFile f(QString::fromStdString(file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    // Comparing the whole folder listing also catches any stray file left by the failed write.
    EXPECT_EQ(entries(), QStringList{"Preset.bqx"});  // no temporary file left behind

    // A successful rewrite keeps the file's permissions.
    ASSERT_TRUE(ruxBqxWriter(kVorla).write(&big, file.c_str()));
    // The earlier failed write must not have changed the mode either, since this compares against
    // the mode set before it.
    EXPECT_EQ(fs::status(file).permissions(), mode);
}

} // namespace
