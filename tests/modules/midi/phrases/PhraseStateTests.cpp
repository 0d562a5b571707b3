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
    for (const Case c : {Case{"PolyPhraseSeq", 19, 31}, Case{"MonoPianoRoll", 27, 39}}) {
        MidiRig a(48000.0f, false);
        zpDSP* source = a.add(c.type);
        ASSERT_NE(source, nullptr);
        const bool poly = c.firstPhrase == 19;
        for (int32_t p = 0; p < 12; p += 3) {
            std::vector<uint8_t> bytes;
            if (poly) {
                PhraseEvent e = polyEvent(0.5f * p, 1.25f, 3 + p, 0.625f, p % 2 ? kPhraseMuted : 0u);
                e.pan = 0.125f * (p % 8);
                bytes = phraseBytes<PhraseEvent>({e, polyEvent(9.0f, 0.5f, 40)}, 0.0f, 12.0f);
            } else {
                bytes = phraseBytes<MonoPhraseEvent>({monoEvent(0.25f * p, 1.0f, p - 5, 0.5f, 2u), monoEvent(8.0f, 2.0f, 33)},
                                                     0.0f, 16.0f);
            }
            source->setData(c.firstPhrase + p, bytes.data(), static_cast<int32_t>(bytes.size()));
            const std::string name = "Phrase \xC3\xA9 " + std::to_string(p);
            source->setData(c.firstName + p, name.c_str(), static_cast<int32_t>(name.size() + 1));
        }
        int32_t size = 0;
        const char* text = a.patch().getState(&size);
        ASSERT_NE(text, nullptr);
        const std::string state(text, static_cast<size_t>(size));
        EXPECT_NE(state.find("<Phrase1>"), std::string::npos) << c.type;
        EXPECT_NE(state.find("<PhraseName4>50687261736520C3A9203300"), std::string::npos) << c.type << "\n" << state;

        MidiRig b(48000.0f, false);
        ASSERT_TRUE(b.patch().setState(reinterpret_cast<const uint8_t*>(state.data()), size, false, false)) << c.type;
        ASSERT_EQ(b.patch().getPartCount(), 1);
        zpDSP* loaded = b.patch().getPartModule(0);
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
