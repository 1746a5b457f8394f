// The scan of "Coalesced.int" for checkpoint names over random bytes: random runs of the prefix,
// the equals sign and quote, quotes, zeros and noise. Every result must be bounded (keys of at most
// 25 bytes, names of at most 78 without a quote) and equal to the plain reading of the rules, a
// search from each prefix to the end of the bytes.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <string_view>

#include "support/fuzz_plan.h"
#include "ui/menu/checkpoint_list.h"

namespace {

// The rules read word for word: no window on the searches.
std::map<std::string, std::string> PlainScan(std::string_view bytes) {
  constexpr std::string_view kPrefix = "CheckpointName_";
  std::map<std::string, std::string> names;
  for (size_t p = bytes.find(kPrefix); p != std::string_view::npos;
       p = bytes.find(kPrefix, p + 1)) {
    const size_t e = bytes.find("=\"", p);
    if (e == std::string_view::npos)
      continue;
    const size_t q = bytes.find('"', e + 2);
    if (q == std::string_view::npos || e - p > 40 || q - e > 80)
      continue;
    names[std::string(bytes.substr(p + 15, e - p - 15))] =
        std::string(bytes.substr(e + 2, q - e - 2));
  }
  return names;
}

std::string RandomBytes(std::mt19937& random) {
  static const std::string pieces[] = {
      "CheckpointName_",
      "CheckpointName_05_02",
      "=\"",
      "\"",
      "=",
      "\r\n",
      "05_02_1",
      std::string(1, '\0'),
      "Checkpoint",
      "Name_",
      std::string(30, 'a'),
      std::string(70, 'b'),
  };
  std::string bytes;
  const int parts = static_cast<int>(random() % 60);
  for (int i = 0; i < parts; ++i) {
    if (random() % 3 == 0) {
      const int noise = static_cast<int>(random() % 12);
      for (int j = 0; j < noise; ++j)
        bytes.push_back(static_cast<char>(random()));
    } else {
      bytes += pieces[random() % std::size(pieces)];
    }
  }
  return bytes;
}

TEST(CheckpointNamesFuzz, BoundedAndAsThePlainReading) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(5502, 3000);
  std::mt19937 random(plan.seed);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    const std::string bytes = RandomBytes(random);
    const std::map<std::string, std::string> names = qel::debug::ScanCheckpointNames(bytes);
    for (const auto& [key, name] : names) {
      ASSERT_LE(key.size(), 25u) << qel::test::DescribeRound(plan, round);
      ASSERT_LE(name.size(), 78u) << qel::test::DescribeRound(plan, round);
      ASSERT_EQ(name.find('"'), std::string::npos) << qel::test::DescribeRound(plan, round);
    }
    ASSERT_EQ(names, PlainScan(bytes)) << qel::test::DescribeRound(plan, round);
  }
}

}  // namespace
