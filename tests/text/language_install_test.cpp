// The language installation on a generated game tree: the console language, the overlay files
// and their stamps, the keep rule, the mount, the downloadable content, and every warning that
// leaves the game in English.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <rex/filesystem.h>
#include <rex/runtime.h>
#include <rex/vfs.h>
#include <standin/win32_loader.h>
#include <standin/win32_locale.h>
#include <tarnrecomp_pch.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "base/file_io.h"
#include "support/game_tree.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "text/game_language.h"
#include "text/install_seam.h"
#include "text/ue3_fonts.h"

namespace {

namespace fs = std::filesystem;
using qel::test::ReadFile;
using qel::test::WriteFile;

// Runs the language installation on a generated game tree in a temporary folder and checks what it
// leaves behind: settings, overlay files, stamps, log lines and the host paths the runtime
// resolves. SetUp swaps in small package builders that count their calls in builder_calls, which
// is how a test tells a kept package from a rebuilt one. Start makes a new Runtime over the same
// folders, so a later start meets the files of the earlier one. Settings, environment and builders
// belong to the process and are reset around each test.
std::map<std::string, int> builder_calls;

// The result depends on the disc package's length alone, enough to give a non-empty file.
void BuildFontPackage(std::string& out, const std::string& disc, const fs::path&) {
  ++builder_calls["fonts"];
  out = "cyrillic movie fonts " + std::to_string(disc.size());
}
// Keeps the unpacked bytes at the front of the result, so a test can foresee the whole file. If
// the package cannot be unpacked, out is left as it came.
void BuildEngineFonts(std::string& out, const std::string& disc, const fs::path&) {
  ++builder_calls["engine"];
  std::string plain;
  if (qel::cyrillic::UnpackWholePackage(disc, plain))
    out = plain + " with Russian letters";
}
// An empty result is how a builder reports failure.
void FailingBuilder(std::string& out, const std::string&, const fs::path&) {
  ++builder_calls["failing"];
  out.clear();
}

class LanguageInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because the other steps and the helpers use the paths it returns.
    tree_ = qel::test::WriteGameTree(dir_.path());
    // The program must exist as a file, since its stamp is part of each package's stamp.
    WriteFile(dir_ / "bin" / "tarnrecomp.exe", "the program");
    win32_standin::SetProgramFileName((dir_ / "bin" / "tarnrecomp.exe").string());
    setenv("REX_STANDIN_EXECUTABLE_FOLDER", dir_.path().c_str(), 1);
    builder_calls.clear();
    qel::lang::seam::SetPackageBuilders(BuildFontPackage, BuildEngineFonts);
    FLAGS_qel_game_language_storage_().Store("ru");
    FLAGS_qel_ue3_fonts_storage_() = "on";
    FLAGS_qel_ue3_fonts_store_storage_() = "raw";
    FLAGS_qel_cyrillic_dump_storage_() = false;
    // Neutral values, so that whatever a test finds here later was set by Install.
    rex::cvar::SetFlagByName("content_overlay_root", "");
    rex::cvar::SetFlagByName("user_language", "0");
  }
  void TearDown() override {
    win32_standin::SetProgramFileName("");
    win32_standin::ClearHiddenExports();
    unsetenv("REX_STANDIN_EXECUTABLE_FOLDER");
    // Null pointers bring back the build's own builders.
    qel::lang::seam::SetPackageBuilders(nullptr, nullptr);
    FLAGS_qel_game_language_storage_().Store("auto");
    FLAGS_qel_ue3_fonts_storage_() = "on";
    FLAGS_qel_ue3_fonts_store_storage_() = "raw";
  }
  // A fresh runtime for each start, as each run of the program has.
  std::unique_ptr<rex::Runtime> Start() {
    auto runtime = std::make_unique<rex::Runtime>(tree_.game_data, tree_.user_data, dir_ / "update",
                                                  dir_ / "cache", dir_ / "meta");
    EXPECT_EQ(runtime->Setup(PPCImageConfig, rex::RuntimeConfig{}), 0u);
    qel::lang::Install(runtime.get());
    return runtime;
  }
  fs::path Overlay() const { return dir_ / "cache" / "localization" / "vmrGame"; }
  // A stamp joins the disc package's stamp, the program's stamp and the mode with spaces; a change
  // in one of them makes the package due for a rebuild. The mode is "on" for the movie fonts and
  // the setting with its storage form, such as "on raw", for the engine package.
  std::string ExpectedStamp(const std::string& package, const std::string& mode) {
    return qel::fileio::FileStamp(tree_.disc / "CookedXenon" / package) + " " +
           qel::fileio::FileStamp(dir_ / "bin" / "tarnrecomp.exe") + " " + mode;
  }
  // Every file of the overlay with its write time.
  std::map<fs::path, fs::file_time_type> WriteTimes() {
    std::map<fs::path, fs::file_time_type> times;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "cache")) {
      if (entry.is_regular_file())
        times[entry.path()] = entry.last_write_time();
    }
    return times;
  }
  // Moves the write times two hours back, so a file written again stands out even where the file
  // system keeps coarse times.
  void AgeOverlay() {
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "cache")) {
      if (entry.is_regular_file())
        fs::last_write_time(entry.path(), entry.last_write_time() - std::chrono::hours(2));
    }
  }

  qel::test::TempDir dir_;
  qel::test::GameTree tree_;
  // Collects from before SetUp until the test ends. Lines of several starts pile up unless Clear
  // is called, which matters to checks that a line is absent.
  qel::test::LogLines log_{"core"};
};

