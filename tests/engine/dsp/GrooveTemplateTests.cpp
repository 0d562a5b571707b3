/*
 * Builds raw groove-template images in either byte order and checks that parseGrooveTemplate
 * rewrites them in place into a GrooveTemplateHeader followed by GrooveEvent entries. It also
 * checks that a short or malformed image is refused with a failure code and left unchanged byte
 * for byte. The encode helper writes decoy values into the header slots of the other byte order,
 * so a decoder that read the wrong slots would fail the expectations.
 */
#include "engine/dsp/GrooveTemplate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Rux::Vy::GrooveEvent;
using Rux::Vy::GrooveTemplateHeader;
using Rux::Vy::GrooveTemplateResult;

struct Event {
    int32_t first, second, third;
    uint8_t velocity;
};

// Writes v as four bytes at image[at], with the most significant byte first when bigEndian is set.
void put32(std::vector<uint8_t>& image, size_t at, int32_t v, bool bigEndian) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(u >> (bigEndian ? 24 - 8 * i : 8 * i));
}

std::vector<uint8_t> encode(const std::vector<Event>& events, int32_t length, bool bigEndian, uint8_t extra) {
    // The image holds 86 bytes, then extra bytes of gap, then one 43-byte record per event; a 0xEE
    // filler instead of zero keeps unwritten bytes from passing for valid zero fields.
    std::vector<uint8_t> image(86 + extra + 43 * events.size(), 0xEE);
    image[39] = 'G';
    image[40] = 'v';
    image[61] = bigEndian ? 0x55 : static_cast<uint8_t>(events.size());
    image[68] = bigEndian ? static_cast<uint8_t>(events.size()) : 0;
    image[72] = extra;
    put32(image, 53, bigEndian ? 0x11111111 : length, false);
    put32(image, 57, bigEndian ? length : 0x22222222, true);
    for (size_t i = 0; i < events.size(); ++i) {
        const size_t r = 86 + extra + 43 * i;
        // Big-endian records carry each time four bytes later and the velocity at offset 33
        // instead of 32.
        const size_t shift = bigEndian ? 4 : 0;
        put32(image, r + shift, events[i].first, bigEndian);
        put32(image, r + 8 + shift, events[i].second, bigEndian);
        put32(image, r + 16 + shift, events[i].third, bigEndian);
        image[r + (bigEndian ? 33 : 32)] = events[i].velocity;
    }
    return image;
}

TEST(GrooveTemplate, DecodesBothByteOrdersInPlace) {
    // Enough events that the decoded array overlaps the encoded records.
    std::vector<Event> events;
    // Times decode scaled by 1/960000, so 960000 i becomes i, the extra 48000 adds 0.05 and -96000
    // i gives -0.1 i; velocity 10 i becomes 10 i / 127.
    for (int i = 0; i < 12; ++i) events.push_back({960000 * i, 960000 * i + 48000, -96000 * i, static_cast<uint8_t>(10 * i)});
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        std::vector<uint8_t> image = encode(events, 4 * 960000, bigEndian, 5);
        ASSERT_EQ(Rux::Vy::parseGrooveTemplate(image.data(), static_cast<int32_t>(image.size())), GrooveTemplateResult::Ok);
        GrooveTemplateHeader header;
        std::memcpy(&header, image.data(), sizeof(header));
        EXPECT_EQ(header.tag[0], 'G');
        EXPECT_EQ(header.tag[1], 'v');
        EXPECT_EQ(header.length, 4.0f * 960000);
        ASSERT_EQ(header.count, 12);
        for (int i = 0; i < 12; ++i) {
            GrooveEvent e;
            std::memcpy(&e, image.data() + sizeof(header) + sizeof(GrooveEvent) * i, sizeof(e));
            EXPECT_NEAR(e.firstTime, i, 1e-5);
            EXPECT_NEAR(e.secondTime, i + 0.05, 1e-5);
            EXPECT_NEAR(e.thirdTime, -0.1 * i, 1e-5);
            EXPECT_NEAR(e.velocity, 10 * i / 127.0, 1e-6);
        }
    }
}

TEST(GrooveTemplate, RefusesShortOrMalformedImagesUntouched) {
    const std::vector<Event> events = {{0, 0, 0, 100}, {480000, 480000, 480000, 90}};
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        int32_t size;
        GrooveTemplateResult want;
    };
    std::vector<Case> cases;
    const std::vector<uint8_t> good = encode(events, 960000, false, 3);
    // Each case must return its code and leave the image unchanged; 85 is one byte short of the 86
    // bytes before the gap, and 86 + 86 is those bytes plus two 43-byte records with no gap.
    cases.push_back({"one byte short of the last record", good, static_cast<int32_t>(good.size()) - 1,
                     GrooveTemplateResult::TooShort});
    cases.push_back({"header only", good, 85, GrooveTemplateResult::TooShort});
    cases.push_back({"negative size", good, -5, GrooveTemplateResult::TooShort});
    std::vector<uint8_t> moreEvents = good;
    // Claims 200 events where only two records exist.
    moreEvents[61] = 200;
    cases.push_back({"count beyond the data", moreEvents, static_cast<int32_t>(good.size()), GrooveTemplateResult::TooShort});
    std::vector<uint8_t> bigOffset = good;
    bigOffset[72] = 255;
    cases.push_back({"extra offset beyond the data", bigOffset, static_cast<int32_t>(good.size()), GrooveTemplateResult::TooShort});
    cases.push_back({"zero length", encode(events, 0, false, 0), 86 + 86, GrooveTemplateResult::InvalidLength});
    cases.push_back({"negative length", encode(events, -960000, true, 0), 86 + 86, GrooveTemplateResult::InvalidLength});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> before = c.image;
        EXPECT_EQ(Rux::Vy::parseGrooveTemplate(c.image.data(), c.size), c.want);
        EXPECT_EQ(c.image, before);
        // Every result code used here must have non-empty text.
        EXPECT_STRNE(Rux::Vy::grooveTemplateResultText(c.want), "");
    }
    EXPECT_EQ(Rux::Vy::parseGrooveTemplate(nullptr, 1000), GrooveTemplateResult::TooShort);
}

} // namespace
