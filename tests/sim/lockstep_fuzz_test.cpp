// Random resync messages through OnResyncMessage and random state records through the partner's
// application (run under scripts/sanitize as well): nothing crashes, the record is read within
// its bytes, and guest memory changes only inside the fixture's pawns and controllers.
#include <random>

#include "lockstep_fixture.h"
#include "sim/resync_transfer.h"
#include "support/fuzz_plan.h"

namespace {

using lockstep_test::LockstepTest;
using title::fixtures::LockstepWorld;

std::string RandomText(std::mt19937& rng, std::string_view alphabet, size_t max_length) {
  std::uniform_int_distribution<size_t> length(0, max_length);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string text(length(rng), ' ');
  for (char& c : text)
    c = alphabet[pick(rng)];
  return text;
}

class LockstepFuzz : public LockstepTest {
 protected:
  void SetUp() override {
    LockstepTest::SetUp();
    lockstep_.StartCoop();
    for (uint32_t i = 0; i < 6; ++i)
      pawns_.push_back(lockstep_.AddPawn(20 + i, i % 3 ? 50 : 0));
    ASSERT_TRUE(qel::resync::ResolveFields(base()));
  }
  std::vector<uint32_t> pawns_;
};

TEST_F(LockstepFuzz, RandomMessagesLeaveTheStateInItsBounds) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(4201, 20000);
  std::mt19937 rng(plan.seed);
  const char* kinds[] = {"RSD", "RSS", "RSN", "RSX", "RSB", "RSA", "RS", "RSQ", ""};
  constexpr std::string_view kAlphabet = "0123456789abcdefABx/,-+ \n";
  qel::resync::SendResyncState(ctx().r13.u32, base(), 77);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    const char* kind = kinds[rng() % std::size(kinds)];
    const uint32_t frame = round % 5 == 0 ? 77 : static_cast<uint32_t>(rng());
    qel::resync::OnResyncMessage(kind, frame, RandomText(rng, kAlphabet, 40),
                                 RandomText(rng, kAlphabet, 40));
    auto& state = qel::resync::SharedResyncState();
    std::lock_guard lock(state.mutex);
    ASSERT_LE(state.partner_digests.size(), qel::resync::kMaxPartnerDigests)
        << DescribeRound(plan, round);
    ASSERT_LE(state.gathered_packets.size(), qel::resync::kMaxPackets)
        << DescribeRound(plan, round);
  }
}

TEST_F(LockstepFuzz, RandomRecordsAreReadWithinTheirBytesAndWriteOnlyThePawns) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(4202, 3000);
  std::mt19937 rng(plan.seed);
  std::vector<uint8_t> valid;
  qel::resync::SerializeState(valid, ctx().r13.u32, base(), nullptr, qel::resync::StateMode::kFull);
  // What may change: the pawns, the controllers, the rand word and the guest stack of the calls.
  struct Range {
    uint32_t start, size;
  };
  std::vector<Range> allowed = {
      {lockstep_.character(0), 0x1300},
      {lockstep_.character(1), 0x1300},
      {lockstep_.controller(0), 0xD00},
      {lockstep_.controller(1), 0xD00},
  };
  for (uint32_t pawn : pawns_)
    allowed.push_back({pawn, LockstepWorld::kPawnSize});
  const uint32_t arena = world_.object_array();
  const uint32_t arena_end = world_.Allocate(16);
  std::vector<uint8_t> before(base() + arena, base() + arena_end);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    std::vector<uint8_t> record = valid;
    switch (round % 4) {
      case 0:  // cut anywhere
        record.resize(rng() % (record.size() + 1));
        break;
      case 1:  // flipped bytes
        for (int i = 0; i < 8; ++i)
          record[rng() % record.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        break;
      case 2:  // random bytes after a valid header
        record.resize(12 + rng() % 400);
        for (size_t i = 12; i < record.size(); ++i)
          record[i] = static_cast<uint8_t>(rng());
        break;
      default:  // a long name length at the end
        record.push_back(255);
        record.push_back('Q');
        break;
    }
    // The application reads exactly the record: a copy of it at the end of its own allocation,
    // so that a read past it would run into the sanitizer's guard.
    std::vector<uint8_t> exact(record.begin(), record.end());
    exact.shrink_to_fit();
    qel::resync::ApplyStateRecord(ctx(), base(), 1000 + round, exact);
    // Live pawns stay live: their names and controllers keep working for the next round.
    for (int i = 0; i < 2; ++i)
      env_.Write32(lockstep_.character(i) + LockstepWorld::kHealth, 100);
  }
  const std::vector<uint8_t> after(base() + arena, base() + arena_end);
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i])
      continue;
    const uint32_t address = arena + static_cast<uint32_t>(i);
    bool inside = false;
    for (const Range& r : allowed)
      inside = inside || (address >= r.start && address < r.start + r.size);
    ASSERT_TRUE(inside) << std::hex << "written at 0x" << address;
  }
}

}  // namespace
