/*
 * Checks the engine's standard MIDI file writer and reader. MidiFileWriter fills a fixed-size
 * buffer through begin, writeTempo, newTrack and writeEvent, and finish hands out the bytes. Time
 * moves between events through pendingTicks, or through beats times ticksPerBeat added to
 * tickAccumulator before a write. MidiFileReader parses bytes or a path into per-track event
 * arrays timed in beats. The helpers build files byte by byte for exact reader cases, and two
 * interop tests trade files with Python's mido, skipping when it is absent.
 */
#include "engine/MidiFile.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace Rux::Vy {
namespace {

using Bytes = std::vector<uint8_t>;

// finish returns null when nothing fits, and the result is then an empty vector.
Bytes written(MidiFileWriter& writer) {
    int length = 0;
    const uint8_t* data = writer.finish(&length);
    return data ? Bytes(data, data + length) : Bytes();
}

// The bytes of the first track after its name event (header 22 bytes, then
// 00 FF 03 len name).
Bytes trackBody(const Bytes& file, size_t nameLength) {
    // 14 bytes of MThd and 8 of the MTrk header make 22. The name event adds delta 00, FF, 03 and
    // a one-byte length, which is 4 bytes plus the name. The last 4 bytes, the end-of-track event,
    // are cut off.
    size_t start = 22 + 4 + nameLength;
    return Bytes(file.begin() + static_cast<long>(start), file.end() - 4);
}

Bytes header(int format, int tracks, int division) {
    // The header chunk has length 6, then format, track count and division, each 16 bits
    // big-endian. Only the low byte of format and of the track count is filled here.
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<uint8_t>(format), 0, static_cast<uint8_t>(tracks),
            static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)};
}

void addTrack(Bytes& file, const Bytes& body) {
    // The chunk length is four bytes big-endian with the top byte left 0.
    Bytes t = {'M', 'T', 'r', 'k', 0, static_cast<uint8_t>(body.size() >> 16), static_cast<uint8_t>(body.size() >> 8),
               static_cast<uint8_t>(body.size())};
    file.insert(file.end(), t.begin(), t.end());
    file.insert(file.end(), body.begin(), body.end());
}

Bytes fileWith(const std::vector<Bytes>& tracks, int division = 96) {
    // Always format 1, with one track chunk per body and a default division of 96.
    Bytes file = header(1, static_cast<int>(tracks.size()), division);
    for (const Bytes& t : tracks) addTrack(file, t);
    return file;
}

TEST(MidiFileWriterTest, ThirtyTwoByteBufferHoldsOnlyTheHeader) {
    MidiFileWriter writer(32);
    writer.begin("name", "notice");
    writer.writeEvent(0x90, 60, 100);
    int length = -1;
    // A 32-byte buffer leaves no room past the headers for the event, so finish refuses the file
    // and reports length 0.
    EXPECT_EQ(writer.finish(&length), nullptr);
    EXPECT_EQ(length, 0);

    MidiFileWriter tooSmall(8); // negative capacity: nothing at all
    tooSmall.begin("name", "notice");
    EXPECT_EQ(tooSmall.finish(&length), nullptr);
}

TEST(MidiFileWriterTest, HeaderTempoAndClosingBytes) {
    MidiFileWriter writer(256);
    writer.begin("", nullptr);
    writer.writeTempo(120);
    Bytes file = written(writer);
    // Division 0x01E0 is 480 ticks per quarter. The track length 15 is the name event (4), the
    // tempo event (7) and the end event (4).
    const Bytes expected = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, 15,
                            0x00, 0xFF, 0x03, 0x00,             // empty track name
                            0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, // 500000 us per quarter
                            0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(file, expected);
}

