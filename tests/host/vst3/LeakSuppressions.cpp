// Instances of the built plug-in make Qt's offscreen platform, which keeps
// the screen it made until the process ends, and the VST 2 wrapper keeps each
// effect record it handed to a host for the host's late calls. In builds with
// LeakSanitizer these are left out of the report (full stacks on allocation
// let the report see where they came from; Qt has no frame pointers).

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:QGuiApplicationPrivate::createPlatformIntegration\n"
           "leak:libfontconfig.so\n"
           "leak:Steinberg::Vst::RUXVst2Wrapper::RUXVst2Wrapper\n";
}

extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
