// The face of an engine font: the table of fonts known by name and its fall-backs, the scoring of
// every candidate against a generated font drawn with Arial's stand-in, ties in table order, the
// faces report's ranking line and the comparison styles it keeps.
#include <gtest/gtest.h>

#include <standin/win32_gdi.h>

#include <regex>

#include "support/engine_fonts.h"
#include "support/log_lines.h"
#include "text/ue3_fonts.h"
#include "text/ue3_fonts_internal.h"

namespace {

using namespace qel::cyrillic;

// The ChooseFace tests build a package holding one font, read it back as a Font, measure a Style
// from it and pass both to ChooseFace. They then check the face left in the style, the list of
// alternatives and the captured log lines. The installed faces and the report flag are shared by
// the whole process, so the fixture puts them back after every test. The last test needs neither a
// font nor GDI: it hands ready-made rankings to PickAlternatives.
Font ArialFont(const std::string& name) {
  qel::test::EnginePackageSpec spec;
  qel::test::EngineFontSpec font;
  font.name = name;
  font.letters = qel::test::PrintableLetters();
  spec.fonts = {font};
  EnginePackage package;
  EXPECT_TRUE(ReadPackageTables(qel::test::BuildEnginePackage(spec).plain, package));
  std::vector<Font> fonts;
  std::vector<FontLocation> locations;
  ReadFonts(package, fonts, locations);
  EXPECT_EQ(fonts.size(), 1u);
  return fonts.empty() ? Font{} : fonts[0];
}

class Ue3FontFaces : public ::testing::Test {
 protected:
  // The worker exists before a test body changes the installed faces, so the tests that pass
  // worker_ to ChooseFace rely on such a change still taking effect.
  void SetUp() override { worker_ = MakeGdiWorker(); }
  void TearDown() override {
    // This runs even when an ASSERT ends the test body early, so a shortened face list or a raised
    // flag does not reach the next test.
    ReleaseGdiWorker(worker_);
    win32_standin::ResetInstalledFaces();
    FLAGS_qel_cyrillic_faces_report_storage_().Store(false);
  }
  GdiWorker worker_;
  qel::test::LogLines log_{"core"};
};

TEST_F(Ue3FontFaces, TablesHoldTheirFacesInOrder) {
  EXPECT_EQ(KnownFontFaces().size(), 18u);
  const std::vector<FaceEntry>& small = KnownFontFaces().at("mp_small");
  ASSERT_EQ(small.size(), 2u);
  EXPECT_STREQ(small[0].name, L"Arial Narrow");
  EXPECT_STREQ(small[1].name, L"Tahoma");
  EXPECT_EQ(KnownFontFaces().count("mp_Small"), 0u);  // names compare case by case
  const std::vector<FaceEntry>& all = CandidateFaces();
  ASSERT_EQ(all.size(), 49u);
  EXPECT_STREQ(all[0].name, L"Arial");
  EXPECT_EQ(all[2].weight, 900);
  EXPECT_STREQ(all[48].name, L"Tektur Black");
  // A GDI LOGFONT holds 32 characters of face name including the closing zero, so a name longer
  // than 31 could not be requested whole.
  for (const FaceEntry& face : all)
    EXPECT_LE(std::wcslen(face.name), 31u) << FaceLogName(face.name);
  EXPECT_EQ(FaceLogName(L"Bahnschrift"), "Bahnschrift");
  // U+0401 is expected as the single byte 0x01, its low eight bits.
  EXPECT_EQ(FaceLogName(L"\u0401x"), std::string("\x01x"));
}

TEST_F(Ue3FontFaces, AKnownFontTakesItsFirstUsableFaceWithoutScoring) {
  const Font font = ArialFont("mp_small");
  // Each row removes the faces that come before the expected one. With both table faces gone
  // nothing is left to take by name, and the font has to be scored.
  struct Row {
    std::vector<std::wstring> removed;
    const wchar_t* face;  // nullptr: scored
  } rows[] = {{{}, L"Arial Narrow"},
              {{L"Arial Narrow"}, L"Tahoma"},
              {{L"Arial Narrow", L"Tahoma"}, nullptr}};
  for (const Row& row : rows) {
    // Removals would otherwise add up from row to row; this way a row lacks just the faces it
    // names.
    win32_standin::ResetInstalledFaces();
    for (const std::wstring& name : row.removed)
      win32_standin::RemoveInstalledFace(name);
    // Made after the removals, so this worker never sees the face list of another row.
    GdiWorker worker = MakeGdiWorker();
    log_.Clear();
    Style style;
    ASSERT_TRUE(MeasureStyle(font, style));
    // ChooseFace writes into style, so the copy shows that it sets the face and pixel size but
    // leaves the measured baseline and cell height alone.
    const Style measured = style;
    std::vector<Style> alternatives;
    ASSERT_TRUE(ChooseFace(font, style, worker, alternatives));
    const bool scored = row.face == nullptr;
    // The ranking line doubles as the sign that scoring took place: a face taken from the table
    // must not log one.
    EXPECT_EQ(log_.Contains("ue3_fonts: mp_small: "), scored);
    if (row.face) {
      EXPECT_STREQ(style.face.name, row.face);
      EXPECT_TRUE(alternatives.empty());
    } else {
      // Drawn with Arial's stand-in, the font is best matched by a face drawn with it too.
      EXPECT_STRNE(style.face.name, L"Arial Narrow");
      EXPECT_STRNE(style.face.name, L"Tahoma");
      EXPECT_TRUE(log_.Contains("ue3_fonts: mp_small: Arial 400 ")) << log_.Lines().back().text;
      // The first four of the ranking are kept and a Tektur face may follow as a fifth, hence a
      // lower bound.
      EXPECT_GE(alternatives.size(), 4u);
    }
    EXPECT_GT(style.pixel_size, 0);
    EXPECT_EQ(style.baseline, measured.baseline);
    EXPECT_EQ(style.cell_height, measured.cell_height);
    ReleaseGdiWorker(worker);
  }
}

TEST_F(Ue3FontFaces, EqualScoresKeepTheOrderOfTheCandidates) {
  win32_standin::ClearInstalledFaces();
  // Two faces of one weight in the list, drawn alike, score alike; the one listed first (Impact,
  // before Lucida Sans Unicode) wins.
  win32_standin::AddInstalledFace({L"Lucida Sans Unicode", 400, "Liberation Sans", false});
  // Impact is installed second but listed first among the candidates, so its win cannot come from
  // the order of installation.
  win32_standin::AddInstalledFace({L"Impact", 400, "Liberation Sans", false});
  const Font font = ArialFont("Generated");
  Style style;
  ASSERT_TRUE(MeasureStyle(font, style));
  std::vector<Style> alternatives;
  ASSERT_TRUE(ChooseFace(font, style, worker_, alternatives));
  EXPECT_STREQ(style.face.name, L"Impact");
  ASSERT_EQ(alternatives.size(), 2u);
  EXPECT_STREQ(alternatives[1].face.name, L"Lucida Sans Unicode");
  // Kept in a named variable because the smatch below holds iterators into this text and is read
  // after the match.
  const auto lines = log_.Matching("ue3_fonts: Generated: ");
  ASSERT_EQ(lines.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0].text, m,
                               std::regex(R"(ue3_fonts: Generated: Impact 400 (\d\.\d{3}))")))
      << lines[0].text;
  EXPECT_GT(std::stod(m[1]), 0.5);  // the same face drawn again overlaps most

  // With the report on, the same font must log the whole ranking instead of the winner alone.
  FLAGS_qel_cyrillic_faces_report_storage_().Store(true);
  log_.Clear();
  Style again;
  ASSERT_TRUE(MeasureStyle(font, again));
  alternatives.clear();
  ASSERT_TRUE(ChooseFace(font, again, worker_, alternatives));
  const auto ranked = log_.Matching("ue3_fonts: Generated: ");
  ASSERT_EQ(ranked.size(), 1u);
  ASSERT_TRUE(std::regex_match(
      ranked[0].text, m,
      std::regex(
          R"(ue3_fonts: Generated: Impact 400 (\d\.\d{3}), Lucida Sans Unicode 400 (\d\.\d{3}))")))
      << ranked[0].text;
  // The two scores are compared as logged text, so they are equal to three decimals.
  EXPECT_EQ(m[1], m[2]);
  // The report also names candidates that are not installed, from the first of the table to the
  // last, and leaves out those that are.
  EXPECT_TRUE(log_.Contains("ue3_fonts: no Arial 400"));
  EXPECT_TRUE(log_.Contains("ue3_fonts: no Tektur Black 900"));
  EXPECT_FALSE(log_.Contains("ue3_fonts: no Impact 400"));
}

