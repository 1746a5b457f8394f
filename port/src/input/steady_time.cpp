/*
 * Hands the input modules' timers the base clock's nanosecond counter unchanged.
 */
#include "input/steady_time.h"

#include "base/steady_clock.h"

namespace qel::input {

int64_t SteadyNanoseconds() {
  return steady::CounterNanoseconds();
}

}  // namespace qel::input
