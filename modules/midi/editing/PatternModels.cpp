/*
 * Implements the listener list and the edit-state model; storeEditState forwards straight to the
 * owned EditStateBuffer, so that buffer's checks and copy rules apply unchanged.
 */
#include "modules/midi/editing/PatternModels.h"

namespace Rux::Vy {

int32_t PatternListenerList::add(PatternListenerCallback callback, void* user) {
    listeners_.push_back(Listener{callback, user});
    // Returns the count after the add, which equals the new listener's one-based position since it
    // is appended last.
    return size();
}

void PatternListenerList::remove(PatternListenerCallback callback, void* user) {
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
        if (it->callback == callback && it->user == user) {
            // Returns right after erasing because the iterator is then invalid; a pair added twice
            // loses only one entry per call.
            listeners_.erase(it);
            return;
        }
    }
}

void PatternListenerList::notify(int32_t code) const {
    // A callback may remove listeners: walk a copy.
    const std::vector<Listener> copy = listeners_;
    for (const Listener& l : copy)
        if (l.callback) l.callback(l.user, code);
}

EditStateBufferingDataModel::~EditStateBufferingDataModel() = default;

void EditStateBufferingDataModel::storeEditState(int32_t id, const void* data, int32_t length) {
    editState_.storeState(id, data, length);
}

} // namespace Rux::Vy
