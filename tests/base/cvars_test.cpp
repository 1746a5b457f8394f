// The text forms of the program's settings and their registration.
#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "base/cvars.h"
#include "sim/frame_rate_settings.h"
#include "support/log_lines.h"
#include "tarnrecomp_app.h"

// Feeds tables of texts to the parse and format functions directly, and sends texts by name
// through the registry to see what is stored, reported and logged. The two settings declared here
// give the registry tests a ranged double and an unsigned integer, next to the program's own
// settings. Values live for the whole process: what one test sets is what a later one finds. A
// test that asserts a starting value therefore depends on earlier tests leaving that setting alone
// or putting it back.
QEL_CVAR(double, cvars_test_ratio, 2.0, "Debug", "A double with a range", .range(0.5, 8.0));
QEL_CVAR(uint32_t, cvars_test_count, 7u, "Debug", "An unsigned setting");

namespace {

using namespace qel::cvars;

// The switch words, "on" and "off" in any letter case among them; any other text is never refused
// and reads as false.
TEST(CvarText, BoolReadsSwitchWordsAndNeverRefuses) {
  // The two flags are separate questions. "off" and "maybe" both read as false, and only the word
  // column tells a deliberate false from a text that was not understood.
  const struct {
    const char* text;
    bool word;
    bool value;  // from either start value when it is a word
  } cases[] = {{"1", true, true},      {"yes", true, true},     {"true", true, true},
               {"on", true, true},     {"ON", true, true},      {"On", true, true},
               {"0", true, false},     {"no", true, false},     {"false", true, false},
               {"off", true, false},   {"OFF", true, false},    {"", true, false},
               {"Yes", false, false},  {"TRUE", false, false},  {"true ", false, false},
               {"yes!", false, false}, {"maybe", false, false}, {"onn", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsSwitchWord(c.text), c.word);
    // Starting from true as well as false shows that the value is written for every text. A parser
    // that left "maybe" untouched would still pass from false, but not from true.
    for (const bool start : {false, true}) {
      bool value = start;
      EXPECT_TRUE(ParseBool(c.text, value));
      EXPECT_EQ(value, c.value);
    }
  }
}

// A value a setting refuses or does not use as given gets one line: the setting, the text given,
// what is wrong and the value used. The settings files are read more than once at start-up, so a
// text seen again says nothing more.
TEST(CvarText, RefusedAndLimitedValuesAreSaidOnceWithTheValueUsed) {
  // The line names the value in use, while the stored column is what the registry gives back, and
  // they can differ. '99' is stored as 99.000000 though 4.00 is used, so the limit does not alter
  // the storage. Row order matters: 'nan' is not stored, so its 0.50 is what the '0.5' row before
  // it left behind.
  const struct {
    const char* name;
    const char* text;
    const char* line;
    const char* stored;
  } cases[] = {
      {"qel_native_gpu_resolution_scale", "99",
       "settings: qel_native_gpu_resolution_scale = '99' is outside 1..4; using 4.00", "99.000000"},
      {"qel_native_gpu_resolution_scale", "0.5",
       "settings: qel_native_gpu_resolution_scale = '0.5' is outside 1..4; using 1.00", "0.500000"},
      {"qel_native_gpu_resolution_scale", "nan",
       "settings: qel_native_gpu_resolution_scale = 'nan' is no finite number; using 0.50",
       "0.500000"},
      {"qel_net_mode", "moon",
       "settings: qel_net_mode = 'moon' is not ferrowind, lan or steam; using ferrowind",
       "ferrowind"},
      {"qel_fps_target", "0", "settings: qel_fps_target = '0' is outside 20..1000; using 20", "0"},
      {"qel_vsync", "maybe", "settings: qel_vsync = 'maybe' is not on or off; using false",
       "false"},
      {"qel_debug_menu_key", "Banana",
       "settings: qel_debug_menu_key = 'Banana' is no key name; using 'F1'", "F1"},
  };
  // The capture starts before the first set, because each text is expected to speak once and that
  // line has to fall inside it.
  qel::test::LogLines core("core");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Three loads of one text must leave exactly one line: three would mean it speaks on each
    // load, none that the refusal went unsaid.
    for (int load = 0; load < 3; ++load) {
      // The set reports success even for a text like 'moon'. Here a refusal shows only in the
      // stored value and the log line.
      EXPECT_TRUE(rex::cvar::SetFlagByName(c.name, c.text));
      EXPECT_EQ(rex::cvar::GetFlagByName(c.name), c.stored);
    }
    EXPECT_EQ(core.Matching(c.line).size(), 1u);
  }
  // Good values say nothing.
  core.Clear();
  // Where a setting appears twice, the second entry decides what stays behind: lan is followed by
  // ferrowind, F2 by F1. The 60 replaces the 0 stored above, and ApplicationSettings expects to
  // find that 60.
  for (const auto& [name, text] :
       std::vector<std::pair<const char*, const char*>>{{"qel_native_gpu_resolution_scale", "2"},
                                                        {"qel_net_mode", "lan"},
                                                        {"qel_net_mode", "ferrowind"},
                                                        {"qel_fps_target", "60"},
                                                        {"qel_vsync", "On"},
                                                        {"qel_vsync", "off"},
                                                        {"qel_debug_menu_key", "F2"},
                                                        {"qel_debug_menu_key", "F1"}}) {
    EXPECT_TRUE(rex::cvar::SetFlagByName(name, text)) << name;
  }
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(core.Lines().empty()) << core.Lines().front().text;
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_vsync"), "false");
  // The switch word is not kept as typed: "on" comes back as "true".
  EXPECT_TRUE(rex::cvar::SetFlagByName("qel_vsync", "on"));
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_vsync"), "true");
  EXPECT_TRUE(rex::cvar::SetFlagByName("qel_vsync", "false"));
}

