// The saving protocol of a GRAPHICS page frame in which nothing changed (the reference list
// before the rows, the list after them, the comparison that finds nothing to write and leaves the
// file alone) against what it cannot do without: formatting the page's 16 value texts once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "gpu/renderer_settings.h"
#include "ratio.h"
#include "sim/aspect_ratio.h"
#include "sim/field_of_view.h"
#include "sim/frame_rate_settings.h"
#include "sim/post_process.h"
#include "ui/menu/settings_values.h"
#include "ui/overlay_host.h"

namespace {

// The 16 texts of the graphics list, formatted into one reused buffer each: the least work that
// reads every setting of the page and prints it.
size_t FormatGraphicsTexts() {
  char text[64];
  size_t total = 0;
  auto number = [&](double value) {
    total += static_cast<size_t>(std::snprintf(text, sizeof(text), "%.2f", value));
  };
  auto whole = [&](int32_t value) {
    total += static_cast<size_t>(std::snprintf(text, sizeof(text), "%d", value));
  };
  auto flag = [&](bool value) { total += value ? 4 : 5; };
  number(FLAGS_qel_native_gpu_resolution_scale_storage_().Load());
  total += FLAGS_qel_aspect_ratio_storage_().Snapshot()->size() + 2;
  flag(FLAGS_qel_fps_unlock_storage_().Load());
  whole(FLAGS_qel_fps_target_storage_().Load());
  whole(FLAGS_qel_fps_overlay_storage_().Load());
  flag(FLAGS_qel_vsync_storage_().Load());
  whole(FLAGS_qel_anisotropy_storage_().Load());
  number(FLAGS_qel_sharpen_storage_().Load());
  number(FLAGS_qel_brightness_storage_().Load());
  number(FLAGS_qel_contrast_storage_().Load());
  number(FLAGS_qel_saturation_storage_().Load());
  whole(FLAGS_qel_antialiasing_storage_().Load());
  whole(FLAGS_qel_ambient_occlusion_storage_().Load());
  flag(FLAGS_qel_depth_of_field_storage_().Load());
  number(FLAGS_qel_motion_blur_storage_().Load());
  number(FLAGS_qel_fov_storage_().Load());
  return total;
}

void BM_GraphicsFrameSavingWithNothingChanged(benchmark::State& state) {
  qel::bench::MeasureRatio(
      state, 256, [] { benchmark::DoNotOptimize(FormatGraphicsTexts()); },
      [] {
        const qel::debug::SettingsValues reference = qel::debug::GraphicsSettingsValues();
        benchmark::DoNotOptimize(qel::debug::SaveMenuSettings(
            "graphics.toml", reference, qel::debug::GraphicsSettingsValues()));
      });
}
BENCHMARK(BM_GraphicsFrameSavingWithNothingChanged);

}  // namespace
