// Seeds and round counts of the fuzz tests. The normal run uses each test's own short plan; a
// longer run sets QEL_FUZZ_SEED and QEL_FUZZ_ROUNDS in the environment (decimal numbers), and a
// failing round names its seed so that it can be run again alone.
#pragma once

#include <cstdint>
#include <string>

namespace qel::test {

struct FuzzPlan {
  uint32_t seed;
  uint32_t rounds;
};

// The environment's seed and round count where set, the defaults otherwise.
FuzzPlan FuzzPlanFromEnvironment(uint32_t default_seed, uint32_t default_rounds);

// "seed N round R", for a failure message.
std::string DescribeRound(const FuzzPlan& plan, uint32_t round);

}  // namespace qel::test