TEST_F(LanguageInstall, AnotherLanguageOnlySetsTheConsoleLanguage) {
  FLAGS_qel_game_language_storage_().Store("de");
  auto runtime = Start();
  EXPECT_EQ(rex::cvar::GetFlagByName("user_language"), "3");
  EXPECT_TRUE(log_.Contains("game_language: de (console language 3)"));
  EXPECT_FALSE(fs::exists(dir_ / "cache" / "localization"));
  // Holds because nothing has indexed the map yet: reading builder_calls["fonts"] would itself add
  // an entry with 0.
  EXPECT_TRUE(builder_calls.empty());
}

TEST_F(LanguageInstall, RussianBuildsStampsPatchesAndMountsTheOverlay) {
  auto runtime = Start();
  EXPECT_EQ(rex::cvar::GetFlagByName("user_language"), "1");
  EXPECT_TRUE(log_.Contains("game_language: ru (console language 1)"));
  EXPECT_TRUE(log_.Contains("game_language: Russian text, 2 strings in 1 files"));
  EXPECT_EQ(builder_calls["fonts"], 1);
  EXPECT_EQ(builder_calls["engine"], 1);
  EXPECT_EQ(ReadFile(Overlay() / "CookedXenon" / "fonts_EFIGS_SF.stamp"),
            ExpectedStamp("fonts_EFIGS_SF.xxx", "on"));
  EXPECT_EQ(ReadFile(Overlay() / "CookedXenon" / "Startup_int.stamp"),
            ExpectedStamp("Startup_int.xxx", "on raw"));
  const std::string container = ReadFile(Overlay() / "Localization" / "Coalesced.int");
  // The translated container has to keep the exact length of the one on the disc.
  EXPECT_EQ(container.size(), tree_.container.size());
  // The table of contents: new sizes, raw stores with 0, other lines as on the disc.
  const std::string toc = ReadFile(Overlay() / "Xbox360TOC.txt");
  const std::string engine = tree_.engine_plain + " with Russian letters";
  // A line of the table starts with the file's size and a second number, which is 0 for a package
  // stored raw. The disc's line has 123456 and 300000 there.
  EXPECT_NE(
      toc.find(std::to_string(engine.size()) + " 0 ..\\vmrGame\\CookedXenon\\Startup_int.xxx"),
      std::string::npos);
  EXPECT_NE(toc.find("5 0 ..\\vmrGame\\CookedXenon\\Other.xxx 0\n"), std::string::npos);
  // The expected text stops at the bracket, leaving what follows it unchecked.
  EXPECT_TRUE(log_.Contains("game_language: Russian text and fonts over \\GAME\\vmrGame ("));
  // Replaced files come from the overlay, the rest from the disc.
  auto* vfs = runtime->file_system();
  EXPECT_EQ(vfs->ResolveHostPath("game:\\vmrGame\\CookedXenon\\Startup_int.xxx"),
            Overlay() / "CookedXenon" / "Startup_int.xxx");
  EXPECT_EQ(vfs->ResolveHostPath("game:\\vmrGame\\Xbox360TOC.txt"), Overlay() / "Xbox360TOC.txt");
  EXPECT_EQ(vfs->ResolveHostPath("game:\\vmrGame\\CookedXenon\\Other.xxx"),
            tree_.disc / "CookedXenon" / "Other.xxx");
  // The downloadable content: general and package tables, the package's entries winning.
  const fs::path content = dir_ / "cache" / "localization" / "content";
  const std::string weapons =
      ReadFile(content / "PackA" / "Localization" / "INT" / "PackA__Weapons.int");
  // The file gets a UTF-8 byte order mark and remapped letters, while its line ends stay as they
  // were: CRLF here, plain LF in Maps.INT below.
  EXPECT_EQ(weapons, "\xEF\xBB\xBF" + qel::lang::RemapCyrillicText(
                                          "[Gun]\r\nName=Карабин\r\nDesc=Она большая\r\n"));
  EXPECT_EQ(ReadFile(content / "PackA" / "Localization" / "Maps.INT"),
            "\xEF\xBB\xBF" + qel::lang::RemapCyrillicText("[Map]\nName=Гавань\n"));
  // Tables in a deeper folder are not taken over.
  EXPECT_FALSE(fs::exists(content / "PackA" / "Localization" / "INT" / "Deep"));
  EXPECT_EQ(rex::cvar::GetFlagByName("content_overlay_root"), rex::path_to_utf8(content));
  // Name and Desc of the gun and Name of the map make the three strings.
  EXPECT_TRUE(
      log_.Contains("game_language: Russian downloadable content text, 3 strings in 2 files"));
  // The disc is untouched.
  EXPECT_EQ(ReadFile(tree_.disc / "Localization" / "Coalesced.int"), tree_.container);
}

