// The subtitle tables: the file's records, the timing markers, the voice key, where the file is
// searched and which language is loaded.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <standin/win32_locale.h>

#include <cstdlib>
#include <string>

#include "guest/guest_memory.h"
#include "media/subtitle_table.h"
#include "media/subtitles.h"
#include "media_fixture.h"
#include "support/log_lines.h"

namespace {

using qel::subtitles::ParseTable;
using qel::subtitles::SplitVoiceText;
using qel::subtitles::Tables;
using qel::subtitles::VoiceSegment;

Tables Parse(const std::string& bytes) {
  Tables tables;
  ParseTable(bytes, &tables);
  return tables;
}

TEST(SubtitleTable, RecordsCommentsAndFields) {
  Tables t = Parse(
      "# label\tkey\tseconds\ttext\n"
      "a\t00AB\t2.5\tHello there\r\n"
      "b\t0xab\t3\tReplaced\n"
      "three tabs\t10\t1\t\n"
      "four\t11\t1.5\ttext\twith a tab\n"
      "\n"
      "short\t12\t1\n"
      "Intro.bik\t1\t2.5\tFirst\n"
      "Intro.bik\t\t5\tSecond\n"
      "INTRO.BIK\t13\t4\tVoice\n"
      ".bik\t14\t4\tAlso voice\n"
      "c\t\t7\tNo key\n");
  ASSERT_EQ(t.voices.count(0xAB), 1u);
  EXPECT_EQ(t.voices[0xAB].seconds, 3.0f);
  ASSERT_EQ(t.voices[0xAB].segments.size(), 1u);
  EXPECT_EQ(t.voices[0xAB].segments[0].text, "Replaced");
  EXPECT_EQ(t.voices.count(0x10), 0u) << "nothing after the third TAB";
  ASSERT_EQ(t.voices.count(0x11), 1u);
  EXPECT_EQ(t.voices[0x11].segments[0].text, "text\twith a tab");
  EXPECT_EQ(t.voices.count(0x12), 0u);
  EXPECT_EQ(t.voices.count(0x13), 1u);
  EXPECT_EQ(t.voices.count(0x14), 1u);
  ASSERT_EQ(t.voices.count(0), 1u);
  EXPECT_EQ(t.voices[0].seconds, 7.0f);
  ASSERT_EQ(t.movies.size(), 1u);
  ASSERT_EQ(t.movies["intro"].size(), 2u);
  EXPECT_EQ(t.movies["intro"][0].start, 1.0f);
  EXPECT_EQ(t.movies["intro"][0].end, 2.5f);
  EXPECT_EQ(t.movies["intro"][0].text, "First");
  // An empty field takes the number at the start of the next one.
  EXPECT_EQ(t.movies["intro"][1].start, 5.0f);
  EXPECT_EQ(t.movies["intro"][1].end, 5.0f);
  EXPECT_EQ(t.voices.size(), 5u);
}

TEST(SubtitleTable, CommentWithThreeTabsAndByteOrderMark) {
  Tables t = Parse("#c\t1\t1\tx\n\xEF\xBB\xBFl\t2\t1\ty\n");
  EXPECT_EQ(t.voices.count(1), 0u);
  EXPECT_EQ(t.voices.count(2), 1u);
}

struct SplitCase {
  const char* text;
  std::vector<VoiceSegment> segments;
};

TEST(SubtitleTable, TimingMarkersSplitTheText) {
  const SplitCase cases[] = {
      {"[0.5]Hello [2.0] world", {{0.5f, "Hello"}, {2.0f, " world"}}},
      {"Hi [x] there", {{0.0f, "Hi"}, {0.0f, "[x] there"}}},
      {"[1.5]", {}},
      {"[]now", {{0.0f, "now"}}},
      {"plain text  ", {{0.0f, "plain text"}}},
      {"first [1.5]second", {{0.0f, "first"}, {1.5f, "second"}}},
      {"[2]late", {{2.0f, "late"}}},
      {"open [ 3 ]", {{0.0f, "open"}, {0.0f, "[ 3 ]"}}},
      {"[", {{0.0f, "["}}},
  };
  for (const SplitCase& c : cases) {
    std::vector<VoiceSegment> got = SplitVoiceText(c.text);
    ASSERT_EQ(got.size(), c.segments.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].start, c.segments[i].start) << c.text;
      EXPECT_EQ(got[i].text, c.segments[i].text) << c.text;
    }
  }
}

