#pragma once
// The editor's views of the chord sequencer: the pattern model (the current
// phrase as one lane of chord steps, item edits with undo, three macro
// actions, the randomize series) and the phrase-set model (the twelve
// phrases as pattern pads, copy, paste, clear and the MIDI file export).
//
// Both run on the editor's thread. They edit the module's control-side store
// (the edit copies) and hand every changed phrase to the module, which
// publishes a copy to the player and asks a playing sequence to re-plan
// through its request ring; the player never reads the store itself.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "modules/midi/chords/ChordPhraseData.h"
#include "modules/midi/chords/ChordSeqRandomize.h"
#include "modules/midi/editing/PatternModels.h"

namespace Rux::Vy {

// What the models need of the chord sequencer. Every call comes from the
// editor's thread.
class ChordSeqEditHost {
public:
    // The phrase being played and edited (0..11).
    virtual int32_t currentPhrase() const = 0;
    // The control side's edit copy and stored copy of phrase p (0..11).
    virtual ChordPhrase& editPhrase(int32_t p) = 0;
    virtual const ChordPhrase& storedPhrase(int32_t p) const = 0;
    virtual ChordPhrase& patternClipboard() = 0;
    virtual ChordPhrase& gestureBackup() = 0;
    virtual BarClipboard& barClipboard() = 0;
    // Phrase p's edit copy changed: publish it to the player; with resync a
    // playing sequence re-plans its next step.
    virtual void phraseChanged(int32_t p, bool resync) = 0;

    // What the player last reported.
    virtual bool isPlaying() const = 0;
    virtual float playPositionBeats() const = 0;
    // Phrase units per beat (the Speed row).
    virtual float speedFactor() const = 0;
    // Item numbers of the steps sounding at the playhead; returns the count.
    virtual int32_t playingItems(uint8_t* items, int32_t capacity) const = 0;
    virtual bool startedRemotely() const = 0;

    // Module rows (the randomizer's switches and depth).
    virtual float parameterValue(int32_t index) const = 0;
    virtual void setParameterValue(int32_t index, float value) = 0;
    // The owner's default velocity ('dfvl'), when it answers with 4 bytes.
    virtual bool defaultVelocity(int32_t& velocity) = 0;

    // Queues the pattern key of phrase p (a note-on on the next block;
    // internal: the module's own note, not a held key) and its release.
    virtual void queuePatternKey(int32_t p, bool internal) = 0;
    virtual void queuePatternKeyRelease() = 0;

    // The Standard MIDI file of phrase p's edit copy, or null (size 0).
    virtual const uint8_t* exportMidi(int32_t p, int32_t* size) = 0;

    virtual ChordSeqRandomize& randomizer() = 0;

