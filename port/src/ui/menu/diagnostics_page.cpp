// The diagnostics page.
#include "ui/menu/diagnostics_page.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "base/compiler.h"
#include "input/mouse_aim.h"
#include "media/achievements.h"
#include "sim/camera_interp.h"
#include "sim/coop_debug.h"
#include "sim/decouple_settings.h"
#include "sim/object_interp.h"
#include "ui/menu/menu_rows.h"
#include "ui/menu/menu_toggle.h"
#include "ui/menu/perf_overlay.h"
#include "ui/menu/settings_values.h"
#include "ui/ui_kit.h"

namespace qel::debug {

namespace {

// A row for an on/off setting that other threads may read. SwitchRow reports a change by returning
// true with the new state in next; only then is the setting stored. Nothing is written to a
// settings file.
void Switch(MenuState& state, const char* id, const char* label, const char* help,
            cvars::Shared<bool>& setting, bool enabled) {
  bool next = false;
  if (SwitchRow(state, id, label, help, setting.Load(), next, enabled))
    setting.Store(next);
}

// The performance overlay's detail: on is the detailed panel, off the frame rate alone; the
// switch never hides the overlay. The one row of the page that is saved.
void OverlayGroup(MenuState& state, const SettingsValues& reference) {
  SectionHeader(state, Tr("PERFORMANCE OVERLAY", "ДИАГНОСТИКА ПРОИЗВОДИТЕЛЬНОСТИ"),
                Tr("SAVED  ·  GRAPHICS.TOML", "СОХРАНЯЕТСЯ  ·  GRAPHICS.TOML"));
  bool detailed = false;
  // Only mode 2 shows as on. A change sets 2 or 1, so switching the detail off leaves the frame
  // rate on the screen.
  if (SwitchRow(state, "detailed_fps", Tr("Detailed FPS overlay", "Подробный счётчик FPS"),
                Tr("Adds frame times, GPU and CPU load, temperature and memory.",
                   "Добавляет время кадра, загрузку GPU и CPU, температуру и память."),
                perf::OverlayMode() == 2, detailed, true)) {
    perf::SetOverlayMode(detailed ? 2 : 1);
    // The values are collected again after the mode is set, while reference still holds those from
    // the start of the draw; the save gets both.
    SaveMenuSettings("graphics.toml", reference, GraphicsSettingsValues());
  }
}

void PacingGroup(MenuState& state) {
  // The rows under the switch follow it from the next frame on.
  const bool decoupled = FLAGS_qel_decouple_storage_().Load();
  SectionHeader(state, Tr("ADVANCED FRAME PACING", "ПЛАВНОСТЬ · ДОПОЛНИТЕЛЬНО"),
                Tr("UNTIL THE GAME IS CLOSED  ·  LASTING: THE LAUNCHER",
                   "ДО ЗАКРЫТИЯ ИГРЫ  ·  НАДОЛГО: В ЛАУНЧЕРЕ"));
  Switch(state, "qel_decouple",
         Tr("Render apart from the simulation", "Рендер отдельно от симуляции"),
         Tr("The game's simulation runs at its own rate, the picture at the frame rate.",
            "Симуляция игры идёт со своей частотой, а картинка - с частотой кадров."),
         FLAGS_qel_decouple_storage_(), true);

  cvars::Shared<int32_t>& rate = FLAGS_qel_sim_hz_storage_();
  // The setting is a whole number but the meter works on a double, so the rate makes a round trip
  // through value, between 20 and 240.
  double value = static_cast<double>(rate.Load());
  char text[32];
  // Formatted before the row runs, so a rate changed in this frame is shown as text from the next
  // one on.
  std::snprintf(text, sizeof(text), Tr("%.0f Hz", "%.0f Гц"), value);
  if (MeterRow(state, "qel_sim_hz", Tr("Simulation rate", "Частота симуляции"),
               Tr("Simulation steps per second.", "Шагов симуляции в секунду."), value, 20.0, 240.0,
               text, decoupled))
    rate.Store(static_cast<int32_t>(std::lround(value)));

  Switch(state, "qel_interp_camera", Tr("Camera between steps", "Камера между шагами"),
         Tr("The camera moves every frame, between the simulation's steps.",
            "Камера движется каждый кадр, между шагами симуляции."),
         FLAGS_qel_interp_camera_storage_(), decoupled);
  Switch(state, "qel_interp_objects",
         Tr("Objects and poses between steps", "Объекты и позы между шагами"),
         Tr("Characters and objects move every frame too.",
            "Персонажи и объекты тоже движутся каждый кадр."),
         FLAGS_qel_interp_objects_storage_(), decoupled);
  Switch(state, "qel_predict_camera", Tr("Mouse turn prediction", "Предсказание поворота мыши"),
         Tr("The mouse turns the picture at once, ahead of the simulation.",
            "Мышь поворачивает картинку сразу, не дожидаясь симуляции."),
         FLAGS_qel_predict_camera_storage_(), decoupled);
  Switch(state, "qel_decouple_world_time", Tr("The frame's world time", "Время мира кадра"),
         Tr("Effects and materials are timed by the frame, not by the simulation's step.",
            "Эффекты и материалы идут по времени кадра, а не шага симуляции."),
         FLAGS_qel_decouple_world_time_storage_(), decoupled);
}

void NoticeGroup(MenuState& state) {
  SectionHeader(state, Tr("NOTIFICATION TEST", "ПРОВЕРКА УВЕДОМЛЕНИЙ"),
                Tr("UNTIL THE GAME IS CLOSED", "ДО ЗАКРЫТИЯ ИГРЫ"));
  // The button is enabled only while achievement notices are switched on.
  if (ButtonRow(state, "ach_test", Tr("Test notice", "Пробное уведомление"),
                Tr("Plays the unlock notice with a sample achievement. Nothing is unlocked.",
                   "Проигрывает уведомление на примере. Ничего не открывается."),
                Tr("Show", "Показать"), FLAGS_qel_achievement_notices_storage_().Load())) {
    ach::TestNotice();
    if (state.close_time < 0.0)
      state.close_time = ImGui::GetTime();  // the notice shows over the game
  }
}

std::string Printed(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);
// Formats into a fixed buffer and returns a copy. Text beyond 127 characters is cut by vsnprintf,
// which is ample for the short numbers printed here.
std::string Printed(const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

// The last diagnostics sample; nothing before the first one.
void StateGroup(MenuState& state, const uint8_t* base, float s) {
  // One sample serves the whole group, so the rows and the copied position belong to the same
  // moment.
  const DiagnosticsSample sample = Sample();
  if (!sample.present)
    return;
  SectionHeader(state, Tr("STATE", "СОСТОЯНИЕ"), nullptr);
  // Without guest memory the lockstep frame is shown as 0.
  for (const StateRow& row : StateRows(sample, base ? coopdebug::LockstepFrame(base) : 0u))
    ValueRow(state, row.id, row.label, row.value.c_str());
  if (sample.pawn_present) {
    if (ButtonRow(state, "copy_position", Tr("The position", "Позиция"),
                  Tr("Copies the character's position (x y z) to the clipboard.",
                     "Копирует позицию персонажа (x y z) в буфер обмена."),
                  Tr("Copy", "Скопировать"), true)) {
      // One decimal and single spaces, which is the form the console's "teleport" command reads
      // after its name. The row above shows whole numbers: 1234.56 appears there as 1235 and is
      // copied as 1234.6.
      ImGui::SetClipboardText(
          Printed("%.1f %.1f %.1f", sample.location[0], sample.location[1], sample.location[2])
              .c_str());
    }
    state.cursor += 2.0f * s;
  }
}

}  // namespace

// The groups are laid out from top to bottom through state.cursor, with a gap of 2 scaled units
// between them, and must stay between BeginRowPage and EndRowPage.
void DrawDiagnosticsPage(ImVec2 min, ImVec2 max, MenuState& state, float opacity, bool interactive,
                         const uint8_t* base) {
  const float s = ui::Scale();
  // Taken before any row is drawn, because OverlayGroup may change a setting and needs the values
  // from before that.
  const SettingsValues reference = GraphicsSettingsValues();
  BeginRowPage(state, "debug_diagnostics", min, max, opacity, interactive);
  OverlayGroup(state, reference);
  state.cursor += 2.0f * s;
  PacingGroup(state);
  state.cursor += 2.0f * s;
  NoticeGroup(state);
  state.cursor += 2.0f * s;
  StateGroup(state, base, s);
  EndRowPage(state);
}

// Builds the text of the rows from its arguments, apart from the drawing; only the labels depend
// on the language. No sample gives no rows. With a pawn there are five rows; without one, a single
// "none" row replaces health and position, which makes four.
std::vector<StateRow> StateRows(const DiagnosticsSample& sample, uint32_t lockstep_frame) {
  std::vector<StateRow> rows;
  if (!sample.present)
    return rows;
  // An empty level name is shown as a dash, so that the row does not look broken.
  rows.push_back({"level", Tr("Level", "Уровень"), sample.level.empty() ? "-" : sample.level});
  if (sample.pawn_present) {
    rows.push_back(
        {"health", Tr("Health", "Здоровье"), Printed("%d / %d", sample.health, sample.health_max)});
    rows.push_back(
        {"position", Tr("Position", "Позиция"),
         Printed("%.0f  %.0f  %.0f", sample.location[0], sample.location[1], sample.location[2])});
  } else {
    rows.push_back({"pawn", Tr("Character", "Персонаж"),
                    Tr("none (menu, loading or cutscene)", "нет (меню, загрузка или ролик)")});
  }
  // Two decimals after an x, so a factor of 0.5 reads "x0.50".
  rows.push_back({"dilation", "TimeDilation", Printed("x%.2f", sample.time_dilation)});
  rows.push_back(
      {"lockstep", Tr("Lockstep frame", "Кадр lockstep"), Printed("%u", lockstep_frame)});
  return rows;
}

}  // namespace qel::debug