TEST(SubtitleTable, VoiceKeyIsFnv1aOverTheRiffChunk) {
  EXPECT_EQ(qel::subtitles::Fnv1a64(nullptr, 0), 0xcbf29ce484222325ull);
  const uint8_t a[] = {'a'};
  EXPECT_EQ(qel::subtitles::Fnv1a64(a, 1), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(qel::subtitles::VoiceKeyLength(100, 5000), 108u);
  EXPECT_EQ(qel::subtitles::VoiceKeyLength(100000, 5000), 4096u);
  EXPECT_EQ(qel::subtitles::VoiceKeyLength(100000, 300), 300u);
  EXPECT_EQ(qel::subtitles::VoiceKeyLength(0xFFFFFFFCu, 5000), 4u) << "the sum wraps";
}

// The table files beside a fake executable: root/bin is the executable's folder, root (with
// "assets") the content root.
class SubtitleFilesTest : public media_test::MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    root_ = folder_.path() / "root";
    std::filesystem::create_directories(root_ / "assets");
    std::filesystem::create_directories(root_ / "bin");
    setenv("REX_STANDIN_EXECUTABLE_FOLDER", (root_ / "bin").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("REX_STANDIN_EXECUTABLE_FOLDER");
    win32_standin::SetUserDefaultUILanguage(0x0409);
    MediaTest::TearDown();
  }
  // A movie start with that file name; true when the movie has lines.
  bool StartMovie(const std::string& file) {
    const uint32_t player = env_.Alloc(0x100);
    const uint32_t name = env_.Alloc(300);
    title::fixtures::WriteString(base(), name, file);
    ctx().r3.u64 = player;
    ctx().r5.u64 = name;
    sub_82BF1E60(ctx(), base());
    // With lines and a Bink state at a frame, something is to be drawn.
    const uint32_t bink = env_.Alloc(0x40);
    env_.Write32(player + 88, bink);
    env_.Write32(bink + 12, 31);
    env_.Write32(bink + 20, 30);
    env_.Write32(bink + 24, 1);
    return qel::subtitles::NeedsDraw();
  }
  std::filesystem::path root_;
};

TEST_F(SubtitleFilesTest, ExecutableFolderWinsOverTheContentRoot) {
  qel::test::LogLines log("core");
  qel::test::WriteFile(root_ / "subtitles" / "en.tsv", "intro.bik\t0\t9\tfrom the root\n");
  qel::test::WriteFile(root_ / "bin" / "subtitles" / "en.tsv", "other.bik\t0\t9\tfrom bin\n");
  EXPECT_TRUE(StartMovie("game:\\Movies\\Other.BIK"));
  EXPECT_FALSE(StartMovie("intro"));
  EXPECT_TRUE(log.Contains("subtitles: 0 lines, 1 movies from"));
}

TEST_F(SubtitleFilesTest, ContentRootWhenTheExecutableHasNone) {
  qel::test::WriteFile(root_ / "subtitles" / "en.tsv", "intro.bik\t0\t9\tfrom the root\n");
  EXPECT_TRUE(StartMovie("D:/movies/Intro.BIK"));
  EXPECT_TRUE(StartMovie("intro"));
  EXPECT_FALSE(StartMovie("intro.bik.old"));
}

