/*
 * Each output holds one atomic source number. setParameter writes it from the normalised value,
 * and process reads it once per block, copies that input channel or writes silence, and then
 * rewrites the surround format flags. The constructor starts with identity routing, which matches
 * the table's defaults.
 */
#include "modules/effects/ChannelRouter.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeString kRouteType("Off|Left|Right|Ls|Rs|Center|LFE");

// The defaults give each output its own channel: OutR's 1/3 becomes 6 * 1/3 + 0.5 = 2.5, which is
// source 2, input R.
const ParameterInfo kChannelRouterTable[] = {
    {0, "OutL", 0, 1.0f / 6.0f, "Left", &kRouteType, "", 0, nullptr},
    {1, "OutR", 0, 1.0f / 3.0f, "Right", &kRouteType, "", 0, nullptr},
    {2, "OutLs", 0, 0.5f, "Left Surround", &kRouteType, "", 0, nullptr},
    {3, "OutRs", 0, 2.0f / 3.0f, "Right Surround", &kRouteType, "", 0, nullptr},
    {4, "OutC", 0, 5.0f / 6.0f, "Center", &kRouteType, "", 0, nullptr},
    {5, "OutLFE", 0, 1.0f, "LFE", &kRouteType, "", 0, nullptr},
};

// Cleared at the end of every block. Format4, 5 and 6 are set again from the routing; Format8 is
// not.
constexpr uint32_t kSurroundBits =
    BlockFlags::Format4 | BlockFlags::Format5 | BlockFlags::Format6 | BlockFlags::Format8;

} // namespace

ChannelRouter::ChannelRouter(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    for (int32_t o = 0; o < kChannels; ++o) sources_[o].store(o + 1, std::memory_order_relaxed);
    bindParameterTable(kChannelRouterTable, kChannels, kChannels);
}

void ChannelRouter::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    // NaN and negative values route nothing; the list ends at LFE.
    const float v = 6.0f * normalised + 0.5f;
    // Rounds to the nearest source: 0 gives 0.5, Off; 0.5 gives 3.5, Ls; 1 gives 6.5, clamped to
    // 6, LFE.
    const int32_t s = v >= 0.0f ? static_cast<int32_t>(std::min(v, 6.0f)) : 0;
    sources_[index].store(s, std::memory_order_relaxed);
}

bool ChannelRouter::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    replayParameters();
    return true;
}

int32_t ChannelRouter::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    uint32_t& flags = *args.flags;
    if (flags & BlockFlags::InputSilent) {
        flags |= BlockFlags::OutputSilent;
        return 0;
    }
    // L and R always count as present, Ls and Rs with Format4, C with Format5 and LFE with
    // Format6. A null input pointer clears its entry below.
    bool present[kChannels] = {true, true, (flags & BlockFlags::Format4) != 0, (flags & BlockFlags::Format4) != 0,
                               (flags & BlockFlags::Format5) != 0, (flags & BlockFlags::Format6) != 0};
    float* in[kChannels];
    float* out[kChannels];
    // The routing is read once per block, so a change made during a block takes effect on the next
    // one.
    int32_t src[kChannels];
    for (int32_t c = 0; c < kChannels; ++c) {
        in[c] = blockChannel(args.inputs, c);
        out[c] = blockChannel(args.outputs, c);
        if (!in[c]) present[c] = false;
        src[c] = sources_[c].load(std::memory_order_relaxed);
    }
    if (args.numFrames > 0) {
        // Frame by frame, every input read before any output is written, so
        // the block may be processed in place (the part chain does).
        const int32_t end = args.offset + args.numFrames;
        for (int32_t i = args.offset; i < end; ++i) {
            float frame[kChannels];
            for (int32_t c = 0; c < kChannels; ++c) frame[c] = in[c] ? in[c][i] : 0.0f;
            for (int32_t o = 0; o < kChannels; ++o) {
                if (!out[o]) continue;
                const int32_t s = src[o];
                // A source whose input pointer is null reads 0 from frame. The format flags do not
                // affect which samples are copied.
                out[o][i] = s >= 1 ? frame[s - 1] : 0.0f;
            }
        }
    }
    // An output counts only when its source is a present channel. OutC fed from Ls without Format4
    // still gets samples but does not set Format5.
    auto routed = [&](int32_t output) { return src[output] >= 1 && present[src[output] - 1]; };
    flags &= ~kSurroundBits;
    if (routed(2) || routed(3)) flags |= BlockFlags::Format4;
    if (routed(4)) flags |= BlockFlags::Format5;
    if (routed(5)) flags |= BlockFlags::Format6;
    return 0;
}

zpDSP* createChannelRouter(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<ChannelRouter>(parent, streamInfo);
}

} // namespace Rux::Vy
