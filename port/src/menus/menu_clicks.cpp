/*
 * Keeps the click state between polls and folds it into the pad record when a poll ends.
 * NotePress, PressMask, PressB and SwallowA set fields of one shared ClickState. MergeAndWrite
 * then uses them: it counts the holds down, looks for a new press of A that the port takes for
 * itself, and stores the result in guest memory. A poll that changed nothing leaves the record
 * untouched. The state has no lock, so the calls must share one thread.
 */
#include "menus/menu_clicks.h"

#include <windows.h>

#include <algorithm>

#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "input/mouse_aim.h"
#include "menus/exit_item.h"
#include "menus/menu_mouse_settings.h"
#include "menus/menus_seam.h"
#include "menus/player_one_poll.h"
#include "menus/popups.h"

namespace qel::menumouse {

namespace {

constexpr uint32_t kPadRecordSize = 16;
constexpr uint32_t kPadButtons = 4;
constexpr uint32_t kPadLeftTrigger = 6;
constexpr uint32_t kPadRightTrigger = 7;
constexpr uint32_t kPadLeftStickY = 10;
constexpr uint32_t kPadRightStickX = 12;
constexpr uint32_t kPadRightStickY = 14;

struct ClickState {
  int32_t last_item = -1;
  uint32_t last_movie = 0;
  uint32_t last_tick = 0;
  bool double_click = false;
  uint32_t press_mask = 0;
  int32_t press_countdown = 0;
  int32_t b_countdown = 0;
  bool last_left = false;
  bool last_right = false;
  bool last_a = false;
  bool a_swallowed = false;
};

ClickState clicks;

}  // namespace

void NotePress(int32_t item, uint32_t movie_object) {
  ClickState& c = clicks;
  const uint32_t now = GetTickCount();
  // A negative item never pairs up; without this test two presses beside the items would match the
  // -1 in last_item and count as a double click.
  if (item < 0 || item != c.last_item) {
    c.double_click = false;
    c.last_item = item;
  } else if (movie_object != c.last_movie) {
    c.double_click = false;
    c.last_item = item;
  } else if (now - c.last_tick <= GetDoubleClickTime()) {
    c.double_click = true;
    // Forgetting the item makes a third quick press start a new pair: three fast presses on item 2
    // give single, double, single.
    c.last_item = -1;
  } else {
    c.double_click = false;
  }
  c.last_movie = movie_object;
  c.last_tick = now;
}

bool DoubleClick() {
  return clicks.double_click;
}

void PressMask(uint32_t mask) {
  if (!mask)
    return;
  clicks.press_mask = mask;
  clicks.press_countdown = kPressPolls;
}

void SwallowA() {
  clicks.a_swallowed = true;
}

void ClearCountdowns() {
  clicks.press_countdown = 0;
  clicks.b_countdown = 0;
}

void PressB() {
  clicks.b_countdown = kPressPolls;
}

bool LastLeft() {
  return clicks.last_left;
}

bool LastRight() {
  return clicks.last_right;
}

void MergeAndWrite(PPCContext& ctx, uint8_t* base, uint32_t pad_address, PollButtons& poll,
                   bool left, bool right, const MenuMovie* top) {
  ClickState& c = clicks;
  c.last_left = left;
  c.last_right = right;
  if (c.b_countdown > 0) {
    --c.b_countdown;
    poll.buttons |= kPadB;
    poll.changed = true;
  } else if (poll.right_stick || poll.zoom) {
    poll.changed = true;
  }
  uint32_t triggers = 0;
  if (c.press_countdown > 0) {
    --c.press_countdown;
    poll.buttons |= c.press_mask;
    poll.changed = true;
    triggers = c.press_mask & (kLeftTriggerFull | kRightTriggerFull);
  }
  const bool a = (poll.buttons & kPadA) != 0;
  // Taken after the held presses are merged in, so a mouse click held as A counts like the pad's
  // own A.
  const bool a_edge = a && !c.last_a && top && !PopupPending();
  if (a_edge && top->name == kMainMenuScreen && !ExitHighlighted() &&
      TakeVersusPress(ctx, base, top->movie))
    c.a_swallowed = true;
  else if (a_edge && top->name == kCampaignScreen && mouseaim::KeyboardUserIndex() == 0 &&
           TakeSplitPress(ctx, base, top->movie))
    c.a_swallowed = true;
  // Updated without a top movie or with a popup pending too, so an A held through that time is no
  // new edge afterwards. The swallow below clears the bit in poll.buttons only, so a hidden press
  // still counts as held here.
  c.last_a = a;
  bool write = poll.changed;
  if (c.a_swallowed) {
    // Held as long as the pad holds A, also when a step of this poll took A off the buttons.
    c.a_swallowed = a || (poll.game_buttons & kPadA) != 0;
    poll.buttons &= ~kPadA;
    write = true;
  }
  if (!write)
    return;
  if (!probe::IsGuestRangeReadable(base, pad_address, kPadRecordSize))
    return;
  // After a non-zero result the record is not taken as a pad state: zeroing it leaves the sticks
  // and triggers not written below at rest, and r3 becomes 0, which this code treats as a good
  // poll.
  if (ctx.r3.u32 != 0) {
    for (uint32_t i = 0; i < kPadRecordSize; ++i)
      guest::Write8(base, pad_address + i, 0);
    ctx.r3.u64 = 0;
  }
  // The cast drops the two trigger bits, which lie above the 16-bit button word; they go out as
  // full trigger bytes below.
  guest::Write16(base, pad_address + kPadButtons, static_cast<uint16_t>(poll.buttons));
  if (triggers & kLeftTriggerFull)
    guest::Write8(base, pad_address + kPadLeftTrigger, 0xFF);
  if (triggers & kRightTriggerFull)
    guest::Write8(base, pad_address + kPadRightTrigger, 0xFF);
  if (poll.right_stick) {
    guest::Write16(base, pad_address + kPadRightStickX, static_cast<uint16_t>(poll.right_x));
    guest::Write16(base, pad_address + kPadRightStickY, static_cast<uint16_t>(poll.right_y));
  }
  if (poll.zoom)
    guest::Write16(base, pad_address + kPadLeftStickY, static_cast<uint16_t>(poll.left_y));
}

namespace seam {

void ResetClicks() {
  clicks = ClickState{};
}

}  // namespace seam

}  // namespace qel::menumouse
