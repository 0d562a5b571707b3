// The phrase sequencers' phrases and names in the patch state: written as
// upper-case hexadecimal and read back byte for byte.

#include "tests/modules/midi/phrases/PhraseTestSupport.h"

namespace {

using namespace phrasetests;

TEST(PhraseSequencerState, PhrasesAndNamesRoundTripAsHexThroughThePatchState) {
    struct Case {
        const char* type;
        int32_t firstPhrase;
        int32_t firstName;
    };
    // Each case names the module type, the data id of its first phrase row and the data id of its
    // first name row; the twelve phrase rows are followed directly by the twelve name rows.
    for (const Case c : {Case{"PolyPhraseSeq", 19, 31}, Case{"MonoPianoRoll", 27, 39}}) {
        MidiRig a(48000.0f, false);
        zpDSP* source = a.add(c.type);
        ASSERT_NE(source, nullptr);
        // Only the poly case starts its phrases at 19, so this tells the two record layouts apart.
        const bool poly = c.firstPhrase == 19;
        // p takes 0, 3, 6 and 9, so four of the twelve phrases and names get content and the rest
        // keep their defaults, which the round trip must carry as well.
        for (int32_t p = 0; p < 12; p += 3) {
            std::vector<uint8_t> bytes;
            if (poly) {
                // Odd p (3 and 9) gives a muted first event, and pan follows p % 8: 0, 0.375,
                // 0.75, 0.125.
                PhraseEvent e = polyEvent(0.5f * p, 1.25f, 3 + p, 0.625f, p % 2 ? kPhraseMuted : 0u);
                e.pan = 0.125f * (p % 8);
                bytes = phraseBytes<PhraseEvent>({e, polyEvent(9.0f, 0.5f, 40)}, 0.0f, 12.0f);
            } else {
                // Mono notes are p - 5, so p = 0 writes a negative note (-5) that must also come
                // back byte for byte.
                bytes = phraseBytes<MonoPhraseEvent>({monoEvent(0.25f * p, 1.0f, p - 5, 0.5f, 2u), monoEvent(8.0f, 2.0f, 33)},
                                                     0.0f, 16.0f);
            }
            source->setData(c.firstPhrase + p, bytes.data(), static_cast<int32_t>(bytes.size()));
            const std::string name = "Phrase \xC3\xA9 " + std::to_string(p);
            // The size counts the terminating zero byte, so the stored name includes it.
            source->setData(c.firstName + p, name.c_str(), static_cast<int32_t>(name.size() + 1));
        }
        int32_t size = 0;
        const char* text = a.patch().getState(&size);
        ASSERT_NE(text, nullptr);
        const std::string state(text, static_cast<size_t>(size));
        EXPECT_NE(state.find("<Phrase1>"), std::string::npos) << c.type;
        // PhraseName4 is the name written at p = 3. It must appear as its bytes, terminating zero
        // included, with two upper-case hex digits per byte.
        EXPECT_NE(state.find("<PhraseName4>50687261736520C3A9203300"), std::string::npos) << c.type << "\n" << state;

        MidiRig b(48000.0f, false);
        ASSERT_TRUE(b.patch().setState(reinterpret_cast<const uint8_t*>(state.data()), size, false, false)) << c.type;
        ASSERT_EQ(b.patch().getPartCount(), 1);
        zpDSP* loaded = b.patch().getPartModule(0);
        // For the poly case this walks ids 19 through 42 and for the mono case 27 through 50. That
        // covers every phrase and name row, set or not.
        for (int32_t row = c.firstPhrase; row < c.firstName + 12; ++row) {
            int32_t n1 = 0, n2 = 0;
            const auto* d1 = static_cast<const uint8_t*>(source->getData(row, &n1));
            const std::vector<uint8_t> first(d1, d1 + n1);
            const auto* d2 = static_cast<const uint8_t*>(loaded->getData(row, &n2));
            ASSERT_EQ(n1, n2) << c.type << " row " << row;
            EXPECT_EQ(first, std::vector<uint8_t>(d2, d2 + n2)) << c.type << " row " << row;
        }
    }
}

} // namespace

namespace {

using namespace phrasetests;

TEST(PhraseSequencerScale, AReceivedScaleIsNotSentBackAndTheGrooveCurveShowsTheMode) {
    for (const char* type : {"PolyPhraseSeq", "MonoPianoRoll"}) {
        SequencerRig<zpDSP> r(type);
        // The first entry is the mode (0 major, 1 minor) and the second the root, matching the
        // order of the report read back below.
        const int32_t scale[2] = {1, 2};  // D minor
        // The size is 8 because the scale is two 32-bit integers.
        r.data(tag("scal"), scale, 8);
        // Parameter 8 is read as one of 24 steps: root 2 and minor give 2 x 2 + 1 + 1 = 6.
        EXPECT_EQ(midi::stepOf(r.module->getParameter(8), 24), 6) << type << ": list entry 2 x root + 1 + minor";
        // Scale notifications are counted only after idle, so idle runs before the count is
        // checked.
        r.module->idle();
        const int before = r.rig.owner()->countOf(tag("scal"));
        EXPECT_EQ(before, 0) << type << ": the received scale is not sent back";
        // Step 3 = 2 x 1 + 1 + 0, so root 1 and major, which is what the report must carry.
        r.module->setParameter(8, 3.0f / 24.0f);  // C#
        r.module->idle();
        EXPECT_EQ(r.rig.owner()->countOf(tag("scal")), before + 1) << type << ": a change of its own is reported";
        const auto& last = r.rig.owner()->notifications.back();
        int32_t report[2];
        // The report's 8 bytes are copied into two integers in the order mode, root.
        std::memcpy(report, last.bytes, 8);
        EXPECT_EQ(report[0], 0) << type << ": major";
        EXPECT_EQ(report[1], 1) << type << ": C#";

        r.module->setParameter(5, 2.0f / 7.0f);  // 1/16 swing
        int32_t size = 0;
        const auto* curve = static_cast<const float*>(r.module->getData(tag("grve"), &size));
        // 64 bytes are 16 floats. Of the first three, only the second is offset, by about 1/12.
        ASSERT_EQ(size, 64);
        EXPECT_FLOAT_EQ(curve[0], 0.0f) << type;
        EXPECT_NEAR(curve[1], 0.0833333f, 1e-5f) << type;
        EXPECT_FLOAT_EQ(curve[2], 0.0f) << type;
    }
}

} // namespace
