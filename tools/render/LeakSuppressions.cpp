// Qt's offscreen platform keeps the screen it made while the application
// object set up its platform integration until the process ends, and the
// plug-in's VST 2 wrapper keeps the effect record it handed out for a host's
// late calls. In builds with LeakSanitizer these are reported as leaks; only
// allocations made inside Qt's platform set-up (and fontconfig's caches) and
// the wrapper's record are left out of the report.
// Stacks on allocation unwound without frame pointers (Qt's libraries have
// none) let the report see that they came from there; ten frames are enough.
// The leak check does without the plug-in's dynamic TLS blocks as roots
// (intercept_tls_get_addr=0): this clang's runtime misreads a block that
// starts 16 bytes past a page boundary and its tracer then crashes at the
// exit (scripts/test.sh tells more); fewer roots can only report more.

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:QGuiApplicationPrivate::createPlatformIntegration\n"
           "leak:libfontconfig.so\n"
           "leak:Steinberg::Vst::RUXVst2Wrapper::RUXVst2Wrapper\n";
}

extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0:malloc_context_size=10:intercept_tls_get_addr=0";
}
