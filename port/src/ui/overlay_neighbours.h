// The calls that the overlay host makes into modules of other subsystems: the debug menu, the
// frame-rate overlay, the players window and invites, the subtitles and the online co-op state.
// Each is an entry that its module fills when it is part of the program; an empty
// entry means the module is not there, and the host does without it (the neutral result given
// with each entry: a hotkey without its key text or action is left out).
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>

#include "base/shared_settings.h"

namespace qel::perf {

using Action = void (*)();

struct OverlayNeighbours {
  // The port menu: its key setting (read as a copy: the console may set it on the game thread
  // while the hotkeys read it) and its toggle.
  const cvars::Shared<std::string>* debug_menu_key = nullptr;
  Action debug_toggle = nullptr;
  // The frame-rate overlay: its mode (0 off), the mode cycle, its drawing, and the overlay
  // layer's font callback (without it the layer gets the UI kit's fonts).
  int (*overlay_mode)() = nullptr;
  Action cycle_overlay_mode = nullptr;
  Action draw_overlay = nullptr;
  void (*load_overlay_fonts)(ImFontAtlas& atlas) = nullptr;
  // The players window and invites: key settings (read as copies, as the menu's key), the
  // toggle, whether an invite waits (false), accepting it, and the partner's ping in
  // milliseconds (-1).
  const cvars::Shared<std::string>* players_key = nullptr;
  Action toggle_players = nullptr;
  const cvars::Shared<std::string>* invite_accept_key = nullptr;
  bool (*has_pending_invite)() = nullptr;
  Action accept_latest_invite = nullptr;
  int (*partner_ping_ms)() = nullptr;
  // Subtitles: whether a line waits to be drawn (false), and its drawing.
  bool (*subtitles_need_draw)() = nullptr;
  Action draw_subtitles = nullptr;
  // Online co-op (whether it is on is qel::shared's): desync reports since it became active (0).
  uint32_t (*desync_report_count)() = nullptr;
};

// Replaces every entry; UI thread, at start-up before the renderer's first frame end: the frame
// callback reads the entries on the renderer's thread without a lock.
void SetOverlayNeighbours(const OverlayNeighbours& neighbours);

}  // namespace qel::perf
