// Achievements: the chime's image and its replays, the notice queue on ImGui time, the merge of
// the title's and the packages' definitions, the catalogue and icons export, and the page.
#include <gtest/gtest.h>
#include <imgui.h>
#include <rex/cvar.h>
#include <rex/kernel_state.h>
#include <rex/runtime.h>
#include <standin/rex_xdbf.h>
#include <standin/win32_sound.h>
#include <tarnrecomp_pch.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "media/achievement_chime.h"
#include "media/achievements.h"
#include "media/achievements_seam.h"
#include "media/audio_settings.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using rex::system::XLanguage;

// The top byte is widened to unsigned before its shift, because a byte of 0x80 or more promoted to
// int and moved up 24 bits would run into the sign bit.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// Skips the 44-byte header, then takes 4 bytes a frame and 2 a channel: frame 1, channel 1 is at
// 44 + 4 + 2 = 50.
int16_t Sample(const std::vector<uint8_t>& b, size_t frame, int channel) {
  const size_t at = 44 + frame * 4 + channel * 2;
  return static_cast<int16_t>(b[at] | (b[at + 1] << 8));
}
// Reads a whole second of stereo, so the image must hold at least 44 + 44100 x 4 = 176444 bytes;
// the size is not checked here. Widening to int before abs keeps a sample of -32768 in range.
int PeakOf(const std::vector<uint8_t>& b) {
  int peak = 0;
  for (size_t i = 0; i < 44100; ++i)
    for (int c = 0; c < 2; ++c)
      peak = std::max(peak, std::abs(static_cast<int>(Sample(b, i, c))));
  return peak;
}

// The flags are global and outlive the test that sets them. This also clears the mute, so a case
// that wants silence by mute must set it after this call.
void SetSound(double sound, double master) {
  FLAGS_qel_achievement_sound_storage_().Store(sound);
  FLAGS_qel_volume_storage_().Store(master);
  FLAGS_qel_audio_mute_storage_().Store(false);
}

