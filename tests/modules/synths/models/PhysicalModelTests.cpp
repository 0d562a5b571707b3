// PhysicalModel: tuning of the string loop, damping, released and waiting
// voices, the buffer cache's top-up, content loads and their release, and
// excitation sample formats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "modules/synths/models/PhysicalModel.h"
#include "tests/modules/synths/models/ModelTestSupport.h"
#include "tests/support/AudioMeasure.h"

using namespace Rux::Vy;
using modeltest::addSample;
using modeltest::cents;
using modeltest::ContentRig;
using modeltest::setText;

namespace {

// A short pluck: 300 frames of a decaying pseudo-random burst, then silence.
std::function<float(int32_t, int32_t)> pluck() {
    return [](int32_t f, int32_t) {
        if (f >= 300) return 0.0f;
        const uint32_t h = static_cast<uint32_t>(f) * 2654435761u;
        return (static_cast<float>(h >> 16 & 0xFFFF) / 32768.0f - 1.0f) * 0.5f * (1.0f - static_cast<float>(f) / 300.0f);
    };
}

struct StringRig : ContentRig {
    PhysicalModel* model = nullptr;
    explicit StringRig(float rate = 48000.0f, int32_t format = 32, int32_t block = 512) : ContentRig(rate, block) {
        model = rig.add<PhysicalModel>("PhysicalModel");
        model->random().seed(5);
        rig.prepare();
        addSample(store, {.name = "pluck", .frames = 4000, .format = format, .rate = rate, .value = pluck()});
        EXPECT_TRUE(setText(*model, PhysicalModel::Content, "pluck"));
    }
};

} // namespace

