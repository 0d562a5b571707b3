// The GUI application's platform set-up loads fontconfig, which keeps its
// caches until exit without freeing them; LeakSanitizer is told to ignore
// those (and only those) in this test program.

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
