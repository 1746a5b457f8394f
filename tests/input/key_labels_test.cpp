/*
 * Checks how key names and key binds turn into the caps that prompts draw, comparing caps through
 * the one-line text CapKeyText gives them. Single names go to KeyCapLabel and names with modifiers
 * to CapForKey, while binds are stored as keybind_ settings and read back by FirstKeyOfBind and
 * DirectionCap. The settings outlive the call that writes them, so the steps of the stick test
 * build on the binds set before them and must stay in their order.
 */
#include "input/key_labels.h"

#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <rex/ui/keybinds.h>

#include <array>
#include <optional>
#include <string>

namespace {

using qel::prompts::CapForKey;
using qel::prompts::CapKeyText;
using qel::prompts::DirectionCap;
using qel::prompts::FirstKeyOfBind;
using qel::prompts::KeyCap;
using qel::prompts::KeyCapLabel;

std::string Text(const std::optional<KeyCap>& cap) {
  return cap ? CapKeyText(*cap) : "none";
}

void Bind(const char* name, const char* keys) {
  std::string setting = std::string("keybind_") + name;
  rex::ui::RegisterBind(name, keys, "test bind", [] {});  // false when already registered
  // Writing the setting as well makes a second call for the same name take effect, which the loop
  // that rebinds "b" for each row needs.
  rex::cvar::SetFlagByName(setting, keys);
}

TEST(KeyLabels, KeyNamesBecomeLabelsSymbolsArrowsAndMice) {
  struct Row {
    const char* name;
    const char* text;
  };
  // The text's fields are kind, label, top label, direction, mouse button and symbol: "4:::0:5:0;"
  // is a mouse with button 5 marked, "1:::3:0:0;" an arrow pointing left.
  for (Row row : {
           Row{"A", "0:A::0:0:0;"}, Row{"k", "0:K::0:0:0;"}, Row{"F5", "0:F5::0:0:0;"},
           Row{"Return", "5:::0:0:0;"}, Row{"Space", "5:::0:0:5;"}, Row{"CapsLock", "5:::0:0:4;"},
           Row{"LMB", "4:::0:1:0;"}, Row{"MB5", "4:::0:5:0;"}, Row{"Left", "1:::3:0:0;"},
           Row{"PageUp", "0:PG\nUP::0:0:0;"}, Row{"Plus", "0:=::0:0:0;"},
           Row{"Backtick", "0:~::0:0:0;"}, Row{"Numpad", "0:NUMPAD::0:0:0;"},
           Row{"Numpad7", "0:7:NUM:0:0:0;"}, Row{"NumpadStar", "0:*:NUM:0:0:0;"},
           Row{"NumpadEnter", "5::NUM:0:0:0;"}, Row{"NumpadFoo", "0:Foo:NUM:0:0:0;"},
           Row{"return", "0:RETURN::0:0:0;"},  // case matters
       }) {
    EXPECT_EQ(CapKeyText(KeyCapLabel(row.name)), row.text) << row.name;
  }
}

TEST(KeyLabels, ModifiersBecomeTheTopLabel) {
  struct Row {
    const char* text;
    const char* cap;
  };
  // A plus sign separates only when something follows it: "Shift++" is Shift with the key "+",
  // while "A+" stays one label.
  for (Row row : {
           Row{"Control+Shift+Numpad5", "0:5:CTRL+SHIFT NUM:0:0:0;"},
           Row{"Alt+F4", "0:F4:ALT:0:0:0;"},
           Row{"Control+Return", "5::CTRL:0:0:0;"},
           Row{"Shift", "5:::0:0:3;"},
           Row{"Shift+E", "0:E:SHIFT:0:0:0;"},
           Row{"Win+E", "0:E:Win:0:0:0;"},
           Row{"+", "0:+::0:0:0;"},
           Row{"Shift++", "0:+:SHIFT:0:0:0;"},
           Row{"A+", "0:A+::0:0:0;"},
       }) {
    EXPECT_EQ(Text(CapForKey(row.text)), row.cap) << row.text;
  }
  EXPECT_FALSE(CapForKey("").has_value());
}

TEST(KeyLabels, TheFirstUsableKeyOfABindIsTaken) {
  struct Row {
    const char* value;
    const char* key;
  };
  for (Row row : {Row{"Q", "Q"}, Row{" none , Return", "Return"}, Row{",", ""}, Row{"none", ""},
                  Row{"", ""}, Row{"\tShift+E ,F", "Shift+E"}, Row{"none,none, X", "X"}}) {
    Bind("b", row.value);
    EXPECT_EQ(FirstKeyOfBind("keybind_b"), row.key) << "'" << row.value << "'";
  }
  EXPECT_EQ(FirstKeyOfBind("keybind_not_registered"), "");
}

TEST(KeyLabels, SticksShowClustersDiagonalsAndSingleKeys) {
  Bind("lstick_up", "W");
  Bind("lstick_right", "D");
  Bind("lstick_down", "S");
  Bind("lstick_left", "A");
  const auto& stick = qel::prompts::LeftStickBinds;
  // Direction -1 asks for the whole stick, 0 to 7 run clockwise from up. The children come as up,
  // left, down, right, the order in which a cluster lays out its cells.
  EXPECT_EQ(Text(DirectionCap(stick, -1)),
            "3:::0:0:0{0:W::0:0:0;}{0:A::0:0:0;}{0:S::0:0:0;}{0:D::0:0:0;};");
  EXPECT_EQ(Text(DirectionCap(stick, 1)), "0:WD::0:0:0;");
  EXPECT_EQ(Text(DirectionCap(stick, 3)), "0:SD::0:0:0;");
  EXPECT_EQ(Text(DirectionCap(stick, 5)), "0:SA::0:0:0;");
  EXPECT_EQ(Text(DirectionCap(stick, 6)), "0:A::0:0:0;");
  EXPECT_EQ(Text(DirectionCap(stick, 0)), "0:W::0:0:0;");

  Bind("dpad_up", "Up");
  Bind("dpad_right", "Right");
  Bind("dpad_down", "Down");
  Bind("dpad_left", "Left");
  const auto& dpad = qel::prompts::DpadBinds;
  EXPECT_EQ(Text(DirectionCap(dpad, -1)), "2:::0:0:0;");
  EXPECT_EQ(Text(DirectionCap(dpad, 2)), "1:::1:0:0;");
  rex::cvar::SetFlagByName("keybind_dpad_left", "none");
  // With left unbound the single four-way cap gives way to a cluster, whose empty second child
  // keeps the other arrows in their places.
  EXPECT_EQ(Text(DirectionCap(dpad, -1)),
            "3:::0:0:0{1:::0:0:0;}{0:::0:0:0;}{1:::2:0:0;}{1:::1:0:0;};");
  // An arrow cap and a letter do not merge: the vertical key's cap alone.
  rex::cvar::SetFlagByName("keybind_dpad_right", "D");
  EXPECT_EQ(Text(DirectionCap(dpad, 1)), "1:::0:0:0;");
  for (const char* name : {"dpad_up", "dpad_right", "dpad_down"})
    rex::cvar::SetFlagByName(std::string("keybind_") + name, "none");
  EXPECT_FALSE(DirectionCap(dpad, -1).has_value());
  EXPECT_FALSE(DirectionCap(dpad, 7).has_value());
}

}  // namespace
