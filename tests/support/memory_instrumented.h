// Whether this build instruments memory (AddressSanitizer, ThreadSanitizer): sanitizers keep freed
// memory in quarantine, pad every block and write shadow memory of their own, so a figure of
// resident memory says nothing there, and tests of memory bounds are left out. g++ names the
// sanitizers with macros, clang through __has_feature.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVANE_MEMORY_INSTRUMENTED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVANE_MEMORY_INSTRUMENTED 1
#endif
