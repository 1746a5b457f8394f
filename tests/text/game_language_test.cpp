// The language code from the setting and the Windows language, the warning for an unknown value,
// the console language, the settings' text forms, and the letter slots of Russian text.
#include "text/game_language.h"

#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <standin/win32_locale.h>

#include <cctype>
#include <string>

#include "app/mp_launch.h"
#include "support/log_lines.h"

namespace {

using qel::lang::Code;

// Stores values in the language setting and the Windows language, then checks the code, the
// console number, the warnings and the texts that follow from them. Both inputs belong to the
// whole process, so the fixture starts on US English (0x0409) and puts the setting back to auto
// afterwards; a test that touches another setting has to restore it itself. Set writes the stored
// value directly, while the test of text forms goes through SetFlagByName. The letter slot test
// needs none of this state and does without the fixture.
class GameLanguage : public ::testing::Test {
 protected:
  void SetUp() override { win32_standin::SetUserDefaultUILanguage(0x0409); }
  void TearDown() override {
    FLAGS_qel_game_language_storage_().Store("auto");
    win32_standin::SetUserDefaultUILanguage(0x0409);
  }
  void Set(const std::string& value) { FLAGS_qel_game_language_storage_().Store(value); }
};

TEST_F(GameLanguage, EveryAliasInAnyLetterCaseGivesItsCode) {
  struct Case {
    const char* value;
    const char* code;
  } cases[] = {{"RU", "ru"},      {"Russian", "ru"}, {"rus", "ru"},      {"English", "en"},
               {"INT", "en"},     {"eng", "en"},     {"Deutsch", "de"},  {"ger", "de"},
               {"Espanol", "es"}, {"ESN", "es"},     {"Italiano", "it"}, {"Francais", "fr"},
               {"fra", "fr"},     {"it", "it"}};
  // Windows is set to English here, so an alias wrongly taken as auto would still pass in the
  // English rows; the check for an empty log below catches that.
  qel::test::LogLines log("core");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Set(c.value);
    EXPECT_STREQ(Code(), c.code);
  }
  EXPECT_FALSE(log.Contains("game_language:"));
}

TEST_F(GameLanguage, AutoFollowsTheWindowsLanguage) {
  // A Windows language identifier holds the main language in its low ten bits: 0x0C0A & 0x3FF is
  // 0x0A, Spanish, whatever the region. Languages the game has no code for, such as 0x0411,
  // Japanese, give English.
  struct Case {
    uint16_t windows;
    const char* code;
  } cases[] = {{0x0419, "ru"}, {0x0416, "en"}, {0x0407, "de"}, {0x0C0A, "es"}, {0x040C, "fr"},
               {0x0410, "it"}, {0x0409, "en"}, {0x0411, "en"}, {0x0008, "en"}};
  for (const char* value : {"auto", "AUTO"}) {
    Set(value);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.windows);
      // The setting stays the same while Windows changes, so a result remembered by the setting's
      // value alone would fail.
      win32_standin::SetUserDefaultUILanguage(c.windows);
      EXPECT_STREQ(Code(), c.code);
    }
  }
}

TEST_F(GameLanguage, AnUnknownValueWarnsOnceUntilItChanges) {
  // With Windows on Russian, the fall back to auto shows as ru and cannot be mistaken for a plain
  // English default.
  win32_standin::SetUserDefaultUILanguage(0x0419);
  // Near misses count as unknown too: a leading space, a region suffix and the empty string.
  for (const char* value : {" ru", "ru-RU", "", "x", "toolongvalue"}) {
    SCOPED_TRACE(value);
    qel::test::LogLines log("core");
    Set(value);
    for (int i = 0; i < 1000; ++i)
      ASSERT_STREQ(Code(), "ru");  // treated as auto
    // The warning quotes the value in lower case. The cast to unsigned char is needed because
    // tolower is undefined for negative values.
    std::string lowered = value;
    for (char& c : lowered)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(
        log.Matching("game_language: unknown qel_game_language '" + lowered + "', auto").size(),
        1u);
    EXPECT_EQ(log.Matching("game_language:").size(), 1u);
  }
  // A known value in between, then the same unknown one: warned again.
  qel::test::LogLines log("core");
  Set("MiXeD!");
  Code();
  Set("en");
  Code();
  Set("MiXeD!");
  Code();
  Code();
  // Four calls, two warnings: the first MiXeD! warns, en clears the memory of it, the second
  // MiXeD! warns again and the last call repeats nothing.
  EXPECT_EQ(log.Matching("unknown qel_game_language 'mixed!', auto").size(), 2u);
}