// Both parsers stop at the first character that is no digit, so "60fps" gives 60 and "1e3" gives
// 1, but at least one digit must come first. A minus is taken by the signed parser only; a plus or
// a leading blank is refused by both.
TEST(CvarText, IntegersReadDecimalDigitsUpToTheFirstOther) {
  // The smallest int64_t lies outside the range of both result types, so it cannot be mistaken for
  // a parsed value. Zero or -1 could not serve as the marker, since -1 is itself an expected
  // result.
  constexpr int64_t kRefused = std::numeric_limits<int64_t>::min();
  const struct {
    const char* text;
    int64_t as_int;  // kRefused: refused, value unchanged
    int64_t as_uint;
  } cases[] = {
      {"60fps", 60, 60},
      {"-1", -1, kRefused},
      {"-", kRefused, kRefused},
      {"", kRefused, kRefused},
      {"+5", kRefused, kRefused},
      {" 5", kRefused, kRefused},
      {"fps60", kRefused, kRefused},
      {"2147483647", 2147483647, 2147483647},
      {"2147483648", kRefused, 2147483648},
      {"-2147483648", -2147483648LL, kRefused},
      {"-2147483649", kRefused, kRefused},
      {"4294967295", kRefused, 4294967295},
      {"4294967296", kRefused, kRefused},
      {"99999999999999999999999", kRefused, kRefused},
      {"007", 7, 7},
      {"1e3", 1, 1},
  };
  for (const auto& c : cases) {
    // 123 is no row's result, so finding it afterwards proves that a refused text left the
    // variable alone.
    int32_t i = 123;
    EXPECT_EQ(ParseInt32(c.text, i), c.as_int != kRefused) << c.text;
    EXPECT_EQ(i, c.as_int != kRefused ? c.as_int : 123) << c.text;
    uint32_t u = 123;
    EXPECT_EQ(ParseUint32(c.text, u), c.as_uint != kRefused) << c.text;
    EXPECT_EQ(u, c.as_uint != kRefused ? c.as_uint : 123) << c.text;
  }
}

