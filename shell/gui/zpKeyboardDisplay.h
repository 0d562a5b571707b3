#pragma once
// A keyboard display: one mark per MIDI key that shows the key as held, the
// signals noteOn and noteOff for keys played on it, and highestKey, the end
// (exclusive) of the keys it shows. The on-screen keyboard controller looks
// for these widgets by their class name.

#include <array>
#include <cstdint>

#include "zpRTAS/zpQtGUI/zpFrame.h"

class zpKeyboardDisplay : public zpFrame {
    Q_OBJECT
    Q_PROPERTY(int highestKey READ highestKey WRITE setHighestKey)
public:
    static constexpr int kKeyCount = 128;

    explicit zpKeyboardDisplay(QWidget* parent = nullptr, const char* name = nullptr);
    ~zpKeyboardDisplay() override;

    int highestKey() const { return highestKey_; }
    void setHighestKey(int key) { highestKey_ = key; }

    // False for a key outside 0..127.
    bool keyMark(int key) const;
    // Sets or clears a key's mark; a change requests a repaint. Answers
    // whether the mark changed (never for a key outside 0..127).
    bool setKeyMark(int key, bool on);

signals:
    void noteOn(int key, int vel);
    void noteOff(int key);

private:
    int highestKey_ = kKeyCount;
    std::array<bool, kKeyCount> marks_{};
};
