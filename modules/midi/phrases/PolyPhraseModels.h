#pragma once
// The editor's views of the polyphonic phrase sequencer: the pattern model
// (the current phrase as items, item edits with undo, macro actions, the
// randomize history, the edit-state buffer) and the multi-pattern model (the
// twelve phrases as pattern pads, copy, paste, clear, MIDI file exchange and
// binary input). Both run on the editor's thread; every edit goes to the
// module's store and is published to the player.

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/midi/editing/PatternModels.h"
#include "modules/midi/phrases/PhraseRecords.h"
#include "platform/Random.h"

namespace Rux::Vy {

class PolyPhraseSeq;

class PolyPhraseSeqPatternModel : public AbstractPatternDataModel,
                                  public MacroActionSequencerDataModel,
                                  public NewUndoableSequencerDataModel,
                                  public RandomizableSequencerDataModel,
                                  public EditStateBufferingDataModel {
public:
    // Item property kinds.
    enum Property : int32_t { PropNote = 0, PropFittedNote, PropLevel, PropCutoff, PropDecay, PropPan };

    explicit PolyPhraseSeqPatternModel(PolyPhraseSeq* module);
    ~PolyPhraseSeqPatternModel() override;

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
    int32_t setItemValue(int32_t lane, int32_t index, int32_t propertyKind, float value) override;
    bool setItemSwitch(int32_t lane, int32_t index, int32_t propertyKind, bool on) override;
    int32_t resizeItem(int32_t lane, int32_t index, float delta) override;
    int32_t moveItem(int32_t lane, int32_t index, float position) override;
    int32_t moveItemAndSetValue(int32_t lane, int32_t index, float position, bool keepValue, float value) override;
    int32_t removeItem(int32_t lane, int32_t index) override;
    int32_t addItem(float position, int32_t keyOrKind) override;
    void editGesture(int32_t command) override;
    void setLoopStart(float x) override;
    void setLoopEnd(float x) override;
    void previewNoteOn(int32_t key) override;
    void previewNoteOff() override;
    float getPlayPosition() override;
    void getLoopRange(float* start, float* end) override;
    int32_t getHighestKey() override;

    // MacroActionSequencerDataModel
    std::vector<NamedValue> getMacroActionNames() override;
    void performMacroAction(int32_t index, float value) override;
    void revertPattern() override;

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

    // The undo histories' wall clock (tests); the histories start over.
    void setWallClock(WallClock clock);
    // The randomizer's generator (tests seed it).
    rux::platform::Random& randomGenerator();
    bool gestureOpen() const { return gestureOpen_; }
    // The undo history of phrase p (made on first use).
    UndoHistory& historyOf(int32_t p);

private:
    PhraseRecord& current();
    int32_t currentIndex() const;
    void beforeEdit();
    void afterEdit();
    // Loop-start index, publication, notification.
    void refresh(bool structural = true);
    int32_t resolve(int32_t index);
    bool validIndex(int32_t index);
    void rebuildItems();

    PolyPhraseSeq* module_;
    PatternListenerList listeners_;
    bool itemsDirty_ = true;
    bool activeDirty_ = true;
    bool gestureOpen_ = false;
    int32_t undoGroup_ = 0;
    WallClock clock_;
    std::unique_ptr<UndoHistory> histories_[kPhraseCount];
    bool preEdit_[kPhraseCount] = {};
    std::unique_ptr<RandomizeHistory> randomizeHistory_;
    std::unique_ptr<PhraseRecord> scratch_;
    std::vector<PatternItem> items_;
    float lane_[5] = {1.0f / 256.0f, 1.0f / 256.0f, 0.0f, 0.0f, 8.0f};
    int32_t activeKeys_[16] = {};
    int32_t activeCount_ = 0;
};

// No virtual destructor (none of its interfaces has one): the module deletes
// it as this class.
class PolyPhraseSeqMultiPatternModel final : public AbstractMultiPatternModel,
                                       public MidiIOMultiPatternModel,
                                       public BinaryInputMultiPatternModel {
public:
    explicit PolyPhraseSeqMultiPatternModel(PolyPhraseSeq* module);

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

    bool loadPatternBinary(int32_t pattern, const uint8_t* record, int32_t recordSize, const char* name,
                           int32_t keyOffset, float levelScale) override;

private:
    PolyPhraseSeq* module_;
    PatternListenerList listeners_;
    int32_t selected_ = 0;
};

} // namespace Rux::Vy