TEST_F(Ue3FontFaces, TheReportScoresAKnownFontAgainstEveryCandidate) {
  // The flag overrides the table of known fonts: SmallFont is scored although it has a face by
  // name.
  FLAGS_qel_cyrillic_faces_report_storage_().Store(true);
  const Font font = ArialFont("SmallFont");
  Style style;
  ASSERT_TRUE(MeasureStyle(font, style));
  std::vector<Style> alternatives;
  ASSERT_TRUE(ChooseFace(font, style, worker_, alternatives));
  const auto lines = log_.Matching("ue3_fonts: SmallFont: ");
  ASSERT_EQ(lines.size(), 1u);
  // One entry is a face name without commas, a weight and a score, such as "Arial 400 0.912". The
  // first entry and seven more make a line of exactly eight.
  const std::string entry = R"([^,]+ \d+ \d\.\d{3})";
  EXPECT_TRUE(std::regex_match(
      lines[0].text, std::regex("ue3_fonts: SmallFont: " + entry + "(, " + entry + "){7}")))
      << lines[0].text;
  EXPECT_STRNE(style.face.name, L"Segoe UI");  // the table would have given Segoe UI
  // No Tektur face is installed here: four alternatives.
  EXPECT_EQ(alternatives.size(), 4u);
}

TEST_F(Ue3FontFaces, NoUsableFaceChoosesNothing) {
  win32_standin::ClearInstalledFaces();
  const Font font = ArialFont("mp_small");
  Style style;
  ASSERT_TRUE(MeasureStyle(font, style));
  std::vector<Style> alternatives;
  // Being a known font does not help here, since the faces of its table are gone as well. The call
  // fails without alternatives or a ranking line.
  EXPECT_FALSE(ChooseFace(font, style, worker_, alternatives));
  EXPECT_TRUE(alternatives.empty());
  EXPECT_FALSE(log_.Contains("ue3_fonts: mp_small:"));
}

