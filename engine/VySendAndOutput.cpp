/*
 * Turns the stage's settings into target gains for a left, centre and right output and four sends,
 * then mixes each block of channels into the send buses and the chosen output bus. setParameter
 * stores a setting and calls updateGains or updateSend, which write only the atomic targets.
 * process runs on the audio thread: it ramps the current gains towards the targets with rampStep
 * and mixAddRamped, and snaps each one to its target once it comes within kSnap. A bus change
 * raises a flag that process consumes once, so the output gains jump to their targets.
 * jumpToTargets recomputes every target and latches the current gains to them, so it must not run
 * during process.
 */
#include "engine/VySendAndOutput.h"

#include <algorithm>
#include <cmath>

#include "engine/VyStreamManager.h"

namespace Rux::Vy {

namespace {

// Pan law worked through: at pan 0.5, e = 0.25 * 0.8284 = 0.2071, so left = right = 1.41421 * g *
// 0.7071, which is about g. At pan 0 or 1, the hard side gets 1.414 * g and the other side gets 0.
constexpr float kSqrt2 = 1.41421356f;
constexpr float kPanLaw = 0.8284f;
constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// A normalised switch counts as on at 0.5 or above. A NaN compares false, so it is off.
bool isOn(float x) { return x >= 0.5f; }

// Snapping removes the float residue left by ramping, so that the equality checks in process can
// reach their steady, unramped paths.
float snapTo(float target, float value) {
    return std::fabs(target - value) <= VySendAndOutput::kSnap ? target : value;
}

} // namespace

VySendAndOutput::VySendAndOutput() { jumpToTargets(); }

VySendAndOutput::~VySendAndOutput() = default;

void VySendAndOutput::setParameter(int index, float x) {
    switch (index) {
    case 0:
        level.store(x, kRelaxed);
        updateGains();
        return;
    case 1:
        pan.store(x, kRelaxed);
        updateGains();
        return;
    case 2: {
        // -1 marks a bus fixed by the owner. The parameter then changes nothing, and no jump is
        // flagged.
        if (outputBus.load(kRelaxed) == -1) return;
        const float clamped = x >= 0.0f ? std::min(x, 1.0f) : 0.0f;  // NaN gives 0
        // Rounds to the nearest bus: x = 0.5 gives 16.5, so "Out 16"; x = 1 gives 32; x of 0 or
        // below gives 0, "Patch".
        const int bus = std::min(32, static_cast<int>(32.0f * clamped + 0.5f));
        outputBus.store(bus, kRelaxed);
        updateGains();
        // A new destination starts at its gains: no ramp from the old bus.
        jumpOutputGains_.store(true, std::memory_order_release);
        return;
    }
    case 15:
        sendsEnabled.store(isOn(x) ? 1 : 0, kRelaxed);
        for (int i = 0; i < kNumSends; ++i) updateSend(i);
        return;
    case 16:
        outputOn.store(isOn(x) ? 1 : 0, kRelaxed);
        updateGains();
        return;
    case 17:
        scaleA.store(x, kRelaxed);
        updateGains();
        return;
    case 18:
        scaleB.store(x, kRelaxed);
        updateGains();
        return;
    default:
        break;
    }
    // Three parameters per send. For example, index 10 gives send (10 - 3) / 3 = 2 and slot (10 -
    // 3) % 3 = 1, which is Pre of Send 3.
    if (index >= 3 && index <= 14) {
        const int send = (index - 3) / 3;
        switch ((index - 3) % 3) {
        case 0: sendOn[send].store(isOn(x) ? 1 : 0, kRelaxed); break;
        case 1: sendPre[send].store(isOn(x) ? 1 : 0, kRelaxed); break;
        default: sendLevel[send].store(x, kRelaxed); break;
        }
        updateSend(send);
    }
}

void VySendAndOutput::updateSend(int index) {
    float target = 0.0f;
    // A send's target is 0 unless both it and the sends master are on. A pre-fader send uses
    // sendLevel alone. A post-fader send also follows level, times scaleA when signal is set.
    if (sendOn[index].load(kRelaxed) != 0 && sendsEnabled.load(kRelaxed) != 0) {
        float post = level.load(kRelaxed);
        if (signal != nullptr) post *= scaleA.load(kRelaxed);
        target = sendLevel[index].load(kRelaxed) * (sendPre[index].load(kRelaxed) != 0 ? 1.0f : post);
    }
    targetSend[index].store(target, kRelaxed);
}

void VySendAndOutput::updateGains() {
    // Output off zeroes only the output targets; send targets keep their values.
    if (outputOn.load(kRelaxed) == 0) {
        targetLeft.store(0.0f, kRelaxed);
        targetCentre.store(0.0f, kRelaxed);
        targetRight.store(0.0f, kRelaxed);
        return;
    }
    const float lv = level.load(kRelaxed);
    const float a = scaleA.load(kRelaxed);
    const float b = scaleB.load(kRelaxed);
    const int32_t bus = outputBus.load(kRelaxed);
    float g = lv;
    // With signal set, bus 1 scales by a and bus 2 and above by b * a. Without signal, bus 1
    // scales only if busOneException is set. Bus 0 and bus -1 use the level alone.
    if (signal != nullptr) {
        if (bus == 1) {
            g = lv * a;
        } else if (bus >= 2) {
            g = lv * b * a;
        }
    } else if (bus >= 2 || (bus == 1 && busOneException != 0)) {
        g = lv * b * a;
    }
    const float p = pan.load(kRelaxed);
    const float e = (p - p * p) * kPanLaw;
    targetCentre.store(g, kRelaxed);
    targetLeft.store(kSqrt2 * g * (1.0f - p + e), kRelaxed);
    targetRight.store(kSqrt2 * g * (p + e), kRelaxed);
    // Post-fader send targets depend on level and scaleA, so they are refreshed here; pre-fader
    // ones are not.
    for (int i = 0; i < kNumSends; ++i) {
        if (sendPre[i].load(kRelaxed) == 0) updateSend(i);
    }
}

void VySendAndOutput::jumpToTargets() {
    updateGains();
    for (int i = 0; i < kNumSends; ++i) updateSend(i);
    latchGains();
}

void VySendAndOutput::latchGains() {
    currentLeft = targetLeft.load(kRelaxed);
    currentCentre = targetCentre.load(kRelaxed);
    currentRight = targetRight.load(kRelaxed);
    for (int i = 0; i < kNumSends; ++i) currentSend[i] = targetSend[i].load(kRelaxed);
}

// Example: with rampFactor 0.001, a 256-frame block gives 0.256, within 1, so the step is 0.1% of
// the gap per frame. A 2048-frame block would overshoot, so the factor becomes 1/2048 and the gain
// reaches the target at the block's end.
float VySendAndOutput::rampStep(float target, float current, int numFrames) const {
    float factor = rampFactor;
    // Never step past the target within one block.
    if (!(factor > 0.0f) || static_cast<float>(numFrames) * factor > 1.0f) {
        factor = 1.0f / static_cast<float>(numFrames);
    }
    return (target - current) * factor;
}

void VySendAndOutput::process(float** channels, int numFrames, int offset, int numChannels) {
    // The exchange clears the flag, so the jump happens once. Acquire pairs with the release in
    // setParameter.
    if (jumpOutputGains_.exchange(false, std::memory_order_acquire)) {
        currentLeft = targetLeft.load(kRelaxed);
        currentCentre = targetCentre.load(kRelaxed);
        currentRight = targetRight.load(kRelaxed);
    }
    // With no channels, nothing is mixed, but the current gains take their targets so a later
    // block does not ramp from stale values.
    if (numChannels <= 0) {
        latchGains();
        return;
    }
    if (numFrames <= 0 || channels == nullptr) return;
    const int count = std::min(numChannels, VyStreamManager::kMaxChannels);
    const float frames = static_cast<float>(numFrames);

    // Sends.
    if (streamManager != nullptr) {
        for (int i = 0; i < kNumSends; ++i) {
            const float target = targetSend[i].load(kRelaxed);
            const float current = currentSend[i];
            // A send that is silent both before and after the change is skipped, and its bus is
            // left untouched.
            if (target == 0.0f && current == 0.0f) continue;
            VyStreamManager::SendBus& bus = streamManager->getSendBus(i);
            bus.writtenCount = std::max(bus.writtenCount, count);
            if (target != current) {
                const float step = rampStep(target, current, numFrames);
                for (int j = 0; j < count; ++j) {
                    if (channels[j] == nullptr) continue;
                    mixAddRamped(bus.channels[j] + offset, channels[j] + offset, numFrames, current, step);
                }
                currentSend[i] = snapTo(target, current + frames * step);
            } else {
                for (int j = 0; j < count; ++j) {
                    if (channels[j] == nullptr) continue;
                    mixAdd(bus.channels[j] + offset, channels[j] + offset, numFrames, current);
                }
            }
        }
    }

    // Destination.
    float** destination = nullptr;
    const int32_t bus = outputBus.load(kRelaxed);
    // On bus 0, nothing is written unless signal is set. The sends above have already been mixed
    // by then.
    if (bus == 0) {
        if (signal == nullptr || streamManager == nullptr) return;
        destination = streamManager->getScratchChannels();
    } else {
        if (streamManager == nullptr) return;
        destination = streamManager->getStreamChannels(bus - 1, count);
    }
    if (destination == nullptr) return;
    // signal is marked before mixing, even when the silent check below returns early.
    if (signal != nullptr) *signal = 1;

    // Output gains by channel: left slots 0, 2, 6, right slots 1, 3, 7, centre 4, 5.
    const float targetL = targetLeft.load(kRelaxed);
    const float targetC = targetCentre.load(kRelaxed);
    const float targetR = targetRight.load(kRelaxed);
    // For example, channels 4 and 5 take the centre gain, and channel 6 takes the left gain.
    static constexpr int kGainOfChannel[8] = {0, 2, 0, 2, 1, 1, 0, 2};  // 0 left, 1 centre, 2 right
    if (currentLeft == targetL && currentCentre == targetC && currentRight == targetR) {
        // This covers output off, where all three targets are 0.
        if (targetL + targetR == 0.0f) return;
        const float gains[3] = {targetL, targetC, targetR};
        for (int j = 0; j < count; ++j) {
            if (channels[j] == nullptr || destination[j] == nullptr) continue;
            mixAdd(destination[j] + offset, channels[j] + offset, numFrames, gains[kGainOfChannel[j]]);
        }
        return;
    }
    // Each channel ramps from its group's current gain. The current gains are advanced only after
    // every channel has been mixed.
    const float starts[3] = {currentLeft, currentCentre, currentRight};
    const float steps[3] = {rampStep(targetL, currentLeft, numFrames),
                            rampStep(targetC, currentCentre, numFrames),
                            rampStep(targetR, currentRight, numFrames)};
    for (int j = 0; j < count; ++j) {
        if (channels[j] == nullptr || destination[j] == nullptr) continue;
        const int g = kGainOfChannel[j];
        mixAddRamped(destination[j] + offset, channels[j] + offset, numFrames, starts[g], steps[g]);
    }
    // The gain is advanced by a whole block of steps, then snapped so that a near miss settles
    // exactly on the target.
    currentLeft = snapTo(targetL, currentLeft + frames * steps[0]);
    currentCentre = snapTo(targetC, currentCentre + frames * steps[1]);
    currentRight = snapTo(targetR, currentRight + frames * steps[2]);
}

} // namespace Rux::Vy
