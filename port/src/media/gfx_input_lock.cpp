#include "media/gfx_input_lock.h"

#include <tarnrecomp_pch.h>

QEL_CVAR_SHARED(bool, qel_gfx_input_lock, true, "Gameplay",
                "The pad poll of a loading movie waits for the close of the GFx movies (a crash "
                "at the start of a load)");

namespace qel::movies {

namespace {

// Never destroyed: guest threads may still poll while the program's statics go.
std::mutex& GfxInputMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

}  // namespace

std::unique_lock<std::mutex> LockGfxInput() {
  if (!FLAGS_qel_gfx_input_lock_storage_().Load())
    return {};
  return std::unique_lock<std::mutex>(GfxInputMutex());
}

}  // namespace qel::movies

extern "C" void sub_82E3E928(PPCContext& ctx, uint8_t* base) {
  // The setting is read once, so a change during the call leaves nothing locked.
  std::unique_lock<std::mutex> lock = qel::movies::LockGfxInput();
  __imp__sub_82E3E928(ctx, base);
}