TEST(Ue3FontFacesAlternatives, TheFirstFourAndATekturFaceWhenTheyHaveNone) {
  // No score is set, so a name's position in the list is all that tells its rank.
  const auto ranking = [](std::vector<const wchar_t*> names) {
    std::vector<ScoredStyle> out;
    for (const wchar_t* name : names) {
      ScoredStyle s;
      s.style.face = {name, 400};
      out.push_back(s);
    }
    return out;
  };
  // In the first row A to D hold no Tektur face, so the next one in rank, Tektur Medium, is added
  // as a fifth and the later Tektur is not. In the second row Tektur already stands among the
  // four, so Tektur Black is left out.
  struct Row {
    std::vector<const wchar_t*> ranked;
    std::vector<const wchar_t*> expected;
  } rows[] = {
      {{L"A", L"B", L"C", L"D", L"E", L"Tektur Medium", L"Tektur"},
       {L"A", L"B", L"C", L"D", L"Tektur Medium"}},
      {{L"A", L"Tektur", L"C", L"D", L"E", L"Tektur Black"}, {L"A", L"Tektur", L"C", L"D"}},
      {{L"A", L"B", L"C", L"D", L"E"}, {L"A", L"B", L"C", L"D"}},
      {{L"A", L"B"}, {L"A", L"B"}},
      {{}, {}},
  };
  for (const Row& row : rows) {
    std::vector<Style> alternatives;
    PickAlternatives(ranking(row.ranked), alternatives);
    // Stops here on a difference in length, because the loop indexes expected by the size of
    // alternatives.
    ASSERT_EQ(alternatives.size(), row.expected.size());
    for (size_t i = 0; i < alternatives.size(); ++i)
      EXPECT_STREQ(alternatives[i].face.name, row.expected[i]);
  }
}

}  // namespace
