#pragma once
// Parameter randomizers of the synths that own one (the vintage bass line,
// the electric piano model and the analogue polysynth). A randomizer draws a
// new value for every parameter of its enabled groups in one step, keeps 30
// parameter sets for undo and redo, and draws every new set of a series from
// the same base set: the synth's values before the series' first randomize.
// Any parameter change of the synth ends the series (the synth's
// setParameter calls endSeries), so the next randomize starts from the
// changed values.
//
// The synth hands its randomizer out under data id 'rand'. The operations run
// on the editor's thread: values reach the synth through its setParameter
// (which the synths accept from any thread) and its owner through
// childParameterChanged. Only endSeries may come from another thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/midi/editing/UndoHistory.h"
#include "platform/Random.h"

class zpDSP;

namespace Rux::Vy {

struct RandomizeGroup {
    std::string name;
    int32_t id = 0;
    int32_t enabled = 1;
};

class AbstractRandomizerModel {
public:
    static constexpr int32_t kHistoryCapacity = 30;
    // The size a synth reports for its 'rand' answer.
    static constexpr int32_t kDataSize = 56;

    virtual ~AbstractRandomizerModel();
    AbstractRandomizerModel(const AbstractRandomizerModel&) = delete;
    AbstractRandomizerModel& operator=(const AbstractRandomizerModel&) = delete;

    // Draws a new parameter set from the series' base and applies it.
    virtual void randomize() = 0;
    // Back / forward through the series' sets; nothing without a step there.
    virtual void undo();
    virtual void redo();
    virtual void update() {}
    virtual std::vector<RandomizeGroup> getGroups() const { return groups_; }
    // mode 0 disables, 1 enables, 2 toggles; an index beyond the groups or
    // another mode changes nothing.
    virtual void setGroupEnabled(int32_t index, int32_t mode);
    virtual void setAllGroupsEnabled(int32_t value);
    // The next randomize takes the synth's current values as its base.
    virtual void endSeries() { series_.store(false, std::memory_order_relaxed); }
    virtual bool canUndo() const { return history_->backSteps() > 0; }
    virtual bool canRedo() const { return history_->forwardSteps() > 0; }

    bool seriesUnderWay() const { return series_.load(std::memory_order_relaxed); }
    int32_t parameterCount() const { return count_; }
    const RandomizeHistory& history() const { return *history_; }
    zpDSP* synth() const { return synth_; }
    // The generator of the draws (tests seed it).
    rux::platform::Random& random() { return random_; }

protected:
    AbstractRandomizerModel(zpDSP* synth, int32_t parameterCount, std::initializer_list<const char*> groupNames);

    // U: a fresh uniform draw in 0..1.
    float draw() { return static_cast<float>(random_.next()) / static_cast<float>(rux::platform::Random::kMax); }
    bool groupEnabled(int32_t group) const {
        return group < 0 || group >= static_cast<int32_t>(groups_.size()) || groups_[static_cast<size_t>(group)].enabled != 0;
    }
    // Sets one parameter of the synth and reports it to the synth's owner.
    void apply(int32_t index, float value);
    // Step 1 of every randomize: a new series from the synth's current values,
    // or the synth's values back to the series' base (restoreNow false: the
    // values only, each set and reported later by the caller).
    void beginRandomize(bool restoreNow);
    // Step 3: the new set goes into the history; the series is under way.
    void endRandomize();

    std::unique_ptr<RandomizeHistory> history_;
    std::vector<RandomizeGroup> groups_;
    std::atomic<bool> series_{false};
    zpDSP* synth_;
    int32_t count_;
    std::vector<float> values_;  // the base values of the current randomize
    rux::platform::Random random_;
};

class VintageBasslineRandomizer : public AbstractRandomizerModel {
public:
    explicit VintageBasslineRandomizer(zpDSP* synth);
    void randomize() override;
};

class ElectricPianoRandomizer : public AbstractRandomizerModel {
public:
    explicit ElectricPianoRandomizer(zpDSP* synth);
    void randomize() override;
};

class AnalogueRandomizer : public AbstractRandomizerModel {
public:
    explicit AnalogueRandomizer(zpDSP* synth);
    void randomize() override;
};

} // namespace Rux::Vy
