// ThreadSanitizer cannot see how Qt's own code synchronises: its event queue
// locks with futexes and its shared data (images, events) counts references
// with atomics, all in libraries that are not instrumented. An image a worker
// hands over through a queued signal, or QThread::finished handled on the GUI
// thread, therefore looks like a race inside Qt. Races with a frame in Qt's
// core or GUI library are excused; our own shared data uses std::mutex and
// std::atomic, which the tool sees.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:libQt5Core.so\n"
           "race:libQt5Gui.so\n";
}
