/*
 * Reads the seed and round count of a fuzz run from the environment, each on its own, so either
 * can be set without the other.
 */
#include "support/fuzz_plan.h"

#include <cstdlib>
#include <string>

namespace qel::test {
namespace {

uint32_t FromEnvironment(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text)
    return fallback;
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  // Text left after the number, as in "12x", discards the whole value.
  return *end == '\0' ? static_cast<uint32_t>(value) : fallback;
}

}  // namespace

FuzzPlan FuzzPlanFromEnvironment(uint32_t default_seed, uint32_t default_rounds) {
  return {FromEnvironment("QEL_FUZZ_SEED", default_seed),
          FromEnvironment("QEL_FUZZ_ROUNDS", default_rounds)};
}

std::string DescribeRound(const FuzzPlan& plan, uint32_t round) {
  return "seed " + std::to_string(plan.seed) + " round " + std::to_string(round);
}

}  // namespace qel::test
