#include "input/steady_time.h"

#include <windows.h>

namespace qel::input {

int64_t SteadyNanoseconds() {
  LARGE_INTEGER count;
  LARGE_INTEGER frequency;
  if (!QueryPerformanceCounter(&count) || !QueryPerformanceFrequency(&frequency) ||
      frequency.QuadPart <= 0)
    return 0;
  // Whole seconds and the remainder apart, so that a counter of many days does not overflow.
  int64_t f = frequency.QuadPart;
  int64_t c = count.QuadPart;
  return (c / f) * 1000000000 + (c % f) * 1000000000 / f;
}

}  // namespace qel::input