TEST_F(LanguageInstall, ASecondStartKeepsEveryFileAndATouchedProgramRebuildsBoth) {
  Start();
  // Has to come before the times are recorded, or the aged times themselves would look like
  // changes.
  AgeOverlay();
  const auto before = WriteTimes();
  builder_calls.clear();
  Start();
  EXPECT_TRUE(builder_calls.empty());
  auto after = WriteTimes();
  // The downloadable content is written afresh on every start; everything else stays.
  for (auto it = after.begin(); it != after.end();) {
    // The word is looked for in the whole path, the temporary folder's name included. Erasing
    // returns the next entry, so the loop stays valid.
    it = it->first.string().find("content") != std::string::npos ? after.erase(it) : ++it;
  }
  // A file that was not there before makes at() throw, so additions fail the test as well as
  // rewrites.
  for (const auto& [path, time] : after)
    EXPECT_EQ(before.at(path), time) << path;

  // The disc is unchanged; the program's part of the stamp alone makes both packages stale.
  WriteFile(dir_ / "bin" / "tarnrecomp.exe", "the program, rebuilt");
  Start();
  EXPECT_EQ(builder_calls["fonts"], 1);
  EXPECT_EQ(builder_calls["engine"], 1);
}

// A program deep in folders, its path longer than 260 characters: a new build of it still
// rebuilds the packages the old one made.
TEST_F(LanguageInstall, AProgramWithALongPathIsStampedByItsOwnFile) {
  fs::path folder = dir_ / "bin";
  // Adds 34-character folders until the path passes 300. A single name that long would exceed the
  // 255 characters common file systems allow.
  while (folder.string().size() <= 300)
    folder /= "a_long_folder_name_for_the_program";
  const fs::path program = folder / "tarnrecomp.exe";
  WriteFile(program, "the program");
  win32_standin::SetProgramFileName(program.string());
  Start();
  // Written out because ExpectedStamp uses the program in bin, which still exists and would give
  // the wrong stamp.
  EXPECT_EQ(ReadFile(Overlay() / "CookedXenon" / "fonts_EFIGS_SF.stamp"),
            qel::fileio::FileStamp(tree_.disc / "CookedXenon" / "fonts_EFIGS_SF.xxx") + " " +
                qel::fileio::FileStamp(program) + " on");

  WriteFile(program, "the program, rebuilt");
  builder_calls.clear();
  Start();
  EXPECT_EQ(builder_calls["fonts"], 1);
  EXPECT_EQ(builder_calls["engine"], 1);
}