TEST(PhysicalModel, NoteIsInTuneAndFullDampingPassesEverything) {
    for (float rate : {44100.0f, 48000.0f}) {
        for (float damping : {0.95f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, damping " << damping);
            StringRig r(rate);
            r.model->setParameter(PhysicalModel::Damping, damping);
            r.rig.noteOn(0, 69, 127);
            const auto n = static_cast<int64_t>(rate);
            r.rig.render(n);
            EXPECT_LT(std::fabs(cents(r.rig.frequency(n / 10, n), 440.0)), 3.0);
            const double slope = rux::test::decayRateDbPerSecond(r.rig.leftSpan(n / 5, n), rate, 0.05);
            if (damping == 1.0f) {
                // Only the voice's own decay (0.99999 per sample) remains.
                EXPECT_NEAR(slope, 20.0 * std::log10(0.99999) * rate, 0.6);
            } else {
                EXPECT_LT(slope, 20.0 * std::log10(0.99999) * rate - 3.0);
            }
        }
    }
}

TEST(PhysicalModel, InharmonicStretchesTheOvertones) {
    StringRig plain, stretched, movedWhileRinging;
    stretched.model->setParameter(PhysicalModel::Inharmonic, 0.02f);  // 4 samples of the 436-sample loop
    for (StringRig* r : {&plain, &stretched, &movedWhileRinging}) {
        r->model->setParameter(PhysicalModel::Damping, 1.0f);
        r->rig.noteOn(0, 45, 127);
        r->rig.render(512);
        if (r == &movedWhileRinging) r->model->setParameter(PhysicalModel::Inharmonic, 0.02f);
        r->rig.render(48000 - 512);
    }
    // The fundamental stays; the fifth partial moves sharp, the same on a
    // string already ringing once its glide is over.
    const auto a = plain.rig.leftSpan(4800, 48000);
    const auto b = stretched.rig.leftSpan(4800, 48000);
    EXPECT_NEAR(rux::test::dominantFrequency(movedWhileRinging.rig.leftSpan(4800, 48000), 48000.0, 530.0, 570.0),
                rux::test::dominantFrequency(b, 48000.0, 530.0, 570.0), 0.005);
    EXPECT_NEAR(rux::test::dominantFrequency(b, 48000.0, 100.0, 120.0), 110.0, 0.5);
    std::printf("[ figure   ] fifth partial %.2f Hz plain, %.2f Hz stretched\n",
                rux::test::dominantFrequency(a, 48000.0, 500.0, 700.0), rux::test::dominantFrequency(b, 48000.0, 500.0, 700.0));
    const double fifthPlain = rux::test::dominantFrequency(a, 48000.0, 500.0, 700.0);
    const double fifthStretched = rux::test::dominantFrequency(b, 48000.0, 500.0, 700.0);
    EXPECT_NEAR(fifthPlain, 550.0, 2.0);
    EXPECT_GT(fifthStretched, fifthPlain + 0.03);
}

// A string still ringing when the setting changes (Inharmonic raised, Damping
// and Formant moved, as a preset change does) sounds no louder than the
// louder of the two settings held: the loop glides to its new tuning
// instead of jumping (a jump of its integer delay with the allpass taking
// the stretch near its bound rang it up by 7 dB).
TEST(PhysicalModel, SettingChangedOnARingingStringStaysWithinItsTwoSettings) {
    const float loud[3] = {0.8113651f, 0.6992096f, 0.0f}, stretched[3] = {0.0f, 0.5384991f, 0.8986175f};
    for (float rate : {48000.0f, 192000.0f}) {
        const auto change = static_cast<int64_t>(0.164 * rate) / 64 * 64;
        const auto peakAfter = [&](const float* from, const float* to) {
            ContentRig r(rate, 64);
            auto* model = r.rig.add<PhysicalModel>("PhysicalModel");
            for (int32_t i = 0; i < 3; ++i) model->setParameter(i, from[i]);
            r.rig.prepare();
            model->random().seed(7);
            addSample(r.store, {.name = "tone", .frames = 48000, .channels = 2, .value = modeltest::sineWave(220.0, 48000.0)});
            EXPECT_TRUE(setText(*model, PhysicalModel::Content, "tone"));
            r.rig.noteOn(0, 60, 100);
            r.rig.noteOff(change - 1, 60);
            r.rig.render(change);
            for (int32_t i = 0; i < 3; ++i) model->setParameter(i, to[i]);
            r.rig.render(64);
            r.rig.noteOn(r.rig.now(), 60, 100);
            r.rig.render(static_cast<int64_t>(0.1 * rate));
            return rux::test::peakMagnitude(r.rig.leftSpan(change, r.rig.now()));
        };
        const double held = std::max(peakAfter(loud, loud), peakAfter(stretched, stretched));
        const double switched = peakAfter(loud, stretched);
        std::printf("[ figure   ] %.0f Hz: held %.2f, switched %.2f\n", rate, held, switched);
        EXPECT_LT(switched, 1.12 * held) << rate << " Hz";
    }
}

// A string struck on a pooled voice that rang and glided before starts with
// the tuning in force, as on a module fresh from prepare.
TEST(PhysicalModel, StringOnAReusedVoiceStartsAsOnAFreshOne) {
    StringRig used, fresh;
    used.model->setParameter(PhysicalModel::Damping, 0.3f);
    used.model->setParameter(PhysicalModel::Inharmonic, 1.0f);
    used.rig.noteOn(0, 60, 100);
    used.rig.render(512);
    used.model->setParameter(PhysicalModel::Inharmonic, 0.0f);  // the voice glides
    used.rig.render(64);
    const uint8_t kill[3] = {0x80, 60, 0x80};
    used.model->midiEvent(kill, 0, false);
    used.rig.render(8192);
    ASSERT_EQ(used.rig.activeVoices(), 0);
    for (StringRig* r : {&used, &fresh}) {
        r->model->setParameter(PhysicalModel::Damping, 0.9f);
        r->model->setParameter(PhysicalModel::Inharmonic, 0.3f);
        r->model->random().seed(9);
        r->rig.noteOn(r->rig.now(), 60, 100);
        r->rig.render(4096);
    }
    const auto a = used.rig.leftSpan(used.rig.now() - 4096, used.rig.now());
    const auto b = fresh.rig.leftSpan(fresh.rig.now() - 4096, fresh.rig.now());
    double difference = 0.0;
    for (size_t i = 0; i < a.size(); ++i) difference = std::max(difference, static_cast<double>(std::fabs(a[i] - b[i])));
    EXPECT_LT(difference, 1e-6 * rux::test::peakMagnitude(b)) << "peak " << rux::test::peakMagnitude(b);
}

TEST(PhysicalModel, ReleasedVoicesAndNoteZero) {
    StringRig r;
    r.rig.noteOn(0, 0, 100);
    r.rig.noteOn(0, 60, 100);
    r.rig.render(512);
    ASSERT_EQ(r.rig.activeVoices(), 2);
    for (VyVoice* v = r.model->voiceHead; v; v = v->nextInUser) {
        const float above = v->priority - v->basePriority - v->as<PhysicalModel::Voice>()->amplitude;
        EXPECT_NEAR(above, v->note == 0 ? 0.0f : 1.0f, 1e-5f) << "note " << v->note;
    }
    // A note-off ends the held voice (decay 0.999 per sample) and returns its buffer.
    const int32_t freeBefore = r.model->cache().freeCount();
    r.rig.noteOff(r.rig.now(), 60);
    r.rig.render(48000);
    EXPECT_EQ(r.rig.activeVoices(), 1);
    EXPECT_EQ(r.model->cache().freeCount(), freeBefore + 1);
    // A kill (velocity byte 0x80) fades faster than a note-off.
    const uint8_t on[3] = {0x90, 62, 100};
    const uint8_t kill[3] = {0x80, 62, 0x80};
    r.model->midiEvent(on, 0, false);
    r.rig.render(512);
    r.model->midiEvent(kill, 0, false);
    r.rig.render(4000);
    EXPECT_EQ(r.rig.activeVoices(), 1);
}

TEST(PhysicalModel, VoicesBeyondTheCacheGetBuffersAfterTheNextTopUp) {
    StringRig r;
    for (int i = 0; i < 12; ++i) r.rig.noteOn(0, 48 + i, 100);
    r.rig.render(1024);
    EXPECT_EQ(r.rig.activeVoices(), 12);
    EXPECT_EQ(r.model->voicesWithBuffer(), 8);
    EXPECT_GE(r.model->cache().reserve(), 12);
    r.model->idle();
    EXPECT_GE(r.model->cache().allocatedCount(), 12);
    r.rig.render(512);
    EXPECT_EQ(r.model->voicesWithBuffer(), 12);
    EXPECT_GT(r.rig.rms(r.rig.now() - 512, r.rig.now()), 1e-4);
}

TEST(PhysicalModel, ContentLoadsAndTheirRelease) {
    StringRig r;
    int32_t size = 0;
    // A path that cannot be loaded answers false and keeps the content.
    EXPECT_FALSE(setText(*r.model, PhysicalModel::Content, "missing.wav"));
    EXPECT_STREQ(static_cast<const char*>(r.model->getData(PhysicalModel::Content, &size)), "pluck");
    EXPECT_EQ(size, 6);
    r.rig.noteOn(0, 60, 100);
    r.rig.render(512);
    // Replaced while a voice still reads the excitation: kept until it ends.
    addSample(r.store, {.name = "other", .frames = 4000, .value = pluck()});
    ASSERT_TRUE(setText(*r.model, PhysicalModel::Content, "other"));
    r.rig.render(512);
    r.model->idle();
    EXPECT_EQ(r.model->retiredContent(), 1u);
    r.rig.render(4096);
    r.model->idle();
    EXPECT_EQ(r.model->retiredContent(), 0u);
    // No path clears the content; notes are then ignored.
    EXPECT_TRUE(r.model->setData(PhysicalModel::Content, nullptr, 0));
    EXPECT_EQ(r.model->getData(PhysicalModel::Content, &size), nullptr);
    const int32_t voices = r.rig.activeVoices();
    r.rig.noteOn(r.rig.now(), 64, 100);
    r.rig.render(64);
    EXPECT_EQ(r.rig.activeVoices(), voices);
}

TEST(PhysicalModel, ExcitationFormatsPlayAtOneLevel) {
    double levels[3];
    const int32_t formats[3] = {16, 24, 32};
    for (int i = 0; i < 3; ++i) {
        StringRig r(48000.0f, formats[i]);
        r.rig.noteOn(0, 57, 100);
        r.rig.render(24000);
        levels[i] = rux::test::rmsDb(r.rig.leftSpan(0, 24000));
    }
    EXPECT_GT(levels[0], -50.0);
    EXPECT_NEAR(levels[1], levels[0], 0.05);
    EXPECT_NEAR(levels[2], levels[0], 0.05);
}

