#pragma once
// The application object in which the whole GUI lives. The product's init
// object makes one before any widget and deletes it with itself. The platform
// integration is whatever Qt picks for the process; nothing here asks for a
// particular one.

#include <QApplication>

#include <cstdint>

class zpApplication : public QApplication {
    Q_OBJECT
public:
    // The host's answer whether a mouse-button message for one of our widgets
    // is to be forwarded to the widget's top-level window: called with the
    // code 'ICKD' and zero for every further argument; non-zero forwards.
    using HostMouseQuery = intptr_t (*)(int32_t code, intptr_t index, intptr_t value, void* pointer,
                                        float option);

    zpApplication(int& argc, char** argv);
    ~zpApplication() override;

    // The value the GUI interface's setApplicationValue passes on.
    void setApplicationValue(int32_t value) { applicationValue_ = value; }
    int32_t applicationValue() const { return applicationValue_; }

    // Process-wide; null until someone sets it (no forwarding then).
    static void setHostMouseQuery(HostMouseQuery query);
    static HostMouseQuery hostMouseQuery();

private:
    int32_t applicationValue_ = 0;
};
