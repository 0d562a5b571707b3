// On a real X server the application's platform set-up also loads fontconfig
// and D-Bus, which keep their caches and connection data until exit;
// LeakSanitizer is told to ignore those (and only those) in this program.

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
