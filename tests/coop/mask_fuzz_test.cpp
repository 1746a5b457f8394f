// Random mask datagrams through the exchange, with a list and a picture request waiting, and
// random text through the strict base64 decoder: nothing crashes, nothing from a stranger is
// taken, and the served cache and the stored lists stay bounded.
#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <filesystem>
#include <random>
#include <string>

#include "coop/mask_exchange.h"
#include "online/custom_masks.h"
#include "presence_fixture.h"
#include "support/fuzz_plan.h"
#include "support/temp_dir.h"

namespace qel::invite::testing {
namespace {

std::string RandomText(std::mt19937& rng, size_t max) {
  static const char kAlphabet[] = "QUJDabc019+/=|_-FT \n";
  std::string text(rng() % (max + 1), ' ');
  for (char& c : text)
    c = rng() % 32 == 0 ? static_cast<char>(rng() & 0xFF)
                        : kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
  return text;
}

class MaskFuzz : public PresenceTest {};

TEST(MaskBase64Fuzz, DecodingIsStrictAndRoundTrips) {
  const test::FuzzPlan plan = test::FuzzPlanFromEnvironment(116, 20000);
  std::mt19937 rng(plan.seed);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    const std::string text = RandomText(rng, 24);
    std::string bytes;
    if (Base64Decode(text, bytes)) {
      // Whatever decodes has an encoding of the same length that decodes alike.
      const std::string again = Base64Encode(bytes);
      ASSERT_EQ(again.size(), text.size()) << test::DescribeRound(plan, round);
      std::string back;
      ASSERT_TRUE(Base64Decode(again, back));
      ASSERT_EQ(back, bytes) << test::DescribeRound(plan, round);
    }
    std::string raw(rng() % 40, '\0');
    for (char& c : raw)
      c = static_cast<char>(rng() & 0xFF);
    ASSERT_TRUE(Base64Decode(Base64Encode(raw), bytes));
    ASSERT_EQ(bytes, raw);
  }
}

TEST_F(MaskFuzz, RandomMaskDatagramsKeepTheExchangeBounded) {
  test::TempDir work;
  masks::SetMasksFolder(work / "CustomMasks");
  const PeerEnd owner = End("10.0.0.2");
  Hello(owner, "Owner");
  const test::FuzzPlan plan = test::FuzzPlanFromEnvironment(113, 20000);
  std::mt19937 rng(plan.seed);
  // A picture request waits in the table as the asking side leaves it while it waits.
  {
    MaskRequests& requests = Masks();
    std::lock_guard lock(requests.mutex);
    MaskDataRequest& request = requests.pictures[1];
    request.end = owner;
    request.name = "m";
    request.size = 2000;
    request.chunks.assign(3, std::string());
    request.received.assign(3, false);
    requests.list_ends[2] = owner;
  }
  static const char* kTypes[] = {"MLISTQ", "MLIST", "MGETQ", "MDAT", "MNO"};
  static const char* kKeys[] = {"q", "n", "f0", "f1", "f19", "name", "k", "off", "cnt", "d"};
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    if (round % 500 == 0) {
      // New pictures now and then: the served cache sees new names.
      test::WriteFile(
          work / "CustomMasks" / ("custom_mask_" + std::to_string(1 + round % 5) + ".png"),
          std::string(1 + round % 3000, 'p'));
      std::filesystem::last_write_time(
          work / "CustomMasks" / ("custom_mask_" + std::to_string(1 + round % 5) + ".png"),
          std::filesystem::file_time_type::clock::now() - std::chrono::seconds(round));
    }
    KeyValueList pairs;
    const size_t count = rng() % 8;
    for (size_t i = 0; i < count; ++i) {
      const char* key = kKeys[rng() % std::size(kKeys)];
      std::string value = RandomText(rng, 30);
      if (rng() % 3 == 0)
        value = std::to_string(rng() % 4);
      if (rng() % 5 == 0)
        value = Base64Encode(std::string(rng() % 901, 'x'));
      pairs.emplace_back(key, value);
    }
    const PeerEnd from = rng() % 2 == 0 ? owner : End("10.0.0.9");
    ServeMaskList(from, kTypes[rng() % std::size(kTypes)], pairs);
    if (round % 64 == 0)
      TakeSent();
    {
      MaskRequests& requests = Masks();
      std::lock_guard lock(requests.mutex);
      ASSERT_LE(requests.lists.size(), 1u) << test::DescribeRound(plan, round);
      const MaskDataRequest& request = requests.pictures.at(1);
      ASSERT_LE(request.received_count, 3u);
      for (size_t c = 0; c < 3; ++c) {
        if (request.received[c]) {
          ASSERT_EQ(request.chunks[c].size(), c < 2 ? 900u : 200u);
        }
      }
    }
    {
      ServedMaskCache& served = ServedMasks();
      std::lock_guard lock(served.mutex);
      ASSERT_LE(served.entries.size(), kServedCacheLimit + 10) << test::DescribeRound(plan, round);
    }
  }
}

}  // namespace
}  // namespace qel::invite::testing
