// A burst of more notes than a patch may sound, within a few milliseconds:
// the newest notes sound (stopped voices that are still fading make room
// first, then the oldest), at the level the newest notes have alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/VyVoice.h"
#include "tests/modules/synths/InstrumentRig.h"

namespace {

// Live voices (state above 0) of the rig's patch.
int32_t liveVoices(synthrig::InstrumentRig& rig) {
    int32_t n = 0;
    for (Rux::Vy::VyVoice* v = rig.patch().voiceAccounting.voiceHead; v; v = v->nextInPatch) n += v->state > 0;
    return n;
}

} // namespace

TEST(VoiceBurst, TheNewestNotesOfABurstSoundAtTheirOwnLevel) {
    constexpr int kNotes = 48;
    constexpr int64_t kSpacing = 40;  // 48 notes within 40 ms at 48 kHz
    for (const char* type : {"ElectricPianoModel", "AnaloguePoly", "FMSynth"}) {
        SCOPED_TRACE(type);
        double level[2] = {};
        int32_t limit = 0;
        for (int run = 0; run < 2; ++run) {
            synthrig::InstrumentRig rig(48000.0f, 128);
            zpDSP* module = rig.add(type);
            ASSERT_NE(module, nullptr);
            rig.prepare();
            auto* user = dynamic_cast<Rux::Vy::VyVoiceUser*>(module);
            ASSERT_NE(user, nullptr);
            limit = rig.patch().voiceAccounting.maxPolyphony;
            if (user->maxVoices > 0) limit = std::min(limit, user->maxVoices);
            // Run 0 plays the burst, run 1 only its newest `limit` notes.
            const int first = run == 0 ? 0 : kNotes - limit;
            for (int i = first; i < kNotes; ++i) rig.noteOn(i * kSpacing, 30 + i, 100);
            rig.render(kNotes * kSpacing + 4800);
            if (run == 0) {
                EXPECT_EQ(liveVoices(rig), limit);
            }
            const int64_t from = kNotes * kSpacing + 2400;
            level[run] = 20.0 * std::log10(rig.rms(from, from + 2400) + 1e-12);
        }
        EXPECT_NEAR(level[0], level[1], 1.5) << "limit " << limit;
    }
}