TEST_F(SubtitleFilesTest, MissingFileWarnsOnceForItsLanguage) {
  qel::test::LogLines log("core");
  EXPECT_FALSE(StartMovie("intro"));
  EXPECT_FALSE(StartMovie("intro"));
  EXPECT_EQ(log.Matching("subtitles: no subtitles\\en.tsv").size(), 1u);
  qel::test::WriteFile(root_ / "subtitles" / "ru.tsv", "intro.bik\t0\t9\tru\n");
  FLAGS_qel_subtitles_language_storage_().Store("ru");
  EXPECT_TRUE(StartMovie("intro"));
}

// A table file larger than the reader takes (a damaged or wrong file) is refused with a warning
// and reported as 0 lines; one of the largest size taken is read.
TEST_F(SubtitleFilesTest, OversizedTableIsRefusedAndReportedEmpty) {
  qel::test::LogLines log("core");
  const std::filesystem::path file = root_ / "subtitles" / "en.tsv";
  qel::test::WriteFile(file, "intro.bik\t0\t9\tfrom a large file\n");
  std::filesystem::resize_file(file, qel::subtitles::kMaxTableBytes + 1);  // sparse: no disk
  EXPECT_FALSE(StartMovie("intro"));
  EXPECT_EQ(log.Matching("subtitles: 0 lines, 0 movies from").size(), 1u);
  EXPECT_EQ(log.Matching("en.tsv: ").size(), 1u) << "the refusal says why";

  std::filesystem::resize_file(file, qel::subtitles::kMaxTableBytes);
  FLAGS_qel_subtitles_language_storage_().Store("ru");
  EXPECT_FALSE(StartMovie("intro"));  // the Russian table is missing
  FLAGS_qel_subtitles_language_storage_().Store("en");
  EXPECT_TRUE(StartMovie("intro"));
  EXPECT_EQ(log.Matching("subtitles: 0 lines, 1 movies from").size(), 1u);
}

struct LanguageCase {
  const char* setting;
  uint16_t windows;
  const char* loaded;  // the table whose movie is found
};

TEST_F(SubtitleFilesTest, LanguageFromTheSettingOrWindows) {
  qel::test::WriteFile(root_ / "subtitles" / "en.tsv", "english.bik\t0\t9\ten\n");
  qel::test::WriteFile(root_ / "subtitles" / "ru.tsv", "russian.bik\t0\t9\tru\n");
  const LanguageCase cases[] = {
      {"ru_mat", 0x0409, "russian"}, {"en", 0x0419, "english"},   {"ru", 0x0409, "russian"},
      {"auto", 0x0419, "russian"},   {"auto", 0x0819, "russian"}, {"auto", 0x0409, "english"},
      {"RU", 0x0409, "english"},     {"fr", 0x0419, "russian"},   {"", 0x0407, "english"},
  };
  for (const LanguageCase& c : cases) {
    FLAGS_qel_subtitles_language_storage_().Store(c.setting);
    win32_standin::SetUserDefaultUILanguage(c.windows);
    EXPECT_TRUE(StartMovie(c.loaded)) << c.setting << " " << c.windows;
  }
  FLAGS_qel_subtitles_language_storage_().Store("ru_mat");
  EXPECT_EQ(qel::subtitles::Language(), "ru");
  FLAGS_qel_subtitles_language_storage_().Store("RU");
  EXPECT_EQ(qel::subtitles::Language(), "auto");
  // Through the settings registry, as a settings file or the command line sets it: any text is
  // kept as given, and one that names no table reads as "auto".
  for (const char* text : {"fr", "RU", "", "en"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(rex::cvar::SetFlagByName("qel_subtitles_language", text));
    EXPECT_EQ(rex::cvar::GetFlagByName("qel_subtitles_language"), text);
    EXPECT_EQ(FLAGS_qel_subtitles_language_storage_().Load(), text);
    EXPECT_EQ(qel::subtitles::Language(), std::string_view(text) == "en" ? "en" : "auto");
  }
  FLAGS_qel_subtitles_language_storage_().Store("auto");
}

}  // namespace
