// A startup movie that is not the last one stays visible when the game finishes loading before
// it ends: the game's request to fade the movie out (guest 0x82BF5DE8, r3 the request) is
// answered as done, and the player is told to keep its movie (+0x9C set to 1).
#include <tarnrecomp_pch.h>

#include <cstdint>

#include "base/shared_settings.h"
#include "guest/guest_memory.h"

QEL_CVAR_SHARED(bool, qel_movie_fade_fix, true, "Gameplay",
                "Startup movies stay visible when the game finishes loading before they end");

namespace {

constexpr uint32_t kRequestFade = 0x04;
constexpr uint32_t kRequestPlayer = 0x0C;
constexpr uint32_t kPlayerStartupCount = 0x90;
constexpr uint32_t kPlayerStartupIndex = 0x98;
constexpr uint32_t kPlayerKeepMovie = 0x9C;
constexpr uint32_t kFadeAnswered = 16;

}  // namespace

extern "C" void sub_82BF5DE8(PPCContext& ctx, uint8_t* base) {
  const uint32_t request = ctx.r3.u32;
  if (request && FLAGS_qel_movie_fade_fix_storage_().Load() &&
      (qel::guest::Read32(base, request + kRequestFade) & 0x7FFFFFFFu) != 0) {
    const uint32_t player = qel::guest::Read32(base, request + kRequestPlayer);
    if (player) {
      const auto index =
          static_cast<int32_t>(qel::guest::Read32(base, player + kPlayerStartupIndex));
      const auto count =
          static_cast<int32_t>(qel::guest::Read32(base, player + kPlayerStartupCount));
      if (index != -1 && static_cast<int64_t>(index) < static_cast<int64_t>(count) - 1) {
        qel::guest::Write32(base, player + kPlayerKeepMovie, 1);
        ctx.r3.u64 = kFadeAnswered;
        return;
      }
    }
  }
  __imp__sub_82BF5DE8(ctx, base);
}
