/*
 * Turns the cursor and the mouse buttons into menu input during one pad poll. OnPadPoll takes the
 * buttons and a scan of the menu movies, decides from them whether the mouse may act, then feeds
 * the cursor to each movie on top and tests the last of them for a control. Key and button changes
 * gather in one PollButtons value, which MergeAndWrite takes at the end of both paths through the
 * later steps. What must outlast a poll, such as the last cursor place, a deferred press and the
 * hovered control, lives in the one PollState, so the order of the numbered steps matters.
 */
#include "menus/menu_poll.h"

#include <rex/ui/window.h>
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/core_log.h"
#include "base/shared_state.h"
#include "guest/guest_call.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/movie_bridge.h"
#include "input/mouse_aim.h"
#include "input/split_join.h"
#include "menus/control_lists.h"
#include "menus/exit_item.h"
#include "menus/menu_clicks.h"
#include "menus/menu_mouse_settings.h"
#include "menus/menu_movies.h"
#include "menus/menus_seam.h"
#include "menus/mouse_log.h"
#include "menus/options_screen.h"
#include "menus/popups.h"
#include "menus/screen_hits.h"
#include "menus/shop_upkeep.h"
#include "menus/test_files.h"
#include "menus/weapon_shop.h"
#include "ui/port_windows.h"