TEST(AchievementChime, ImageHeaderAndLevels) {
  const std::vector<uint8_t> image = qel::ach::SynthesiseChime(0.4);
  // One second at 44100 frames of 4 bytes is 176400 bytes of samples, and the header adds 44. The
  // RIFF size below leaves out its own first 8 bytes, hence 176436.
  ASSERT_EQ(image.size(), 176444u);
  EXPECT_EQ(std::memcmp(image.data(), "RIFF", 4), 0);
  EXPECT_EQ(Le32(image, 4), 176436u);
  EXPECT_EQ(std::memcmp(image.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(Le32(image, 16), 16u);
  EXPECT_EQ(image[20] | (image[21] << 8), 1);
  EXPECT_EQ(image[22] | (image[23] << 8), 2);
  EXPECT_EQ(Le32(image, 24), 44100u);
  EXPECT_EQ(Le32(image, 28), 176400u);
  EXPECT_EQ(image[32] | (image[33] << 8), 4);
  EXPECT_EQ(image[34] | (image[35] << 8), 16);
  EXPECT_EQ(std::memcmp(image.data() + 36, "data", 4), 0);
  EXPECT_EQ(Le32(image, 40), 176400u);
  // The peak is 0.85 of full scale times the volume (the fade lowers no peak this early).
  EXPECT_NEAR(PeakOf(image), 0.85 * 32767 * 0.4, 2.0);
  // Full volume peaks near 27852 and 0.4 near 11141; the tolerance of 2 leaves room for rounding
  // to whole samples.
  EXPECT_NEAR(PeakOf(qel::ach::SynthesiseChime(1.0)), 0.85 * 32767, 2.0);
  // Above 1 plays as 1.
  EXPECT_EQ(qel::ach::SynthesiseChime(2.0), qel::ach::SynthesiseChime(1.0));
  // The last frame is faded to 1/8820.
  EXPECT_LE(std::abs(Sample(image, 44099, 0)), 4);
  // Even a full-scale sample faded this far is 32767 / 8820, about 3.7, so 4 bounds both channels
  // at any volume.
  EXPECT_LE(std::abs(Sample(image, 44099, 1)), 4);
}

// An impulse meets the first comb after its delay, then both all-pass stages at once
// (-0.5 x 0.25, then -0.5 x that); the second channel's delays are 1.07 times longer.
TEST(AchievementChime, ReverbDelays) {
  struct Case {
    double scale;
    std::vector<size_t> combs;
    std::vector<size_t> all_pass;
  };
  // The second row is not the first one multiplied and rounded: 1309 x 1.07 = 1400.63 is listed as
  // 1401, yet 1636 x 1.07 = 1750.52 as 1750. The scale has to be applied before a delay is cut to
  // whole samples.
  const Case cases[] = {{1.0, {1309, 1636, 1812, 1927}, {220, 74}},
                        {1.07, {1401, 1750, 1939, 2062}, {235, 80}}};
  for (const Case& c : cases) {
    // 6000 samples leave room for the longest comb delay, 2062, and for the all-pass echoes that
    // follow the first tap.
    std::vector<double> impulse(6000, 0.0);
    impulse[0] = 1.0;
    const std::vector<double> y = qel::ach::ChimeReverb(impulse, c.scale);
    size_t first = 0;
    while (first < y.size() && y[first] == 0.0)
      ++first;
    EXPECT_EQ(first, c.combs[0]) << c.scale;
    // 0.25 x -0.5 x -0.5 = 0.0625: the tap of one comb after the direct path of both all-pass
    // stages.
    EXPECT_NEAR(y[first], 0.0625, 1e-12);
    // The first all-pass echoes the first comb's tap after its own delay.
    EXPECT_NE(y[c.combs[0] + c.all_pass[0]], 0.0);
    EXPECT_NE(y[c.combs[0] + c.all_pass[1]], 0.0);
    // Each comb must answer at its own delay, so a wrong delay in the second to fourth is caught
    // although the search above finds just the first.
    for (size_t n : c.combs)
      EXPECT_NE(y[n], 0.0) << n;
    // Nothing between the direct arrival and the first all-pass echoes.
    for (size_t j = first + 1; j < first + std::min(c.all_pass[0], c.all_pass[1]); ++j)
      ASSERT_EQ(y[j], 0.0) << j;
  }
}

TEST(AchievementChime, PlaysReplaysAndRemakes) {
  // Drops the calls that earlier tests recorded, so that the counts below start from nothing.
  win32_standin::TakeSoundCalls();
  SetSound(0.0, 1.0);
  qel::ach::PlayUnlockChime();
  SetSound(0.5, 1.0);
  // Set after SetSound, which would clear it again. Volume 0 and mute are tried apart, and neither
  // may reach the sound call, not even with a stop.
  FLAGS_qel_audio_mute_storage_().Store(true);
  qel::ach::PlayUnlockChime();
  EXPECT_TRUE(win32_standin::TakeSoundCalls().empty());

  SetSound(0.5, 1.0);
  qel::ach::PlayUnlockChime();
  qel::ach::PlayUnlockChime();
  auto calls = win32_standin::TakeSoundCalls();
  ASSERT_EQ(calls.size(), 3u);  // stop, play, play again
  EXPECT_TRUE(calls[0].stop);
  EXPECT_EQ(calls[1].flags, 7u);
  // The second chime at an unchanged volume plays the same buffer again, with no stop and no new
  // synthesis in between.
  EXPECT_EQ(calls[2].address, calls[1].address);
  EXPECT_EQ(calls[2].image, calls[1].image);
  EXPECT_NEAR(PeakOf(calls[1].image), 0.85 * 32767 * 0.5, 2.0);

  SetSound(0.5, 0.5);  // the master volume changed: stop, then a new image
  qel::ach::PlayUnlockChime();
  calls = win32_standin::TakeSoundCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].stop);
  // The two volumes multiply: 0.5 x 0.5 = 0.25, a peak near 6963.
  EXPECT_NEAR(PeakOf(calls[1].image), 0.85 * 32767 * 0.25, 2.0);
  if (const char* folder = std::getenv("QEL_ACHIEVEMENT_SOUND"))
    win32_standin::WriteLastSound(folder);
  // Leaves an audible, unmuted setting for the tests that run later in this process.
  SetSound(0.4, 1.0);
}

