/*
 * Draws the performance panel from two independent sources: present stamps, turned into frame
 * figures right here, and a copy of the system figures that a background thread gathers. The
 * stored mode is read on each draw, and a mode of 0 or less returns before any work. Each detailed
 * draw also moves a deadline ahead that keeps the sampler active, so sampling lapses by itself
 * once those draws stop. The frame figures and the stamp buffer are shared without a lock, so
 * drawing has to stay on one thread. The font loader works on its own, with the atlas it is given.
 */
#include "ui/menu/perf_overlay.h"

#include <rex/ui/imgui_compat.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "media/subtitles.h"
#include "ui/menu/perf_sampler.h"
#include "ui/menu/perf_stats.h"
#include "ui/overlay_host.h"
#include "ui/ui_kit.h"

namespace qel::perf {
namespace {

constexpr int64_t kSampleAhead = 3000000000;  // every detailed draw keeps the sampler awake 3 s
// Memory is shown in units of 1024^3 bytes, so 8589934592 bytes print as 8.0.
constexpr double kGiB = 1073741824.0;

const ImVec4 kGreen(0.45f, 1.0f, 0.45f, 1.0f);
const ImVec4 kLabel(0.62f, 0.68f, 0.75f, 1.0f);
const ImVec4 kGrey(0.62f, 0.62f, 0.62f, 1.0f);

// UI thread only.
FrameFigures frames;
int64_t stamps[kPresentRing];
// Where the values start, measured from the window's left edge. DrawDetailed has to set it before
// the first Label, and again on each draw because the text size can change.
float value_column = 0.0f;

int Clamp(int value) {
  return std::clamp(value, 0, 2);
}

void Label(const char* text) {
  ImGui::TextColored(kLabel, "%s", text);
  ImGui::SameLine(value_column);
}

// An offset of 0 continues right after the last item, with a gap of two spaces instead of the
// panel's item spacing.
void Secondary() {
  ImGui::SameLine(0.0f, 2.0f * ImGui::CalcTextSize(" ").x);
}

void NoValue() {
  ImGui::TextColored(kGrey, "—");
}

// Compares the unrounded reading: 84.9 still gets the yellow of the 75 to 85 band, although the
// panel prints it as 85.
ImVec4 TemperatureColour(float celsius) {
  if (celsius >= 85.0f)
    return ImVec4(1.0f, 0.4f, 0.35f, 1.0f);
  if (celsius >= 75.0f)
    return ImVec4(1.0f, 0.85f, 0.35f, 1.0f);
  return ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
}

void DrawDetailed(const Figures& fig) {
  // The 8 is the window padding that DrawOverlay pushes; "VRAM" with two spaces stands for the
  // widest label. A wider label needs a change here.
  value_column = 8.0f + ImGui::CalcTextSize("VRAM  ").x;

  Label("FPS");
  ImGui::TextColored(kGreen, "%5.1f", frames.fps);
  Secondary();
  ImGui::TextColored(kGrey, "1%% %.1f", frames.low_fps);

  Label("Кадр");
  ImGui::Text("%5.1f мс", frames.frame_ms);
  Secondary();
  ImGui::TextColored(kGrey, "макс %.1f", frames.frame_ms_max);

  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.0f, 0.0f, 0.0f, 0.35f));
  ImGui::PushStyleColor(ImGuiCol_PlotLines, kGreen);
  const float width = value_column + ImGui::CalcTextSize("000.0  1% 000.0").x;
  // The graph's top is twice the current frame time but at least 8 ms: at 16.7 ms the scale ends
  // at 33.4 and a steady line runs through the middle, while at 3 ms it ends at 8.
  ImGui::PlotLines("##frame_times", frames.graph, frames.graph_count, 0, nullptr, 0.0f,
                   std::max(8.0f, 2.0f * frames.frame_ms), ImVec2(width, 34.0f));
  ImGui::PopStyleColor(2);

  Label("GPU");
  // A negative figure means that there is no reading, which differs from a load of 0; the
  // temperature treats 0 as missing too.
  if (fig.gpu_load >= 0.0f)
    ImGui::Text("%3.0f%%", fig.gpu_load);
  else
    NoValue();
  if (fig.gpu_temperature > 0.0f) {
    Secondary();
    ImGui::TextColored(TemperatureColour(fig.gpu_temperature), "%.0f°C", fig.gpu_temperature);
  }

