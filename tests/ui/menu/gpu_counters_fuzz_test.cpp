// ReadGpuCounters over random counter arrays: random instance names (upper and lower case, the
// filter or parts of it, empty, none), values and statuses, and array calls that refuse or fail.
// Every kept item must be one the rules keep, in PDH's order, and nothing else.
#include <gtest/gtest.h>
#include <standin/win32_system_load.h>

#include <cwctype>
#include <random>
#include <string>
#include <vector>

#include "support/fuzz_plan.h"
#include "ui/menu/perf_sampler.h"

namespace {

// The script keys the counter by this path and the query adds it by the same constant, so both
// must change together.
constexpr wchar_t kPath[] = L"\\GPU Engine(*)\\Utilization Percentage";
// Written in lower case because the expected list searches a lowered name for this text as it
// stands; a capital here would never match.
const std::wstring kFilter = L"luid_0x00000012_0x0000c3d2";

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text)
    c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

// Joins zero to six pieces, so a name can be empty, hold the whole filter in either case, or hold
// just its start.
std::wstring RandomName(std::mt19937& random) {
  static const std::wstring pieces[] = {
      L"pid_",  L"1234", L"_", kFilter,  L"LUID_0X00000012_0X0000C3D2", L"luid_0x", L"_phys_0",
      L"_eng_", L"3d",   L"Ω", L"\u0416"};
  std::wstring name;
  const int parts = static_cast<int>(random() % 7);
  for (int i = 0; i < parts; ++i)
    name += pieces[random() % std::size(pieces)];
  return name;
}

TEST(GpuCountersFuzz, KeptItemsAreExactlyTheValidNamedMatches) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(4521, 400);
  std::mt19937 random(plan.seed);
  win32_standin::PdhScript script;
  script.counters[kPath];
  win32_standin::SetPdh(&script);
  PDH_HQUERY query = nullptr;
  PDH_HCOUNTER counter = nullptr;
  ASSERT_EQ(PdhOpenQueryW(nullptr, 0, &query), 0);
  ASSERT_EQ(PdhAddEnglishCounterW(query, kPath, 0, &counter), 0);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    win32_standin::PdhCounterScript& c = script.counters[kPath];
    c.items.clear();
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      win32_standin::PdhItem item;
      // About one item in ten is unnamed, yet its text is still filled in, so the flag alone has
      // to drop it.
      item.named = random() % 10 != 0;
      item.name = RandomName(random);
      item.value = std::uniform_real_distribution<double>(-1e6, 1e6)(random);
      // 0 and 1 pass the status test below; 2 is the first value past that limit.
      const DWORD statuses[] = {0, 1, 2, 0x800007D1u, 0xC0000BC6u, 0xFFFFFFFFu};
      item.status = statuses[random() % std::size(statuses)];
      c.items.push_back(item);
    }
    // Mode 0 refuses the call, mode 1 fails the fill, and 2 to 11 let it succeed. In the first two
    // the expected list stays empty although items are present.
    const int mode = static_cast<int>(random() % 12);
    c.refuse = mode == 0 ? static_cast<PDH_STATUS>(0xC0000BBCu) : 0;
    c.fail_fill = mode == 1;
    win32_standin::SetPdh(&script);
    const std::wstring filter = random() % 5 == 0 ? std::wstring() : kFilter;

    std::vector<qel::perf::CounterItem> expected;
    if (mode > 1) {
      for (const win32_standin::PdhItem& item : c.items) {
        const std::wstring lower = Lower(item.name);
        if (item.named && item.status <= 1 &&
            (filter.empty() || lower.find(filter) != std::wstring::npos)) {
          // The lowered name is expected, but the value passes through unchanged, which is why the
          // checks below can ask for exact equality.
          expected.push_back({lower, item.value});
        }
      }
    }
    const std::vector<qel::perf::CounterItem> kept = qel::perf::ReadGpuCounters(counter, filter);
    // The sizes are asserted first so that the loop can index both lists with one counter.
    ASSERT_EQ(kept.size(), expected.size()) << qel::test::DescribeRound(plan, round);
    for (size_t i = 0; i < kept.size(); ++i) {
      ASSERT_EQ(kept[i].name, expected[i].name) << qel::test::DescribeRound(plan, round);
      ASSERT_EQ(kept[i].value, expected[i].value) << qel::test::DescribeRound(plan, round);
    }
  }
  PdhCloseQuery(query);
  // The script is a local of this test, so its pointer is withdrawn before the object goes away.
  win32_standin::SetPdh(nullptr);
}

}  // namespace