// Stricter at the end and looser at the start than ParseInt32: "60fps" is refused here, while "+3"
// is taken. One sign at most is allowed, and the range is checked with the sign applied, so
// 2147483648 fits with a minus and not with a plus.
TEST(CvarText, WholeIntegersTakeASignAndNothingAfterTheDigits) {
  const struct {
    const char* text;
    bool accepted;
    // Read only for accepted rows; the 0 in a refused row is filler, and 123 is expected there
    // instead.
    int32_t value;
  } cases[] = {{"+3", true, 3},
               {"-3", true, -3},
               {"007", true, 7},
               {"3x", false, 0},
               {"60fps", false, 0},
               {"3 ", false, 0},
               {" 3", false, 0},
               {"", false, 0},
               {"+", false, 0},
               {"-", false, 0},
               {"++3", false, 0},
               {"-+3", false, 0},
               {"2147483647", true, 2147483647},
               {"+2147483648", false, 0},
               {"-2147483648", true, -2147483647 - 1},
               {"-2147483649", false, 0},
               {"99999999999999999999999", false, 0}};
  for (const auto& c : cases) {
    int32_t value = 123;
    EXPECT_EQ(ParseWholeInt32(c.text, value), c.accepted) << c.text;
    EXPECT_EQ(value, c.accepted ? c.value : 123) << c.text;
  }
  int32_t value = 123;
  // The explicit length of 2 keeps the zero byte in the view. Built from the literal alone, the
  // view would end after the 3 and be a valid number.
  EXPECT_FALSE(ParseWholeInt32(std::string_view("3\0", 2), value));
  EXPECT_EQ(value, 123);
}

// An exponent, a sign and a leading blank are accepted, but anything after the number, even a
// blank, refuses the text. The accepted values are exact in binary, which is why they can be
// compared with plain equality.
TEST(CvarText, DoublesReadTheWholeText) {
  const struct {
    const char* text;
    bool accepted;
    double value;
  } cases[] = {
      {"1e3", true, 1000.0}, {" 2.5", true, 2.5}, {"-0.25", true, -0.25}, {"+4", true, 4.0},
      {"1.5x", false, 0.0},  {"", false, 0.0},    {"x", false, 0.0},      {"2.5 ", false, 0.0},
  };
  for (const auto& c : cases) {
    double value = -9.0;
    EXPECT_EQ(ParseDouble(c.text, value), c.accepted) << c.text;
    // For a refused row only the return value of ParseDouble is checked; the storage is checked
    // through TypeOf below.
    if (c.accepted) {
      EXPECT_EQ(value, c.value) << c.text;
    }
    // The setting's own parse leaves the storage alone for a refused text.
    double stored = -9.0;
    EXPECT_EQ(TypeOf<double>::Parse(c.text, stored), c.accepted);
    EXPECT_EQ(stored, c.accepted ? c.value : -9.0) << c.text;
  }
  // A zero byte inside the text is text left after the number.
  double embedded = -9.0;
  // The lengths 5 and 4 count the zero byte, which a view made from the bare literal would leave
  // out.
  EXPECT_FALSE(ParseDouble(std::string_view("2.5\0x", 5), embedded));
  EXPECT_FALSE(TypeOf<double>::Parse(std::string_view("2.5\0", 4), embedded));
  double untouched = -9.0;
  EXPECT_FALSE(ParseDouble("", untouched));
  EXPECT_EQ(untouched, -9.0);
}

