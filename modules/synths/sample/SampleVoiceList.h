#pragma once
// The sample players' walks over their voice lists on the audio thread:
// rendering every voice and stopping one on the voice pool's request. Voice
// is the player's voice record (render, release stages and envelopes).

#include <algorithm>
#include <cstdint>

#include "engine/VyVoice.h"
#include "modules/synths/voice/Envelope.h"

namespace Rux::Vy {

// Renders the voices of user into left and right (added), in pieces of at
// most chunk frames; a voice that ends is unlinked and returned to the pool.
template <class Voice>
void renderSampleVoices(VyVoiceUser& user, float* left, float* right, int32_t frames, int32_t chunk) {
    VyVoice** link = &user.voiceHead;
    while (*link) {
        VyVoice* v = *link;
        auto* voice = static_cast<Voice*>(v);
        bool alive = true;
        for (int32_t done = 0; done < frames && alive; done += chunk)
            alive = voice->render(left + done, right + done, std::min(chunk, frames - done));
        if (alive) {
            link = &v->nextInUser;
            continue;
        }
        *link = v->nextInUser;
        v->nextInUser = nullptr;
        user.freeVoice(v);
    }
}

// The pool stops a voice of user: reports its note and state, then releases
// the filter envelope and fades the amplitude out.
template <class Voice>
void stopSampleVoice(const VyVoiceUser& user, VyVoice* voice, int* report) {
    if (!voice || voice->owner != &user) return;
    if (report) {
        report[0] = voice->note;
        report[1] = voice->state;
    }
    auto* v = voice->as<Voice>();
    v->state = 0;
    v->filterEnvelope.enterStage(kStageRelease);
    v->ampEnvelope.enterStage(kStageFadeOut);
}

} // namespace Rux::Vy
