#pragma once
// The interfaces through which a pattern editor (on the GUI thread) reads and
// edits the sequencers' patterns. Each sequencer's models implement them; the
// operation order is the order of their virtual slots, which every model
// keeps. Models that do not support an operation keep a body that does
// nothing and returns -1 (or -1.0 for the play position).

#include <cstdint>
#include <string>
#include <vector>

#include "modules/midi/editing/EditStateBuffer.h"
#include "modules/midi/editing/UndoHistory.h"

namespace Rux::Vy {

// A listener's callback gets its user data and a code (0 data changed,
// 1 layout changed, or the model's own codes); its result is ignored.
using PatternListenerCallback = int (*)(void* user, int32_t code);

// The listeners of one model, called in the order they were added.
class PatternListenerList {
public:
    int32_t add(PatternListenerCallback callback, void* user);
    // Removes the first pair with both equal.
    void remove(PatternListenerCallback callback, void* user);
    void notify(int32_t code) const;
    int32_t size() const { return static_cast<int32_t>(listeners_.size()); }

private:
    struct Listener {
        PatternListenerCallback callback;
        void* user;
    };
    std::vector<Listener> listeners_;
};

// One item of a pattern view: position and length in the view's units, a
// model-defined word and the item's numeric properties.
struct PatternItem {
    float position = 0.0f;
    float length = 0.0f;
    uint32_t word = 0;
    std::vector<float> values;
};

// A lane's fixed 24-byte description; the model defines its fields.
struct PatternLaneInfo {
    uint8_t bytes[24] = {};
};

// A named value: macro actions and randomize controls.
struct NamedValue {
    std::string name;
    int32_t kind = 0;
    float value = 0.0f;
};

class AbstractPatternDataModel {
public:
    virtual int32_t addListener(PatternListenerCallback callback, void* user) = 0;
    virtual void removeListener(PatternListenerCallback callback, void* user) = 0;
    virtual void notifyLayoutChanged() = 0;
    virtual void notifyDataChanged() = 0;
    virtual int32_t getNumLanes() = 0;
    virtual PatternLaneInfo getLaneInfo(int32_t lane) = 0;
    virtual int32_t getNumItems() = 0;
    virtual int32_t getPropertyIndex(int32_t propertyKind) = 0;
    virtual PatternItem getItem(int32_t lane, int32_t index) = 0;
    virtual PatternItem getPlayheadItem(int32_t lane) = 0;
    // Writes at most 16 keys; returns their count.
    virtual int32_t getActiveKeys(int32_t* keys) = 0;
    virtual int32_t getCurrentPattern() = 0;
    virtual int32_t setItemValue(int32_t lane, int32_t index, int32_t propertyKind, float value) = 0;
    virtual bool setItemSwitch(int32_t lane, int32_t index, int32_t propertyKind, bool on) = 0;
    virtual int32_t resizeItem(int32_t lane, int32_t index, float delta) = 0;
    virtual int32_t moveItem(int32_t lane, int32_t index, float position) = 0;
    virtual int32_t moveItemAndSetValue(int32_t lane, int32_t index, float position, bool keepValue,
                                        float value) = 0;
    virtual int32_t removeItem(int32_t lane, int32_t index) = 0;
    virtual int32_t addItem(float position, int32_t keyOrKind) = 0;
    // 0 begin a gesture, 1 cancel it, 2 put items in order now, 3 end it,
    // 4 start a new undo group.
    virtual void editGesture(int32_t command) = 0;
    virtual void setLoopStart(float x) = 0;
    virtual void setLoopEnd(float x) = 0;
    virtual void previewNoteOn(int32_t key) = 0;
    virtual void previewNoteOff() = 0;
    virtual float getPlayPosition() = 0;
    virtual void getLoopRange(float* start, float* end) = 0;
    virtual int32_t getHighestKey() = 0;

protected:
    ~AbstractPatternDataModel() = default;
};

enum PatternGesture : int32_t {
    GestureBegin = 0,
    GestureCancel = 1,
    GestureSort = 2,
    GestureEnd = 3,
    GestureNewUndoGroup = 4,
};

class EditStateBufferingDataModel {
public:
    virtual ~EditStateBufferingDataModel();
    virtual void storeEditState(int32_t id, const void* data, int32_t length);