TEST_F(LanguageInstall, RepackAndOffTreatTheEnginePackageAsTheSettingSays) {
  Start();
  builder_calls.clear();
  // Changes the mode in the engine package's stamp from "on raw" to "repack lzx". The movie
  // package's mode does not follow these settings, so it stays valid.
  FLAGS_qel_ue3_fonts_storage_() = "repack";
  FLAGS_qel_ue3_fonts_store_storage_() = "lzx";
  Start();
  EXPECT_TRUE(builder_calls.empty());  // the movie package is kept, the engine one repacked
  const std::string repacked = ReadFile(Overlay() / "CookedXenon" / "Startup_int.xxx");
  // Repacking unpacks the disc package and stores it again without a builder, so the added Russian
  // text is absent.
  EXPECT_EQ(repacked, qel::cyrillic::StoreLzxBlocks(tree_.engine_plain));
  EXPECT_EQ(ReadFile(Overlay() / "CookedXenon" / "Startup_int.stamp"),
            ExpectedStamp("Startup_int.xxx", "repack lzx"));
  // Compressed whole: only the size changes in the table of contents.
  EXPECT_NE(ReadFile(Overlay() / "Xbox360TOC.txt")
                .find(std::to_string(repacked.size()) +
                      " 300000 ..\\vmrGame\\CookedXenon\\Startup_int.xxx"),
            std::string::npos);

  FLAGS_qel_ue3_fonts_storage_() = "off";
  auto runtime = Start();
  // Turning the setting off removes the package built by the earlier start, otherwise the mount
  // would go on serving it. The stamp file remains.
  EXPECT_FALSE(fs::exists(Overlay() / "CookedXenon" / "Startup_int.xxx"));
  EXPECT_TRUE(fs::exists(Overlay() / "CookedXenon" / "Startup_int.stamp"));
  EXPECT_NE(ReadFile(Overlay() / "Xbox360TOC.txt")
                .find("123456 300000 ..\\vmrGame\\CookedXenon\\Startup_int.xxx 0\n"),
            std::string::npos);
  // With no overlay file in the way, the path falls through to the disc.
  EXPECT_EQ(runtime->file_system()->ResolveHostPath("game:\\vmrGame\\CookedXenon\\Startup_int.xxx"),
            tree_.disc / "CookedXenon" / "Startup_int.xxx");
}

TEST_F(LanguageInstall, TheMountFollowsTheGameLink) {
  // The overlay must be reachable through the game link if there is one, and through the device
  // path if there is none.
  struct Case {
    const char* link;  // null: no link
    const char* guest_path;
  } cases[] = {{"D:\\Game\\", "game:\\vmrGame"},
               {nullptr, "\\Device\\Harddisk0\\Partition1\\vmrGame"}};
  for (const Case& c : cases) {
    // Start cannot be used here, because the links have to change between Setup and Install. The
    // second pass finds the overlay of the first in the same cache.
    auto runtime = std::make_unique<rex::Runtime>(tree_.game_data, tree_.user_data, dir_ / "update",
                                                  dir_ / "cache", dir_ / "meta");
    ASSERT_EQ(runtime->Setup(PPCImageConfig, rex::RuntimeConfig{}), 0u);
    auto* vfs = runtime->file_system();
    // Both links go first, so that each row begins with none and adds just its own.
    vfs->UnregisterSymbolicLink("game:");
    vfs->UnregisterSymbolicLink("d:");
    if (c.link)
      vfs->RegisterSymbolicLink("game:", c.link);
    qel::lang::Install(runtime.get());
    EXPECT_EQ(vfs->ResolveHostPath(std::string(c.guest_path) + "\\Xbox360TOC.txt"),
              Overlay() / "Xbox360TOC.txt")
        << c.guest_path;
  }
}

TEST_F(LanguageInstall, ARuntimeWithoutTheOverlayExportStaysEnglish) {
  // The mangled name spells out the parameter types, so a new signature for SetHostPathOverlay
  // needs a new string here.
  win32_standin::HideExport(
      "_ZN3rex10filesystem18SetHostPathOverlayEPKNS0_14HostPathDeviceERKNSt10filesystem7__"
      "cxx114pathE");
  auto runtime = Start();
  EXPECT_TRUE(log_.Contains(
      "game_language: rexruntime.dll has no SetHostPathOverlay (the stock runtime?), English"));
  // The console language is set even though the overlay is given up.
  EXPECT_EQ(rex::cvar::GetFlagByName("user_language"), "1");
  // Nothing may be built that could not be mounted.
  EXPECT_FALSE(fs::exists(Overlay()));
}

