/*
 * Looks up the runtime's input functions by name in the loaded rexruntime.dll and calls them
 * through plain function pointers. One test compares their answers before and after an input state
 * is set, then reads back what the setters recorded. The other hides one name and expects only
 * that lookup to fail. State and hidden names live outside the tests, so the zero answers are
 * checked before a state is set and the hidden names are cleared at the end.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <standin/rex_input.h>
#include <standin/win32_loader.h>

namespace {

// Null stands for a missing module as well as a missing export. F must match the real signature,
// since the cast checks nothing.
template <typename F>
F Export(const char* name) {
  HMODULE runtime = GetModuleHandleW(L"rexruntime.dll");
  return runtime ? reinterpret_cast<F>(GetProcAddress(runtime, name)) : nullptr;
}

TEST(RuntimeInputExports, AnswerFromTheInputStateAndRecordWhatTheyAreTold) {
  auto key_presses = Export<uint32_t (*)()>("rex_input_key_presses");
  auto last_input = Export<int32_t (*)()>("rex_input_last_input");
  auto keyboard_user = Export<int32_t (*)()>("rex_input_keyboard_user");
  auto mouse_look = Export<void (*)(int32_t)>("rex_input_set_mouse_look");
  auto split = Export<void (*)(uint32_t, uint32_t, uint32_t, uint32_t)>("rex_input_split_players");
  auto pressed = Export<uint32_t (*)(uint32_t*)>("rex_input_pressed_pads");
  auto gamepads = Export<int32_t (*)()>("rex_input_gamepads");
  ASSERT_TRUE(key_presses && last_input && keyboard_user && mouse_look && split && pressed &&
              gamepads);

  EXPECT_EQ(key_presses(), 0u);
  EXPECT_EQ(gamepads(), 0);
  // Starts nonzero to show that the call writes the second mask even when it is empty.
  uint32_t back = 123;
  EXPECT_EQ(pressed(&back), 0u);
  EXPECT_EQ(back, 0u);

  rex_standin::InputState state;
  state.key_presses = 3;
  state.last_input = 2;
  state.keyboard_user = 1;
  state.pressed_pads = 0b101;
  state.back_pads = 0b100;
  state.gamepads = 2;
  rex_standin::SetInputState(state);
  EXPECT_EQ(key_presses(), 3u);
  EXPECT_EQ(last_input(), 2);
  EXPECT_EQ(keyboard_user(), 1);
  EXPECT_EQ(pressed(&back), 0b101u);
  EXPECT_EQ(back, 0b100u);
  // The second mask is optional: null just leaves it out.
  EXPECT_EQ(pressed(nullptr), 0b101u);
  EXPECT_EQ(gamepads(), 2);

  mouse_look(1);
  split(2, 0, 0xFFFFFFFFu, 0);
  auto seen = rex_standin::GetInputState();
  EXPECT_EQ(seen.mouse_look, 1);
  EXPECT_EQ(seen.split_players_calls, 1u);
  EXPECT_EQ(seen.split_players[0], 2u);
  EXPECT_EQ(seen.split_players[2], 0xFFFFFFFFu);
}

TEST(RuntimeInputExports, AHiddenExportReadsAsMissing) {
  win32_standin::HideExport("rex_input_keyboard_user");
  EXPECT_EQ(Export<int32_t (*)()>("rex_input_keyboard_user"), nullptr);
  EXPECT_NE(Export<int32_t (*)()>("rex_input_last_input"), nullptr);
  win32_standin::ClearHiddenExports();
}

}  // namespace
