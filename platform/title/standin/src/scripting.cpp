#include <title/scripting.h>

#include <rex/kernel/kernel.h>
#include <title/game_main.h>

#include <mutex>
#include <unordered_map>

#include "scripting_internal.h"

namespace title {

namespace {

struct Scripts {
  std::mutex mutex;
  std::unordered_map<uint32_t, GuestBody> bodies;
  std::unordered_map<uint32_t, uint32_t> calls;
};

Scripts& State() {
  static auto* scripts = new Scripts();  // guest threads may still run at exit
  return *scripts;
}

}  // namespace

void ScriptBody(uint32_t guest_address, GuestBody body) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (body) {
    state.bodies[guest_address] = std::move(body);
  } else {
    state.bodies.erase(guest_address);
  }
}

void ClearScripts() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  state.bodies.clear();
  state.calls.clear();
}

uint32_t BodyCalls(uint32_t guest_address) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto it = state.calls.find(guest_address);
  return it == state.calls.end() ? 0 : it->second;
}

void RunTranslatedBody(uint32_t guest_address, PPCContext& ctx, uint8_t* base) {
  GuestBody body;
  {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    ++state.calls[guest_address];
    auto it = state.bodies.find(guest_address);
    if (it != state.bodies.end())
      body = it->second;  // a copy: the body may script others
  }
  if (body) {
    body(ctx, base);
    return;
  }
  // Bodies that the stand-in's own program gives: the entry point runs the game loop, whose frame
  // step polls the pad, and the title launch hands over to the kernel, as the game's does.
  if (RunGameLoopBody(guest_address, ctx, base))
    return;
  if (guest_address == kTitleEntry) {
    RunGameMain(ctx, base);
    return;
  }
  if (guest_address == kTitleLaunch) {
    __imp__XamLoaderLaunchTitle(ctx, base);
    return;
  }
  ctx.r3.u64 = 0;
  ctx.f1.f64 = 0.0;
}

}  // namespace title
