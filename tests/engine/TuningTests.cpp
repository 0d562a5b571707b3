/*
 * Tests the Scala and .tun tuning parsers and the content path that turns a tuning file into a
 * fixed table. The scala and tun helpers call parseScalaTuning and parseTunTuning, and
 * table-driven cases check the degree count, the description and per-degree offsets. An offset is
 * the pitch in hundreds of cents minus the degree number. The last two tests run parseTuningText
 * on a malloc'd text buffer and load .SCL and .tun files through the content store, and each
 * expects a 648-byte table.
 */
#include "engine/Tuning.h"
#include "engine/VyContent.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace Rux::Vy {
namespace {

// Both helpers pass the bytes with an explicit length, so a case can end without a line feed or be
// empty.
TuningTable scala(const std::string& text) { return parseScalaTuning(text.data(), static_cast<int>(text.size())); }
TuningTable tun(const std::string& text) { return parseTunTuning(text.data(), static_cast<int>(text.size())); }

TEST(ScalaTuningTest, DegreesCountAndDescription) {
    struct Case {
        const char* what;
        std::string text;
        int count;
        const char* description;
        std::vector<std::pair<int, float>> offsets; // degree, expected offset
    };
    // Offsets trace as cents/100 minus degree. 3/2 is 701.955 cents, so degree 1 gives 7.01955 - 1
    // = 6.01955. 700.0 cents at degree 2 gives 7 - 2 = 5. A whole number 2 is 1200 cents, so
    // degree 1 gives 11.
    const Case cases[] = {
        {"ratio and cents",
         "! fifths.scl\n!\nJust fifth\n 2\n!\n3/2\n 700.0 cents\n",
         2, "Just fifth", {{0, 0.0f}, {1, 6.01955f}, {2, 5.0f}}},
        {"whole number is a ratio over 1, the period",
         "Octave\n1\n2\n", 1, "Octave", {{1, 11.0f}}},
        {"last degree without a line feed stays 0",
         "Two\n2\n150.0\n1200.0", 2, "Two", {{1, 0.5f}, {2, 0.0f}}},
        {"lines without a number are retried as the count",
         "Retry\ncount follows\n\n3\n100.\n200.0\n300.0\n400.0\n", 3, "Retry", {{1, 0.0f}, {2, 0.0f}, {3, 0.0f}}},
        {"empty description line", "!\n\n1\n1200.0\n", 1, "", {{1, 11.0f}}},
        {"CR LF lines", "Windows\r\n1\r\n1200.0\r\n", 1, "Windows", {{1, 11.0f}}},
        {"non-positive ratios and text give no pitch", "Bad\n4\n0/1\n-3/2\n3/0\nx\n", 4, "Bad",
         {{1, 0.0f}, {2, 0.0f}, {3, 0.0f}, {4, 0.0f}}},
        {"negative count", "Neg\n-5\n100.0\n", 0, "Neg", {{1, 0.0f}}},
        {"no text", "", 0, "", {}},
    };
    for (const Case& c : cases) {
        TuningTable t = scala(c.text);
        EXPECT_EQ(t.count, c.count) << c.what;
        // Every Scala case expects reserved to stay 0.
        EXPECT_EQ(t.reserved, 0) << c.what;
        EXPECT_STREQ(t.description, c.description) << c.what;
        // Only the listed degrees are checked; the other entries of the table are not compared.
        for (auto [degree, offset] : c.offsets) EXPECT_NEAR(t.offset[degree], offset, 1e-4) << c.what << " " << degree;
    }
}

TEST(ScalaTuningTest, DescriptionIsCutTo127Characters) {
    // 300 description characters are expected to shrink to 127, which leaves room for the
    // terminating zero that std::string reads up to.
    TuningTable t = scala(std::string(300, 'd') + "\n1\n1200.0\n");
    EXPECT_EQ(std::string(t.description), std::string(127, 'd'));
}

TEST(ScalaTuningTest, ScalesBeyondTheTableKeepTheirFirst128Degrees) {
    // 300 degrees of 10 cents: the table holds degrees 0..127, nothing is
    // written past it, and the count is capped at 128.
    std::string text = "Big\n300\n";
    // Degree k is 10k cents, so degree 127 is 1270 cents and its offset is 12.7 - 127.
    for (int k = 1; k <= 300; ++k) text += std::to_string(10 * k) + ".0\n";
    TuningTable t = scala(text);
    EXPECT_EQ(t.count, 128);
    EXPECT_NEAR(t.offset[127], 12.7f - 127, 1e-3);
    // The description's first character must survive, so the 172 degrees past the table may not
    // spill into other fields.
    EXPECT_EQ(t.description[0], 'B');
}

TEST(TunTuningTest, NotesBaseFrequencyAndRepetition) {
    struct Case {
        const char* what;
        std::string text;
        int count;
        std::vector<std::pair<int, float>> offsets;
    };
    std::string full;
    // Every note n is n*100+5 cents, so each offset is 0.05. The highest note is 127, which sets
    // the count and leaves nothing to repeat.
    for (int n = 0; n < 128; ++n) full += "note " + std::to_string(n) + "=" + std::to_string(n * 100 + 5) + "\n";
    std::string octave = "[Exact Tuning]\nbasefreq=8.1757989\n";
    // Note n is n*100+n cents, an offset of n/100. The highest note 12 sets a period of 12, so
    // note 13 reads note 1's 0.01, note 127 (10*12+7) reads note 7's 0.07, and note 12 reads note
    // 0's 0.
    for (int n = 0; n <= 12; ++n) octave += "note " + std::to_string(n) + "=" + std::to_string(n * 100 + n) + ".0\n";
    // In the octave-up case, note 2 is 200 cents above a base twice as high, so its offset is 2 +
    // 12 - 2 = 12. Note 5 is the highest note and reads note 0's value. The malformed-line case
    // works the same way with period 2: note 3 reads note 1's 0.1. In the CR LF case, note 2 stays
    // 0 because its line has no line feed.
    const Case cases[] = {
        {"base frequency of note 0 and note 69 at 6900 cents", "basefreq=8.1757989\nnote 69=6900\n", 69,
         {{69, 0.0f}, {0, 0.0f}}},
        {"a base frequency an octave up moves later notes",
         "note 1=100\nbasefreq=16.3515978\nnote 2=200\nnote 5=500\n", 5, {{1, 0.0f}, {2, 12.0f}, {5, 0.0f}}},
        {"all 128 notes: no repetition", full, 127, {{0, 0.05f}, {64, 0.05f}, {127, 0.05f}}},
        {"notes 0-12 repeat with period 12", octave, 12,
         {{0, 0.0f}, {1, 0.01f}, {11, 0.11f}, {12, 0.0f}, {13, 0.01f}, {127, 0.07f}}},
        {"only note 0: no period, nothing repeats", "note 0=50\nnote 0=25\n", 0, {{0, 0.25f}, {1, 0.0f}}},
        {"no notes at all", "; just a comment line\n", 0, {{5, 0.0f}}},
        {"notes out of range are ignored", "note 128=12800\nnote -1=0\nnote 3=10300\nnote 2=210\nnote 6=600\n", 6,
         {{2, 0.1f}, {3, 0.0f}}},
        {"malformed lines are ignored", "note 5 = 500\nbasefreq = 440\nbase=1\nnote 4=abc\nnote 1=110\nnote 2=200\n", 2,
         {{1, 0.1f}, {3, 0.1f}, {4, 0.0f}}},
        {"base frequency of 0 or less is ignored", "basefreq=16.3515978\nbasefreq=0\nbasefreq=-3\nnote 1=100\nnote 2=200\n", 2,
         {{1, 12.0f}}},
        {"CR LF and a last line without line feed", "note 1=150\r\nnote 3=300\r\nnote 2=250", 3,
         {{1, 0.5f}, {2, 0.0f}}},
    };
    for (const Case& c : cases) {
        TuningTable t = tun(c.text);
        // The count is the highest accepted note number, not the number of note lines.
        EXPECT_EQ(t.count, c.count) << c.what;
        for (auto [note, offset] : c.offsets) EXPECT_NEAR(t.offset[note], offset, 1e-4) << c.what << " " << note;
    }
}

TEST(TunTuningTest, DescriptionComesFromCommentLines) {
    struct Case {
        const char* what;
        std::string text;
        const char* description;
    };
    const Case cases[] = {
        {"first long comment", ";\n; Name one\n; Name two\n", " Name one"},
        {"a short comment lets one later comment replace it", "; First\n;\n; Second\n; Third\n", " Second"},
        {"short comments only", ";\n;ab\n", ""},
        {"cut to 126 characters", ";" + std::string(200, 'n') + "\n", nullptr},
    };
    for (const Case& c : cases) {
        TuningTable t = tun(c.text);
        if (c.description) {
            EXPECT_STREQ(t.description, c.description) << c.what;
        } else {
            EXPECT_EQ(std::string(t.description), std::string(126, 'n')) << c.what;
        }
    }
}

TEST(TuningContentTest, TextBufferIsReplacedByTheTable) {
    const char text[] = "note 1=150\nnote 2=200\n";
    // A heap copy without the terminating zero, because parseTuningText takes the buffer itself
    // and rewrites size.
    void* buffer = std::malloc(sizeof(text) - 1);
    std::memcpy(buffer, text, sizeof(text) - 1);
    int32_t size = sizeof(text) - 1;
    // The table that comes back is released with std::free below, and size now holds its byte
    // count.
    void* table = parseTuningText(buffer, &size); // frees the text (ASan checks it)
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(size, 648);
    const TuningTable* t = static_cast<const TuningTable*>(table);
    EXPECT_EQ(t->count, 2);
    EXPECT_NEAR(t->offset[1], 0.5f, 1e-5);
    // Note 2 is the highest, so the period is 2. Note 3 reads note 1: 150 cents gives 1.5 - 1 =
    // 0.5.
    EXPECT_NEAR(t->offset[3], 0.5f, 1e-5);
    std::free(table);
}

TEST(TuningContentTest, TuningFilesLoadAsTables) {
    namespace fs = std::filesystem;
    const rux::test::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const fs::path dir = folder.path();
    // The upper-case extension is still expected to parse as Scala, which the 6.01955 offset of
    // 3/2 confirms.
    std::ofstream(dir / "fifth.SCL") << "Fifth\n1\n3/2\n";
    std::ofstream(dir / "octave.tun") << "; Octave of twelve\nnote 1=110\nnote 12=1200\n";
    content store;
    struct Case {
        const char* file;
        int count;
        const char* description;
        int degree;
        float offset;
    };
    const Case cases[] = {{"fifth.SCL", 1, "Fifth", 1, 6.01955f}, {"octave.tun", 12, " Octave of twelve", 13, 0.1f}};
    for (const Case& c : cases) {
        // A null item would fail this case only; the remaining files are still tried.
        VyContentItem* item = store.load((dir / c.file).c_str(), true, false);
        ASSERT_NE(item, nullptr) << c.file;
        ASSERT_EQ(item->size, 648) << c.file;
        TuningTable table;
        // The fields are read from a local copy of the item's bytes rather than through a cast
        // pointer.
        std::memcpy(&table, item->data, sizeof(table));
        EXPECT_EQ(table.count, c.count) << c.file;
        EXPECT_STREQ(table.description, c.description) << c.file;
        // For octave.tun, note 12 sets period 12, so degree 13 reads note 1: 110 cents gives 1.1 -
        // 1 = 0.1.
        EXPECT_NEAR(table.offset[c.degree], c.offset, 1e-4) << c.file;
        // Each loaded item is released once its fields have been checked.
        item->release();
    }
}

} // namespace
} // namespace Rux::Vy