TEST(MidiFileWriterTest, DeltaTimesAreVariableLengthQuantities) {
    struct Case {
        int pendingTicks;
        double beats;
        Bytes delta;
    };
    // Each variable-length byte carries 7 bits, with the high bit set on all bytes but the last.
    // 128 becomes 81 00, and 480 = 3·128 + 96 becomes 83 60. Half a beat is 240 ticks, plus 10
    // pending makes 250 = 128 + 122, which becomes 81 7A.
    const Case cases[] = {
        {127, 0, {0x7F}},
        {128, 0, {0x81, 0x00}},
        {16384, 0, {0x81, 0x80, 0x00}},
        {0, 1.0, {0x83, 0x60}},           // 480 ticks
        {0, 0.999, {0x83, 0x60}},         // 479.52 rounds to the nearest tick
        {10, 0.5, {0x81, 0x7A}},          // 240 + 10 ticks
        {0x7FFFFFFF, 0, {0xFF, 0xFF, 0xFF, 0x7F}}, // at most four bytes
    };
    for (const Case& c : cases) {
        MidiFileWriter writer(256);
        writer.begin("", nullptr);
        writer.pendingTicks = c.pendingTicks;
        // Beats enter as fractional ticks; writeEvent combines them with pendingTicks into one
        // rounded delta.
        writer.tickAccumulator += c.beats * writer.ticksPerBeat;
        writer.writeEvent(0x90, 60, 100);
        // Name length 0 because begin got an empty name.
        Bytes body = trackBody(written(writer), 0);
        Bytes expected = c.delta;
        expected.insert(expected.end(), {0x90, 60, 100});
        EXPECT_EQ(body, expected) << "pending " << c.pendingTicks << " beats " << c.beats;
    }
}

TEST(MidiFileWriterTest, RunningStatusAndOneByteMessages) {
    MidiFileWriter writer(256);
    writer.begin("", nullptr);
    writer.writeEvent(0x90, 60, 100);
    writer.writeEvent(0x90, 64, 100);   // same status: not repeated
    writer.writeEvent(0xC1, 5, 99);     // program change: one data byte
    writer.writeEvent(0xD1, 7, 99);     // channel pressure: one data byte
    writer.writeEvent(0xF0, 1, 2);      // not a channel status: ignored
    writer.writeEvent(0x7F, 1, 2);      // ignored
    writer.writeTempo(60);              // tempo resets the running status
    writer.writeEvent(0x90, 0xC3, 0x80); // data bytes keep 7 bits
    // After the tempo event, status 0x90 is written again. 60 bpm is 1,000,000 microseconds per
    // quarter. 0xC3 and 0x80 are masked to 0x43 and 0x00.
    const Bytes expected = {0x00, 0x90, 60, 100, 0x00, 64, 100, 0x00, 0xC1, 5, 0x00, 0xD1, 7,
                            0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0x90, 0x43, 0x00};
    EXPECT_EQ(trackBody(written(writer), 0), expected);
}

TEST(MidiFileWriterTest, TextsKeepAtMost127BytesSoTheirLengthFitsOneByte) {
    const std::string longName(300, 'x');
    // 126 ASCII bytes and a two-byte character: cut before the character.
    std::string utf8(126, 'y');
    utf8.append("\xC3\xA9zz");
    MidiFileWriter writer(2048);
    writer.begin(longName.c_str(), utf8.c_str());
    Bytes file = written(writer);
    MidiFileReader reader(file.data(), static_cast<int>(file.size()));
    ASSERT_TRUE(reader.valid());
    // The notice comes first as status 0x02, then the name as 0x03, then the end of track. The
    // notice stops at 126 bytes because the two-byte character would pass 127. The name is cut to
    // 127.
    ASSERT_EQ(reader.eventCount(0), 3);
    EXPECT_EQ(reader.events(0)[0].status, 0x02);
    EXPECT_EQ(reader.events(0)[0].length, 126);
    EXPECT_EQ(reader.events(0)[1].status, 0x03);
    EXPECT_EQ(reader.events(0)[1].length, 127);
    EXPECT_EQ(std::string(reader.trackName()), std::string(127, 'x'));
}

