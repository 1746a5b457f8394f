/*
 * Runs player one's menu work in a fixed order on each pad poll. It scans the menu movies and
 * reports the top one, starts a split-screen that is due, and only then looks at the A bit in the
 * pad record, so the movie part works even without a readable pad address. A new press on Campaign
 * Mode goes to the split join together with the selection and the item labels. If the join takes
 * it, the bit is cleared in each poll until the button is up. The last A state and the held press
 * are all that carries over between polls.
 */
#include "menus/player_one_poll.h"

#include <algorithm>

#include "base/core_log.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/movie_bridge.h"
#include "input/mouse_aim.h"
#include "input/split_join.h"
#include "menus/control_lists.h"
#include "menus/menu_mouse_settings.h"
#include "menus/menu_movies.h"
#include "menus/menus_seam.h"
#include "ui/port_windows.h"

namespace qel::menumouse {

namespace {

constexpr uint32_t kPadButtonsHigh = 4;  // the byte that holds A (0x10 of it)
constexpr uint8_t kAInHighByte = 0x10;
// Flash counts authored depths from -16384, so the twelve tried are timeline depths 1 to 12, that
// is -16383 to -16372.
constexpr int32_t kFirstDepth = -16383;
constexpr int32_t kDepths = 12;

struct PlayerOneState {
  bool last_a = false;
  // Set while a press that the join took is still held down.
  bool held_split_press = false;
};

PlayerOneState player_one;

// The range is tested before the cast because converting a double that does not fit is undefined.
// The negated test also sends a NaN to the fallback, since it fails both comparisons. The fraction
// is cut off: 2.9 gives 2.
int32_t NumberAsInt(const GfxValue& value, int32_t fallback) {
  if (value.type != kGfxNumber || !(value.number > -2147483648.0 && value.number < 2147483648.0))
    return fallback;
  return static_cast<int32_t>(value.number);
}

std::string ItemLabel(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t item) {
  const std::string clip = ControlPath(kScreenGroup, item) + ".mView.mClip";
  GfxValue label = GetMovieVariable(ctx, base, movie, clip + ".text_txt.text", kGfxText);
  if (label.type == kGfxText)
    return label.text;
  // Without a text field directly in the clip, the label is sought in the children, first those of
  // the moveable part and then the clip's own. The first text found wins.
  for (const std::string& holder : {clip + ".moveable", clip}) {
    for (int32_t n = 0; n < kDepths; ++n) {
      GfxValue child = CallMovieMethod(ctx, base, movie, holder + ".getInstanceAtDepth",
                                       {{kFirstDepth + n, {}}});
      if (child.type != kGfxText)
        continue;
      label = GetMovieVariable(ctx, base, movie, child.text + ".text_txt.text", kGfxText);
      if (label.type == kGfxText)
        return label.text;
    }
  }
  // An empty label still takes its place in CampaignLabels, so the list index stays equal to the
  // item index that the selection uses.
  return {};
}

void StartSplitScreen(PPCContext& ctx, uint8_t* base, uint32_t movie) {
  const GfxValue controller =
      CallMovieMethod(ctx, base, movie, "flash.external.ExternalInterface.call",
                      {{0, "SetControllerId"}, {1, {}}, {1, {}}});
  QEL_INFO("split_join: SetControllerId(1, 1): {}", DescribeGfxValue(controller));
  const GfxValue mode = CallMovieMethod(ctx, base, movie, "_root.screen.mMap.setValue",
                                        {{0, "gameMode"}, {0, "splitscreen"}});
  const GfxValue screen =
      CallMovieMethod(ctx, base, movie, "_root.screen.goToScreen", {{0, "VMRScreens.F13_Save"}});
  // The three calls are made whatever the earlier ones answered, and the start counts as taken
  // only if all three were. The text lists each answer for the join.
  const bool taken = controller.taken && mode.taken && screen.taken;
  std::string answers =
      "SetControllerId " + DescribeGfxValue(controller) + (controller.taken ? "" : " (not taken)") +
      ", setValue " + DescribeGfxValue(mode) + (mode.taken ? "" : " (not taken)") +
      ", goToScreen " + DescribeGfxValue(screen) + (screen.taken ? "" : " (not taken)");
  split::Started(taken, answers);
}

}  // namespace

std::vector<std::string> CampaignLabels(PPCContext& ctx, uint8_t* base, uint32_t movie) {
  std::vector<std::string> labels;
  const GfxValue count =
      GetMovieVariable(ctx, base, movie, "_root.screen.mHighlightGroup.mControls.length");
  if (count.type != kGfxNumber)
    return labels;
  const int32_t items = std::min(NumberAsInt(count, 0), kMaxSplitLabels);
  for (int32_t i = 0; i < items; ++i)
    labels.push_back(ItemLabel(ctx, base, movie, i));
  return labels;
}

bool TakeSplitPress(PPCContext& ctx, uint8_t* base, uint32_t movie) {
  const int32_t selection = NumberAsInt(GetMovieVariable(ctx, base, movie, kScreenSelection), -1);
  std::vector<std::string> labels = CampaignLabels(ctx, base, movie);
  if (selection < 0)
    return false;
  return split::TakePress(selection, labels);
}

void PlayerOnePoll(PPCContext& ctx, uint8_t* base, uint32_t pad_address) {
  if (!OnPadPollThread())
    return;
  const std::vector<MenuMovie> movies = ScanMenuMovies(base);
  const MenuMovie* top = TopMovie(movies);
  const bool campaign = top && top->name == kCampaignScreen;
  StoreTopCheck(top != nullptr, top ? top->name : std::string());
  split::OnTopScreen(top && (top->name == kMainMenuScreen || campaign));
  // campaign is true only with a top movie, so top can be used here and in the press test below
  // without another null check.
  if (campaign && split::StartDue())
    StartSplitScreen(ctx, base, top->movie);

  if (!pad_address || !probe::IsGuestRangeReadable(base, pad_address + kPadButtonsHigh, 1))
    return;
  const uint32_t a_byte = pad_address + kPadButtonsHigh;
  const bool a = (guest::Read8(base, a_byte) & kAInHighByte) != 0;
  // Stored before the early return for the keyboard user, so an A that is already down when the
  // keyboard moves to another user does not count as a new press.
  const bool was = player_one.last_a;
  player_one.last_a = a;
  if (mouseaim::KeyboardUserIndex() == 0) {
    player_one.held_split_press = false;
    return;
  }
  // The cheap tests come first: the movie is asked for its labels only on the poll where A goes
  // down on Campaign Mode with no port window open.
  if (a && !was && campaign && !menu::AnyWindowOpen() && TakeSplitPress(ctx, base, top->movie))
    player_one.held_split_press = true;
  // Covers the poll of the press itself as well. Only the A bit is cleared: a byte of 0x30 becomes
  // 0x20.
  if (player_one.held_split_press) {
    player_one.held_split_press = a;
    guest::Write8(base, a_byte, static_cast<uint8_t>(guest::Read8(base, a_byte) & ~kAInHighByte));
  }
}

namespace seam {

void ResetPlayerOne() {
  player_one = PlayerOneState{};
}

}  // namespace seam

}  // namespace qel::menumouse