    const EditStateBuffer& editState() const { return editState_; }

private:
    EditStateBuffer editState_;
};

class NewUndoableSequencerDataModel {
public:
    virtual bool canUndo() = 0;
    virtual bool canRedo() = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;

protected:
    ~NewUndoableSequencerDataModel() = default;
};

class MacroActionSequencerDataModel {
public:
    virtual std::vector<NamedValue> getMacroActionNames() = 0;
    virtual void performMacroAction(int32_t index, float value) = 0;
    virtual void revertPattern() = 0;

protected:
    ~MacroActionSequencerDataModel() = default;
};

class RandomizableSequencerDataModel {
public:
    virtual void randomize() = 0;
    virtual void previousRandomization() = 0;
    virtual void nextRandomization() = 0;
    virtual std::vector<NamedValue> getRandomizeControls() = 0;
    virtual void setRandomizeControl(int32_t index, float value) = 0;
    virtual int32_t getRandomizationSteps(bool forward) = 0;
    virtual void resetRandomizeHistory() = 0;

protected:
    ~RandomizableSequencerDataModel() = default;
    bool seriesStarted = false;
};

class AbstractMultiPatternModel {
public:
    virtual int32_t addListener(PatternListenerCallback callback, void* user) = 0;
    virtual void removeListener(PatternListenerCallback callback, void* user) = 0;
    virtual void notifyPatternChanged() = 0;
    virtual void notifyPatternListChanged() = 0;
    virtual const int32_t* getSelectedPatterns(int32_t* count) = 0;
    virtual int32_t getCurrentPattern() = 0;
    virtual const char* getPatternLabel(int32_t index) = 0;
    virtual void selectPattern(int32_t index, int32_t flags) = 0;
    virtual void releasePatternSelect() = 0;
    virtual void copyPattern(int32_t index) = 0;
    virtual void pastePattern(int32_t index) = 0;
    virtual void clearPattern(int32_t index) = 0;

protected:
    ~AbstractMultiPatternModel() = default;
};

class MidiIOMultiPatternModel {
public:
    // A negative pattern index fills all patterns.
    virtual void importMidiData(int32_t pattern, const uint8_t* bytes, int32_t length) = 0;
    // length / 44 records of 44 bytes.
    virtual void setEventList(const uint8_t* bytes, int32_t length) = 0;
    virtual void importMidiFile(int32_t pattern, const char* path) = 0;
    virtual void reserved4() {}
    virtual const uint8_t* exportMidiFile(int32_t pattern, int32_t* size) = 0;
    virtual const uint8_t* getEventList(int32_t pattern, int32_t* size) = 0;

protected:
    ~MidiIOMultiPatternModel() = default;
};

class BinaryInputMultiPatternModel {
public:
    // Loads a pattern from a raw phrase record, with its name, a key offset
    // and a level scale; the result of setting the name.
    virtual bool loadPatternBinary(int32_t pattern, const uint8_t* record, int32_t recordSize, const char* name,
                                   int32_t keyOffset, float levelScale) = 0;

protected:
    ~BinaryInputMultiPatternModel() = default;
};

// The undo steps of every model edit on one pattern's history: a pre-edit
// snapshot before the first edit of the pattern, then the edited state
// folded or appended under the current group.
class PatternUndoRecorder {
public:
    // Before an edit: the pre-edit snapshot once per pattern (group -2, fresh).
    static void beforeEdit(UndoHistory& history, const void* pattern, int32_t tag, bool& preEditTaken) {
        if (preEditTaken) return;
        preEditTaken = true;
        history.push(pattern, -2, tag, true);
    }
    // After an edit.
    static void afterEdit(UndoHistory& history, const void* pattern, int32_t group, int32_t tag) {
        history.push(pattern, group, tag, false);
    }
};

} // namespace Rux::Vy