TEST_F(GameLanguage, OnlyRuIsRussianAndTheConsoleLanguageOfEnAndRuIsOne) {
  for (const char* value : {"en", "fr", "de", "es", "it", "ru"}) {
    Set(value);
    EXPECT_EQ(qel::lang::IsRussian(), std::string(value) == "ru") << value;
  }
  EXPECT_EQ(qel::lang::ConsoleLanguage("en"), 1);
  // Russian shares the number of English, so user_language alone cannot tell the two apart.
  EXPECT_EQ(qel::lang::ConsoleLanguage("ru"), 1);
  EXPECT_EQ(qel::lang::ConsoleLanguage("fr"), 4);
  EXPECT_EQ(qel::lang::ConsoleLanguage("de"), 3);
  EXPECT_EQ(qel::lang::ConsoleLanguage("es"), 5);
  EXPECT_EQ(qel::lang::ConsoleLanguage("it"), 6);
}

TEST_F(GameLanguage, TheSettingsTakeTheirTextForms) {
  // Spaces and capitals are stored as given.
  ASSERT_TRUE(rex::cvar::SetFlagByName("qel_game_language", " Odd Text "));
  EXPECT_EQ(FLAGS_qel_game_language_storage_().Load(), " Odd Text ");
  // The capital TRUE is accepted by the call, yet the flag reads false; on and 1 turn it on.
  for (const char* text : {"TRUE", "on", "1"}) {
    ASSERT_TRUE(rex::cvar::SetFlagByName("qel_cyrillic_dump", text));
    EXPECT_EQ(FLAGS_qel_cyrillic_dump_storage_(), std::string(text) != "TRUE") << text;
  }
  // TearDown leaves this flag alone, so it is reset here.
  FLAGS_qel_cyrillic_dump_storage_() = false;
  EXPECT_EQ(FLAGS_qel_ue3_fonts_storage_(), "on");
}

// Takes ints because a value such as 0xC3 in a braced list of char would be a narrowing error
// where char is signed.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes)
    out.push_back(static_cast<char>(b));
  return out;
}

TEST(CyrillicSlots, RussianLettersMoveToTheFontSlots) {
  // A letter becomes a Latin-1 character that the font draws as Cyrillic: П, U+041F, turns into
  // U+00CF, bytes C3 8F. Some share a plain Latin shape, as В gives B, and ё falls together with
  // е. Letters outside the Russian alphabet and a lead byte at the very end pass unchanged.
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"privet", "Привет",
       Bytes({0xC3, 0x8F, 0xC3, 0xB0, 0xC3, 0xA8, 0xC3, 0xA2, 0xC3, 0xA5, 0xC3, 0xB2})},
      {"vega", "ВЕГА", Bytes({0x42, 0x45, 0xC2, 0x83, 0xC3, 0x80})},
      {"yo", "ёЁ", Bytes({0xC3, 0xA5, 0x45})},
      {"quotes", "«Да»", Bytes({0x22, 0xC3, 0x84, 0xC3, 0xA0, 0x22})},
      {"ends", "Бя", Bytes({0xC3, 0x81, 0xC3, 0xBF})},
      {"latin", "Latin 123 é € 😀", "Latin 123 é € 😀"},
      {"last_lead", Bytes({'a', 0xD0}), Bytes({'a', 0xD0})},
      {"no_continuation", Bytes({0xD0, 0x41}), "E"},
      {"other_cyrillic", "ЀЂЄЇѐђѿ", "ЀЂЄЇѐђѿ"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qel::lang::RemapCyrillicText(c.in), c.out);
  }
}

TEST_F(GameLanguage, TheVersusPopupTextsFollowTheLanguage) {
  Set("en");
  EXPECT_EQ(qel::mplaunch::VersusTitle(), "VERSUS");
  // Finding the text at position 0 is a test for how the message starts; the rest is left open.
  EXPECT_EQ(qel::mplaunch::VersusMessage().rfind("Versus is still in development", 0), 0u);
  Set("ru");
  EXPECT_EQ(qel::mplaunch::VersusTitle(),
            Bytes({0xC3, 0x8F, 0xC3, 0x90, 0xC3, 0x8E, 0xC3, 0x92, 0xC3, 0x88, 0x42, 0xC3, 0x8E,
                   0xC3, 0x91, 0xC3, 0x92, 0xC3, 0x8E, 0xC3, 0x9F, 0xC3, 0x8D, 0xC3, 0x88, 0x45}));
  // C2 AB is the opening angle quote, which the remapping replaces with a plain one.
  EXPECT_EQ(qel::mplaunch::VersusMessage().find("\xC2\xAB"), std::string::npos);
  // Russian text that had not been remapped would start with D0 or D1.
  EXPECT_EQ(qel::mplaunch::VersusMessage().front(), static_cast<char>(0xC3));
}

}  // namespace
