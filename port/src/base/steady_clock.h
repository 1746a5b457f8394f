// The system's performance counter in nanoseconds: the steady clock the port's modules read when
// no test has put a clock of its own in.
#pragma once

#include <cstdint>

namespace qel::steady {

// 0 when the counter cannot be read.
int64_t CounterNanoseconds();

}  // namespace qel::steady
