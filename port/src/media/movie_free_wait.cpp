#include "media/movie_free_wait.h"

#include <tarnrecomp_pch.h>

#include <atomic>

#include "base/core_log.h"
#include "guest/guest_call.h"
#include "guest/guest_memory.h"
#include "media/media_clock.h"

QEL_CVAR_SHARED(bool, qel_movie_free_wait, true, "Gameplay",
                "A deleted movie waits for its last render command (the command crashed on the "
                "freed movie)");

namespace qel::movies {

namespace {

struct State {
  std::atomic<bool> ended{false};
  std::atomic<bool> bound_logged{false};
};

State state;

// The render thread clears the command word while this thread polls it.
bool CommandPending(const uint8_t* base, uint32_t command) {
  return guest::ReadShared32(base, command) != 0 &&
         guest::ReadShared32(base, kRenderThreadRunning) != 0 &&
         guest::ReadShared32(base, kRenderQueueRunning) != 0;
}

// Sleeps in 1 ms steps while the command is pending, for at most the bound.
void WaitForRenderCommand(const uint8_t* base, uint32_t command) {
  const int64_t start = media::SteadyNanoseconds();
  while (CommandPending(base, command)) {
    if (state.ended.load(std::memory_order_acquire))
      return;
    if (media::SteadyNanoseconds() - start >= kFreeWaitBoundMs * 1'000'000) {
      if (!state.bound_logged.exchange(true, std::memory_order_acq_rel))
        QEL_WARN(
            "movie_free_wait: the render thread did not run the movie's last command within {} "
            "ms; the movie is freed without waiting",
            kFreeWaitBoundMs);
      return;
    }
    media::SleepMilliseconds(1);
  }
}

}  // namespace

void EndFreeWaits() {
  state.ended.store(true, std::memory_order_release);
}

}  // namespace qel::movies

extern "C" void sub_82960510(PPCContext& ctx, uint8_t* base) {
  const uint32_t movie = ctx.r3.u32;
  const uint32_t command =
      movie ? qel::guest::Read32(base, movie + qel::movies::kMovieRenderCommand) : 0;
  if (command && FLAGS_qel_movie_free_wait_storage_().Load())
    qel::movies::WaitForRenderCommand(base, command);
  __imp__sub_82960510(ctx, base);
}

extern "C" void sub_829142A8(PPCContext& ctx, uint8_t* base) {
  const uint32_t movie = ctx.r3.u32;
  const uint32_t command =
      movie ? qel::guest::Read32(base, movie + qel::movies::kMovieRenderCommand) : 0;
  __imp__sub_829142A8(ctx, base);
  if (command && FLAGS_qel_movie_free_wait_storage_().Load())
    qel::guest::CallGuest(ctx, base, qel::movies::kHandOffRenderCommand,
                          {uint64_t{command}, uint64_t{0}, uint64_t{0}, uint64_t{0}, uint64_t{0}});
}
