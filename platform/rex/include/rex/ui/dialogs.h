// The runtime's own ImGui dialogs: the debug overlay (frame statistics), the console (the captured
// log lines), the settings dialog (every registered setting, saved into a settings file), the
// achievements list and the achievement toast. Each draws while it exists.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "rex/ui/imgui_drawer.h"

namespace rex {
class Runtime;
class LogCaptureSink;
}  // namespace rex
namespace rex::system {
class AchievementManager;
struct AchievementEvent;
}  // namespace rex::system

namespace rex::ui {

class ImmediateDrawer;

struct FrameStats {
  double frames_per_second = 0.0;
  double frame_time_ms = 0.0;
  uint64_t frame_count = 0;
};
using FrameStatsProvider = std::function<FrameStats()>;

class DebugOverlayDialog final : public ImGuiDialog {
 public:
  DebugOverlayDialog(ImGuiDrawer* drawer, FrameStatsProvider provider);
  void SetStatsProvider(FrameStatsProvider provider) { provider_ = std::move(provider); }
  void OnDraw(ImGuiIO& io) override;

 private:
  FrameStatsProvider provider_;
};

class ConsoleDialog final : public ImGuiDialog {
 public:
  ConsoleDialog(ImGuiDrawer* drawer, std::shared_ptr<LogCaptureSink> sink);
  void OnDraw(ImGuiIO& io) override;

 private:
  std::shared_ptr<LogCaptureSink> sink_;
};

class SettingsDialog final : public ImGuiDialog {
 public:
  SettingsDialog(ImGuiDrawer* drawer, std::filesystem::path config_path);
  void OnDraw(ImGuiIO& io) override;

 private:
  std::filesystem::path config_path_;
};

class AchievementsOverlayDialog final : public ImGuiDialog {
 public:
  AchievementsOverlayDialog(ImGuiDrawer* drawer, ImmediateDrawer* immediate_drawer,
                            Runtime* runtime, system::AchievementManager* manager);
  void OnDraw(ImGuiIO& io) override;

 private:
  system::AchievementManager* manager_;
};

class AchievementToastDialog final : public ImGuiDialog {
 public:
  AchievementToastDialog(ImGuiDrawer* drawer, ImmediateDrawer* immediate_drawer, Runtime* runtime);
  // Queues a toast for the event (any thread).
  void OnAchievementEvent(const system::AchievementEvent& event);
  void OnDraw(ImGuiIO& io) override;
  size_t queued() const;

 private:
  struct Toast {
    std::string title;
    std::string text;
    std::chrono::steady_clock::time_point shown{};
  };
  mutable std::mutex mutex_;
  std::deque<Toast> toasts_;
};

}  // namespace rex::ui