TEST(MidiFileWriterTest, NewTrackMakesAFormatOneFileReadBackInBeats) {
    MidiFileWriter writer(1024);
    writer.begin("Bexlorn", "notice");
    writer.writeTempo(120);
    writer.newTrack("RivuzoVevidozir exported MIDI");
    writer.writeEvent(0x90, 60, 100);
    // One beat later the note off, then a quarter beat more for the third event, so the reader
    // sees times 0, 1 and 1.25.
    writer.tickAccumulator += 1.0 * writer.ticksPerBeat;
    writer.writeEvent(0x80, 60, 0);
    writer.tickAccumulator += 0.25 * writer.ticksPerBeat;
    writer.writeEvent(0x92, 64, 127);
    Bytes file = written(writer);

    MidiFileReader reader(file.data(), static_cast<int>(file.size()));
    ASSERT_TRUE(reader.valid());
    EXPECT_EQ(reader.format(), 1);
    EXPECT_EQ(reader.trackCount(), 2);
    EXPECT_EQ(reader.division(), 480);
    EXPECT_FLOAT_EQ(reader.tempo(), 120.0f);
    EXPECT_STREQ(reader.trackName(), "Bexlorn");
    // Track 1 holds the name event, the three messages and the end of track.
    ASSERT_EQ(reader.eventCount(1), 5);
    const MidiFileEvent* e = reader.events(1);
    EXPECT_EQ(e[0].status, 0x03);
    EXPECT_STREQ(reinterpret_cast<const char*>(e[0].data), "RivuzoVevidozir exported MIDI");
    EXPECT_EQ(e[1].status, 0x90);
    EXPECT_EQ(e[1].data1, 60);
    EXPECT_DOUBLE_EQ(e[1].time, 0.0);
    EXPECT_EQ(e[2].status, 0x80);
    EXPECT_DOUBLE_EQ(e[2].time, 1.0);
    EXPECT_EQ(e[3].status, 0x92);
    EXPECT_DOUBLE_EQ(e[3].time, 1.25);
    EXPECT_EQ(e[4].status, 0x2F);
}

TEST(MidiFileReaderTest, TempoAndTimeSignatureComeFromTheFirstEvents) {
    // Division 96, so the delta 0x60 is one beat. Only the first tempo and the first time
    // signature set tempo() and quarterNotesPerBar(); 6/8 is six eighths, or 3 quarters.
    Bytes file = fileWith({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,   // 120 bpm
                            0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 24, 8,  // 6/8
                            0x60, 0xFF, 0x51, 0x03, 0x0A, 0x2C, 0x2A,   // 90 bpm
                            0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 24, 8,  // 4/4
                            0x00, 0xFF, 0x2F, 0x00}});
    MidiFileReader reader(file.data(), static_cast<int>(file.size()));
    ASSERT_TRUE(reader.valid());
    EXPECT_FLOAT_EQ(reader.tempo(), 120.0f);
    EXPECT_FLOAT_EQ(reader.quarterNotesPerBar(), 3.0f);
    ASSERT_EQ(reader.eventCount(0), 5);
    EXPECT_FLOAT_EQ(reader.events(0)[0].value, 120.0f);
    EXPECT_FLOAT_EQ(reader.events(0)[2].value, 120.0f);
    EXPECT_DOUBLE_EQ(reader.events(0)[2].time, 1.0);
    EXPECT_FLOAT_EQ(reader.events(0)[3].value, 3.0f);
}

TEST(MidiFileReaderTest, SysExTextsAndSmpteDivision) {
    Bytes file = header(0, 1, 0);
    file[12] = 0xE7; // SMPTE: byte 13 x 15
    file[13] = 40;
    // The SysEx event's data includes its F0, so the 3 bytes after the length make length 4. The
    // track stops without an end event.
    addTrack(file, {0x00, 0xF0, 0x03, 0x43, 0x12, 0xF7,        // SysEx
                    0x00, 0xFF, 0x01, 0x02, 'h', 'i',          // text
                    0x00, 0xFF, 0x00, 0x02, 0x00, 0x07,        // sequence number 7
                    0x00, 0xFF, 0x21, 0x01, 0x05,              // port 5
                    0x00, 0xFF, 0x03, 0x03, 'a', 'b', 'c'});   // text at the end of track, no end event
    const Bytes original = file;
    MidiFileReader reader(file.data(), static_cast<int>(file.size()));
    ASSERT_TRUE(reader.valid());
    EXPECT_EQ(reader.division(), 600);
    ASSERT_EQ(reader.eventCount(0), 5);
    const MidiFileEvent* e = reader.events(0);
    EXPECT_EQ(e[0].status, 0xF0);
    ASSERT_EQ(e[0].length, 4);
    EXPECT_EQ(Bytes(e[0].data, e[0].data + 4), (Bytes{0xF0, 0x43, 0x12, 0xF7}));
    EXPECT_STREQ(reinterpret_cast<const char*>(e[1].data), "hi");
    EXPECT_EQ(e[2].data1, 7);
    EXPECT_EQ(e[3].data1, 5);
    EXPECT_STREQ(reader.trackName(), "abc");
    // The input is never written to (the SysEx length byte and the byte after
    // the last text stay as they were).
    EXPECT_EQ(file, original);
}

