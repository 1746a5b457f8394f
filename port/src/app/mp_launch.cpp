/*
 * Answers the game's launch of its multiplayer title by starting this program a second time, and
 * words the notices that Versus is not available. sub_82E93B78 sees the title launch and, for the
 * multiplayer path, calls StartAgain, which passes this process's id in the command line from
 * RewriteCommandLine. The second copy gets the id through qel_relaunch_wait_pid, and
 * WaitForParentProcess holds it back until the first has ended. sub_824BBEE0 drops multiplayer
 * requests that stem from a checkpoint load.
 */
#include "app/mp_launch.h"

#include <rex/ui/message_box.h>
#include <tarnrecomp_pch.h>
#include <windows.h>

#include <string>
#include <utility>

#include "base/core_log.h"
#include "base/unique_handle.h"
#include "guest/guest_memory.h"
#include "text/game_language.h"
#include "ui/dialog.h"
#include "ui/menu/checkpoint_travel.h"

QEL_CVAR(int32_t, qel_relaunch_wait_pid, 0, "Debug",
         "Internal: the process this one was started by when the game started itself again (it "
         "waits for that one to end first)");

namespace qel::mplaunch {

namespace {

// The terminating null is not counted: 25 characters, from the leading blank to the equals sign.
constexpr size_t kWaitOptionLength = sizeof(kWaitOption) / sizeof(wchar_t) - 1;
constexpr uint32_t kMaxPathText = 1024;

void StartAgain() {
  std::wstring command_line = RewriteCommandLine(GetCommandLineW(), GetCurrentProcessId());
  wchar_t program[MAX_PATH + 1] = {};
  // A path that fills the buffer was cut off (ERROR_INSUFFICIENT_BUFFER): starting what it names
  // would start some other program, so it fails as a refused start does.
  DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  bool have_program = length > 0 && length < MAX_PATH;

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer.
  if (have_program && CreateProcessW(program, command_line.data(), nullptr, nullptr, FALSE, 0,
                                     nullptr, nullptr, &startup, &process)) {
    // Both handles are owned here and closed on return, which does not end the new process.
    handles::UniqueHandle thread(process.hThread), started(process.hProcess);
    QEL_INFO("mp_launch: the multiplayer executable is not ported, the game starts again (pid {})",
             process.dwProcessId);
    return;
  }
  // Read before logging, which could overwrite the thread's last error.
  DWORD error = GetLastError();
  QEL_ERROR("mp_launch: could not start the game again ({})", error);
  // The title launch goes on and this run ends: tell the player why the game closes.
  rex::ShowSimpleMessageBox(
      rex::SimpleMessageBoxType::kError,
      fmt::format("The game could not start itself again for the multiplayer mode (error {}) "
                  "and will close now.",
                  error));
}

}  // namespace

void WaitForParentProcess() {
  int32_t pid = FLAGS_qel_relaunch_wait_pid_storage_();
  if (pid < 1)
    return;
  // Waiting needs only the SYNCHRONIZE right. When the process cannot be opened, as when it has
  // already gone, start-up continues at once.
  handles::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!process)
    return;
  // The result is not looked at: after a time-out the start goes on as well.
  WaitForSingleObject(process.Get(), kParentWaitMs);
}

std::wstring RewriteCommandLine(std::wstring line, uint32_t process_id) {
  for (;;) {
    if (line.size() < kWaitOptionLength)
      break;
    size_t at = line.find(kWaitOption);
    if (at == std::wstring::npos)
      break;
    // The search begins behind the option because the option itself starts with a blank: from its
    // own start, nothing would be erased and the loop would not end. With id 97, "game.exe
    // --qel_relaunch_wait_pid=41 -x" becomes "game.exe -x --qel_relaunch_wait_pid=97".
    size_t end = line.find(L' ', at + kWaitOptionLength);
    line.erase(at, end == std::wstring::npos ? std::wstring::npos : end - at);
  }
  line += kWaitOption;
  line += std::to_wstring(process_id);
  return line;
}

void ShowVersusNotice() {
  const bool russian = lang::IsRussian();
  dialog::Spec spec;
  if (russian) {
    spec.title = "ПРОТИВОСТОЯНИЕ";
    spec.lines = {"Режим ещё в разработке: это отдельная программа игры,",
                  "и её перенос пока не закончен.", "Он появится в одном из следующих обновлений."};
    spec.ok_label = "ПОНЯТНО";
  } else {
    spec.title = "VERSUS";
    spec.lines = {"Versus is still in development: it is a separate program",
                  "of the game, and its port is not finished yet.",
                  "The mode comes in a later update."};
    spec.ok_label = "OK";
  }
  dialog::Show("versus", std::move(spec));
}

std::string VersusTitle() {
  if (lang::IsRussian())
    return lang::RemapCyrillicText("ПРОТИВОСТОЯНИЕ");
  return "VERSUS";
}

std::string VersusMessage() {
  if (lang::IsRussian()) {
    return lang::RemapCyrillicText(
        "Режим «Противостояние» ещё в разработке: это отдельная программа игры, и её перенос "
        "пока не закончен. Режим появится в одном из следующих обновлений.");
  }
  return "Versus is still in development: it is a separate program of the game, and its port is "
         "not finished yet. The mode comes in a later update.";
}

}  // namespace qel::mplaunch

extern "C" void sub_824BBEE0(PPCContext& ctx, uint8_t* base) {
  // Loading a checkpoint from the main menu runs the menu's Versus path as well: that request is
  // the port's own doing, not the player's.
  if (qel::console::CheckpointLoadRecent()) {
    QEL_INFO(
        "mp_launch: the main menu's Versus ran on the port's checkpoint load (caller {:08X}), "
        "ignored",
        static_cast<uint32_t>(ctx.lr));
    // The translated function is not run, so the registers stay as the caller left them.
    return;
  }
  QEL_INFO(
      "mp_launch: the game asks for the multiplayer executable ({:08X}, caller {:08X}), which is "
      "not ported",
      ctx.r4.u32, static_cast<uint32_t>(ctx.lr));
  __imp__sub_824BBEE0(ctx, base);
}

extern "C" void sub_82E93B78(PPCContext& ctx, uint8_t* base) {
  std::string path = qel::guest::ReadText(base, ctx.r3.u32, qel::mplaunch::kMaxPathText);
  // The new copy is started first, because the title launch below ends this run; other paths go
  // straight through.
  if (path.find("VUZOVOrid") != std::string::npos)
    qel::mplaunch::StartAgain();
  __imp__sub_82E93B78(ctx, base);
}
