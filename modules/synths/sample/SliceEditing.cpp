// Slice list editing of the SlicePlayer: split, delete, replace, crop,
// retiming to the Original Tempo, a slice's tail computed again, and the
// waveform peaks of the GUI's view. Every edit builds a new array and
// installs it with setSlices; nothing changes a published array.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/analysis/BeatAnalysis.h"
#include "engine/analysis/WaveformOverview.h"
#include "modules/synths/sample/SlicePlayer.h"

namespace Rux::Vy {

namespace {

// Keeps the values of a record handed in from outside usable by a voice:
// finite factors in their ranges and a band tag the switches know.
void sanitizeSliceRecord(SliceRecord& r) {
    // Non-finite values take the fallback, which is the neutral record's value; finite values are
    // clamped, so a cutoff of 9 becomes 4.
    auto finiteIn = [](float v, float lo, float hi, float fallback) {
        return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
    };
    r.tail = finiteIn(r.tail, 0.0f, 1.0f, 0.0f);
    // Only tags 0 to 2 stay, the bandOn_ indices that noteOn tests before starting a voice.
    r.tag = std::clamp(r.tag, 0, 2);
    r.pitch = finiteIn(r.pitch, 0.0f, 1.0f, 0.5f);
    r.cutoff = finiteIn(r.cutoff, 0.0f, 4.0f, 1.0f);
    r.resonance = finiteIn(r.resonance, 0.0f, 1.0f, 0.0f);
    r.decay = finiteIn(r.decay, 0.0f, 4.0f, 1.0f);
    r.lev = finiteIn(r.lev, 0.0f, 2.0f, 0.5f);
    r.pan = finiteIn(r.pan, 0.0f, 1.0f, 0.5f);
    r.mute = r.mute ? 1 : 0;
}

} // namespace

SliceRecord* SlicePlayer::copyOfList(const SliceList& list, int32_t extra) const {
    // Copies the count slices plus the terminator, with room for extra more records (a negative
    // extra counts as none); the caller owns the array until it hands it to setSlices.
    auto* copy = new SliceRecord[static_cast<size_t>(list.count) + 1 + static_cast<size_t>(std::max(extra, 0))];
    std::copy(list.records, list.records + list.count + 1, copy);
    return copy;
}

bool SlicePlayer::split(double x) {
    const SliceList* list = currentList();
    if (!list || list->count <= 0) return true;
    const int32_t count = list->count;
    const SliceRecord* old = list->records;
    const double Y = old[count].beat;
    const double B = Y * x;
    // x is a fraction of the total beats Y. An empty list counts as done; a non-finite B, or one
    // at or past the end, fails.
    if (!std::isfinite(B) || !(B < Y)) return false;
    // f stops at the first record at or after B; the terminator's beat Y is above B, so f never
    // passes count. Example: beats 0, 2, 4, 6, 8 and x = 0.3 give B = 2.4 and f = 2, so a copy of
    // slice 1 goes in at index 2.
    int32_t f = 0;
    while (f <= count && old[f].beat < B) ++f;
    // At or before the first slice there is no slice to split.
    if (f == 0) return false;
    auto* fresh = new SliceRecord[static_cast<size_t>(count) + 2];
    std::copy(old, old + f, fresh);
    SliceRecord inserted = old[f - 1];
    inserted.beat = static_cast<float>(B);
    const double s0 = old[0].start;
    const double e = old[count - 1].end;
    // The new start is placed between the first slice's start and the last slice's end by x, not
    // by beats: with those at 0 and 100000 frames, x = 0.3 gives 30000.
    inserted.cue = inserted.start = static_cast<int32_t>(s0 + (e - s0) * std::clamp(x, 0.0, 1.0));
    fresh[f] = inserted;
    // The slice before ends, and reverses, at the new start.
    fresh[f - 1].end = fresh[f - 1].rev = inserted.start;
    std::copy(old + f, old + count + 1, fresh + f + 1);
    setSlices(fresh, count + 1);
    // In the new list of count + 1 slices, index count is the last slice.
    computeTailAgain(count);
    return true;
}

void SlicePlayer::computeTailAgain(int32_t n) {
    const SliceList* list = currentList();
    // Does nothing for an index outside the list or a slice without a sample.
    if (!list || n < 0 || n >= list->count || !list->records[n].sample) return;
    const Sample& sample = *list->records[n].sample;
    SliceRecord* copy = copyOfList(*list, 0);
    SliceRecord& r = copy[n];
    const int32_t frames = sample.frames;
    r.start = std::clamp(r.start, 0, frames);
    r.end = std::clamp(r.end, r.start, frames);
    // rev starts at end; computeSliceTail may move it, so it is clamped again afterwards.
    r.rev = r.end;
    r.tail = BeatAnalysis::computeSliceTail(nullptr, sample, sample.sampleRate, r.start, &r.rev,
                                            oneMs_.load(std::memory_order_relaxed));
    r.rev = std::clamp(r.rev, r.start, frames);
    setSlices(copy, list->count, false);
}

bool SlicePlayer::remove(double x) {
    const SliceList* list = currentList();
    if (!list || list->count <= 0) return true;
    const int32_t count = list->count;
    const SliceRecord* old = list->records;
    const double Y = old[count].beat;
    const double B = Y * x;
    if (!std::isfinite(B) || !(B < Y)) return false;
    int32_t f = 0;
    // A position exactly on a boundary removes the slice that ends there. Example: beats 0, 2, 4,
    // 6, 8 and x = 0.5 give B = 4 and f = 1, so the slice from beat 2 to 4 goes. A B at or before
    // slice 1's beat removes slice 0.
    if (B > old[1].beat) {
        f = 1;
        while (f < count - 1 && !(old[f].beat < B && B <= old[f + 1].beat)) ++f;
    }
    auto* fresh = new SliceRecord[static_cast<size_t>(count)];
    std::copy(old, old + f, fresh);
    // When the removed slice plays the same sample as the one before, that one is stretched to the
    // removed slice's end and reverse point, so its audio covers the gap.
    if (f > 0 && old[f].sample == old[f - 1].sample) {
        fresh[f - 1].end = old[f].end;
        fresh[f - 1].rev = old[f].rev;
    }
    if (dspParent_) {
        int32_t index = f;
        static_cast<ruxPlugin::IDSPParentInterface*>(dspParent_)->setData(rux::fourCC("dels"), &index, 4);
    }
    // The rest, the terminator included, moves one place down.
    std::copy(old + f + 1, old + count + 1, fresh + f);
    setSlices(fresh, count - 1);
    return true;
}

bool SlicePlayer::replace(SliceRecord* record) {
    const SliceList* list = currentList();
    if (!list || list->count <= 0) return true;
    const int32_t count = list->count;
    const int32_t t = lastTriggered_.load(std::memory_order_relaxed);
    // Without a triggered slice there is no beat to match.
    if (t < 0 || t >= count) return false;
    const SliceRecord* old = list->records;
    const float Bt = old[t].beat;
    auto* fresh = new SliceRecord[static_cast<size_t>(count) + 1];
    // Every record, the terminator included, whose beat lies within 0.001 of the last triggered
    // slice's beat is replaced. The caller's record itself is given that slice's beat, cue and
    // start.
    for (int32_t k = 0; k <= count; ++k) {
        if (std::fabs(old[k].beat - Bt) < 0.001f) {
            record->beat = Bt;
            record->cue = record->start = old[t].cue;
            SliceRecord r = *record;
            // The sample pointer of a record from outside is not trusted: the
            // slice keeps the sample it had.
            r.sample = old[k].sample;
            sanitizeSliceRecord(r);
            fresh[k] = r;
        } else {
            fresh[k] = old[k];
        }
    }
    setSlices(fresh, count);
    return true;
}

bool SlicePlayer::crop(double a, double b) {
    const SliceList* list = currentList();
    if (!list || list->count <= 0) return true;
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    a = std::clamp(a, 0.0, 1.0);
    b = std::clamp(b, 0.0, 1.0);
    const int32_t count = list->count;
    const SliceRecord* old = list->records;
    const double W = old[count].end;
    const double X = old[0].sample ? old[0].sample->sampleRate : sampleRate_;
    const double Y = old[count].beat;
    if (!(W > 0.0) || !(Y > 0.0)) return true;
    // O is 5 ms of the sample as a fraction of the total frames W. It narrows the range at both
    // ends before slices are matched.
    const double O = 0.005 * X / W;
    const double M = Y * a + O;
    const double N = Y * b - O;
    std::vector<int32_t> kept;
    for (int32_t k = 0; k < count; ++k) {
        const double Q = old[k].beat;
        const double R = old[k + 1].beat;
        // A slice stays if it holds M, holds N, or lies inside M..N; the loop ends at the first
        // slice that starts after N. Example: beats 0, 2, 4, 6, 8 with a = 0.3 and b = 0.6 keep
        // slices 1 and 2.
        if ((Q <= M && M < R) || (Q < N && N <= R) || (M <= Q && R <= N)) kept.push_back(k);
        else if (N < Q) break;
    }
    if (kept.empty()) return true;
    const auto P = static_cast<int32_t>(kept.size());
    const int32_t z = kept.back();
    auto* fresh = new SliceRecord[static_cast<size_t>(P) + 1];
    for (int32_t i = 0; i < P; ++i) fresh[i] = old[kept[static_cast<size_t>(i)]];
    fresh[P] = old[z + 1];
    const double from = Y * a;
    const double to = Y * b;
    SliceRecord& first = fresh[0];
    const float firstFrames = first.sample ? static_cast<float>(first.sample->frames) : static_cast<float>(W);
    first.beat = static_cast<float>(from);
    // The first slice starts at a's fraction of its sample's frames and the last ends at b's.
    // Beats then shift so the list starts at 0: in the example 2.4, 4, 4.8 become 0, 1.6, 2.4,
    // which gives 9.6 sixteenths.
    first.cue = first.start = static_cast<int32_t>(static_cast<float>(from / Y) * firstFrames);
    SliceRecord& last = fresh[P - 1];
    const float lastFrames = last.sample ? static_cast<float>(last.sample->frames) : static_cast<float>(W);
    last.end = static_cast<int32_t>(static_cast<float>(to / Y) * lastFrames);
    fresh[P].beat = static_cast<float>(to);
    fresh[P].start = last.end;
    for (int32_t i = 0; i <= P; ++i) fresh[i].beat -= static_cast<float>(from);
    // The total sixteenths follow the new total beats.
    totalSixteenths_.store(4.0f * fresh[P].beat, std::memory_order_relaxed);
    setSlices(fresh, P);
    computeTailAgain(P - 1);
    return true;
}

void SlicePlayer::applyOriginalTempo() {
    const SliceList* list = currentList();
    if (!currentSample() || !list || list->count < 1) return;
    // The parameter's normalised value times 1000 is the tempo in bpm.
    const float L = valueOf(OriginalTempo) * 1000.0f;
    const float T = listTempo_;
    if (!(L > 1.0f) || !(std::fabs(L - T) > 0.001f) || !(T > 0.0f)) return;
    SliceRecord* copy = copyOfList(*list, 0);
    const float factor = L / T;
    // Example: a list at 120 bpm set to 90 gives factor 0.75, so 8 beats become 6, which is 24
    // sixteenths.
    for (int32_t i = 0; i <= list->count; ++i) copy[i].beat *= factor;
    listTempo_ = L;
    totalSixteenths_.store(4.0f * copy[list->count].beat, std::memory_order_relaxed);
    setSlices(copy, list->count);
}

void SlicePlayer::fillPeaks(void* buffer, int32_t bytes) {
    if (!buffer || bytes <= 0) return;
    // Never more cells than the caller's buffer holds.
    const int32_t P = std::min(view_.peakPoints, bytes / static_cast<int32_t>(sizeof(WaveformOverview::Pair)));
    if (P <= 0) return;
    auto* cells = static_cast<WaveformOverview::Pair*>(buffer);
    // The cells are cleared first, so parts of the view without slices stay zero.
    std::memset(cells, 0, static_cast<size_t>(P) * sizeof(WaveformOverview::Pair));
    const SliceList* list = currentList();
    if (!list || list->count <= 0) return;
    const SliceRecord* r = list->records;
    const double Y = r[list->count].beat;
    const double a = view_.viewStart;
    const double e = a + view_.viewLength;
    if (!(Y > 0.0) || !std::isfinite(a) || !std::isfinite(e) || !(e > a)) return;
    for (int32_t i = 0; i < list->count; ++i) {
        Sample* sample = r[i].sample;
        if (!sample || sample->frames <= 0) continue;
        // g and h are the slice's beat span and m and o its frame span, all as fractions. A slice
        // cut by a view edge reads the matching share of its frames. Example: P = 100, view
        // 0..0.5, g = 0.4, h = 0.6, m = 0.2, o = 0.3 give cells 80 to 100 and the sample range 0.2
        // to 0.25.
        const double g = r[i].beat / Y;
        const double h = r[i + 1].beat / Y;
        if (!(g < e && h > a) || !(h > g)) continue;
        const double F = sample->frames;
        const double m = r[i].start / F;
        const double o = r[i].end / F;
        int32_t t;
        double u;
        if (g >= a) {
            t = static_cast<int32_t>((g - a) * P / (e - a));
            u = m;
        } else {
            t = 0;
            u = m + (a - g) * (o - m) / (h - g);
        }
        int32_t v;
        double oEnd;
        if (h > e) {
            v = P;
            oEnd = m + (e - g) * (o - m) / (h - g);
        } else {
            v = static_cast<int32_t>((h - a) * P / (e - a));
            oEnd = o;
        }
        t = std::clamp(t, 0, P);
        v = std::clamp(v, 0, P);
        // The sample's overview is made on first use and chained onto its metadata, where later
        // calls find it.
        auto* overview = dynamic_cast<WaveformOverview*>(sample->findMetadata(WaveformOverview::kId));
        if (!overview) {
            overview = new WaveformOverview(sample, sample->metadata);
            sample->metadata = overview;
        }
        if (u < oEnd && t < v)
            overview->getPeaks(u, oEnd - u, static_cast<float>(view_.peakHeight), v - t, cells + t);
    }
}

} // namespace Rux::Vy