TEST(MidiFileReaderTest, MalformedFilesAreRefusedWithinTheirBytes) {
    struct Case {
        const char* what;
        Bytes file;
    };
    auto one = [](const Bytes& track) { return fileWith({track}); };
    Bytes longTrack = one({0x00, 0x90, 60, 100});
    // Byte 21 is the low byte of the track length.
    longTrack[21] += 1; // announced track length one byte beyond the data
    Bytes noTrackHeader = one({0x00, 0x90, 60, 100});
    // Byte 14 is the 'M' of MTrk.
    noTrackHeader[14] = 'X';
    Bytes zeroDivision = one({0x00, 0x90, 60, 100});
    // Bytes 12 and 13 hold the division.
    zeroDivision[12] = zeroDivision[13] = 0;
    // Every case must make the reader refuse the whole file, leaving no tracks and no events. The
    // five-byte meta length passes the four-byte limit of a length.
    const Case cases[] = {
        {"too short", header(0, 1, 96)},
        {"not a MIDI file", {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"track length beyond the data", longTrack},
        {"missing track header", noTrackHeader},
        {"division 0", zeroDivision},
        {"meta length beyond the track", one({0x00, 0xFF, 0x01, 0x05, 'a', 'b'})},
        {"meta length of five bytes", one({0x00, 0xFF, 0x01, 0x81, 0x80, 0x80, 0x80, 0x00})},
        {"SysEx length beyond the track", one({0x00, 0xF0, 0x7F, 0x01, 0x02})},
        {"SysEx length missing", one({0x00, 0xF0})},
        {"meta type missing", one({0x00, 0xFF})},
        {"delta running past the track", one({0x00, 0x90, 60, 100, 0x81})},
        {"message cut short", one({0x00, 0x90, 60})},
        {"data byte without a status", one({0x00, 0x40, 0x40})},
        {"escape status F7", one({0x00, 0xF7, 0x01, 0x00})},
        {"system status F2", one({0x00, 0xF2, 0x01, 0x02})},
    };
    for (const Case& c : cases) {
        // An exact-size heap copy, so that any read past the end is caught by ASan.
        std::vector<uint8_t> exact(c.file);
        exact.shrink_to_fit();
        MidiFileReader reader(exact.data(), static_cast<int>(exact.size()));
        EXPECT_FALSE(reader.valid()) << c.what;
        EXPECT_EQ(reader.trackCount(), 0) << c.what;
        EXPECT_EQ(reader.events(0), nullptr) << c.what;
    }

    // More than 32 tracks announced: the first 32 are read; none gives an empty file.
    Bytes many = header(1, 40, 96);
    // Each track holds only its end-of-track event.
    for (int i = 0; i < 40; ++i) addTrack(many, {0x00, 0xFF, 0x2F, 0x00});
    MidiFileReader reader(many.data(), static_cast<int>(many.size()));
    EXPECT_TRUE(reader.valid());
    EXPECT_EQ(reader.trackCount(), 32);
    // The count is 16 bits: 256 tracks announced are 32 read, not none.
    many[10] = 1;
    many[11] = 0;
    // parse reuses the same reader and replaces what it held.
    ASSERT_TRUE(reader.parse(many.data(), static_cast<int>(many.size())));
    EXPECT_EQ(reader.trackCount(), 32);
    Bytes none = header(0, 0, 96);
    // A header padded to 22 bytes with zero tracks is still valid, just empty.
    none.resize(22, 0);
    EXPECT_TRUE(reader.parse(none.data(), static_cast<int>(none.size())));
    EXPECT_EQ(reader.trackCount(), 0);
}

TEST(MidiFileReaderTest, MergeTracksOrdersByTimeAndKeepsOneEndOfTrack) {
    // At division 96, 0x30 is half a beat and 0x60 one beat. Merging drops each track's end event
    // and appends one. At time 1.0 the event from track 0 comes before the one from track 2.
    Bytes file = fileWith({{0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00},
                           {0x30, 0x91, 62, 100, 0x00, 0xFF, 0x2F, 0x00},
                           {0x60, 0x92, 64, 100}}); // no end-of-track event
    MidiFileReader reader(file.data(), static_cast<int>(file.size()));
    ASSERT_TRUE(reader.valid());
    reader.mergeTracks();
    EXPECT_EQ(reader.trackCount(), 1);
    ASSERT_EQ(reader.eventCount(0), 5);
    const MidiFileEvent* e = reader.events(0);
    const double times[] = {0.0, 0.5, 1.0, 1.0, 1.0};
    const uint8_t statuses[] = {0x90, 0x91, 0x80, 0x92, 0x2F};
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(e[i].time, times[i]) << i;
        EXPECT_EQ(e[i].status, statuses[i]) << i;
    }
}

