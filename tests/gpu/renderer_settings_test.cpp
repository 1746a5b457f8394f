/*
 * Checks that the settings are registered under their names with the expected default texts, and
 * that the registry and the typed accessors work on the same storage. A value set by name is read
 * back through the accessor and the other way round. The later tests leave their values in place,
 * so the defaults are compared first.
 */
#include <gtest/gtest.h>

#include <rex/cvar.h>

#include "gpu/renderer_settings.h"

namespace {

TEST(RendererSettings, RegisteredDefaultTexts) {
  struct Case {
    const char* name;
    const char* text;
  };
  // The registry gives text, so numbers are compared as it prints them: a floating-point 2 is
  // "2.000000", an integer 48 is "48".
  const Case cases[] = {
      {"qel_native_gpu", "on"},
      {"qel_native_gpu_resolution_scale", "2.000000"},
      {"qel_brightness", "1.000000"},
      {"qel_sharpen", "0.000000"},
      {"qel_ambient_occlusion_radius", "60.000000"},
      {"qel_native_gpu_capture_after_draws", ""},
      {"qel_native_gpu_skip_shaders", ""},
      {"qel_native_gpu_submit_draws", "48"},
      {"qel_native_gpu_occlusion_samples", "1000"},
      {"qel_native_gpu_frame_pacing", "true"},
      {"qel_native_gpu_dump_shaders", "false"},
      {"qel_native_gpu_vblank_hz", "60"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rex::cvar::GetFlagByName(c.name), c.text) << c.name;
  }
}

TEST(RendererSettings, AccessorsReadTheStorageTheRegistryWrites) {
  EXPECT_TRUE(rex::cvar::SetFlagByName("qel_native_gpu_stats_every", "5"));
  EXPECT_EQ(FLAGS_qel_native_gpu_stats_every_storage_().Load(), 5);
  EXPECT_TRUE(rex::cvar::SetFlagByName("qel_contrast", "1.25"));
  EXPECT_DOUBLE_EQ(FLAGS_qel_contrast_storage_().Load(), 1.25);
  EXPECT_TRUE(rex::cvar::SetFlagByName("qel_native_gpu_skip_shaders", "vs0123abcd"));
  EXPECT_EQ(FLAGS_qel_native_gpu_skip_shaders_storage_().Load(), "vs0123abcd");
  FLAGS_qel_vsync_storage_().Store(true);
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_vsync"), "true");
}

TEST(RendererSettings, RangesAndAllowedValuesBindTheRegistryOnly) {
  EXPECT_FALSE(rex::cvar::SetFlagByName("qel_anisotropy", "17"));
  // Allowed values are matched by case, so "On" is refused where "off" is taken.
  EXPECT_FALSE(rex::cvar::SetFlagByName("qel_native_gpu", "On"));
  EXPECT_TRUE(rex::cvar::SetFlagByName("qel_native_gpu", "off"));
  EXPECT_EQ(FLAGS_qel_native_gpu_storage_(), "off");
  // Writes through the accessor bypass the limits; readers that need a bound apply it.
  FLAGS_qel_native_gpu_vblank_hz_storage_().Store(1000);
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_native_gpu_vblank_hz"), "1000");
  EXPECT_FALSE(rex::cvar::SetFlagByName("qel_native_gpu_vblank_hz", "29"));
  EXPECT_TRUE(rex::cvar::SetFlagByName("qel_native_gpu_vblank_hz", "240"));
}

TEST(RendererSettings, BoolTextIsCaseSensitive) {
  EXPECT_TRUE(rex::cvar::SetFlagByName("qel_native_gpu_debug_layer", "yes"));
  EXPECT_TRUE(FLAGS_qel_native_gpu_debug_layer_storage_().Load());
  // The call succeeds, yet "TRUE" is stored as false. The "yes" before it makes that visible,
  // since the flag has to change from true.
  EXPECT_TRUE(rex::cvar::SetFlagByName("qel_native_gpu_debug_layer", "TRUE"));
  EXPECT_FALSE(FLAGS_qel_native_gpu_debug_layer_storage_().Load());
}

}  // namespace
