/*
 * Keeps one flag per key in a fixed array of 128. Both accessors range-check the key first, and a
 * repaint is requested only when a flag actually changes.
 */
#include "shell/gui/zpKeyboardDisplay.h"

zpKeyboardDisplay::zpKeyboardDisplay(QWidget* parent, const char* name) : zpFrame(parent, name) {}

zpKeyboardDisplay::~zpKeyboardDisplay() = default;

bool zpKeyboardDisplay::keyMark(int key) const { return key >= 0 && key < kKeyCount && marks_[static_cast<size_t>(key)]; }

bool zpKeyboardDisplay::setKeyMark(int key, bool on) {
    if (key < 0 || key >= kKeyCount || marks_[static_cast<size_t>(key)] == on) return false;
    marks_[static_cast<size_t>(key)] = on;
    requestRepaint();
    return true;
}