TEST(CvarText, FormatsAndDefaultTexts) {
  EXPECT_EQ(FormatBool(true), "true");
  // Written as a subtraction because 2147483648 does not fit in an int, so negating that literal
  // would not give an int constant.
  EXPECT_EQ(FormatInt32(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(FormatUint32(4294967295u), "4294967295");
  EXPECT_EQ(FormatDouble(0.5), "0.500000");
  EXPECT_EQ(FormatDouble(70), "70.000000");
  EXPECT_EQ(FormatDouble(-1.0 / 3.0), "-0.333333");
  EXPECT_EQ(FormatDouble(1e20), "100000000000000000000.000000");

  double storage = 2.0;
  // The accessor is a plain function pointer, so its lambda can capture nothing and reaches the
  // local through this static pointer. The entry is usable only while storage is alive.
  static double* target = &storage;
  auto entry = MakeEntry<double>(
      "x", "Debug", "help", +[]() -> double& { return *target; }, 2.0);
  EXPECT_EQ(entry.type, rex::cvar::kFlagDouble);
  EXPECT_EQ(entry.default_value, "2.000000");
  EXPECT_EQ(entry.lifecycle, rex::cvar::Lifecycle::kRuntime);
  // With no range or list passed to MakeEntry, the entry carries neither limits nor allowed
  // values.
  EXPECT_FALSE(entry.min_value);
  EXPECT_TRUE(entry.allowed_values.empty());
  // Changed after the entry was made, to show that format() reads the live storage and not the
  // default text kept in the entry.
  storage = 0.125;
  EXPECT_EQ(entry.format(), "0.125000");

  std::string text = "  \"quoted\"  ";
  std::string stored;
  EXPECT_TRUE(TypeOf<std::string>::Parse(text, stored));
  EXPECT_EQ(stored, text);  // kept with its quotes and blanks
}

TEST(CvarText, DeclaredSettingsReachTheRegistry) {
  EXPECT_EQ(rex::cvar::GetFlagByName("cvars_test_ratio"), "2.000000");
  EXPECT_TRUE(rex::cvar::SetFlagByName("cvars_test_ratio", "0.75"));
  EXPECT_EQ(FLAGS_cvars_test_ratio_storage_(), 0.75);
  // A declared range makes the set itself fail and keeps 0.75, unlike the resolution scale above,
  // which stores an outside value and reports success.
  EXPECT_FALSE(rex::cvar::SetFlagByName("cvars_test_ratio", "9"));  // outside its range
  EXPECT_EQ(FLAGS_cvars_test_ratio_storage_(), 0.75);
  FLAGS_cvars_test_ratio_storage_() = 100.0;  // the accessor bypasses the range
  EXPECT_EQ(rex::cvar::GetFlagByName("cvars_test_ratio"), "100.000000");

  // The unsigned parser takes no minus, so the set fails and the default 7 stays instead of
  // wrapping to a huge count.
  EXPECT_FALSE(rex::cvar::SetFlagByName("cvars_test_count", "-1"));
  EXPECT_EQ(FLAGS_cvars_test_count_storage_(), 7u);
}

TEST(CvarText, ApplicationSettings) {
  EXPECT_EQ(rex::cvar::GetFlagByName("graphics_backend"), "any");
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_dump_image"), "");
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_fps_unlock"), "true");
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_fps_target"), "60");
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_present_interval"), "-1");
  // "any" comes last so that the setting ends on the value it started with.
  for (const char* backend : {"d3d12", "vulkan", "any"}) {
    EXPECT_TRUE(rex::cvar::SetFlagByName("graphics_backend", backend));
    EXPECT_EQ(FLAGS_graphics_backend_storage_(), backend);
  }
  // Names are matched by exact letter case: "d3d12" was accepted just above.
  EXPECT_FALSE(rex::cvar::SetFlagByName("graphics_backend", "D3D12"));
  // No range: any int is taken, the frame limiter clamps it where it is read.
  EXPECT_TRUE(rex::cvar::SetFlagByName("qel_fps_target", "5000"));
  EXPECT_EQ(FLAGS_qel_fps_target_storage_().Load(), 5000);
}

}  // namespace
