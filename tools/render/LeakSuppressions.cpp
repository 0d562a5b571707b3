// Qt's offscreen platform keeps the screen it made while the application
// object set up its platform integration until the process ends. In builds
// with LeakSanitizer that is reported as a leak; only allocations made inside
// Qt's platform set-up (and fontconfig's caches) are left out of the report.
// Full stacks on allocation let the report see that they came from there
// (Qt's libraries have no frame pointers); the tool allocates little.

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:QGuiApplicationPrivate::createPlatformIntegration\n"
           "leak:libfontconfig.so\n";
}

extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