  Label("VRAM");
  // The size of the memory can be known without its use, so three cases are told apart: both
  // values, the total alone, or neither.
  if (fig.video_memory_used >= 0.0 && fig.video_memory_total > 0.0)
    ImGui::Text("%.2f / %.1f ГБ", fig.video_memory_used / kGiB, fig.video_memory_total / kGiB);
  else if (fig.video_memory_total > 0.0)
    ImGui::Text("? / %.1f ГБ", fig.video_memory_total / kGiB);
  else
    NoValue();
  if (fig.game_video_memory >= 0.0) {
    Secondary();
    ImGui::TextColored(kGrey, "игра %.2f", fig.game_video_memory / kGiB);
  }

  Label("CPU");
  if (fig.cpu_load >= 0.0f) {
    ImGui::Text("%3.0f%%", fig.cpu_load);
    if (fig.game_cpu_load >= 0.0f) {
      Secondary();
      ImGui::TextColored(kGrey, "игра %.0f%%", fig.game_cpu_load);
    }
  } else {
    NoValue();
  }

  Label("RAM");
  if (fig.memory_used >= 0.0 && fig.memory_total > 0.0) {
    ImGui::Text("%.1f / %.1f ГБ", fig.memory_used / kGiB, fig.memory_total / kGiB);
    if (fig.game_memory >= 0.0) {
      Secondary();
      ImGui::TextColored(kGrey, "игра %.2f", fig.game_memory / kGiB);
    }
  } else {
    NoValue();
  }
}

ImFont* AddPanelFont(ImFontAtlas& atlas, const char* path) {
  // ImGui keeps the pointer to the ranges until the atlas is built, so the table must be static.
  // The pairs cover Latin with the degree sign, Cyrillic, and the punctuation that holds the dash
  // of NoValue.
  static constexpr ImWchar kRanges[] = {0x0020, 0x00FF, 0x0400, 0x04FF, 0x2010, 0x205E, 0};
  // ImGui treats a font file it can't open as a user error, so a missing one is caught beforehand
  // and the caller can try another.
  if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES)
    return nullptr;
  ImFontConfig config;
  config.OversampleH = 2;
  config.OversampleV = 1;
  return atlas.AddFontFromFileTTF(path, 16.0f, &config, kRanges);
}

}  // namespace

int OverlayMode() {
  return Clamp(FLAGS_qel_fps_overlay_storage_().Load());
}

void SetOverlayMode(int mode) {
  FLAGS_qel_fps_overlay_storage_().Store(Clamp(mode));
}

void CycleOverlayMode() {
  const int value = FLAGS_qel_fps_overlay_storage_().Load();
  // The stored value is clamped before the step: -3 gives 1, 1 gives 2, and both 2 and 7 give 0.
  FLAGS_qel_fps_overlay_storage_().Store(value < 2 ? Clamp(value) + 1 : 0);
}

void DrawOverlay() {
  const int value = FLAGS_qel_fps_overlay_storage_().Load();
  if (value <= 0)
    return;
  const bool detailed = value > 1;
  const int64_t now = PerfNow();
  Figures figures;
  if (detailed) {
    // The deadline is set before the thread starts, so its first pass already finds work instead
    // of going into an idle sleep.
    SetSampleUntil(now + kSampleAhead);
    StartSampler();
    figures = CopyFigures();
  }
  const uint32_t count = CopyPresentStamps(stamps);
  UpdateFrameFigures(stamps, count, now, frames);

  ImGui::SetNextWindowPos(ImVec2(8.0f, 8.0f), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowBgAlpha(0.6f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 5.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 4.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, 1.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMouseInputs |
                                 ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
  if (ImGui::Begin("##perf_overlay", nullptr, flags)) {
    if (detailed)
      DrawDetailed(figures);
    else
      ImGui::TextColored(kGreen, "%.0f FPS", frames.fps);
  }
  // ImGui requires End even when Begin returned false, so it stays outside the condition.
  ImGui::End();
  ImGui::PopStyleVar(4);
}

void LoadOverlayFonts(ImFontAtlas& atlas) {
  // The first font file present wins. If neither exists, FontDefault stays as it was.
  ImFont* font = AddPanelFont(atlas, "C:\\Windows\\Fonts\\consola.ttf");
  if (!font)
    font = AddPanelFont(atlas, "C:\\Windows\\Fonts\\segoeui.ttf");
  if (font)
    ImGui::GetIO().FontDefault = font;
  ui::BuildOverlayFonts(&atlas);
  subtitles::LoadFont(&atlas);
}

}  // namespace qel::perf