namespace qel::menumouse {

namespace {

constexpr uint32_t kEventSlot = 0x8C;
constexpr uint32_t kEventBelowTop = 0x200;
constexpr uint32_t kEventSize = 32;
constexpr uint32_t kMouseMove = 1;
constexpr double kMoveThreshold = 0.0005;
constexpr uint32_t kHoverMs = 200;
constexpr uint32_t kSettleMs = 150;
constexpr uint32_t kRepeatMs = 500;
constexpr int kEscape = 27;
constexpr int kLeftButton = 1;
constexpr int kRightButton = 2;
constexpr char kHelpBar[] = "_root.screen.mScreen.helpbar";
constexpr int32_t kHelpBarReach = 300;
constexpr int32_t kHelpBarStep = 15;

struct PollState {
  // The one field that a poll on a foreign thread touches, hence the atomic; the others are used
  // only after the thread gate.
  std::atomic<bool> warned_thread{false};
  bool escape_down = false;
  // Decided when Escape goes down and kept until its next press, so one press means the same thing
  // for as long as it is held.
  bool escape_latch = false;
  // Below zero while no cursor place is known. The first place found after that counts as a move
  // but gives the shop no step.
  double u = -1.0;
  double v = -1.0;
  uint32_t hover_deadline = 0;
  bool settling = false;
  uint32_t move_tick = 0;
  GfxValue read_x;
  GfxValue read_y;
  uint32_t read_object = 0;
  bool pending_press = false;
  int32_t hovered_item = -1;
  uint32_t hovered_object = 0;
  uint32_t highlight_tick = 0;
  bool split_logged = false;
  bool split_any_on_top = false;
  bool split_playing = false;
  std::string movies_line;
};

PollState poll;

// The length test must come first: with a longer suffix the unsigned subtraction would wrap and
// substr would throw.
bool EndsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         std::string_view(text).substr(text.size() - suffix.size()) == suffix;
}

// Only a real bool that is true passes. A variable that gives no answer, or gives the number 1,
// counts as false, so a clip that cannot be read is treated as hidden.
bool IsTrue(const GfxValue& value) {
  return value.type == kGfxBool && value.flag;
}

bool WindowInFront() {
  rex::ui::Window* window = GameWindow();
  if (!window)
    return false;
  void* handle = window->native_handle();
  return handle && (HWND) reinterpret_cast<uintptr_t>(handle) == GetForegroundWindow();
}

// The mouse count the view keeps, read only when it can be.
uint32_t MouseCount(const uint8_t* base, uint32_t view) {
  return probe::ReadWordIfReadable(base, view + kViewMouseCount);
}

void LogMovies(const uint8_t* base, const std::vector<MenuMovie>& movies, bool playing) {
  std::string line;
  for (const MenuMovie& movie : movies) {
    char entry[160];
    std::snprintf(entry, sizeof(entry), "%s(type %u, %.0fx%.0f, mice %u) ", movie.name.c_str(),
                  unsigned{movie.on_top}, movie.width, movie.height,
                  unsigned{MouseCount(base, movie.movie)});
    line += entry;
  }
  if (playing)
    line += "[playing]";
  // The whole line is compared, so a changed size, type or mouse count logs again, while an
  // unchanged scan stays silent.
  if (line == poll.movies_line)
    return;
  poll.movies_line = line;
  MouseLog("movies: %s\n", line.c_str());
}

// The cursor in the game picture as (u, v) in 0..1, when the window gives one.
bool CursorInPicture(double* u, double* v) {
  rex::ui::Window* window = GameWindow();
  if (!window || !WindowInFront() || menu::AnyWindowOpen())
    return false;
  HWND handle = (HWND) reinterpret_cast<uintptr_t>(window->native_handle());
  POINT cursor;
  RECT client;
  if (!GetCursorPos(&cursor) || !ScreenToClient(handle, &cursor) || !GetClientRect(handle, &client))
    return false;
  const double client_width = client.right - client.left;
  const double client_height = client.bottom - client.top;
  if (client_width < 1 || client_height < 1)
    return false;
  const shared::RenderSize size = shared::GetRenderSize();
  const double w = size.width;
  const double h = size.height;
  if (w < 1 || h < 1)
    return false;
  // The picture is scaled to fit the client area and centred, with bars on the spare sides. A
  // 1280x720 picture in a 1920x1200 client has s = 1.5, so it is 1920x1080 with oy = 60, and a
  // cursor at y 600 gives v = (600 - 60) / 1080 = 0.5.
  const double s = std::min(client_width / w, client_height / h);
  const double pw = std::floor(w * s);
  const double ph = std::floor(h * s);
  if (pw < 1 || ph < 1)
    return false;
  const double ox = std::floor((client_width - pw) * 0.5);
  const double oy = std::floor((client_height - ph) * 0.5);
  const double cu = (cursor.x - ox) / pw;
  const double cv = (cursor.y - oy) / ph;
  // Written as a negated range so that a value that is not a number fails as well. A cursor over
  // the bars gives no place, and the outputs are left untouched.
  if (!(cu >= 0 && cu <= 1 && cv >= 0 && cv <= 1))
    return false;
  *u = cu;
  *v = cv;
  return true;
}

// Builds the event in scratch memory below the guest stack pointer and passes it to the view's own
// event function. The place is relative to the view: with the view's left edge at 100, an x of 640
// is sent as 540.
void SendMouseMove(PPCContext& ctx, uint8_t* base, const MenuMovie& movie, float x, float y) {
  const uint32_t view = movie.movie;
  if (!probe::IsGuestRangeReadable(base, view, kViewMouseCount + 4))
    return;
  if (guest::Read32(base, view + kViewMouseCount) == 0 &&
      probe::WritableBytes(guest::HostAddress(base, view + kViewMouseCount)) >= 4)
    guest::Write32(base, view + kViewMouseCount, 1);
  const uint32_t event = guest::ScratchTop(ctx) - kEventBelowTop;
  // The scratch may hold leftovers of earlier calls, so the whole event is zeroed before its three
  // fields are set.
  for (uint32_t i = 0; i < kEventSize; i += 4)
    guest::Write32(base, event + i, 0);
  guest::Write32(base, event, kMouseMove);
  const float left =
      static_cast<float>(static_cast<int32_t>(guest::Read32(base, view + kViewLeft)));
  const float top = static_cast<float>(static_cast<int32_t>(guest::Read32(base, view + kViewTop)));
  guest::WriteFloat(base, event + 8, x - left);
  guest::WriteFloat(base, event + 12, y - top);
  guest::CallGuestVirtual(ctx, base, view, kEventSlot, {event, 0, 0, 0});
}

// The help bar's buttons, the first button whose clip is at the cursor or up to 300 pixels to
// its left (a button's label lies right of its icon).
template <size_t N>
bool HelpBarHit(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y,
                const std::array<uint32_t, N>& masks, MenuHit& hit) {
  const std::string bar = kHelpBar;
  if (!IsTrue(GetMovieVariable(ctx, base, movie, bar + "._visible")) ||
      !IsTrue(CallMovieMethod(ctx, base, movie, bar + ".hitTest", {{x, {}}, {y, {}}, {0, {}}})))
    return false;
  std::array<bool, N> visible{};
  for (size_t i = 0; i < N; ++i) {
    if (masks[i])
      visible[i] = IsTrue(GetMovieVariable(
          ctx, base, movie, bar + ".helpbarbutton" + std::to_string(i) + "._visible"));
  }
  // Distance is the outer loop, so the nearest icon to the left wins whatever its index. For a
  // cursor at x 500 and an icon from 420 to 450, the probes go 500, 485, 470, 455 and hit at 440,
  // before any button farther left is tried.
  for (int32_t d = 0; d <= kHelpBarReach; d += kHelpBarStep) {
    for (size_t i = 0; i < N; ++i) {
      if (!visible[i])
        continue;
      // Buttons that stand for a full trigger answer only directly under the cursor, without the
      // reach to the left.
      if (d != 0 && (masks[i] == kLeftTriggerFull || masks[i] == kRightTriggerFull))
        continue;
      if (ClipHitTest(ctx, base, movie, bar + ".helpbarbutton" + std::to_string(i), x - d, y)) {
        hit.code = kHitHelpBar + static_cast<int32_t>(i);
        hit.press = masks[i];
        return true;
      }
    }
  }
  return false;
}

// The order of the tests is the precedence: the first that claims the point decides, and the
// generic test takes the screens without one of their own.
MenuHit HitTest(PPCContext& ctx, uint8_t* base, const MenuMovie& movie, int32_t x, int32_t y) {
  MenuHit hit;
  // The shop's own tests come before its help bar; the exit item after the help bar.
  if (EndsWith(movie.name, kShopSuffix)) {
    // Kept apart from hit because ShopOwnTests may answer false and still have filled it; outside
    // the free camera it is the result once the help bar has missed.
    MenuHit shop_hit;
    if (ShopOwnTests(ctx, base, movie.movie, x, y, shop_hit))
      return shop_hit;
    const bool free =
        IsTrue(GetMovieVariable(ctx, base, movie.movie, "_root.screen.mInFreeCamMode"));
    if (free ? HelpBarHit(ctx, base, movie.movie, x, y, kShopFreeCameraHelpBarMasks, hit)
             : HelpBarHit(ctx, base, movie.movie, x, y, kShopHelpBarMasks, hit))
      return hit;
    // In the free camera the own tests left ShopHit out; its help overlay still answers.
    return free ? ShopHit(ctx, base, movie.movie, x, y) : shop_hit;
  }
  if (HelpBarHit(ctx, base, movie.movie, x, y, kHelpBarMasks, hit))
    return hit;
  if (movie.name == kMainMenuScreen && ExitHit(ctx, base, movie, x, y, hit))
    return hit;
  if (movie.name == kAppearanceScreen)
    return PresetsHit(ctx, base, movie.movie, x, y);
  if (movie.name == kSaveScreen)
    return SaveHit(ctx, base, movie.movie, x, y);
  if (movie.name == kCharacterScreen)
    return CharacterHit(ctx, base, movie.movie, x, y);
  return GenericHit(ctx, base, movie.movie, x, y);
}

// Scaleform's view of the mouse in the hover movie; false defers a press to the next poll.
bool SettledRead(PPCContext& ctx, uint8_t* base, const MenuMovie& movie, uint32_t now,
                 GfxValue* xmouse, GfxValue* ymouse) {
  *xmouse = GetMovieVariable(ctx, base, movie.movie, "_root._xmouse");
  *ymouse = GetMovieVariable(ctx, base, movie.movie, "_root._ymouse");
  const bool numbers = xmouse->type == kGfxNumber && ymouse->type == kGfxNumber;
  bool defer = false;
  // The first reading from another movie has nothing to be compared with. It is stored as the
  // reference, and a press waits if the mouse has just moved.
  if (movie.object != poll.read_object && numbers) {
    poll.read_x = *xmouse;
    poll.read_y = *ymouse;
    poll.read_object = movie.object;
    defer = poll.settling;
  } else if (poll.settling) {
    // An unchanged reading soon after a move means the movie may not have handled the event yet.
    // With a move at tick 1000, a reading still equal to the stored one at 1016 defers, and a
    // different one at 1033 ends the wait at once.
    const bool same =
        numbers && xmouse->number == poll.read_x.number && ymouse->number == poll.read_y.number;
    // A movie that never answers a number settles after the same wait as one that keeps its
    // old place: the click is taken 150 ms after the move either way.
    if ((same || !numbers) && now - poll.move_tick < kSettleMs)
      defer = true;
    else
      poll.settling = false;
  }
  // A deferred reading must not replace the reference, which has to stay the place from before the
  // move.
  if (!defer) {
    if (xmouse->type == kGfxNumber)
      poll.read_x = *xmouse;
    if (ymouse->type == kGfxNumber)
      poll.read_y = *ymouse;
  }
  return !defer;
}

int32_t StagePixel(const GfxValue& value, double fallback) {
  const double pixel = value.type == kGfxNumber ? value.number : fallback;
  // Converting a double outside the int range is undefined, so such values become 0; the negated
  // test also catches a value that is not a number. Others are cut toward zero, 12.9 to 12.
  if (!(pixel > -2147483648.0 && pixel < 2147483648.0))
    return 0;
  return static_cast<int32_t>(pixel);
}

void LogSplitMenus(const std::vector<MenuMovie>& movies, bool any_on_top, bool playing,
                   bool shop_in_split) {
  if (!split::Active())
    return;
  if (poll.split_logged && any_on_top == poll.split_any_on_top && playing == poll.split_playing)
    return;
  poll.split_logged = true;
  poll.split_any_on_top = any_on_top;
  poll.split_playing = playing;
  std::string names;
  for (const MenuMovie& movie : movies) {
    if (movie.on_top != 1)
      continue;
    if (!names.empty())
      names += ", ";
    names += movie.name;
  }
  QEL_INFO("split_join: menu screens [{}], keyboard player's camera {}{}", names,
           mouseaim::LookActive() ? "turning" : "still",
           shop_in_split ? " (the shop: a menu)" : "");
}

}  // namespace

