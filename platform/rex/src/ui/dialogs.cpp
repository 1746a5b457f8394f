/*
 * Draws the runtime's ImGui windows: frame statistics, console, settings, achievement list and
 * unlock toasts. Each dialog hands itself to the drawer through its base class, and its OnDraw
 * then builds the window anew from current data on each frame. The toast dialog also takes events
 * between frames, and its mutex guards the queue that both sides share.
 */
#include "rex/ui/dialogs.h"

#include "rex/cvar.h"
#include "rex/log_capture.h"
#include "rex/system/achievement_manager.h"

namespace rex::ui {

DebugOverlayDialog::DebugOverlayDialog(ImGuiDrawer* drawer, FrameStatsProvider provider)
    : ImGuiDialog(drawer), provider_(std::move(provider)) {}

void DebugOverlayDialog::OnDraw(ImGuiIO&) {
  // Asked once per frame, so the rate, time and count shown belong together.
  FrameStats stats = provider_ ? provider_() : FrameStats{};
  ImGui::SetNextWindowPos(ImVec2(8, 8), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Debug overlay", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    if (provider_) {
      ImGui::Text("%.1f fps, %.2f ms", stats.frames_per_second, stats.frame_time_ms);
      ImGui::Text("frames: %llu", static_cast<unsigned long long>(stats.frame_count));
    } else {
      ImGui::TextUnformatted("no frame statistics");
    }
  }
  // ImGui wants End after every Begin, even one that returned false for a collapsed window, so it
  // stays outside the condition.
  ImGui::End();
}

ConsoleDialog::ConsoleDialog(ImGuiDrawer* drawer, std::shared_ptr<LogCaptureSink> sink)
    : ImGuiDialog(drawer), sink_(std::move(sink)) {}

void ConsoleDialog::OnDraw(ImGuiIO& io) {
  ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x * 0.8f, io.DisplaySize.y * 0.5f),
                           ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Console")) {
    if (sink_) {
      // Lines are drawn unformatted, as a '%' in a log message would otherwise be taken as a
      // format.
      sink_->ForEachLine(
          [](const LogCaptureSink::Entry& entry) { ImGui::TextUnformatted(entry.text.c_str()); });
    }
  }
  ImGui::End();
}

SettingsDialog::SettingsDialog(ImGuiDrawer* drawer, std::filesystem::path config_path)
    : ImGuiDialog(drawer), config_path_(std::move(config_path)) {}

void SettingsDialog::OnDraw(ImGuiIO&) {
  if (ImGui::Begin("Settings", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::Text("Config file: %s", config_path_.string().c_str());
    for (const char* name : {"fullscreen", "log_level", "game_data_root"}) {
      // Read again on each frame, so a changed setting shows without reopening the dialog.
      ImGui::Text("%s = %s", name, cvar::GetFlagByName(name).c_str());
    }
  }
  ImGui::End();
}

AchievementsOverlayDialog::AchievementsOverlayDialog(ImGuiDrawer* drawer, ImmediateDrawer*,
                                                     Runtime*, system::AchievementManager* manager)
    : ImGuiDialog(drawer), manager_(manager) {}

void AchievementsOverlayDialog::OnDraw(ImGuiIO&) {
  if (ImGui::Begin("Achievements")) {
    // The list is a copy, so the manager's lock is free again when IsUnlocked takes it for each
    // row.
    for (const auto& a : manager_->ListAchievements()) {
      ImGui::Text("%s %s (%u G)", manager_->IsUnlocked(a.id) ? "[x]" : "[ ]", a.name.c_str(),
                  a.gamerscore);
    }
  }
  ImGui::End();
}

AchievementToastDialog::AchievementToastDialog(ImGuiDrawer* drawer, ImmediateDrawer*, Runtime*)
    : ImGuiDialog(drawer) {}

// Only queues the toast. Its time is left at the default value, which OnDraw reads as "not shown
// yet".
void AchievementToastDialog::OnAchievementEvent(const system::AchievementEvent& event) {
  std::lock_guard lock(mutex_);
  toasts_.push_back({"Achievement unlocked", event.achievement.name, {}});
}

size_t AchievementToastDialog::queued() const {
  std::lock_guard lock(mutex_);
  return toasts_.size();
}

// Shows the front toast only, for five seconds, then moves on to the next one in a later frame.
void AchievementToastDialog::OnDraw(ImGuiIO& io) {
  constexpr auto kShownFor = std::chrono::seconds(5);
  std::lock_guard lock(mutex_);
  if (toasts_.empty())
    return;
  auto now = std::chrono::steady_clock::now();
  Toast& toast = toasts_.front();
  // The clock starts at the first draw, not at the unlock, so three achievements unlocked together
  // still get five seconds each.
  if (toast.shown == std::chrono::steady_clock::time_point{})
    toast.shown = now;
  if (now - toast.shown > kShownFor) {
    // The reference to the front toast is dead after this, hence the return.
    toasts_.pop_front();
    return;
  }
  // The last argument puts the window's centre at the point: on a 1280 x 720 display that is (640,
  // 640).
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y - 80.0f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (ImGui::Begin("##achievement_toast", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                       ImGuiWindowFlags_NoInputs)) {
    ImGui::TextUnformatted(toast.title.c_str());
    ImGui::TextUnformatted(toast.text.c_str());
  }
  ImGui::End();
}

}  // namespace rex::ui