// A title and its packages as the runtime holds them, over folders of the test's own.
class AchievementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = std::make_unique<rex::Runtime>(root_.path() / "game", root_.path() / "user",
                                              root_.path() / "update", root_.path() / "cache",
                                              root_.path() / "meta");
    ASSERT_TRUE(runtime_->SetupGuest(PPCImageConfig));
    // The texts checked below are the English ones, and the log line of the failed listing names
    // 'en'.
    rex::cvar::SetFlagByName("qel_game_language", "en");
  }
  // Ends the runtime while the folders it was given still exist.
  void TearDown() override { runtime_.reset(); }

  rex::system::KernelState* kernel() { return runtime_->kernel_state(); }
  fs::path Cache() const { return root_.path() / "cache"; }
  fs::path PackageFolder() const {
    return root_.path() / "user" / "0000000000000000" / "5A511C07" / "00000002";
  }
  // The seed makes the bytes differ from one achievement to the next, so an icon exported under
  // the wrong id shows up in the comparison.
  static std::vector<uint8_t> Png(uint8_t seed) {
    return {0x89, 'P', 'N', 'G', seed, seed, seed};  // bytes the export copies as they are
  }
  // A package is a folder holding one spa.bin. The stream is a temporary, so the file is flushed
  // and closed when the statement ends, before Setup can read it.
  void WritePackage(const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::create_directories(PackageFolder() / name);
    std::ofstream(PackageFolder() / name / "spa.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // Each id takes two consecutive string ids, name then description, and an image id of 100 + id.
  // Content({21, 5}) gives 21 the strings 1 and 2 and image 121, and 5 the strings 3 and 4 and
  // image 105. The locked text has string id 0, which is never filled, and German gets a name but
  // no description, so that the fallbacks can be tested.
  static rex_standin::XdbfContent Content(std::initializer_list<uint16_t> ids,
                                          const std::string& prefix, uint32_t flags = 8) {
    rex_standin::XdbfContent c;
    uint16_t string_id = 1;
    for (uint16_t id : ids) {
      rex_standin::XdbfAchievement a{id,
                                     string_id,
                                     static_cast<uint16_t>(string_id + 1),
                                     0,
                                     static_cast<uint32_t>(100 + id),
                                     static_cast<uint16_t>(id),
                                     flags};
      c.strings[XLanguage::kEnglish][string_id] = prefix + " " + std::to_string(id);
      c.strings[XLanguage::kEnglish][string_id + 1] = "Do " + std::to_string(id);
      c.strings[XLanguage::kGerman][string_id] = prefix + " de " + std::to_string(id);
      c.images[100 + id] = Png(static_cast<uint8_t>(id));
      c.achievements.push_back(a);
      string_id = static_cast<uint16_t>(string_id + 2);
    }
    return c;
  }

  // The bodies are members so that the child process can run them on a fixture of its own; the
  // test cases further down only start them.
  void MergeAndExport();
  void LoadRandomPackages();
  void SurviveAFailedListing();

  qel::test::TempDir root_;
  std::unique_ptr<rex::Runtime> runtime_;
};

// A file that cannot be opened reads as an empty string, so comparing it with a non-empty
// expectation fails.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Packages are read once per run: the cases that load them run in a child of their own.
#define IN_FRESH_PROCESS(body)                               \
  do {                                                       \
    GTEST_FLAG_SET(death_test_style, "threadsafe");          \
    EXPECT_EXIT(                                             \
        {                                                    \
          body;                                              \
          std::_Exit(::testing::Test::HasFailure() ? 1 : 0); \
        },                                                   \
        ::testing::ExitedWithCode(0), "");                   \
  } while (0)

// The threadsafe style starts the test program again, so the child goes through SetUp with fresh
// statics. A failed check in the body becomes exit code 1, which is how the parent learns of it.
TEST_F(AchievementsTest, MergesExportsAndKeepsFiles) {
  IN_FRESH_PROCESS(MergeAndExport());
}

void AchievementsTest::MergeAndExport() {
  // 21 stands before 5 so that the checks can tell listing order from id order.
  rex_standin::XdbfContent title = Content({21, 5}, "Title");
  // Replaces the English name of 21. The catalogue separates its columns with tabs, so there the
  // tab must turn into a space, while the achievement list keeps it.
  title.strings[XLanguage::kEnglish][1] = "Tab\there";
  kernel()->set_title_xdbf(rex_standin::WriteXdbf(title));
  // Written before a_first on purpose: both hold 62, and the winner must follow from the path, not
  // from the order of creation.
  WritePackage("b_second", rex_standin::WriteXdbf(Content({62, 63}, "Late")));
  WritePackage("a_first", rex_standin::WriteXdbf(Content({21, 62}, "Early")));
  WritePackage("c_skipped.tmp", rex_standin::WriteXdbf(Content({64}, "Temp")));
  // These two are 23 and 24 bytes long, one on each side of a length limit, and hold no
  // achievement data; neither may add to the list or stop the packages beside them from loading.
  WritePackage("d_short", std::vector<uint8_t>(23, 0));
  WritePackage("e_noxdbf", std::vector<uint8_t>(24, 'x'));

  qel::ach::Setup(Cache());
  const auto list = kernel()->achievement_manager()->ListAchievements();
  // 21 and 5 come from the title, 62 from a_first and 63 from b_second; the 64 of the .tmp folder
  // must be absent.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "Tab\there");
  EXPECT_EQ(list[1].id, 5u);
  EXPECT_EQ(list[2].name, "Early 62");  // the first package by path wins; 21 stays the title's
  EXPECT_EQ(list[3].name, "Late 63");
  // Just the packages' achievements carry an icon path; 162 is 100 + 62.
  EXPECT_TRUE(list[0].icon_path.empty());
  EXPECT_EQ(fs::path(list[2].icon_path), qel::ach::IconPath(Cache(), 162));
  EXPECT_EQ(list[0].locked_text, "Continue playing to unlock this secret achievement.");

  std::string expected = "# Brakmoor achievements, written by the game for a launcher\n";
  struct Row {
    int id, category;
    const char* en;
    const char* de;
  };
  const Row rows[] = {{21, 0, "Tab here", "Title de 21"},
                      {5, -1, "Title 5", "Title de 5"},
                      {62, 6, "Early 62", "Early de 62"},
                      {63, 6, "Late 63", "Late de 63"}};
  const std::string secret = "Continue playing to unlock this secret achievement.";
  // Builds the whole file by hand in list order: one A row for an achievement, then six T rows,
  // one a language. For 62 the A row reads A, 62, 6, 62, 162, 0.
  for (const Row& r : rows) {
    const std::string id = std::to_string(r.id);
    expected += "A\t" + id + "\t" + std::to_string(r.category) + "\t" + id + "\t" +
                std::to_string(100 + r.id) + "\t0\n";
    const std::string description = "Do " + id;
    for (const char* code : {"en", "ru", "de", "fr", "es", "it"}) {
      std::string name = std::strcmp(code, "de") == 0 ? r.de : r.en;
      // A language with a name but no description keeps the description empty; it does not borrow
      // the English one. A language with no strings at all, such as French here, takes both from
      // English.
      std::string desc = std::strcmp(code, "de") == 0 ? "" : description;
      std::string locked = secret;
      // The content has no Russian strings, so these come from the game's own translation, which
      // knows 21 but none of the other three. Its description serves as the locked text too.
      if (std::strcmp(code, "ru") == 0 && r.id == 21) {
        name = "Не то, что я думал";
        desc = "Пройдите главу 1 на любом уровне сложности.";
        locked = desc;
      }
      expected += "T\t" + id + "\t" + code + "\t" + name + "\t" + desc + "\t" + locked + "\n";
    }
  }
  EXPECT_EQ(Read(Cache() / "achievements" / "catalog.tsv"), expected);
  // The title's icons are exported as well, although their list entries have no icon path.
  for (int id : {21, 5, 62, 63}) {
    const auto png = Png(static_cast<uint8_t>(id));
    EXPECT_EQ(Read(qel::ach::IconPath(Cache(), 100 + id)), std::string(png.begin(), png.end()));
  }

  // A second start rewrites nothing; a deleted icon alone comes back.
  const auto catalog_time = fs::last_write_time(Cache() / "achievements" / "catalog.tsv");
  const auto icon_time = fs::last_write_time(qel::ach::IconPath(Cache(), 105));
  // Removes one icon between the two starts, so that restoring it can be told apart from rewriting
  // everything.
  fs::remove(qel::ach::IconPath(Cache(), 162));
  qel::ach::Setup(Cache());
  EXPECT_EQ(fs::last_write_time(Cache() / "achievements" / "catalog.tsv"), catalog_time);
  EXPECT_EQ(fs::last_write_time(qel::ach::IconPath(Cache(), 105)), icon_time);
  EXPECT_TRUE(fs::exists(qel::ach::IconPath(Cache(), 162)));
  EXPECT_EQ(kernel()->achievement_manager()->ListAchievements().size(), 4u);
}

// Random "spa.bin" files, half of them with a valid header and a random table of entries: no
// crash, and nothing is written outside the cache folder.
void AchievementsTest::LoadRandomPackages() {
  // A fixed seed, so that a failing file can be made again.
  std::mt19937 random(20261219);
  // Gives the list one achievement that does not depend on the packages, which is what the lower
  // bound of 1 below rests on.
  kernel()->set_title_xdbf(rex_standin::WriteXdbf(Content({21}, "T")));
  for (int i = 0; i < 96; ++i) {
    std::vector<uint8_t> bytes;
    if (i % 2 == 0) {
      rex_standin::XdbfContent c = Content({static_cast<uint16_t>(30 + i)}, "P");
      bytes = rex_standin::WriteXdbf(c);
      // The damage starts at byte 4 to 11 and then hits one byte in every 1 to 7, so the first
      // four bytes stay intact and the reader gets past them to the broken tables.
      for (size_t k = 4 + random() % 8; k < bytes.size(); k += 1 + random() % 7)
        bytes[k] = static_cast<uint8_t>(random());
      // Half of the damaged files are also cut short, possibly to nothing, so that their tables
      // point past the end.
      if (i % 4 == 0)
        bytes.resize(random() % bytes.size());
    } else {
      bytes.resize(random() % 300);
      for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
      // The length may be anything from 0 to 299, so files too short for the four letters are left
      // as they are.
      if (bytes.size() >= 4)
        std::memcpy(bytes.data(), "XDBS", 4);
    }
    WritePackage("p" + std::to_string(1000 + i), bytes);
  }
  // Image ids that would name paths outside the folder cannot: the name is a decimal number.
  qel::ach::Setup(Cache());
  EXPECT_GE(kernel()->achievement_manager()->ListAchievements().size(), 1u);
  // The runtime was also given game, update and meta folders under this root; finding anything
  // there means that a write went astray.
  for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
    const fs::path relative = fs::relative(entry.path(), root_.path());
    const std::string top = relative.begin()->string();
    EXPECT_TRUE(top == "cache" || top == "user") << relative;
  }
  for (const auto& entry : fs::recursive_directory_iterator(Cache())) {
    const fs::path relative = fs::relative(entry.path(), Cache());
    EXPECT_EQ(relative.begin()->string(), "achievements") << relative;
  }
}

