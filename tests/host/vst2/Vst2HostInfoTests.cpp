// The wrapper's pure pieces: host kinds from product strings, version numbers
// from version texts, and the fixed-capacity event list and parameter changes
// handed to the processor (system-exclusive data carried with its length).

#include <gtest/gtest.h>

#include <vector>

#include "host/vst2/Vst2HostInfo.h"
#include "host/vst2/Vst2ProcessBuffers.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

TEST(Vst2HostInfo, HostKindOfEveryProductString) {
    const struct {
        const char* product;
        int32_t kind;
    } cases[] = {
        {"Qor", 0},          {"qOR", 0},        {"Orvanel", 0},          {"ORVANEL", 0},
        {"Orvanel 2", 1},    {"KVD", 4},        {"kvd", 4},              {"KVD Studio", 1},
        {"Cubase", 2},       {"Cubase 12.0.52", 2}, {"Steinberg CUBASE LE", 2}, {"WaveLab", 3},
        {"WaveLab Elements", 3}, {"wavelab", 1}, {"WaveLab 11", 1},     {"Symbiosis", 5},
        {"symbiosis", 1},    {"", 1},           {nullptr, 1},            {"Ardour", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(classifyVst2Host(c.product), c.kind) << (c.product ? c.product : "(null)");
}

// Texts for the format's 8-byte display and label fields: what fits stays;
// otherwise blanks after a number go, then decimals (rounded again) down to
// one, then the unit; words lose blanks, a bracketed tail and lower-case
// vowels from the end.
TEST(Vst2HostInfo, ParameterTextsFitTheField) {
    const struct {
        const char* text;
        const char* fitted;
    } cases[] = {
        {"-6.0", "-6.0"},             {"  100 %", "100 %"},      {"-6.0 dB", "-6.0 dB"},    {"+12.0 dB", "+12.0dB"},
        {"-12.56 dB", "-12.6dB"},     {"-100.0 dB", "-100.0"},   {"10.0 kHz", "10.0kHz"},   {"-23.64 Semi", "-23.64"},
        {"12345.678 Hz", "12345.7"},  {"-1234567.8", "-1e+06"},  {"2.41 s", "2.41 s"},     {"-Inf dB", "-Inf dB"},
        {"Hard Clip", "HardClp"},     {"Distortion", "Distrtn"}, {"No Third", "NoThird"},   {"AsHeld(Ch.2)", "AsHeld"},
        {"FromMidi(C-1)", "FromMid"}, {"SquareMulti", "SqurMlt"}, {"Abstract", "Abstrct"}, {"HP2+LP1", "HP2+LP1"},
        {"", ""},                     {"Überschallgeschwindigkeit", "Übrsch"},
    };
    for (const auto& c : cases) EXPECT_EQ(fitVst2ParameterText(c.text, 8), c.fitted) << c.text;
    EXPECT_EQ(fitVst2ParameterText("-6.0 dB", 0), "");
    EXPECT_EQ(fitVst2ParameterText("-6.0 dB", 4), "-6");
}

TEST(Vst2HostInfo, VersionNumbersFromVersionTexts) {
    const struct {
        const char* text;
        int32_t vendor;
        int32_t effect;
    } cases[] = {
        {"1.2.0.15ceeea", 0x0102000F, 1215},
        {"2.10.3", 0x020A0300, 3030},
        {"1.2000.3.4", static_cast<int32_t>(0x01D00304), 1034},
        {"", 0x01000000, 0},
        {"x", 0x01000000, 0},
        {"3", 0x03000000, 3000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vst2VendorVersion(c.text), c.vendor) << c.text;
        EXPECT_EQ(vst2EffectVersion(c.text), c.effect) << c.text;
    }
}

TEST(Vst2ProcessBuffers, SysexCarriesItsLengthAndOverflowIsDropped) {
    Vst2EventList list(3, 16);
    const uint8 masterVolume[8] = {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7};
    ASSERT_TRUE(list.addSysex(12, masterVolume, 8));
    EXPECT_FALSE(list.addSysex(0, masterVolume, 9));  // 8 + 9 bytes do not fit
    EXPECT_FALSE(list.addSysex(0, nullptr, 4));
    EXPECT_FALSE(list.addSysex(0, masterVolume, -1));
    Event e{};
    ASSERT_EQ(list.getEventCount(), 1);
    ASSERT_EQ(list.getEvent(0, e), kResultOk);
    EXPECT_EQ(e.type, Event::kDataEvent);
    EXPECT_EQ(e.sampleOffset, 12);
    EXPECT_EQ(e.data.type, uint32(DataEvent::kMidiSysEx));
    ASSERT_EQ(e.data.size, 8u);
    EXPECT_EQ(std::vector<uint8>(e.data.bytes, e.data.bytes + 8), std::vector<uint8>(masterVolume, masterVolume + 8));
    EXPECT_NE(e.data.bytes, masterVolume);  // a copy: the host's buffer may go
    EXPECT_EQ(list.getEvent(1, e), kInvalidArgument);

    Event note{};
    EXPECT_EQ(list.addEvent(note), kResultOk);
    EXPECT_EQ(list.addEvent(note), kResultOk);
    EXPECT_NE(list.addEvent(note), kResultOk);  // capacity 3
    list.clear();
    EXPECT_EQ(list.getEventCount(), 0);
    EXPECT_TRUE(list.addSysex(0, masterVolume, 8));
}

TEST(Vst2ProcessBuffers, ParameterPointsQueuePerIdInOffsetOrder) {
    Vst2ParameterChanges changes(2, 2);
    EXPECT_TRUE(changes.addPoint(10007, 0, 0.5));
    EXPECT_TRUE(changes.addPoint(10007, 5, 0.7));
    EXPECT_FALSE(changes.addPoint(10007, 9, 0.9));  // two points per queue
    EXPECT_TRUE(changes.addPoint(3, 4, 0.1));
    EXPECT_TRUE(changes.addPoint(3, 2, 0.2));  // earlier than the last: replaces it at its offset
    EXPECT_FALSE(changes.addPoint(4, 0, 0.1));  // two queues
    ASSERT_EQ(changes.getParameterCount(), 2);
    IParamValueQueue* q = changes.getParameterData(1);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->getParameterId(), 3u);
    int32 offset = 0;
    ParamValue value = 0;
    ASSERT_EQ(q->getPointCount(), 1);
    ASSERT_EQ(q->getPoint(0, offset, value), kResultOk);
    EXPECT_EQ(offset, 4);
    EXPECT_DOUBLE_EQ(value, 0.2);
    // The queues share one block of points: the second queue's points leave
    // the first one's as they were.
    IParamValueQueue* first = changes.getParameterData(0);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->getPointCount(), 2);
    ASSERT_EQ(first->getPoint(1, offset, value), kResultOk);
    EXPECT_EQ(offset, 5);
    EXPECT_DOUBLE_EQ(value, 0.7);
    EXPECT_EQ(changes.getParameterData(2), nullptr);
    changes.clear();
    EXPECT_EQ(changes.getParameterCount(), 0);
}
