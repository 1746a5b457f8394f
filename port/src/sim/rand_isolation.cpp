/*
 * Runs the bodies of certain game functions with the game's rand word swapped for a private one,
 * and puts the shared value back afterwards. The overrides at the end differ only in the group and
 * the body they hand to RunIsolated. The private states need no lock, because a call swaps them
 * only on the game thread.
 */
#include "sim/rand_isolation.h"

#include <tarnrecomp_pch.h>

#include "guest/guest_memory.h"
#include "sim/decouple.h"
#include "sim/game_session.h"
#include "sim/lockstep_words.h"
#include "sim/resync_shared.h"

namespace qel::resync {

namespace {

uint32_t private_rand[2] = {kRandSeeds[0], kRandSeeds[1]};
thread_local int32_t selector = -1;

// One isolated call of the game function body when the call qualifies, else the body alone.
void RunIsolated(int group, PPCContext& ctx, uint8_t* base, void (*body)(PPCContext&, uint8_t*)) {
  // A nested call of the same group must not swap again: the word already holds the group's
  // running state, and loading private_rand would repeat its draws.
  if (selector == group || decouple::InDrawOnlyFrame() || !session::OnlineCoopTest(base) ||
      !OnGameThread()) {
    body(ctx, base);
    return;
  }
  const uint32_t word = lockstep::RandStateAddress(base, ctx.r13.u32);
  if (!word) {
    body(ctx, base);
    return;
  }
  const uint32_t shared = guest::Read32(base, word);
  // The other group may nest inside this call; it then saves this group's running state as its
  // shared value, and the selector returns to this group after it.
  const int32_t previous = selector;
  guest::Write32(base, word, private_rand[group]);
  selector = group;
  body(ctx, base);
  selector = previous;
  private_rand[group] = guest::Read32(base, word);
  guest::Write32(base, word, shared);
}

}  // namespace

bool InIsolatedRand() {
  return selector == 0 || selector == 1;
}

uint32_t PrivateRand(int group) {
  return private_rand[group & 1];
}

void SetPrivateRand(int group, uint32_t value) {
  private_rand[group & 1] = value;
}

void ResetPrivateRands() {
  private_rand[0] = kRandSeeds[0];
  private_rand[1] = kRandSeeds[1];
}

}  // namespace qel::resync

using qel::resync::RunIsolated;

extern "C" void sub_828C8FB8(PPCContext& ctx, uint8_t* base) {
  RunIsolated(0, ctx, base, __imp__sub_828C8FB8);
}

extern "C" void sub_82E0DD88(PPCContext& ctx, uint8_t* base) {
  RunIsolated(0, ctx, base, __imp__sub_82E0DD88);
}

extern "C" void sub_82A9ABB0(PPCContext& ctx, uint8_t* base) {
  RunIsolated(1, ctx, base, __imp__sub_82A9ABB0);
}

extern "C" void sub_82E1BE78(PPCContext& ctx, uint8_t* base) {
  RunIsolated(1, ctx, base, __imp__sub_82E1BE78);
}

extern "C" void sub_82AA7FB8(PPCContext& ctx, uint8_t* base) {
  RunIsolated(1, ctx, base, __imp__sub_82AA7FB8);
}
