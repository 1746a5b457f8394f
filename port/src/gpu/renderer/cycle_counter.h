// The processor's time-stamp counter, for the renderer's cheap timings.
#pragma once

#include <cstdint>

#include "base/compiler.h"

namespace qel::gpu {

inline uint64_t ReadCycleCounter() {
  return compiler::ReadCycleCounter();
}

}  // namespace qel::gpu
