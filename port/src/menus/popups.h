// The game's popups that the port opens, and quitting. A popup is asked of the main menu's
// screen ("_root.screen.openPopup"); to learn its answer the two answer handlers of the menu
// movie's guest table (+0x40 and +0x48) are wrapped once per process by hooks that note a call
// "...PopupClosed"(button, id) and then run the game's handler. Every poll follows the popup:
// its movie comes and goes, and its answer (or none) reaches the requester; a popup that never
// comes gives the port's own window.
//
// The quit question asks with the game's popup when qel_game_popups is on, else (and whenever the
// popup fails) with the port's dialog "quit"; yes closes the window, which ends the process.
// The Versus item of the main menu is taken away from the game and answered with a notice.
//
// Threads: everything on the pad-poll thread, except the hooks (any guest thread that runs the
// handlers; they share only the last answer, two atomics) and the dialog's answer (UI thread).
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "menus/menu_movies.h"

namespace qel::menumouse {

inline constexpr int32_t kQuitPopupId = 2998;
inline constexpr int32_t kVersusPopupId = 2999;
inline constexpr uint32_t kAnswerEntry1 = 0x40;
inline constexpr uint32_t kAnswerEntry2 = 0x48;
inline constexpr uint32_t kPopupWaitMs = 1500;
inline constexpr uint32_t kPopupGoneMs = 400;

// A popup opened by the port is being followed.
bool PopupPending();

// Wraps the answer handlers (first call only), opens the game's popup in the movie and starts
// following it.
void HookPopupAnswers(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& title,
                      const std::string& text, int32_t buttons, int32_t popup_id,
                      std::function<void()> fallback, std::function<void(int32_t)> answer);

// Step 3 of the poll while a popup is followed.
void TrackPopup(const std::vector<MenuMovie>& movies);

// The exit item was chosen: ask whether to quit.
void AskQuit(PPCContext& ctx, uint8_t* base, uint32_t movie);
// The port's quit dialog.
void QuitWindow(bool russian);
// Any thread: closes the game window (which ends the process), or ends the process at once
// without a window.
void CloseGame();

// The merge's Versus step: A went down on the main menu; true when the selected item is
// Versus, which the port answered (A is then to be swallowed).
bool TakeVersusPress(PPCContext& ctx, uint8_t* base, uint32_t movie);

// The host functions put in place of the answer handlers.
void PopupAnswerHook1(PPCContext& ctx, uint8_t* base);
void PopupAnswerHook2(PPCContext& ctx, uint8_t* base);

// What a handler call carried, when it was an answer (else nothing changes): stored as the last
// answer. For the fuzz tests and the hooks.
void SeePopupClosed(PPCContext& ctx, uint8_t* base);

// The last answer seen: popup id -1 when none since the last popup was opened.
int32_t LastAnswerId();
int32_t LastAnswerButton();

}  // namespace qel::menumouse
