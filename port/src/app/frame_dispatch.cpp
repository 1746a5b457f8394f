// The per-frame dispatch: the game's main loop calls guest 0x8276EB90 (the step that also holds
// its frame limiter) once per turn on the game thread. The override gives the port's modules
// their per-frame call there, in a fixed order, before the game's own frame work, and then runs
// the translated step, whose registers are the result.
//
// The modules' calls join here as their modules are built, in this order: co-op flag update,
// aspect-ratio tick (so every later step sees this frame's co-op state and render size), menu
// mouse thread note, cinematic skip, cinematic masks, console, cheats, autopilot, debug tick,
// bus volumes, post-process switches (last, just before the game's frame).
#include <tarnrecomp_pch.h>

#include "media/audio_settings.h"
#include "media/cutscene_skip.h"
#include "menus/menu_movies.h"
#include "online/cinematic_masks.h"
#include "sim/aspect_ratio.h"
#include "sim/coop_debug.h"
#include "sim/post_process.h"
#include "ui/autopilot/driver.h"
#include "ui/menu/cheats.h"
#include "ui/menu/console.h"
#include "ui/menu/menu_toggle.h"

extern "C" void sub_8276EB90(PPCContext& ctx, uint8_t* base) {
  qel::coopdebug::UpdateCoopActive(base);
  qel::aspect::Tick(ctx, base);
  qel::menumouse::NotePadPollThread();
  qel::skip::CinematicSkip(ctx, base);
  qel::masks::ApplyCinematicMasks(ctx, base);
  qel::console::Tick(ctx, base);
  qel::cheats::Tick(ctx, base);
  qel::autopilot::Tick(ctx, base);
  qel::debug::OnGameTick(ctx, base);
  qel::audio::ApplyBusVolumes(ctx, base);
  qel::effects::ApplyPostProcessSettings(ctx, base);
  __imp__sub_8276EB90(ctx, base);
}