// ---------------------------------------------------------------------------
// Interchange with mido (Debian's python3-mido).

// A Python that has mido, or empty.
std::string pythonWithMido() {
    // Tries python3 on the path first, then /usr/bin/python3, checking that mido imports and
    // discarding its output.
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        std::string command = std::string(python) + " -c \"import mido\" >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) return python;
    }
    return {};
}

std::string runHelper(const std::string& python, const char* mode, const std::filesystem::path& file) {
    const std::filesystem::path script = std::filesystem::path(RUX_SOURCE_DIR "/tests/engine") / "midi_file_check.py";
    // The script is looked up under RUX_SOURCE_DIR. Stderr is merged, so a failing script shows
    // its message in the test output.
    std::string command = python + " " + script.string() + " " + mode + " " + file.string() + " 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
        // A nonzero exit from the helper fails the test and prints what it wrote.
        EXPECT_EQ(::pclose(pipe), 0) << output;
    }
    return output;
}

TEST(MidiFileInteropTest, MidoReadsWhatWeWrite) {
    const std::string python = pythonWithMido();
    if (python.empty()) GTEST_SKIP() << "python3 with mido is not installed";

    MidiFileWriter writer(4096);
    writer.begin("Bexlorn", "Made here");
    writer.writeTempo(140);
    writer.newTrack("RivuzoVevidozir exported MIDI");
    writer.writeEvent(0x90, 60, 100);
    writer.tickAccumulator += 1.0 * writer.ticksPerBeat;
    writer.writeEvent(0x80, 60, 0);
    writer.writeEvent(0x90, 67, 90);
    writer.tickAccumulator += 0.5 * writer.ticksPerBeat;
    writer.writeEvent(0x80, 67, 64);
    writer.writeEvent(0xC3, 12, 0);
    writer.pendingTicks = 20000;
    writer.writeEvent(0xB3, 7, 99);
    Bytes file = written(writer);
    const rux::test::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::filesystem::path path = folder.file("written.mid");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));

    // 140 bpm gives 60000000 / 140 = 428571 microseconds. Times are absolute ticks: 480 after one
    // beat, 720 after another half beat, and 20720 once the 20000 pending ticks are added.
    const std::string expected = "header 1 480 2\n"
                                 "0 0 copyright text='Made here'\n"
                                 "0 0 track_name name='Bexlorn'\n"
                                 "0 0 set_tempo tempo=428571\n"
                                 "0 0 end_of_track\n"
                                 "1 0 track_name name='RivuzoVevidozir exported MIDI'\n"
                                 "1 0 note_on channel=0 note=60 velocity=100\n"
                                 "1 480 note_off channel=0 note=60 velocity=0\n"
                                 "1 480 note_on channel=0 note=67 velocity=90\n"
                                 "1 720 note_off channel=0 note=67 velocity=64\n"
                                 "1 720 program_change channel=3 program=12\n"
                                 "1 20720 control_change channel=3 control=7 value=99\n"
                                 "1 20720 end_of_track\n";
    EXPECT_EQ(runHelper(python, "dump", path), expected);
}

