// Instances of the built plug-in make Qt's offscreen platform, which keeps
// the screen it made until the process ends, and the VST 2 wrapper keeps each
// effect record it handed to a host for the host's late calls. In builds with
// LeakSanitizer these are left out of the report (stacks on allocation are
// unwound without frame pointers, which Qt lacks, so that the report sees
// where they came from; ten frames are enough, and unwinding thirty made
// instances several times slower to make).

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:QGuiApplicationPrivate::createPlatformIntegration\n"
           "leak:libfontconfig.so\n"
           "leak:libqoffscreen.so\n"
           "leak:Steinberg::Vst::RUXVst2Wrapper::RUXVst2Wrapper\n";
}

extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0:malloc_context_size=10";
}
