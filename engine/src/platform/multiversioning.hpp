// Function multi-versioning for the hot kernels: an AVX2 clone and a baseline one, picked when
// the library is loaded. Write KVD_AVX2_CLONES in front of the function's definition.
#pragma once

// ThreadSanitizer instruments a clone's resolver, which the loader runs before the sanitizer's
// runtime is up (the process then dies at load), so a ThreadSanitizer build keeps the baseline.
#if defined(__SANITIZE_THREAD__)
#define KVD_AVX2_CLONES
#else
#define KVD_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
