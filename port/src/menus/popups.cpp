/*
 * Shows questions and notices as popups of the game's own menu movie and finds out which button
 * closed them. HookPopupAnswers wraps two handlers from the movie's vtable, calls openPopup and
 * fills the single pending record. The hooks watch the handler calls for the closing command and
 * store its button and id in last_answer. TrackPopup, given the menu movies that are up,
 * recognises the popup, waits until it is gone and runs the answer callback, or runs the fallback
 * when no popup came. AskQuit and TakeVersusPress build on this, with the port's own windows as
 * the other way to ask.
 */
#include "menus/popups.h"

#include <rex/function_dispatcher.h>
#include <rex/kernel_state.h>
#include <rex/ui/window.h>
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/core_log.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/movie_bridge.h"
#include "menus/control_lists.h"
#include "menus/menu_clicks.h"
#include "menus/menu_mouse_settings.h"
#include "menus/menu_neighbours.h"
#include "menus/menus_seam.h"
#include "menus/mouse_log.h"
#include "text/game_language.h"
#include "ui/dialog.h"

namespace qel::menumouse {

namespace {

constexpr uint32_t kLowestArgument = 0x10000;
constexpr uint32_t kHighestArgument = 0xFFFF0000u;
constexpr uint64_t kCommandBytes = 64;
// Room for two value records of 16 bytes each.
constexpr uint64_t kValueBytes = 32;
constexpr char kAnswerSuffix[] = "PopupClosed";
constexpr size_t kAnswerSuffixLength = sizeof(kAnswerSuffix) - 1;
constexpr uint32_t kValueNumber = 3;
constexpr char kVersusLabel[] = "resizableRight_4";

// There is one such record, so one popup is followed at a time. An empty popup_name means that its
// movie has not been recognised yet.
struct PendingPopup {
  bool open = false;
  int32_t id = -1;
  std::string popup_name;
  // Movies that were up when the popup was asked for; none of them is taken for the popup.
  std::vector<std::string> names_at_open;
  uint32_t opened_at = 0;
  // The tick at which the popup was first missed; 0 while it is still up.
  uint32_t gone_since = 0;
  std::function<void()> fallback;
  std::function<void(int32_t)> answer;
};

// Atomic because the hooks read the saved handlers inside guest calls, which need not come on the
// thread that wrapped the entries.
struct Hooks {
  std::atomic<bool> tried{false};
  std::atomic<PPCFunc*> saved1{nullptr};
  std::atomic<PPCFunc*> saved2{nullptr};
};

// The last closing command seen. An id of -1 means none since the latest popup was opened.
struct PopupAnswer {
  std::atomic<int32_t> answer_id{-1};
  std::atomic<int32_t> answer_button{-1};
};

PendingPopup pending;
Hooks hooks;
PopupAnswer last_answer;

// A number of the movies as a 32-bit integer, truncated; the fallback for anything else.
int32_t Truncated(const GfxValue& value, int32_t fallback) {
  return value.type == kGfxNumber ? TruncateMovieNumber(value.number, fallback) : fallback;
}

// The host bytes behind a guest address of a handler call, when that many are readable there.
const uint8_t* ReadableArgument(const uint8_t* base, uint32_t address, uint64_t bytes) {
  const uint8_t* host = guest::HostAddress(base, address);
  return probe::ReadableBytes(host) >= bytes ? host : nullptr;
}

void WrapEntries(uint8_t* base, uint32_t movie) {
  rex::system::KernelState* kernel = rex::system::kernel_state();
  rex::runtime::FunctionDispatcher* dispatcher = kernel ? kernel->function_dispatcher() : nullptr;
  if (!dispatcher)
    return;
  const uint32_t table = probe::ReadWordIfReadable(base, movie);
  if (!table)
    return;
  uint32_t wrapped_first = 0;
  const struct {
    uint32_t entry;
    std::atomic<PPCFunc*>* saved;
    PPCFunc* hook;
  } entries[] = {{kAnswerEntry1, &hooks.saved1, &PopupAnswerHook1},
                 {kAnswerEntry2, &hooks.saved2, &PopupAnswerHook2}};
  for (const auto& e : entries) {
    const uint32_t function = probe::ReadWordIfReadable(base, table + e.entry);
    PPCFunc* handler = function ? dispatcher->GetFunction(function) : nullptr;
    // Both entries may hold the same function. Wrapping it twice would save the first hook as the
    // second one's handler, and each call would then be examined twice.
    if (!handler || (wrapped_first && function == wrapped_first))
      continue;
    // The saved handler first: a hook never runs without it.
    e.saved->store(handler);
    const bool ok = dispatcher->SetFunction(function, e.hook);
    if (e.entry == kAnswerEntry1)
      wrapped_first = function;
    QEL_INFO("menu_mouse: popup answers: vtable +{} = {:08X} wrapped ({})", e.entry, function,
             ok ? "ok" : "failed");
  }
}

void RunFallback() {
  // The callback is moved out and the record closed before it runs, so it may open a new popup
  // without that one being overwritten on return. RunAnswer keeps the same order.
  std::function<void()> fallback = std::move(pending.fallback);
  pending.fallback = nullptr;
  pending.open = false;
  if (fallback)
    fallback();
}

// A button of -1 tells the callback that the popup closed without its answer being seen.
void RunAnswer(int32_t button) {
  std::function<void(int32_t)> answer = std::move(pending.answer);
  pending.answer = nullptr;
  pending.open = false;
  if (answer)
    answer(button);
}

bool InNamesAtOpen(const std::string& name) {
  for (const std::string& known : pending.names_at_open) {
    if (known == name)
      return true;
  }
  return false;
}

}  // namespace

bool PopupPending() {
  return pending.open;
}

int32_t LastAnswerId() {
  return last_answer.answer_id.load();
}

int32_t LastAnswerButton() {
  return last_answer.answer_button.load();
}

void HookPopupAnswers(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& title,
                      const std::string& text, int32_t buttons, int32_t popup_id,
                      std::function<void()> fallback, std::function<void(int32_t)> answer) {
  // Wrapped on the first popup only. A second pass could find the hook itself in place of the
  // game's handler, save it, and leave it calling itself without end.
  if (!hooks.tried.exchange(true))
    WrapEntries(base, movie);
  // Popup ids are constants used again each time, so an old answer under the same id would
  // otherwise count as the answer to this popup.
  last_answer.answer_id.exchange(-1);
  CallMovieMethod(ctx, base, movie, "_root.screen.openPopup",
                  {{0, title}, {0, text}, {buttons, {}}, {popup_id, {}}});
  // A blank record, so that the name, the times and the list of the previous popup do not carry
  // over.
  pending = PendingPopup{};
  pending.open = true;
  pending.id = popup_id;
  pending.opened_at = GetTickCount();
  pending.fallback = std::move(fallback);
  pending.answer = std::move(answer);
  for (const MenuMovie& menu : ScanMenuMovies(base))
    pending.names_at_open.push_back(menu.name);
}

void TrackPopup(const std::vector<MenuMovie>& movies) {
  if (!pending.open)
    return;
  const uint32_t now = GetTickCount();
  // With a name known, the popup is only watched until it disappears; before that, the loop
  // further down looks for a newcomer among the movies.
  if (!pending.popup_name.empty()) {
    for (const MenuMovie& movie : movies) {
      if (movie.name == pending.popup_name) {
        // Seeing the popup again restarts the wait, so scans that missed it now and then do not
        // add up to a close.
        pending.gone_since = 0;
        return;
      }
    }
    if (pending.gone_since == 0)
      pending.gone_since = now;
    // The id first: a reader that finds it finds its button too.
    if (last_answer.answer_id.load() == pending.id) {
      RunAnswer(last_answer.answer_button.load());
      return;
    }
    // The movie can be gone before its answer arrives, so the answer gets kPopupGoneMs to come in.
    // The unsigned difference stays right when the tick count wraps.
    if (now - pending.gone_since <= kPopupGoneMs)
      return;
    QEL_WARN("menu_mouse: popup {} closed, its answer not seen", pending.id);
    RunAnswer(-1);
    return;
  }
  for (const MenuMovie& movie : movies) {
    // A transition movie can also appear after the call. Taken for the popup, its end would be
    // read as the popup closing.
    if (InNamesAtOpen(movie.name) || movie.name.find("Transition") != std::string::npos)
      continue;
    pending.popup_name = movie.name;
    QEL_INFO("menu_mouse: popup {} is {}", pending.id, movie.name);
    break;
  }
  // Checked after the search, so a popup that first shows up in this very poll still wins over the
  // fallback, however late it is.
  if (pending.popup_name.empty() && now - pending.opened_at > kPopupWaitMs) {
    QEL_INFO("menu_mouse: popup {}: none came, the port's window", pending.id);
    RunFallback();
  }
}

void AskQuit(PPCContext& ctx, uint8_t* base, uint32_t movie) {
  // A question that is still open is not asked a second time, and its callbacks stay in place.
  if (pending.open)
    return;
  SwallowA();
  const bool russian = lang::IsRussian();
  if (!FLAGS_qel_game_popups_storage_().Load()) {
    QuitWindow(russian);
    return;
  }
  // Only the text for the game's popup is moved into the game's font slots; QuitWindow gives the
  // port's dialog the plain text.
  const std::string title = russian ? lang::RemapCyrillicText("ВЫХОД") : "QUIT";
  const std::string text = russian ? lang::RemapCyrillicText("Выйти из игры на рабочий стол?")
                                   : "Quit the game to the desktop?";
  HookPopupAnswers(
      ctx, base, movie, title, text, 2, kQuitPopupId, [russian] { QuitWindow(russian); },
      [russian](int32_t button) {
        // Button 0 quits. A negative button means that no answer was seen, so the question is put
        // again in the port's window; other buttons leave the game running.
        if (button == 0)
          CloseGame();
        else if (button < 0)
          QuitWindow(russian);
      });
}

void QuitWindow(bool russian) {
  dialog::Spec spec;
  spec.title = russian ? "ВЫХОД" : "QUIT";
  spec.lines = {russian ? "Выйти из игры на рабочий стол?" : "Quit the game to the desktop?"};
  spec.ok_label = russian ? "ВЫЙТИ" : "QUIT";
  spec.cancel_label = russian ? "ОТМЕНА" : "CANCEL";
  spec.on_answer = [](bool yes) {
    if (yes)
      CloseGame();
  };
  dialog::Show("quit", std::move(spec));
}

void CloseGame() {
  MouseLog("exit item: closing the game\n");
  rex::ui::Window* window = GameWindow();
  void* handle = window ? window->native_handle() : nullptr;
  if (handle) {
    // Posting only queues the message: the call returns at once and the window handles the close
    // later. Without a window handle the process ends directly below.
    PostMessageW((HWND) reinterpret_cast<uintptr_t>(handle), WM_CLOSE, 0, 0);
    return;
  }
  ExitProcess(0);
}

bool TakeVersusPress(PPCContext& ctx, uint8_t* base, uint32_t movie) {
  const int32_t index = Truncated(GetMovieVariable(ctx, base, movie, kScreenSelection), -1);
  if (index < 0)
    return false;
  // Recognises the item by the name of the clip's parent rather than by its label or position, so
  // the test does not depend on the language.
  const GfxValue label = GetMovieVariable(
      ctx, base, movie, ControlPath(kScreenGroup, index) + ".mView.mClip._parent._name", kGfxText);
  if (label.type != kGfxText || label.text != kVersusLabel)
    return false;
  const MenuNeighbours& n = Neighbours();
  // Copied out so that the fallback, which runs in a later poll, holds its own pointer instead of
  // a reference to this call's locals.
  void (*notice)() = n.show_versus_notice;
  if (FLAGS_qel_game_popups_storage_().Load()) {
    HookPopupAnswers(
        ctx, base, movie, n.versus_title ? n.versus_title() : std::string(),
        n.versus_message ? n.versus_message() : std::string(), 1, kVersusPopupId,
        [notice] {
          if (notice)
            notice();
        },
        nullptr);
  } else if (notice) {
    notice();
  }
  MouseLog("versus taken away: the multiplayer executable is not ported\n");
  // True means the press was on the versus item and is used up, whether a popup, a notice or
  // nothing was shown.
  return true;
}

// Looks for a command whose name ends in PopupClosed with exactly two number arguments, the button
// and then the popup id. Any other call returns without touching last_answer. The registers are
// only read, so the handler that runs next gets them as they came.
void SeePopupClosed(PPCContext& ctx, uint8_t* base) {
  const uint32_t command = ctx.r4.u32;
  const uint32_t values = ctx.r6.u32;
  // Cheap tests first: the count must be two, and both values must lie in the range of plausible
  // addresses before any memory is looked at.
  if (ctx.r7.u32 != 2 || command < kLowestArgument || command > kHighestArgument ||
      values < kLowestArgument || values > kHighestArgument)
    return;
  // Guest addresses from 0xE0000000 on lie one page higher on the host: both are taken through
  // the one rule before anything is asked or read there.
  const uint8_t* command_bytes = ReadableArgument(base, command, kCommandBytes);
  const uint8_t* value_bytes = ReadableArgument(base, values, kValueBytes);
  if (!command_bytes || !value_bytes)
    return;
  // The search for the terminator stops at the 64 bytes known to be readable; without one, all 64
  // count as the name.
  size_t length = 0;
  while (length < kCommandBytes && command_bytes[length] != 0)
    ++length;
  const std::string_view name(reinterpret_cast<const char*>(command_bytes), length);
  if (name.size() < kAnswerSuffixLength ||
      name.substr(name.size() - kAnswerSuffixLength) != kAnswerSuffix)
    return;
  double numbers[2];
  for (int i = 0; i < 2; ++i) {
    // Each record holds a big-endian type word at byte 0 and a big-endian double at byte 8. Bit
    // 0x10 of the type is ignored, so 0x13 and 0x03 both pass as numbers.
    const uint8_t* record = value_bytes + 16 * i;
    const uint32_t type = ((uint32_t{record[0]} << 24) | (uint32_t{record[1]} << 16) |
                           (uint32_t{record[2]} << 8) | uint32_t{record[3]}) &
                          ~0x10u;
    if (type != kValueNumber)
      return;
    uint64_t bits = 0;
    // Builds the double's bits from the highest byte down, which gives the same result in any host
    // byte order: the bytes 40 00 00 00 00 00 00 00 become 2.0.
    for (int b = 0; b < 8; ++b)
      bits = (bits << 8) | record[8 + b];
    std::memcpy(&numbers[i], &bits, sizeof(bits));
  }
  const int32_t button = TruncateMovieNumber(numbers[0], -1);
  const int32_t id = TruncateMovieNumber(numbers[1], -1);
  // The button is stored before the id. TrackPopup matches on the id, so in the other order it
  // could pair the new id with the previous button.
  last_answer.answer_button.exchange(button);
  last_answer.answer_id.exchange(id);
  QEL_INFO("menu_mouse: popup {} closed with button {} ({})", id, button, name);
}

void PopupAnswerHook1(PPCContext& ctx, uint8_t* base) {
  // Has to come before the handler, which may overwrite the argument registers in the same
  // context.
  SeePopupClosed(ctx, base);
  if (PPCFunc* handler = hooks.saved1.load())
    handler(ctx, base);
}

void PopupAnswerHook2(PPCContext& ctx, uint8_t* base) {
  SeePopupClosed(ctx, base);
  if (PPCFunc* handler = hooks.saved2.load())
    handler(ctx, base);
}

namespace seam {

void ResetPopups() {
  pending = PendingPopup{};
  // Lets the next HookPopupAnswers call wrap its movie's entries afresh.
  hooks.tried.store(false);
  hooks.saved1.store(nullptr);
  hooks.saved2.store(nullptr);
  last_answer.answer_id.store(-1);
  last_answer.answer_button.store(-1);
}

}  // namespace seam

}  // namespace qel::menumouse
