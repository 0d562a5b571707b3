// The product's Qt application runs on the offscreen platform when there is
// no display; that platform plug-in's screen objects are left to the end of
// the process (the module is never unloaded). LeakSanitizer is told to ignore
// those (and only those) in this test program.

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n";
}