TEST(MidiFileInteropTest, WeReadWhatMidoWrites) {
    const std::string python = pythonWithMido();
    if (python.empty()) GTEST_SKIP() << "python3 with mido is not installed";
    const rux::test::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::filesystem::path path = folder.file("mido.mid");
    runHelper(python, "write", path);

    // The path constructor reads the file itself.
    MidiFileReader reader(path.c_str()); // through the engine's file hook
    ASSERT_TRUE(reader.valid());
    EXPECT_EQ(reader.format(), 1);
    EXPECT_EQ(reader.division(), 96);
    ASSERT_EQ(reader.trackCount(), 2);
    EXPECT_FLOAT_EQ(reader.tempo(), 150.0f); // the first of 150 and 100 bpm
    EXPECT_FLOAT_EQ(reader.quarterNotesPerBar(), 3.0f);
    EXPECT_STREQ(reader.trackName(), "Conductor");

    struct Expected {
        double time;
        uint8_t status, data1, data2;
    };
    const Expected track0[] = {{0, 0x03, 0, 0}, {0, 0x51, 0, 0}, {0, 0x58, 0, 0}, {2, 0x51, 0, 0}, {2, 0x2F, 0, 0}};
    // Times are in beats at division 96; the sixth track 1 event is the SysEx, checked byte by
    // byte below.
    const Expected track1[] = {{0, 0x03, 0, 0},      {0, 0xC2, 5, 0},      {0, 0x92, 64, 90},
                               {0.5, 0x92, 67, 80},  {1, 0x82, 64, 0},     {1, 0xB2, 7, 100},
                               {1.25, 0xE2, 127, 127}, {1.5, 0xF0, 0, 0}, {1.5, 0x82, 67, 64},
                               {2.5, 0x2F, 0, 0}};
    auto check = [&](int track, const Expected* expected, int count) {
        ASSERT_EQ(reader.eventCount(track), count);
        for (int i = 0; i < count; ++i) {
            const MidiFileEvent& e = reader.events(track)[i];
            EXPECT_DOUBLE_EQ(e.time, expected[i].time) << track << ":" << i;
            EXPECT_EQ(e.status, expected[i].status) << track << ":" << i;
            EXPECT_EQ(e.data1, expected[i].data1) << track << ":" << i;
            EXPECT_EQ(e.data2, expected[i].data2) << track << ":" << i;
        }
    };
    check(0, track0, 5);
    check(1, track1, 10);
    EXPECT_FLOAT_EQ(reader.events(0)[3].value, 150.0f);
    const MidiFileEvent& sysex = reader.events(1)[7];
    ASSERT_EQ(sysex.length, 6);
    EXPECT_EQ(Bytes(sysex.data, sysex.data + 6), (Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));

    reader.mergeTracks();
    // Five plus ten events, less the two end events, plus one shared end event, gives 14.
    ASSERT_EQ(reader.eventCount(0), 14); // both tracks without their end events, then one
    EXPECT_EQ(reader.events(0)[13].status, 0x2F);
    EXPECT_DOUBLE_EQ(reader.events(0)[13].time, 2.0);
}

TEST(MidiFileReaderTest, MissingFileGivesAnEmptyReader) {
    // A path that cannot be read leaves the reader invalid with no tracks.
    MidiFileReader reader("/nonexistent/folder/file.mid");
    EXPECT_FALSE(reader.valid());
    EXPECT_EQ(reader.trackCount(), 0);
}

} // namespace
} // namespace Rux::Vy