// The blocks share one tree, so each puts back what it broke; a piece left missing would make the
// next block fail for the wrong reason.
TEST_F(LanguageInstall, EveryMissingPieceLeavesTheGameInEnglish) {
  {
    fs::rename(tree_.sources, dir_ / "rus_away");
    auto runtime = Start();
    EXPECT_TRUE(log_.Contains("game_language: no localization\\rus, English"));
    fs::rename(dir_ / "rus_away", tree_.sources);
  }
  {
    const std::string disc = ReadFile(tree_.disc / "Localization" / "Coalesced.int");
    // Three bytes off the end are enough for the container to be refused as a whole.
    WriteFile(tree_.disc / "Localization" / "Coalesced.int", disc.substr(0, disc.size() - 3));
    auto runtime = Start();
    EXPECT_TRUE(log_.Contains("game_language: Coalesced.int not translated, English"));
    WriteFile(tree_.disc / "Localization" / "Coalesced.int", disc);
  }
  {
    qel::lang::seam::SetPackageBuilders(FailingBuilder, BuildEngineFonts);
    builder_calls.clear();
    auto runtime = Start();
    EXPECT_TRUE(log_.Contains("game_language: no Cyrillic fonts in fonts_EFIGS_SF.xxx, English"));
    // The movie fonts come first and their failure ends the installation, so the engine builder is
    // not reached.
    EXPECT_EQ(builder_calls["engine"], 0);
    // Without this file in the overlay, the game keeps reading the disc's table, whose sizes match
    // the disc's packages.
    EXPECT_FALSE(fs::exists(Overlay() / "Xbox360TOC.txt"));
    EXPECT_EQ(runtime->file_system()->ResolveHostPath("game:\\vmrGame\\Xbox360TOC.txt"),
              tree_.disc / "Xbox360TOC.txt");
  }
  {
    // This build's own builders: a damaged font package, and an engine package of the tree's that
    // holds no UE3 package to rebuild.
    qel::lang::seam::SetPackageBuilders(nullptr, nullptr);
    const fs::path package = tree_.disc / "CookedXenon" / "fonts_EFIGS_SF.xxx";
    const std::string disc = ReadFile(package);
    // Keeps the first 3000 bytes, which the real builder must refuse with its own warning ahead of
    // the installer's.
    WriteFile(package, disc.substr(0, 3000));
    auto runtime = Start();
    EXPECT_TRUE(log_.Contains("cyrillic_fonts: the font package cannot be read"));
    EXPECT_TRUE(log_.Contains("game_language: no Cyrillic fonts in fonts_EFIGS_SF.xxx, English"));
    WriteFile(package, disc);
    // The line about fonts_EFIGS_SF.xxx from the start above would otherwise still be there and
    // fail the next check.
    log_.Clear();
    runtime = Start();
    EXPECT_FALSE(log_.Contains("fonts_EFIGS_SF.xxx, English"));
    // The engine package failing does not bring the movie fonts down with it.
    EXPECT_TRUE(log_.Contains("game_language: no Cyrillic fonts in Startup_int.xxx, English"));
  }
}

TEST_F(LanguageInstall, AFailedPackageWriteKeepsTheEarlierPackageAndTheNextStartRebuildsIt) {
  Start();
  const fs::path engine = Overlay() / "CookedXenon" / "Startup_int.xxx";
  const std::string earlier = ReadFile(engine);
  // New disc content makes the stored stamp stale, so the next start has to rebuild.
  WriteFile(tree_.disc / "CookedXenon" / "Startup_int.xxx",
            qel::test::BuildWholePackage(tree_.engine_plain + "v2"));
  // A folder sitting on the temporary file's name makes the write fail before the finished package
  // is touched.
  fs::create_directories(engine.string() + ".tmp");
  Start();
  EXPECT_TRUE(log_.Contains("game_language: no Cyrillic fonts in Startup_int.xxx, English"));
  EXPECT_EQ(ReadFile(engine), earlier);
  fs::remove(engine.string() + ".tmp");
  builder_calls.clear();
  Start();
  // The failed start must not leave a stamp that matches the new disc package, or this start would
  // keep the old file for good.
  EXPECT_EQ(builder_calls["engine"], 1);
  EXPECT_EQ(ReadFile(engine), tree_.engine_plain + "v2 with Russian letters");
}

TEST_F(LanguageInstall, TheSourcesBesideTheProgramWinOverTheGameRoots) {
  // Holds a single string where the game tree's sources have two, so the count in the log tells
  // which folder was read.
  WriteFile(dir_ / "exe" / "localization" / "rus" / "Engine.int", "[Menu]\nQuit=Выйти\n");
  // Replaces the folder set in SetUp before Install looks for the sources; TearDown removes the
  // variable.
  setenv("REX_STANDIN_EXECUTABLE_FOLDER", (dir_ / "exe").c_str(), 1);
  Start();
  EXPECT_TRUE(log_.Contains("game_language: Russian text, 1 strings in 1 files"));
}

}  // namespace
