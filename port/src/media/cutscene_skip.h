// Skipping cutscenes: the game's full-screen movies (its startup logos among them) and its
// in-engine cinematics (matinee actions, SeqAct_Interp). Space or Enter in the game window, the
// pad-poll hub's scripted "skip", the debug console and the autopilot raise one skip request; the
// override of the movie player's per-frame function ends the playing movie on it (and the startup
// logos, or every movie, without it), and in online co-op tells the partner, whose game then ends
// its own movie too; the per-frame cinematic skip tracks the playing matinees and, in single
// player only, has the game cancel them. Small queries tell other modules what plays. Lines go to
// "cutscene_skip.log" in the working folder, whatever log_to_files says.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

#include "base/shared_settings.h"

namespace rex::ui {
class Window;
}

QEL_CVAR_SHARED_DECLARE(bool, qel_skip_fires_events);
QEL_CVAR_SHARED_DECLARE(bool, qel_skip_startup_movies);
QEL_CVAR_SHARED_DECLARE(bool, qel_auto_skip_cutscenes);

namespace qel::skip {

// Guest addresses the module reads or calls.
inline constexpr uint32_t kSeqActInterpClassGlobal = 0x837B9804u;
inline constexpr uint32_t kMakeSeqActInterpClass = 0x82A28CE8u;
inline constexpr uint32_t kLocalPlayerCommandHandler = 0x82BC9CB8u;

// Movie player and Bink state fields.
inline constexpr uint32_t kPlayerFlags = 0x40;
inline constexpr uint32_t kPlayerLoops = 0x80;
inline constexpr uint32_t kPlayerBinkState = 0x58;
inline constexpr uint32_t kPlayerStartupCount = 0x90;
inline constexpr uint32_t kPlayerStartupIndex = 0x98;
inline constexpr uint32_t kBinkFrameCount = 0x08;
inline constexpr uint32_t kBinkCurrentFrame = 0x0C;
inline constexpr uint32_t kControllerReady = 0x210;

// SeqAct_Interp flags (+0x138) and the local player's command table (+0x3C).
inline constexpr uint32_t kInterpFlags = 0x138;
inline constexpr uint32_t kInterpPlaying = 0x80000000u;
inline constexpr uint32_t kInterpSkippable = 0x00200000u;
inline constexpr uint32_t kLocalPlayerCommandTable = 0x3C;

// Adds the key listener to the game window (priority 33) the first time a window is given.
void AttachKeyListener(rex::ui::Window* window);

// Raises a skip request, as Space or Enter in the game window does.
void RequestSkip();

// The partner's SKIP message (its lockstep frame): presence thread.
void OnPartnerSkipped(uint32_t frame);

// Once a frame on the game thread, before the game's frame: matinee tracking, then the skip
// request and the automatic skip of cinematics.
void CinematicSkip(PPCContext& ctx, uint8_t* base);

// Whether the first local player's controller is in cinematic mode (bCinematicMode).
bool InCinematicMode(const uint8_t* base);
// Cancels the playing matinees through the game's "CANCELMATINEE" (single player only).
void SkipMatinees(PPCContext& ctx, uint8_t* base);

// A non-looping movie played in the last quarter second.
bool MoviePlaying();
// The last tracking pass found a playing matinee.
bool CinematicPlaying();
// A matinee of the level's main sequence still plays and started at most 60 s ago.
bool CinematicRecent();

}  // namespace qel::skip
