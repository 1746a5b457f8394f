// The cheats page.
#include "ui/menu/cheats_page.h"

#include <array>
#include <cmath>

#include "ui/menu/cheats.h"
#include "ui/menu/menu_rows.h"
#include "ui/menu/menu_toggle.h"
#include "ui/ui_kit.h"

namespace qel::debug {

namespace {

// Draws one frame of three cheat switches and a speed choice. Each row reads its setting's current
// value and stores a new one only when the row reports a change, so the page keeps no copy of its
// own. BeginRowPage and EndRowPage must enclose the rows, and in online co-op every row is passed
// as disabled.
constexpr std::array<const char*, 6> kSpeedTexts = {"x0.1", "x0.25", "x0.5", "x1", "x2", "x4"};
// Parallel to kSpeedTexts: the index chosen there picks the speed here, so both lists must keep
// the same order.
constexpr std::array<double, 6> kSpeeds = {0.1, 0.25, 0.5, 1.0, 2.0, 4.0};

// The option of the speed, or -1 for a speed the console set off the list.
int SpeedIndex(double speed) {
  for (size_t i = 0; i < kSpeeds.size(); ++i) {
    // The tolerance takes a near value: 0.1005 still finds 0.1, while 0.3 finds nothing and gives
    // -1.
    if (std::fabs(speed - kSpeeds[i]) <= 0.001)
      return static_cast<int>(i);
  }
  return -1;
}

void CheatSwitch(MenuState& state, const char* id, const char* label, cvars::Shared<bool>& setting,
                 bool enabled) {
  bool next = false;
  // next starts as false and counts only when the row returns true; storing it regardless could
  // switch the cheat off.
  if (SwitchRow(state, id, label,
                Tr("Single player only: in online co-op it is off.",
                   "Только в одиночной игре: в онлайн-коопе выключено."),
                setting.Load(), next, enabled))
    setting.Store(next);
}

}  // namespace

void DrawCheatsPage(ImVec2 min, ImVec2 max, MenuState& state, float opacity, bool interactive,
                    bool online) {
  const float s = ui::Scale();
  const bool enabled = !online;
  BeginRowPage(state, "debug_cheats", min, max, opacity, interactive);
  SectionHeader(state, Tr("CHEATS", "ЧИТЫ"), Tr("UNTIL THE GAME IS CLOSED", "ДО ЗАКРЫТИЯ ИГРЫ"));
  CheatSwitch(state, "qel_god_mode", Tr("God mode", "Бессмертие"), FLAGS_qel_god_mode_storage_(),
              enabled);
  CheatSwitch(state, "qel_god_partner", Tr("The partner takes no damage", "Бессмертие напарника"),
              FLAGS_qel_god_partner_storage_(), enabled);
  CheatSwitch(state, "qel_infinite_ammo", Tr("Infinite ammo", "Бесконечные патроны"),
              FLAGS_qel_infinite_ammo_storage_(), enabled);
  cvars::Shared<double>& speed = FLAGS_qel_game_speed_storage_();
  const int chosen =
      ChoiceRow(state, "game_speed", Tr("Game speed", "Скорость игры"),
                Tr("WorldInfo.TimeDilation, as UE3's slomo. Single player only.",
                   "WorldInfo.TimeDilation, как slomo в UE3. Только в одиночной игре."),
                kSpeedTexts, SpeedIndex(speed.Load()), enabled);
  // A negative result must be dropped before the cast, which would turn -1 into a huge index.
  if (chosen >= 0)
    speed.Store(kSpeeds[static_cast<size_t>(chosen)]);
  state.cursor += 2.0f * s;
  EndRowPage(state);
}

}  // namespace qel::debug
