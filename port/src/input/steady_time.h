// The steady clock of the input modules, in nanoseconds: the system's performance counter, so
// that a test can drive every timer of the pad poll from a clock of its own.
#pragma once

#include <cstdint>

namespace qel::input {

int64_t SteadyNanoseconds();

}  // namespace qel::input
