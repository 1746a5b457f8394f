// The UI kit's letter-spaced text against ImGui's own draw of the same text (the limit: the kit
// draws each character with one AddText and measures it once), and a key cap, on one ImGui frame
// of a 1080-line screen with the kit's fonts built. The port's windows draw a few hundred such
// texts per frame.
#include <benchmark/benchmark.h>

#include "ui/ui_kit.h"

namespace {

constexpr const char* kText = "RECOMP SETTINGS  ·  ВИДЕО";

struct Frame {
  Frame() {
    context = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    qel::ui::BuildOverlayFonts(ImGui::GetIO().Fonts);
    ImGui::GetIO().Fonts->Build();
    ImGui::GetIO().DisplaySize = ImVec2(1920, 1080);
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    list = ImGui::GetForegroundDrawList();
  }
  ~Frame() {
    ImGui::EndFrame();
    ImGui::DestroyContext(context);
  }
  // A fresh frame now and then keeps the draw list from growing without end.
  void Step() {
    if (++count % 1024 != 0)
      return;
    ImGui::EndFrame();
    ImGui::NewFrame();
    list = ImGui::GetForegroundDrawList();
  }
  int count = 0;
  ImGuiContext* context;
  ImDrawList* list;
};

void BM_ImGuiAddText(benchmark::State& state) {
  Frame frame;
  ImFont* font = qel::ui::Font(4);
  const float size = qel::ui::FontSize(4);
  for (auto _ : state) {
    frame.list->AddText(font, size, ImVec2(100, 100), IM_COL32_WHITE, kText);
    frame.Step();
  }
}
BENCHMARK(BM_ImGuiAddText);

void BM_DrawTrackedText(benchmark::State& state) {
  Frame frame;
  for (auto _ : state) {
    qel::ui::DrawTrackedText(frame.list, 4, ImVec2(100, 100), IM_COL32_WHITE, kText);
    frame.Step();
  }
}
BENCHMARK(BM_DrawTrackedText);

void BM_DrawKeyCap(benchmark::State& state) {
  Frame frame;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        qel::ui::DrawKeyCap(frame.list, ImVec2(100, 100), 40.0f, "SHIFT", 1.0f));
    frame.Step();
  }
}
BENCHMARK(BM_DrawKeyCap);

}  // namespace