    virtual ~ChordSeqEditHost() = default;
};

class ChordSeqPatternModel : public AbstractPatternDataModel,
                             public EditStateBufferingDataModel,
                             public NewUndoableSequencerDataModel,
                             public RandomizableSequencerDataModel,
                             public MacroActionSequencerDataModel {
public:
    // Module rows the model reads and writes.
    static constexpr int32_t kRowRandDepth = 34;
    static constexpr int32_t kRowRandPhrase = 35;
    static constexpr int32_t kRowRandVelo = 36;
    static constexpr int32_t kRowRandType = 37;
    // The size the module reports for its model (data id 48).
    static constexpr int32_t kReportedSize = 20904;

    explicit ChordSeqPatternModel(ChordSeqEditHost* host);
    ~ChordSeqPatternModel() override;

    // AbstractPatternDataModel
    int32_t addListener(PatternListenerCallback callback, void* user) override;
    void removeListener(PatternListenerCallback callback, void* user) override;
    void notifyLayoutChanged() override;
    void notifyDataChanged() override;
    int32_t getNumLanes() override;
    PatternLaneInfo getLaneInfo(int32_t lane) override;
    int32_t getNumItems() override;
    int32_t getPropertyIndex(int32_t propertyKind) override;
    PatternItem getItem(int32_t lane, int32_t index) override;
    PatternItem getPlayheadItem(int32_t lane) override;
    int32_t getActiveKeys(int32_t* keys) override;
    int32_t getCurrentPattern() override;
    int32_t setItemValue(int32_t lane, int32_t index, int32_t property, float value) override;
    bool setItemSwitch(int32_t lane, int32_t index, int32_t propertyKind, bool on) override;
    int32_t resizeItem(int32_t lane, int32_t index, float length) override;
    int32_t moveItem(int32_t lane, int32_t index, float position) override;
    int32_t moveItemAndSetValue(int32_t lane, int32_t index, float position, bool keepValue, float value) override;
    int32_t removeItem(int32_t lane, int32_t index) override;
    int32_t addItem(float position, int32_t kind) override;
    void editGesture(int32_t command) override;
    void setLoopStart(float x) override;
    void setLoopEnd(float x) override;
    void previewNoteOn(int32_t key) override;
    void previewNoteOff() override;
    float getPlayPosition() override;
    void getLoopRange(float* start, float* end) override;
    int32_t getHighestKey() override;

    // NewUndoableSequencerDataModel
    bool canUndo() override;
    bool canRedo() override;
    void undo() override;
    void redo() override;

    // RandomizableSequencerDataModel
    void randomize() override;
    void previousRandomization() override;
    void nextRandomization() override;
    std::vector<NamedValue> getRandomizeControls() override;
    void setRandomizeControl(int32_t index, float value) override;
    int32_t getRandomizationSteps(bool forward) override;
    void resetRandomizeHistory() override;

    // MacroActionSequencerDataModel
    std::vector<NamedValue> getMacroActionNames() override;
    void performMacroAction(int32_t index, float value) override;
    void revertPattern() override;

    // Any thread (the module's randomizer rows): the next randomize starts a
    // new series.
    void requestRandomizeReset() { randomizeReset_.store(true, std::memory_order_release); }

    // The undo histories' wall clock (tests); the histories start over.
    void setWallClock(WallClock clock);
    UndoHistory& historyOf(int32_t p);
    bool gestureRunning() const { return gestureRunning_; }
    int32_t undoGroup() const { return undoGroup_; }

private:
    int32_t currentIndex() const;
    ChordPhrase& current();
    void beforeEdit();
    void afterEdit();
    // Publishes the current phrase (resync when playing) and raises the
    // layout change.
    void refresh();
    void rebuildItems();
    void loadState(const ChordPhrase& state);

    // The step edits of the module.
    int32_t addStep(float position, uint8_t command);
    bool removeStep(int32_t k);
    int32_t moveStep(int32_t k, float position, uint8_t command);
    void copyPhraseToFourBars();
    void copyBar(int32_t bar);
    void pasteBar(int32_t bar);

    ChordSeqEditHost* host_;
    PatternListenerList listeners_;
    bool viewDirty_ = true;
    bool playingDirty_ = true;
    std::vector<PatternItem> items_;
    float lane_[6] = {1.0f, 0.25f, 0.0f, 0.0f, 4.0f, 0.0f};
    uint8_t playing_[kChordPhraseMaxEntries] = {};
    int32_t playingCount_ = 0;
    bool gestureRunning_ = false;
    int32_t gesturePhrase_ = -1;
    int32_t undoGroup_ = 0;
    WallClock clock_;
    std::unique_ptr<UndoHistory> histories_[kChordPhraseCount];
    bool preEdit_[kChordPhraseCount] = {};
    std::unique_ptr<RandomizeHistory> randomizeHistory_;
    std::unique_ptr<ChordPhrase> scratch_;
    std::unique_ptr<PhraseNoteList[]> notes_;  // two scratch lists
    int32_t seriesPhrase_ = -1;
    std::atomic<bool> randomizeReset_{false};
};

// No virtual destructor (none of its interfaces has one): the module deletes
// it as this class.
class ChordSeqMultiPatternModel final : public AbstractMultiPatternModel, public MidiIOMultiPatternModel {
public:
    ChordSeqMultiPatternModel(ChordSeqEditHost* host, ChordSeqPatternModel* patternModel);

    int32_t addListener(PatternListenerCallback callback, void* user) override;
    void removeListener(PatternListenerCallback callback, void* user) override;
    void notifyPatternChanged() override;
    void notifyPatternListChanged() override;
    const int32_t* getSelectedPatterns(int32_t* count) override;
    int32_t getCurrentPattern() override;
    const char* getPatternLabel(int32_t index) override;
    void selectPattern(int32_t index, int32_t flags) override;
    void releasePatternSelect() override;
    void copyPattern(int32_t index) override;
    void pastePattern(int32_t index) override;
    void clearPattern(int32_t index) override;

