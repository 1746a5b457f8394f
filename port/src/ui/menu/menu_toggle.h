// The head of the port menu: its two settings, opening and closing the "debug" port window, the
// window's draw callback, the game data root of the checkpoint browser, and the per-frame game
// tick that applies the debug game speed to the world's time dilation and, while the menu is
// open, samples the player's character for the diagnostics page.
#pragma once

#include <rex/ppc_context.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(std::string, qel_debug_menu_key);
QEL_CVAR_SHARED_DECLARE(double, qel_game_speed);

namespace qel::debug {

// The speed's range, as the setting's registration and the tick use it.
inline constexpr double kMinGameSpeed = 0.05;
inline constexpr double kMaxGameSpeed = 8.0;

struct DiagnosticsSample {
  bool present = false;
  std::string level;
  bool pawn_present = false;
  std::array<float, 3> location{};
  int32_t health = 0;
  int32_t health_max = 0;
  float time_dilation = 1.0f;
};

// UI thread (hotkey) or pad-poll thread (scripted "debug"): opens the menu when it is closed and
// asks it to close when it is open. Without the overlay host nothing can show the menu: nothing
// opens and the menu stays closed.
void Toggle();
// Whether the menu is open (also while it plays its closing animation).
bool MenuOpen();
// Takes the close request that a Toggle of the open menu left (the menu window, once a frame).
bool TakeCloseRequest();
// The "debug" port window's draw callback: false once the closing animation has ended.
bool MenuWindowCallback();
// Game thread, once per game frame.
void OnGameTick(PPCContext& ctx, uint8_t* base);
// The last sample, copied under its lock.
DiagnosticsSample Sample();
// Start-up, before the menu can open.
void SetGameDataRoot(const std::filesystem::path& root);
const std::filesystem::path& GameDataRoot();

}  // namespace qel::debug
