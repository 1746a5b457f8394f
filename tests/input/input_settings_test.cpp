// The input modules' settings as the runtime's registry sees them: every one registered with its
// default text, and the ranges of the number settings enforced at their ends.
#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

// Both ends belong to the range: the test expects min and max themselves to be accepted.
struct Range {
  double min;
  double max;
};

TEST(InputSettings, RegisteredWithTheirDefaultsAndRanges) {
  // Defaults are compared as text, so numbers need their six decimals. Settings without a range
  // are checked for name and default only.
  const struct {
    const char* name;
    const char* default_text;
    std::optional<Range> range;
  } settings[] = {
      {"qel_key_walk", "CapsLock", {}},
      {"qel_walk_toggle", "true", {}},
      {"qel_walk_speed", "0.450000", Range{0.1, 1}},
      {"qel_keyboard_circle", "true", {}},
      {"qel_wheel_up", "Y", {}},
      {"qel_wheel_down", "Y", {}},
      {"qel_wheel_menu_up", "Up", {}},
      {"qel_wheel_menu_down", "Down", {}},
      {"qel_aim_toggle", "false", {}},
      {"qel_menu_keys", "true", {}},
      {"qel_menu_key_a", "Return,Space", {}},
      {"qel_menu_key_b", "Escape,Backspace", {}},
      {"qel_menu_key_x", "R", {}},
      {"qel_menu_key_y", "F", {}},
      {"qel_menu_key_lb", "Q", {}},
      {"qel_menu_key_rb", "E", {}},
      {"qel_menu_key_lt", "Z,PageUp", {}},
      {"qel_menu_key_rt", "X,PageDown", {}},
      {"qel_mouse_aim", "true", {}},
      {"qel_mouse_sensitivity", "2.000000", Range{0.01, 100}},
      {"qel_mouse_zoom_sensitivity", "1.000000", Range{0.05, 10}},
      {"qel_mouse_dash_smooth", "true", {}},
      {"qel_mouse_invert_y", "false", {}},
      {"qel_mouse_stick_sensitivity", "1.000000", Range{0.01, 10}},
      {"qel_predict_camera", "true", {}},
      {"qel_mouse_debug", "false", {}},
      {"qel_input_script", "", {}},
  };
  for (const auto& s : settings) {
    // Registering the same name a second time must be refused, which shows that a module has
    // claimed it. The two functions are mere fillers for the entry.
    rex::cvar::FlagEntry again;
    again.name = s.name;
    again.parse = [](std::string_view) { return true; };
    again.format = [] { return std::string(); };
    EXPECT_FALSE(rex::cvar::RegisterFlag(again)) << s.name << " is registered already";
    // Has to come before the calls below, which change the value and leave it at the maximum.
    EXPECT_EQ(rex::cvar::GetFlagByName(s.name), s.default_text) << s.name;
    if (!s.range)
      continue;
    // Steps a tenth outside each end: for 0.1 to 1 it tries 0.09 and 1.1. This works only for
    // positive limits large enough to survive the six decimals of to_string, as 0.01 does with
    // "0.009000".
    EXPECT_FALSE(rex::cvar::SetFlagByName(s.name, std::to_string(s.range->min * 0.9))) << s.name;
    EXPECT_TRUE(rex::cvar::SetFlagByName(s.name, std::to_string(s.range->min))) << s.name;
    EXPECT_TRUE(rex::cvar::SetFlagByName(s.name, std::to_string(s.range->max))) << s.name;
    EXPECT_FALSE(rex::cvar::SetFlagByName(s.name, std::to_string(s.range->max * 1.1))) << s.name;
  }
}

}  // namespace