    void importMidiData(int32_t pattern, const uint8_t* bytes, int32_t length) override;
    void setEventList(const uint8_t* bytes, int32_t length) override;
    void importMidiFile(int32_t pattern, const char* path) override;
    const uint8_t* exportMidiFile(int32_t pattern, int32_t* size) override;
    const uint8_t* getEventList(int32_t pattern, int32_t* size) override;

    int32_t listenerCount() const { return listeners_.size(); }

private:
    ChordSeqEditHost* host_;
    ChordSeqPatternModel* patternModel_;
    PatternListenerList listeners_;
    int32_t selected_ = 0;
};

// A chord sequencer module as the models' host: Module offers the calls of
// ChordSeqEditHost under the same names; the randomizer is the editors'.
template <class Module>
class ChordSeqModuleHost final : public ChordSeqEditHost {
public:
    ChordSeqModuleHost(Module* module, ChordSeqRandomize* randomizer) : module_(module), randomizer_(randomizer) {}

    int32_t currentPhrase() const override { return module_->currentPhrase(); }
    ChordPhrase& editPhrase(int32_t p) override { return module_->editPhrase(p); }
    const ChordPhrase& storedPhrase(int32_t p) const override { return module_->storedPhrase(p); }
    ChordPhrase& patternClipboard() override { return module_->patternClipboard(); }
    ChordPhrase& gestureBackup() override { return module_->gestureBackup(); }
    BarClipboard& barClipboard() override { return module_->barClipboard(); }
    void phraseChanged(int32_t p, bool resync) override { module_->phraseChanged(p, resync); }
    bool isPlaying() const override { return module_->isPlaying(); }
    float playPositionBeats() const override { return module_->playPositionBeats(); }
    float speedFactor() const override { return module_->speedFactor(); }
    int32_t playingItems(uint8_t* items, int32_t capacity) const override {
        return module_->playingItems(items, capacity);
    }
    bool startedRemotely() const override { return module_->startedRemotely(); }
    float parameterValue(int32_t index) const override { return module_->parameterValue(index); }
    void setParameterValue(int32_t index, float value) override { module_->setParameterValue(index, value); }
    bool defaultVelocity(int32_t& velocity) override { return module_->defaultVelocity(velocity); }
    void queuePatternKey(int32_t p, bool internal) override { module_->queuePatternKey(p, internal); }
    void queuePatternKeyRelease() override { module_->queuePatternKeyRelease(); }
    const uint8_t* exportMidi(int32_t p, int32_t* size) override { return module_->exportMidi(p, size); }
    ChordSeqRandomize& randomizer() override { return *randomizer_; }

private:
    Module* module_;
    ChordSeqRandomize* randomizer_;
};

// What a chord sequencer module owns for its editor: the pattern model, the
// phrase-set model and the randomizer, made in this order (each model
// raising its first notices) and freed as the module frees them: pattern
// model, phrase-set model, randomizer.
class ChordSeqEditors {
public:
    // The size the module reports for its phrase-set model (data id 49).
    static constexpr int32_t kPhraseSetReportedSize = 56;

    template <class Module>
    explicit ChordSeqEditors(Module* module) {
        host_ = std::make_unique<ChordSeqModuleHost<Module>>(module, &randomizer_);
        pattern_ = std::make_unique<ChordSeqPatternModel>(host_.get());
        pattern_->notifyLayoutChanged();
        phraseSet_ = std::make_unique<ChordSeqMultiPatternModel>(host_.get(), pattern_.get());
        phraseSet_->notifyPatternChanged();
        phraseSet_->notifyPatternListChanged();
    }
    ~ChordSeqEditors();
    ChordSeqEditors(const ChordSeqEditors&) = delete;
    ChordSeqEditors& operator=(const ChordSeqEditors&) = delete;

    ChordSeqPatternModel* patternModel() { return pattern_.get(); }
    ChordSeqMultiPatternModel* phraseSetModel() { return phraseSet_.get(); }
    ChordSeqRandomize& randomizer() { return randomizer_; }

    // The module's idle: its deferred notices, in order (phrase data changed,
    // playing items changed, phrase set changed), and a randomizer row
    // change that starts a new randomize series.
    void deliver(bool phraseData, bool playingItems, bool phraseSet, bool randomizeReset);

private:
    ChordSeqRandomize randomizer_;
    std::unique_ptr<ChordSeqEditHost> host_;
    std::unique_ptr<ChordSeqMultiPatternModel> phraseSet_;
    std::unique_ptr<ChordSeqPatternModel> pattern_;
};

} // namespace Rux::Vy