void OnPadPoll(PPCContext& ctx, uint8_t* base, uint32_t pad_address) {
  // 1. Thread gate.
  if (!OnPadPollThread()) {
    if (PadPollThreadNoted() && !poll.warned_thread.exchange(true))
      MouseLog("pad poll on another thread: the menus are left alone there\n");
    return;
  }
  if (!base || !pad_address || !probe::IsGuestRangeReadable(base, pad_address, 16))
    return;
  probe::GuestProbeScope probe_scope;
  // 2. Snapshot.
  PollButtons buttons;
  // The low 16 bits start as the game's own buttons. game_buttons keeps them as they were read,
  // while the steps below edit buttons and set changed.
  buttons.buttons = guest::Read16(base, pad_address + 4);
  buttons.game_buttons = static_cast<uint16_t>(buttons.buttons);
  const std::vector<MenuMovie> movies = ScanMenuMovies(base);
  // 3. Popup following.
  if (PopupPending())
    TrackPopup(movies);

  // 4. Split-screen shop and playing.
  bool any_on_top = false;
  bool shop_on_top = false;
  for (const MenuMovie& movie : movies) {
    if (movie.on_top != 1)
      continue;
    any_on_top = true;
    shop_on_top = shop_on_top || EndsWith(movie.name, kShopSuffix);
  }
  const bool shop_in_split = shop_on_top && split::Active();
  UpdateShopOwner(base, movies, shop_in_split);
  // While the keyboard player's camera turns, a movie on top does not make a menu for the mouse.
  // The shop in split screen is the exception and counts as one all the same.
  const bool playing = mouseaim::LookActive() && !shop_in_split;
  LogSplitMenus(movies, any_on_top, playing, shop_in_split);

  // 5. Menu mode.
  const bool menu_mode = any_on_top && !playing;
  // The published mode leaves the mouse setting out; only the local menu flag below depends on it.
  PublishMenuMode(menu_mode);
  const bool menu = menu_mode && FLAGS_qel_menu_mouse_storage_().Load();

  // 6. Movies line.
  if (MouseLogOn())
    LogMovies(base, movies, playing);

  // 7. Probe file.
  RunProbeFile(ctx, base, movies);

  // 8. Keys.
  const bool in_front = WindowInFront();
  if (in_front) {
    const bool escape = menu::KeyDown(kEscape);
    // Only the press itself sets the latch. An Escape that went down outside a menu therefore does
    // not turn into B when a menu appears while it is still held, and one pressed in a menu stays
    // B until release even if the menu closes.
    if (escape && !poll.escape_down)
      poll.escape_latch = menu;
    poll.escape_down = escape;
    if (escape && poll.escape_latch) {
      // B takes the place of Start, so that the game does not get both from one key.
      buttons.buttons = (buttons.buttons & ~(kPadStart | kPadB)) | kPadB;
      buttons.changed = true;
    }
  } else {
    poll.escape_down = false;
  }

  // 9. Menu-mode change.
  SetMenuMode(menu);

  // 10. Top movie.
  const MenuMovie* top = TopMovie(movies);

  // 11. Exit item.
  const uint16_t step_buttons = static_cast<uint16_t>(buttons.buttons);
  if (menu && top && top->name == kMainMenuScreen) {
    UpdateExitItem(ctx, base, *top);
    const uint16_t kept = ExitItemPadKeys(ctx, base, *top, step_buttons);
    if (kept != step_buttons) {
      // Only the low 16 bits are replaced; anything above them in the wider word has to survive.
      buttons.buttons = (buttons.buttons & ~0xFFFFu) | kept;
      buttons.changed = true;
    }
  }
  // Gets the buttons from before the exit item took any away, so a button withheld from the game
  // is still noted as down.
  NoteExitButtons(step_buttons);

  // 12. Shop timers.
  if (!playing)
    ShopTimeouts(ctx, base, movies);

  // 13. Mouse buttons.
  bool left = in_front && menu::KeyDown(kLeftButton);
  const bool right = in_front && menu::KeyDown(kRightButton);

  // 14. Settings pages, whatever qel_menu_mouse says.
  if (menu_mode && top)
    menusettings::OnScreen(ctx, base, top->object, top->movie, top->name, left);
  else
    menusettings::OnScreen(ctx, base, 0, 0, {}, left);

  // 15. Outside menu mode.
  if (!menu) {
    // Everything tied to the last menu is dropped, so neither an old place nor a deferred press
    // can act in the next one. The merge still runs, since Escape may have changed the buttons
    // above.
    poll.u = poll.v = -1.0;
    poll.pending_press = false;
    ClearCountdowns();
    poll.hovered_item = -1;
    poll.hovered_object = 0;
    ClearShop();
    MergeAndWrite(ctx, base, pad_address, buttons, left, right, top);
    return;
  }

  // 16. Cursor position.
  const uint32_t now = GetTickCount();
  double u = 0, v = 0;
  bool moved = false;
  ShopCursor shop_cursor;
  bool test_left = false;
  // A test file's cursor goes before the real one and brings its own left button.
  const bool from_test = TestFileCursor(&u, &v, &test_left, LastLeft());
  if (from_test)
    left = test_left;
  if (from_test || CursorInPicture(&u, &v)) {
    // The two distances are added before the comparison. In a picture 1280 wide, one pixel
    // sideways is about 0.00078 and counts as a move.
    moved = std::fabs(u - poll.u) + std::fabs(v - poll.v) > kMoveThreshold;
    shop_cursor.has_step = poll.u >= 0;
    shop_cursor.du = u - poll.u;
    shop_cursor.dv = v - poll.v;
    poll.u = u;
    poll.v = v;
  }

  // 17. Mouse-move events in every movie on top.
  const MenuMovie* hover = nullptr;
  if (poll.u >= 0) {
    for (const MenuMovie& movie : movies) {
      if (movie.on_top != 1)
        continue;
      const float x = static_cast<float>(poll.u * movie.width);
      const float y = static_cast<float>(poll.v * movie.height);
      if (moved)
        SendMouseMove(ctx, base, movie, x, y);
      if (left != LastLeft())
        MouseLog("%s at %.0f %.0f in %s\n", left ? "down" : "up", x, y, movie.name.c_str());
      // Every movie on top gets the event, but the last one in scan order is the one tested. The
      // pointer refers into movies, which must not change before the end of the poll.
      hover = &movie;
    }
  }

  // 18. Hover timing.
  if (moved) {
    poll.hover_deadline = now + kHoverMs;
    poll.settling = true;
    poll.move_tick = now;
  }
  // A press that SettledRead held back counts as new here, even if the button has been released
  // since.
  bool press = (left && !LastLeft()) || poll.pending_press;
  poll.pending_press = false;
  uint32_t apply_mask = 0;
  MenuHit hit;
  bool hovered = false;
  if (!hover) {
    poll.hovered_item = -1;
    poll.hovered_object = 0;
    SetWheelTargets(false, false);
  } else if (press || static_cast<int32_t>(poll.hover_deadline - now) > 0 ||
             hover->object != poll.hovered_object) {
    hovered = true;
    // 19. Scaleform's view of the mouse.
    GfxValue xmouse, ymouse;
    if (!SettledRead(ctx, base, *hover, now, &xmouse, &ymouse) && press) {
      poll.pending_press = true;
      press = false;
    }
    const int32_t x = StagePixel(xmouse, poll.u * hover->width);
    const int32_t y = StagePixel(ymouse, poll.v * hover->height);
    // 20. Hit test.
    if (menusettings::OnMouse(ctx, base, hover->movie, x, y, press)) {
      hit.code = kHitPortPage;
    } else {
      hit = HitTest(ctx, base, *hover, x, y);
      if (EndsWith(hover->name, kShopSuffix))
        NotePartCategory(ctx, base, hover->movie, x, y);
    }
    // 21. Press bookkeeping, then the highlight.
    if (press) {
      // Noted for misses too, with a negative code.
      NotePress(hit.code, hover->object);
      if (hit.code < 0 && EndsWith(hover->name, kShopSuffix))
        ShopFreeCameraClick(ctx, base, hover->movie, x, y);
    }
    // Resting on one control does not light it again on each poll. It takes a new control or
    // movie, a press, or a repeating hit 500 ms after the last highlight.
    if (hit.code >= 0 && hit.code != kHitPortPage &&
        (hit.code != poll.hovered_item || hover->object != poll.hovered_object || press ||
         (hit.repeat && now - poll.highlight_tick >= kRepeatMs))) {
      apply_mask = ApplyHit(ctx, base, *hover, hit, press);
      poll.highlight_tick = now;
      if (MouseLogOn()) {
        const std::string selection =
            DescribeGfxValue(GetMovieVariable(ctx, base, hover->movie, kScreenSelection));
        MouseLog("hover item %d at %d %d in %s (selection %s)\n", hit.code, x, y,
                 hover->name.c_str(), selection.c_str());
      }
    }
    // A repeating hit keeps pushing the deadline back, so it goes on being tested under a mouse
    // that rests.
    if (hit.repeat)
      poll.hover_deadline = now + kHoverMs;
    if (hit.code < 0 && hit.code != poll.hovered_item)
      MouseLog("hover %s at %d %d in %s\n", hit.code == kHitNoItems ? "no items" : "nothing", x, y,
               hover->name.c_str());
    poll.hovered_item = hit.code;
    poll.hovered_object = hover->object;
  }

  // 22. The press result, the right button and the triggers.
  if (hovered && hit.code == kHitExitItem && press) {
    AskQuit(ctx, base, hover->movie);
  } else if (hovered && hit.code != kHitPortPage && hit.code != kHitExitItem) {
    // What ApplyHit asks for goes first. If it asks for nothing, a press sends the control's own
    // button, and a press on a title screen without items sends A.
    uint32_t mask = apply_mask;
    if (press && hit.code >= 0 && !mask)
      mask = hit.press;
    else if (press && hit.code == kHitNoItems && hover->name == kTitleScreen)
      mask = kPadA;
    PressMask(mask);
  }
  // The shop's per-poll block: its wheel, camera and zoom.
  shop_cursor.left = left;
  shop_cursor.last_left = LastLeft();
  ShopBlock(ctx, base, top, shop_cursor, buttons);
  if (right && !LastRight())
    PressB();
  // By XInput's layout the two trigger bytes are at +6 and +7, so one 16-bit zero clears both. It
  // must come before MergeAndWrite, which writes the pad state last.
  if ((left || right) && probe::WritableBytes(guest::HostAddress(base, pad_address + 6)) >= 2)
    guest::Write16(base, pad_address + 6, 0);
  MergeAndWrite(ctx, base, pad_address, buttons, left, right, top);
}

namespace seam {

// The two remembered split-screen flags may keep their values, as LogSplitMenus compares them only
// once split_logged is set.
void ResetPoll() {
  poll.escape_down = poll.escape_latch = false;
  poll.u = poll.v = -1.0;
  poll.hover_deadline = 0;
  poll.settling = false;
  poll.move_tick = 0;
  poll.read_x = poll.read_y = GfxValue{};
  poll.read_object = 0;
  poll.pending_press = false;
  poll.hovered_item = -1;
  poll.hovered_object = 0;
  poll.highlight_tick = 0;
  poll.split_logged = false;
  poll.movies_line.clear();
  poll.warned_thread.store(false);
}

}  // namespace seam

}  // namespace qel::menumouse
