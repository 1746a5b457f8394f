// The state record of desync correction: what the digest and the full record hold, the host's
// packets and resends, the partner's wait for them on the injected clock while they arrive from
// another thread, and the application with its reports (bad records, pawns on one side only or
// dead on one side only).
#include "sim/resync_transfer.h"

#include <atomic>
#include <condition_variable>
#include <thread>

#include "lockstep_fixture.h"

namespace {

using lockstep_test::LockstepTest;
using lockstep_test::SentOf;
using qel::resync::StateMode;
using title::fixtures::LockstepWorld;

// Takes state records of a two-player co-op world, disturbs that world and checks that applying a
// record restores or reports it. One guest memory plays both machines: a record serialized first
// is the host's, and changes made afterwards are the partner's. Records go straight to
// ApplyStateRecord, or as hex packets through OnResyncMessage while ApplyResyncState waits on the
// injected clock. Gathered packets and excluded names live in the shared resync state, which the
// tests read under its mutex.
std::vector<uint8_t> Serialize(PPCContext& ctx, uint8_t* base, StateMode mode,
                               const std::set<std::string>* leave_out = nullptr) {
  std::vector<uint8_t> out;
  qel::resync::SerializeState(out, ctx.r13.u32, base, leave_out, mode);
  return out;
}

class ResyncTransfer : public LockstepTest {
 protected:
  void SetUp() override {
    LockstepTest::SetUp();
    lockstep_.StartCoop();
    ASSERT_TRUE(qel::resync::ResolveFields(base()));
    // The two players get values that differ by their index, so a record that mixed them up would
    // not compare equal.
    for (int i = 0; i < 2; ++i) {
      env_.Write32(lockstep_.character(i) + LockstepWorld::kVelocity, 0x40000000u + i);
      env_.Write32(lockstep_.character(i) + LockstepWorld::kAimingRotation, 0x100u + i);
      env_.Write32(lockstep_.controller(i) + LockstepWorld::kActions + 16, 0x77u + i);
    }
  }
  // The gathered packets of a record, as the host's "RSB" messages bring them.
  void Deliver(uint32_t frame, const std::vector<uint8_t>& record) {
    static const char* hex = "0123456789abcdef";
    // Rounds up, so a partly filled last packet counts: 1200 bytes make 2 packets and 1201 make 3.
    const size_t count = (record.size() + 599) / 600;
    for (size_t i = 0; i < count; ++i) {
      std::string text;
      // The last packet ends at the end of the record, so it may be shorter than 600 bytes.
      for (size_t j = 600 * i; j < std::min(record.size(), 600 * (i + 1)); ++j) {
        text += hex[record[j] >> 4];
        text += hex[record[j] & 15];
      }
      qel::resync::OnResyncMessage("RSB", frame, std::to_string(i) + "/" + std::to_string(count),
                                   text);
    }
  }
};

TEST_F(ResyncTransfer, TheDigestHoldsTheActorFieldsAndTheFullRecordTheRest) {
  const std::vector<uint8_t> digest = Serialize(ctx(), base(), StateMode::kDigest);
  const std::vector<uint8_t> full = Serialize(ctx(), base(), StateMode::kFull);
  // Shared rand, then per pawn: name, health, location, 4 x 3 + 1 Actor words, the controller
  // flag and the controller's location and rotation.
  const size_t pawn = 1 + 14 + 4 + 12 + 13 * 4 + 1 + 6 * 4;
  // One pawn comes to 108 bytes, so the digest is 4 + 2 x 108 = 220. In the full record a pawn
  // grows by 72 to 180 bytes, which gives 12 + 2 x 180 = 372.
  EXPECT_EQ(digest.size(), 4 + 2 * pawn);
  // The full record adds the private rand states, both aiming rows and both Actions parts.
  EXPECT_EQ(full.size(), 12 + 2 * (pawn + 6 * 4 + 12 * 4));
  // The shared rand leads the record with its high byte first.
  EXPECT_EQ(std::vector<uint8_t>(digest.begin(), digest.begin() + 4),
            (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
  // Byte 4 holds the name's length, so the 14 characters of the name start at byte 5.
  EXPECT_EQ(std::string(digest.begin() + 5, digest.begin() + 19), "QELCharacter_0");
  // The aiming rotation is not in the digest: changing it leaves the digest alone.
  env_.Write32(lockstep_.character(0) + LockstepWorld::kAimingRotation, 0xABCDu);
  EXPECT_EQ(Serialize(ctx(), base(), StateMode::kDigest), digest);
  EXPECT_NE(Serialize(ctx(), base(), StateMode::kFull), full);
  // A left-out name is not in the digest; a dead pawn is its name and health.
  const std::set<std::string> leave_out{"QELCharacter_1"};
  EXPECT_EQ(Serialize(ctx(), base(), StateMode::kDigest, &leave_out).size(), 4 + pawn);
  env_.Write32(lockstep_.character(1) + LockstepWorld::kHealth, 0);
  // The living pawn still takes its 108 bytes while the dead one shrinks to 19, so the digest is
  // 131 bytes.
  EXPECT_EQ(Serialize(ctx(), base(), StateMode::kDigest).size(), 4 + pawn + 1 + 14 + 4);
}

TEST_F(ResyncTransfer, PawnsComeInNameOrderAndANonCharacterHasZeroAimingWords) {
  const uint32_t pawn = lockstep_.AddPawn(5);  // "Pawn_4", sorted before "QELCharacter_0"
  // With all bits set here, a record that copied this word for a plain Pawn would show bytes other
  // than zero below.
  env_.Write32(pawn + LockstepWorld::kAimingRotation, 0xFFFFFFFFu);
  const std::vector<uint8_t> full = Serialize(ctx(), base(), StateMode::kFull);
  ASSERT_GT(full.size(), 20u);
  // The three rand words fill bytes 0 to 11, so the first pawn's name length is at byte 12.
  EXPECT_EQ(full[12], 6);
  EXPECT_EQ(std::string(full.begin() + 13, full.begin() + 19), "Pawn_4");
  // health, location, 13 Actor words, then the two aiming rows: zeros for a plain Pawn.
  const size_t aiming = 19 + 4 + 12 + 13 * 4;
  for (size_t i = aiming; i < aiming + 24; ++i)
    ASSERT_EQ(full[i], 0) << i;
  EXPECT_EQ(full[aiming + 24], 0) << "no controller";
}

TEST_F(ResyncTransfer, TheHostsRecordPutsThePartnerBackAndSendsNothingWhenAllMatch) {
  // This is the state to return to. Everything changed from here until the record is applied
  // stands for the partner's drift.
  const std::vector<uint8_t> host = Serialize(ctx(), base(), StateMode::kFull);
  const uint32_t mover = lockstep_.character(0);
  lockstep_.SetLocation(mover, 1100.0f, 200.0f, 50.0f);
  env_.Write32(mover + LockstepWorld::kVelocity, 1);
  env_.Write32(lockstep_.controller(0) + LockstepWorld::kActions + 56, 9);
  env_.Write32(lockstep_.rand_word(), 0x99u);
  qel::resync::SetPrivateRand(1, 5);
  qel::resync::ApplyStateRecord(ctx(), base(), 400, host);
  // Serializing again covers the private rand states, the velocity and the Actions words as well,
  // since the full record holds them all.
  EXPECT_EQ(Serialize(ctx(), base(), StateMode::kFull), host);
  EXPECT_EQ(qel::resync::LastResyncLine().substr(0, 22), "frame 400: correction ");
  // Only the first pawn was disturbed, and it is counted both as moved and as changed.
  EXPECT_NE(qel::resync::LastResyncLine().find(
                "applied: 1 moved, 1 changed, 0 left out, rand 00000099 to 12345678"),
            std::string::npos)
      << qel::resync::LastResyncLine();
  // The locations are logged as the raw bits of the floats: 44898000 is 1100, 447A0000 is 1000,
  // 43480000 is 200 and 42480000 is 50.
  EXPECT_TRUE(
      HasLine("frame 400: QELCharacter_0 moved: 44898000 43480000 42480000 to "
              "447A0000 43480000 42480000"))
      << AllLines();
  ASSERT_EQ(moves_.CallsOf(lockstep_test::kActorMove).size(), 1u);
  EXPECT_EQ(moves_.CallsOf(lockstep_test::kActorMove)[0].args[4], 1u);
  EXPECT_TRUE(SentOf("RSX").empty());
}

TEST_F(ResyncTransfer, ARecordUnder12BytesIsBadAndLeavesEverythingAlone) {
  const uint32_t rand = Word(lockstep_.rand_word());
  qel::resync::SetPrivateRand(0, 77);
  // Eleven bytes are one short of the three rand words, so not even the rand may be taken from
  // them.
  qel::resync::ApplyStateRecord(ctx(), base(), 500, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  EXPECT_EQ(Word(lockstep_.rand_word()), rand);
  EXPECT_EQ(qel::resync::PrivateRand(0), 77u);
  // No pawn could be read from the record, so each pawn here counts as missing on the host and is
  // left out.
  EXPECT_TRUE(HasLine("frame 500: QELCharacter_0 - only this machine has it"));
  EXPECT_TRUE(HasLine("frame 500: QELCharacter_1 - only this machine has it"));
  EXPECT_NE(qel::resync::LastResyncLine().find(
                " applied (BAD STATE, cut short): 0 moved, 0 changed, 2 left out"),
            std::string::npos)
      << qel::resync::LastResyncLine();
  const auto rsx = SentOf("RSX");
  ASSERT_EQ(rsx.size(), 1u);
  EXPECT_EQ(rsx[0].a, "QELCharacter_0,QELCharacter_1");
}

TEST_F(ResyncTransfer, ARecordCutInAPawnAppliesTheOnesBeforeAndNotTheRand) {
  std::vector<uint8_t> host = Serialize(ctx(), base(), StateMode::kFull);
  // The first pawn ends at byte 192 and the record now ends at 342 of 372, so the first is whole
  // and the second is cut.
  host.resize(host.size() - 30);  // into the second pawn's words
  // Without a different rand in the record, the check that the rand stays unwritten would pass
  // even if it were written.
  host[3] = 0x11;                 // another shared rand
  lockstep_.SetLocation(lockstep_.character(0), 5.0f, 5.0f, 5.0f);
  const uint32_t rand = Word(lockstep_.rand_word());
  qel::resync::ApplyStateRecord(ctx(), base(), 510, host);
  EXPECT_FLOAT_EQ(lockstep_.LocationX(lockstep_.character(0)), 1000.0f);
  EXPECT_EQ(Word(lockstep_.rand_word()), rand);
  EXPECT_TRUE(HasLine("frame 510: QELCharacter_1 - only this machine has it"));
  EXPECT_NE(qel::resync::LastResyncLine().find("(BAD STATE, cut short): 1 moved"),
            std::string::npos);
}

TEST_F(ResyncTransfer, APawnDeadOnOneSideOnlyIsLeftOutAndSentAsRSX) {
  const std::vector<uint8_t> host = Serialize(ctx(), base(), StateMode::kFull);
  env_.Write32(lockstep_.character(1) + LockstepWorld::kHealth, 0);
  lockstep_.AddPawn(3);  // "Pawn_2": only here
  qel::resync::ApplyStateRecord(ctx(), base(), 600, host);
  EXPECT_TRUE(
      HasLine("frame 600: QELCharacter_1 - health 0, the host's 100: dead on one "
              "machine only"))
      << AllLines();
  EXPECT_TRUE(HasLine("frame 600: Pawn_2 - only this machine has it"));
  EXPECT_EQ(Word(lockstep_.character(1) + LockstepWorld::kHealth), 0u) << "nothing written";
  const auto rsx = SentOf("RSX");
  ASSERT_EQ(rsx.size(), 1u);
  EXPECT_EQ(rsx[0].frame, 600u);
  // The pawn that the record names comes first and the one found only here follows, so this list
  // is not in name order.
  EXPECT_EQ(rsx[0].a, "QELCharacter_1,Pawn_2");
  // Both are left out of every later digest here.
  const std::vector<uint8_t> digest = Serialize(ctx(), base(), StateMode::kDigest);
  std::set<std::string> excluded;
  {
    // The names are copied out under the lock, and the comparison runs after it is released.
    auto& state = qel::resync::SharedResyncState();
    std::lock_guard lock(state.mutex);
    excluded = state.excluded;
  }
  EXPECT_EQ(excluded, (std::set<std::string>{"Pawn_2", "QELCharacter_1"}));
}

TEST_F(ResyncTransfer, TheHostSendsPacketsOf600BytesAndResendsTheAskedOnes) {
  for (uint32_t i = 0; i < 60; ++i)
    lockstep_.AddPawn(10 + i);
  const std::vector<uint8_t> full = Serialize(ctx(), base(), StateMode::kFull);
  const size_t packets = (full.size() + 599) / 600;
  // Packet 7 is asked for below, so the record must have at least eight.
  ASSERT_GE(packets, 8u);
  qel::resync::SendResyncState(ctx().r13.u32, base(), 900);
  auto rsb = SentOf("RSB");
  ASSERT_EQ(rsb.size(), packets);
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < packets; ++i) {
    EXPECT_EQ(rsb[i].frame, 900u);
    EXPECT_EQ(rsb[i].a, std::to_string(i) + "/" + std::to_string(packets));
    // Each byte becomes two hex digits, so 600 bytes give at most 1200 characters.
    EXPECT_LE(rsb[i].b.size(), 1200u);
    // DecodeHex adds to the end of joined, so the packets must be decoded in order to give back
    // the record.
    ASSERT_TRUE(qel::resync::DecodeHex(rsb[i].b, joined));
  }
  EXPECT_EQ(joined, full);
  EXPECT_NE(qel::resync::LastResyncLine().find(", sent the state (" + std::to_string(full.size()) +
                                               " bytes, " + std::to_string(packets) + " packets)"),
            std::string::npos);
  {
    // Empties the list of sent messages, so the counts below hold resent packets only. The inner
    // scope frees the mutex before the next message is handled.
    std::lock_guard lock(lockstep_test::sent_mutex);
    lockstep_test::sent.clear();
  }
  qel::resync::OnResyncMessage("RSA", 900, "3,7,", "");
  rsb = SentOf("RSB");
  ASSERT_EQ(rsb.size(), 2u);
  EXPECT_EQ(rsb[0].a, "3/" + std::to_string(packets));
  EXPECT_EQ(rsb[1].a, "7/" + std::to_string(packets));
  qel::resync::OnResyncMessage("RSA", 901, "", "");
  // The count is still the 2 from the request before, because the list is not cleared between the
  // requests.
  EXPECT_EQ(SentOf("RSB").size(), 2u) << "another frame than the one sent";
  qel::resync::OnResyncMessage("RSA", 900, "", "");
  EXPECT_EQ(SentOf("RSB").size(), 2 + packets) << "an empty list resends all";
}

TEST_F(ResyncTransfer, OnlyWellFormedPacketNumbersAreGathered) {
  // The packet number must be below the count, and a count of 256 is taken while 0 and 257 are
  // not.
  const struct {
    const char* a;
    bool stored;
  } cases[] = {{"3", false},     {"0/0", false},    {"2/2", false},
               {"0/257", false}, {"255/256", true}, {"0/1", true},
               {"x/4", true},    {"1/x", false},    {"99999999999999999999/3", false}};
  for (const auto& c : cases) {
    {
      auto& state = qel::resync::SharedResyncState();
      std::lock_guard lock(state.mutex);
      // Clears what the previous case stored, so a refused packet cannot pass for a stored one.
      // The lock is given back before the message is handed over.
      state.gathering_frame = 0;
      state.gathered_packets.clear();
    }
    qel::resync::OnResyncMessage("RSB", 40, c.a, "ab");
    auto& state = qel::resync::SharedResyncState();
    std::lock_guard lock(state.mutex);
    size_t filled = 0;
    // Counts over all slots, so a packet stored twice would fail as well as one not stored.
    for (const std::string& p : state.gathered_packets)
      filled += p == "ab";
    EXPECT_EQ(filled, c.stored ? 1u : 0u) << c.a;
  }
}

// The partner's clock: each 1 ms sleep moves it on; at 250 ms the sleep waits until the other
// thread has brought every packet but one, at 520 ms until it brought the last.
std::atomic<uint64_t> fake_ns{0};
// Guards stage, through which the two threads take turns. Each waits on a condition over stage and
// not on the signal alone, so a notification sent before the other thread waits is not lost.
std::mutex stage_mutex;
std::condition_variable stage_changed;
int stage = 0;  // 0 nothing, 1 asked for the first part, 2 first part in, 3 asked, 4 all in

uint64_t FakeNow() {
  return fake_ns.load();
}
void FakeSleep() {
  // fetch_add returns the old time, so the millisecond is added again to get the new one. The
  // clock starts at 0 and moves in whole milliseconds, so the exact comparisons below do hit.
  const uint64_t now = fake_ns.fetch_add(1000000) + 1000000;
  std::unique_lock lock(stage_mutex);
  if (now == 250000000) {
    stage = 1;
    stage_changed.notify_all();
    // Waiting releases stage_mutex, which lets the other thread move on; the fake time stands
    // still meanwhile, so the result does not depend on thread timing.
    stage_changed.wait(lock, [] { return stage == 2; });
  } else if (now == 520000000) {
    stage = 3;
    stage_changed.notify_all();
    stage_changed.wait(lock, [] { return stage == 4; });
  }
}
uint64_t StuckNow() {
  return fake_ns.load();
}
// Moves the time on without waiting for another thread, so a wait with no packets runs to its end
// at once.
void StuckSleep() {
  fake_ns.fetch_add(1000000);
}

TEST_F(ResyncTransfer, ThePartnerWaitsForThePacketsFromThePresenceThreadAndAsksForTheMissing) {
  for (uint32_t i = 0; i < 10; ++i)
    lockstep_.AddPawn(10 + i);
  const std::vector<uint8_t> host = Serialize(ctx(), base(), StateMode::kFull);
  ASSERT_GT(host.size(), 600u);
  lockstep_.SetLocation(lockstep_.character(1), 0.0f, 0.0f, 0.0f);
  // Time and stage are reset before the thread starts and the wait begins, since both read them.
  fake_ns = 0;
  stage = 0;
  qel::lockstep::seam::SetWaitClock(FakeNow, FakeSleep);
  std::thread presence([&] {
    std::unique_lock lock(stage_mutex);
    stage_changed.wait(lock, [] { return stage == 1; });
    // The first packet only, then the rest.
    std::vector<uint8_t> first(host.begin(), host.begin() + 600);
    const std::string count = "/" + std::to_string((host.size() + 599) / 600);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (uint8_t b : first) {
      text += hex[b >> 4];
      text += hex[b & 15];
    }
    // stage_mutex is held during this call, so the partner cannot leave its sleep before the
    // packet is in and stage is 2.
    qel::resync::OnResyncMessage("RSB", 700, "0" + count, text);
    stage = 2;
    stage_changed.notify_all();
    stage_changed.wait(lock, [] { return stage == 3; });
    lock.unlock();
    // Brings packet 0 a second time along with the rest; a repeated packet must not spoil the
    // record.
    Deliver(700, host);
    lock.lock();
    stage = 4;
    stage_changed.notify_all();
  });
  qel::resync::ApplyResyncState(ctx(), base(), 700);
  // The thread refers to locals of this test, so it must end before they go away.
  presence.join();
  EXPECT_TRUE(HasLine("frame 700: the state came after 520 ms")) << AllLines();
  EXPECT_FLOAT_EQ(lockstep_.LocationX(lockstep_.character(1)), 2000.0f);
  const auto rsa = SentOf("RSA");
  ASSERT_GE(rsa.size(), 4u);
  // Before the first packet the partner cannot know the count, so it sends an empty list, which
  // the host answers with all packets.
  EXPECT_EQ(rsa[0].a, "") << "nothing gathered yet";
  EXPECT_EQ(rsa[0].frame, 700u);
  std::string missing;
  // Packet 0 is in, so the list starts at 1; each number carries a comma after it, the last one
  // too.
  for (size_t i = 1; i < (host.size() + 599) / 600; ++i)
    missing += std::to_string(i) + ",";
  EXPECT_EQ(rsa.back().a, missing) << "the packets still missing";
}

TEST_F(ResyncTransfer, WithoutTheStateThePartnerGivesUpAfterOneAndAHalfSeconds) {
  fake_ns = 0;
  qel::lockstep::seam::SetWaitClock(StuckNow, StuckSleep);
  lockstep_.SetLocation(lockstep_.character(1), 1.0f, 2.0f, 3.0f);
  qel::resync::ApplyResyncState(ctx(), base(), 710);
  EXPECT_EQ(qel::resync::LastResyncLine(), "frame 710: no state from the host, not corrected");
  EXPECT_FLOAT_EQ(lockstep_.LocationX(lockstep_.character(1)), 1.0f);
  EXPECT_EQ(SentOf("RSA").size(), 14u) << "one ask every 100 ms";
  EXPECT_GE(fake_ns.load(), 1500000000u);
  // The clock moves in 1 ms steps, so the wait may end up to two steps past 1500 ms.
  EXPECT_LE(fake_ns.load(), 1502000000u);
}

}  // namespace
