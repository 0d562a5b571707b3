#pragma once
// Which sanitizer the build runs under, the same for GCC (__SANITIZE_*__)
// and clang (__has_feature): RUX_ADDRESS_SANITIZER, RUX_THREAD_SANITIZER.

#if defined(__SANITIZE_ADDRESS__)
#define RUX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RUX_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define RUX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RUX_THREAD_SANITIZER 1
#endif
#endif
