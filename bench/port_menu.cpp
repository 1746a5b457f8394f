// One frame of the port menu with an empty page (background, splatter, stamp, section column,
// header band, panel and footer hints) against ImGui's own frame of one empty window, the least
// any ImGui frame costs. Both run NewFrame to Render on a 1920x1080 screen.
#include <benchmark/benchmark.h>
#include <rex/ui/imgui_compat.h>

#include "ui/menu/menu_state.h"
#include "ui/menu/menu_window.h"

namespace {

struct Context {
  Context() {
    context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.DisplaySize = ImVec2(1920.0f, 1080.0f);
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = ImVec2(960.0f, 5.0f);
  }
  ~Context() { ImGui::DestroyContext(context); }
  ImGuiContext* context;
};

void BM_MenuFrameWithAnEmptyPage(benchmark::State& state) {
  Context context;
  qel::debug::Menu() = qel::debug::MenuState{};
  qel::debug::Menu().section = 3;  // a settings page: the help column's space is kept
  for (auto _ : state) {
    ImGui::NewFrame();
    benchmark::DoNotOptimize(qel::debug::DrawMenu());
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
}
BENCHMARK(BM_MenuFrameWithAnEmptyPage);

void BM_ImGuiFrameOfOneEmptyWindow(benchmark::State& state) {
  Context context;
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1920, 1080));
    ImGui::Begin("empty", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    ImGui::End();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
}
BENCHMARK(BM_ImGuiFrameOfOneEmptyWindow);

}  // namespace
