// The test override of guest 0x829177E0 (a function the port only calls, so no port module
// overrides it): counts its runs and then runs the translated body.
#pragma once

#include <cstdint>

namespace guest_test {

uint32_t OverrideRuns();

}  // namespace guest_test
