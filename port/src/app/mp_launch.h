// The multiplayer launch. The game's Versus mode is a separate console program that the port does
// not have: when the game launches it (a title whose path names "VUZOVOrid"), the port starts
// itself again as a new process, which waits at start-up until this one has ended and then runs
// the game afresh with the same settings. The overrides sub_824BBEE0 (the game asks for the
// multiplayer executable) and sub_82E93B78 (the title launch) live here.
#pragma once

#include <cstdint>
#include <string>

#include "base/cvars.h"

QEL_CVAR_DECLARE(int32_t, qel_relaunch_wait_pid);

namespace qel::mplaunch {

inline constexpr wchar_t kWaitOption[] = L" --qel_relaunch_wait_pid=";
inline constexpr uint32_t kParentWaitMs = 20000;

// Called before the graphics system and the window exist: when this process was started by an
// earlier one (qel_relaunch_wait_pid above 0), waits until that one ends, at most 20 s.
void WaitForParentProcess();

// The command line of the new process: every earlier wait option removed (each up to the next
// blank, or to the end), then the wait option with this process's id appended.
std::wstring RewriteCommandLine(std::wstring command_line, uint32_t process_id);

// The title and the one-line message of the game's own popup saying that Versus is not there
// yet, UTF-8, in the port's language (Russian moved to the letter slots of the game's fonts).
std::string VersusTitle();
std::string VersusMessage();
// Any thread: the notice that Versus is not available, as the port's dialog "versus" (in Russian
// when the port's texts are).
void ShowVersusNotice();

}  // namespace qel::mplaunch