TEST_F(AchievementsTest, RandomPackagesLoadAndExportSafely) {
  IN_FRESH_PROCESS(LoadRandomPackages());
}

// A listing of the package folder that fails at its opening or part way through is a warning and
// no package at all, never an exception out of Setup; the catalogue of the last whole listing is
// kept, not replaced by one without the packages; the next Setup reads the packages again.
void AchievementsTest::SurviveAFailedListing() {
  kernel()->set_title_xdbf(rex_standin::WriteXdbf(Content({21}, "Title")));
  WritePackage("a_first", rex_standin::WriteXdbf(Content({62}, "Early")));
  WritePackage("b_second", rex_standin::WriteXdbf(Content({63}, "Late")));
  // No export would write this text, so finding it unchanged proves that the file was left alone.
  const std::string complete = "# the catalogue of an earlier start, with A\t62\t and A\t63\t\n";
  fs::create_directories(Cache() / "achievements");
  std::ofstream(Cache() / "achievements" / "catalog.tsv", std::ios::binary) << complete;
  // Static, so that the hook below can read it without a capture.
  static size_t failing_step = 0;
  // With two packages in the folder, the later steps fail after the listing has begun. What was
  // seen up to then must not count either.
  for (size_t step : {size_t{0}, size_t{1}, size_t{2}}) {
    SCOPED_TRACE(step);
    failing_step = step;
    qel::ach::seam::SetListingFault([](size_t at, std::error_code& error) {
      if (at == failing_step)
        error = std::make_error_code(std::errc::io_error);
    });
    // A new collector for each step, so that exactly one warning is expected every time.
    qel::test::LogLines log("core");
    EXPECT_NO_THROW(qel::ach::Setup(Cache()));
    const auto warnings = log.Matching("achievements: cannot list ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, spdlog::level::warn);
    EXPECT_NE(warnings[0].text.find("00000002"), std::string::npos) << warnings[0].text;
    EXPECT_TRUE(log.Contains("achievements: 1 in 'en' (0 from 0 downloadable content"));
    // The title's achievement survives, and neither 62 nor 63 is listed.
    const auto list = kernel()->achievement_manager()->ListAchievements();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, 21u);
    EXPECT_TRUE(log.Contains("achievements: the catalogue in " +
                             (Cache() / "achievements").string() +
                             " is not written: the packages could not be listed"));
    EXPECT_EQ(Read(Cache() / "achievements" / "catalog.tsv"), complete);
  }
  // Without this the hook would go on failing at step 2, and the last Setup could not list the
  // folder.
  qel::ach::seam::SetListingFault(nullptr);
  // A package folder whose name is no valid text: a warning, no exception, nothing written.
  {
    qel::test::LogLines log("core");
    // The bytes 0xFF and 0xFE never occur in UTF-8. One such name keeps out the two good packages
    // as well, so the count below stays at 1.
    WritePackage("c_\xff\xfe", rex_standin::WriteXdbf(Content({64}, "Odd")));
    EXPECT_NO_THROW(qel::ach::Setup(Cache()));
    EXPECT_TRUE(log.Contains("has a name that is no valid text; no package is read"));
    EXPECT_EQ(Read(Cache() / "achievements" / "catalog.tsv"), complete);
    EXPECT_EQ(kernel()->achievement_manager()->ListAchievements().size(), 1u);
    // The odd folder has to go before the last Setup, which would otherwise stop at it again.
    for (const auto& entry : fs::directory_iterator(PackageFolder())) {
      if (entry.path().filename().string().starts_with("c_"))
        fs::remove_all(entry.path());
    }
  }
  qel::test::LogLines log("core");
  qel::ach::Setup(Cache());
  EXPECT_FALSE(log.Contains("achievements: cannot list "));
  // 21, 62 and 63: the failures above were not remembered as a finished reading, even though
  // packages are read once per run.
  EXPECT_EQ(kernel()->achievement_manager()->ListAchievements().size(), 3u);
}

TEST_F(AchievementsTest, AFailedListingOfThePackagesIsAWarningAndNoPackage) {
  IN_FRESH_PROCESS(SurviveAFailedListing());
}

TEST_F(AchievementsTest, CountsAndNoticesFollowUnlocks) {
  kernel()->set_title_xdbf(rex_standin::WriteXdbf(Content({21, 22, 23}, "T")));
  // Runs with no cache folder and no packages, so it needs no process of its own.
  qel::ach::Setup({});
  // Start at -1, so that a Count which leaves them untouched fails the checks.
  int unlocked = -1, total = -1;
  qel::ach::Count(unlocked, total);
  EXPECT_EQ(unlocked, 0);
  EXPECT_EQ(total, 3);
  // Index 1 is 22 because the list keeps the order of the title's table.
  ASSERT_EQ(kernel()->achievement_manager()->ListAchievements()[1].name, "T 22");
  EXPECT_TRUE(kernel()->achievement_manager()->Unlock(22, 1234));
  EXPECT_EQ(kernel()->achievement_manager()->GetUnlockTime(22), 1234u);
  qel::ach::Count(unlocked, total);
  EXPECT_EQ(unlocked, 1);
}

}  // namespace
