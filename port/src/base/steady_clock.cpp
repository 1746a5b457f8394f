#include "base/steady_clock.h"

#include <windows.h>

namespace qel::steady {

int64_t CounterNanoseconds() {
  LARGE_INTEGER count;
  LARGE_INTEGER frequency;
  if (!QueryPerformanceCounter(&count) || !QueryPerformanceFrequency(&frequency) ||
      frequency.QuadPart <= 0)
    return 0;
  // Whole seconds and the remainder apart, so that a counter of many days does not overflow.
  const int64_t f = frequency.QuadPart;
  const int64_t c = count.QuadPart;
  return (c / f) * 1000000000 + (c % f) * 1000000000 / f;
}

}  // namespace qel::steady
