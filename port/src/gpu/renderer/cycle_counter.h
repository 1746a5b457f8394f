// The processor's time-stamp counter, through the compiler's intrinsic.
#pragma once

#include <cstdint>

#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <x86intrin.h>
#endif

namespace qel::gpu {

inline uint64_t ReadCycleCounter() {
  return __rdtsc();
}

}  // namespace qel::gpu
