// Leaving a port page through the real settings store on a temporary content root: what each
// page writes and where, what it does not write, putting values back after B, and a save that
// fails because another writer holds the settings mutex.
#include <rex/cvar.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "options_fixture.h"

namespace {

using namespace options_test;

using qel::menusettings::kControlsFrontEnd;

// Tests here leave a page with NoMenu(), which brings on the save, or call
// SaveSettingsKeepingFailures directly. MutexHolder makes such a save fail on demand, so that the
// names it keeps for later can be checked.
class OptionsSave : public OptionsTest {
 protected:
  // Another thread holds the settings mutex until Release.
  class MutexHolder {
   public:
    // A Windows mutex belongs to a thread and lets its owner take it again, so holding it on the
    // test's own thread would not stop a save made there. The second thread is what makes the save
    // fail.
    MutexHolder() {
      thread_ = std::thread([this] {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\TARNGameSettings");
        WaitForSingleObject(mutex, INFINITE);
        held_ = true;
        while (!release_)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Only the owning thread can release the mutex, so this happens inside the lambda and
        // Release merely sets the flag and joins.
        ReleaseMutex(mutex);
        CloseHandle(mutex);
      });
      // Returning earlier would let the test's save reach the mutex first and succeed.
      while (!held_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void Release() {
      release_ = true;
      if (thread_.joinable())
        thread_.join();
    }
    // The thread reads the flags through this, so it must be joined before they are destroyed.
    // After an explicit Release the thread is no longer joinable and the second call does nothing.
    ~MutexHolder() { Release(); }

   private:
    std::atomic<bool> held_{false};
    std::atomic<bool> release_{false};
    std::thread thread_;
  };
};

TEST_F(OptionsSave, OnlyTheChangedPairOfThePageIsWritten) {
  qel::test::WriteFile(Settings("graphics.toml"), "# mine\nqel_vsync = true # keep\n");
  // Stored before the page is drawn, because the save compares against the values the page started
  // with.
  FLAGS_qel_vsync_storage_().Store(true);
  MovieStage& page = DrawnPage(1);
  Pages()[1].rows[3].set(0);
  // Calling a row's set directly leaves this flag alone, whereas StepRow sets it, so the test
  // raises it by hand.
  Open().changed = true;
  NoMenu();
  EXPECT_EQ(SettingsText("graphics.toml"), "# mine\nqel_vsync = false # keep\n");
  EXPECT_EQ(Open().page, -1) << "the page is reset";
  (void)page;
}

TEST_F(OptionsSave, TheGameplayPageWritesItsTwoFilesApart) {
  FLAGS_qel_subtitles_storage_().Store(true);
  DrawnPage(5);
  Pages()[5].rows[0].set(0);
  Open().changed = true;
  NoMenu();
  EXPECT_EQ(SettingsText("audio.toml"), "qel_subtitles = false\n");
  EXPECT_FALSE(std::filesystem::exists(Settings("mapping.toml"))) << "nothing to write there";

  DrawnPage(5);
  // Negating the current value makes a change whatever the default is, which is why the check
  // below looks for the name and not the value.
  Pages()[5].rows[6].set(!FLAGS_qel_mouse_aim_storage_().Load());
  Open().changed = true;
  NoMenu();
  EXPECT_NE(SettingsText("mapping.toml").find("qel_mouse_aim = "), std::string::npos);
  EXPECT_EQ(SettingsText("audio.toml"), "qel_subtitles = false\n");
}

TEST_F(OptionsSave, AValueMovedAndBackOrRoundedAlikeWritesNothing) {
  FLAGS_qel_volume_storage_().Store(0.5);
  MovieStage& page = DrawnPage(3);
  qel::menusettings::StepRow(ctx(), base(), page.view, 2, +1, false);
  qel::menusettings::StepRow(ctx(), base(), page.view, 2, -1, false);
  // The flag stays up although the volume is back at 0.5. It only says that something was touched;
  // comparing the values decides what is written.
  EXPECT_TRUE(Open().changed);
  NoMenu();
  EXPECT_FALSE(std::filesystem::exists(Settings("audio.toml")));
  EXPECT_FALSE(log_.Contains("could not save"));

  FLAGS_qel_fov_storage_().Store(70.4);
  DrawnPage(2);
  // 70.4 at drawing and 70.2 at leaving are both 70 as whole numbers, so the pair does not count
  // as changed.
  FLAGS_qel_fov_storage_().Store(70.2);
  Open().changed = true;
  NoMenu();
  EXPECT_FALSE(std::filesystem::exists(Settings("graphics.toml")));
}

TEST_F(OptionsSave, BThenLeavingPutsTheValuesBackAndWritesNothing) {
  FLAGS_qel_vsync_storage_().Store(false);
  FLAGS_qel_native_gpu_resolution_scale_storage_().Store(2.0);
  FLAGS_qel_fps_target_storage_().Store(60);
  DrawnPage(1);
  // B only marks the page for discarding. The values go back when the page is left, so changes
  // made after B are undone too.
  Pad(0x2000);
  ASSERT_TRUE(Open().discard);
  Pages()[1].rows[3].set(1);
  FLAGS_qel_native_gpu_resolution_scale_storage_().Store(2.0 + 1e-10);  // within the tolerance
  FLAGS_qel_fps_target_storage_().Store(144);
  Open().changed = true;
  NoMenu();
  EXPECT_FALSE(FLAGS_qel_vsync_storage_().Load());
  EXPECT_EQ(FLAGS_qel_fps_target_storage_().Load(), 60);
  // The value differs from the 2.0 at drawing by less than the tolerance, so it counts as
  // unchanged and is not stored back.
  EXPECT_EQ(FLAGS_qel_native_gpu_resolution_scale_storage_().Load(), 2.0 + 1e-10);
  EXPECT_TRUE(log_.Contains("menu_settings: page 1 discarded"));
  EXPECT_FALSE(std::filesystem::exists(Settings("graphics.toml")));

  // A later A clears the discard: leaving then saves.
  DrawnPage(1);
  // B was last seen pressed. The empty polls put a release before each button, so that B and then
  // A arrive as new presses.
  Pad(0);
  Pad(0x2000);
  Pad(0);
  Pad(0x1000);
  EXPECT_FALSE(Open().discard);
  Pages()[1].rows[3].set(1);
  Open().changed = true;
  NoMenu();
  EXPECT_EQ(SettingsText("graphics.toml"), "qel_vsync = true\n");
}

TEST_F(OptionsSave, ASaveThatCannotHaveTheMutexIsWarnedAboutAndWrittenWithTheNextSave) {
  // Turned off to show that the warning about a failed save does not depend on the debug setting.
  FLAGS_qel_menu_mouse_debug_storage_().Store(false);
  FLAGS_qel_vsync_storage_().Store(false);
  FLAGS_qel_sharpen_storage_().Store(0.0);
  DrawnPage(1);
  Pages()[1].rows[3].set(1);
  Open().changed = true;
  {
    MutexHolder holder;
    // The holder lets go only at the end of this block, so the save has to give up by itself; one
    // that waited without limit would hang here.
    NoMenu();
  }
  EXPECT_FALSE(std::filesystem::exists(Settings("graphics.toml")));
  const auto warnings = log_.Matching("could not be saved");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, spdlog::level::warn);
  EXPECT_NE(warnings[0].text.find("graphics.toml"), std::string::npos);
  EXPECT_NE(warnings[0].text.find("qel_vsync"), std::string::npos);
  EXPECT_FALSE(log_.Contains("menu_settings:")) << "the debug lines stay off";

  // The next save of that file, from another page, brings the pair along as it is now.
  DrawnPage(0);
  // Sharpen was 0.0 when page 0 was drawn, so this is a real change in graphics.toml and gives the
  // kept qel_vsync a save to travel with.
  Pages()[0].rows[1].set(0.25);
  Open().changed = true;
  NoMenu();
  EXPECT_EQ(SettingsText("graphics.toml"), "qel_sharpen = 0.25\nqel_vsync = true\n");
  EXPECT_TRUE(qel::menusettings::UnsavedNames("graphics.toml").empty());
}

TEST_F(OptionsSave, AKeptNameTheCallerDoesNotKnowStaysKeptUntilItIsWritten) {
  using qel::menusettings::SaveSettingsKeepingFailures;
  // An empty string means that the caller has no value for the name.
  auto unknown = [](std::string_view) { return std::string(); };
  {
    MutexHolder holder;
    // The second argument holds the reference pairs and the third the current ones. With no
    // reference both names count as changed, and both are kept when the save fails.
    EXPECT_FALSE(
        SaveSettingsKeepingFailures("audio.toml", {}, {{"qel_a", "1"}, {"qel_b", "2"}}, unknown));
  }
  EXPECT_EQ(qel::menusettings::UnsavedNames("audio.toml"),
            (std::vector<std::string>{"qel_a", "qel_b"}));
  // qel_a comes again, unchanged against the caller's reference: it is written all the same.
  EXPECT_TRUE(
      SaveSettingsKeepingFailures("audio.toml", {{"qel_a", "1"}}, {{"qel_a", "1"}}, unknown));
  EXPECT_EQ(SettingsText("audio.toml"), "qel_a = 1\n");
  // The save returned true although qel_b is still waiting: a name without a value is not a
  // failure.
  EXPECT_EQ(qel::menusettings::UnsavedNames("audio.toml"), std::vector<std::string>{"qel_b"});
  EXPECT_TRUE(qel::menusettings::UnsavedNames("graphics.toml").empty()) << "kept per file";
  // The value 3 passed now is written, not the 2 from the failed save, since a name is kept
  // without its old value.
  EXPECT_TRUE(SaveSettingsKeepingFailures("audio.toml", {}, {{"qel_b", "3"}}, nullptr));
  EXPECT_EQ(SettingsText("audio.toml"), "qel_a = 1\nqel_b = 3\n");
  EXPECT_TRUE(qel::menusettings::UnsavedNames("audio.toml").empty());
}

TEST_F(OptionsSave, ANameKeptByAnotherSaveWhileOneWritesStaysKept) {
  using qel::menusettings::SaveSettingsKeepingFailures;
  {
    MutexHolder holder;
    EXPECT_FALSE(SaveSettingsKeepingFailures("audio.toml", {}, {{"qel_a", "1"}}, nullptr));
  }
  // While this save asks for qel_a's value, a save of qel_b (another thread's, say) fails.
  auto racing = [](std::string_view name) -> std::string {
    if (name != "qel_a")
      return {};
    // The outer save must not own the mutex while it asks for values, or this constructor would
    // wait forever for its thread to get it.
    MutexHolder holder;
    EXPECT_FALSE(SaveSettingsKeepingFailures("audio.toml", {}, {{"qel_b", "2"}}, nullptr));
    return "1";
  };
  EXPECT_TRUE(SaveSettingsKeepingFailures("audio.toml", {}, {}, racing));
  EXPECT_EQ(SettingsText("audio.toml"), "qel_a = 1\n");
  // A successful save may drop only the names it wrote. Clearing the whole list would lose qel_b,
  // which was added halfway through.
  EXPECT_EQ(qel::menusettings::UnsavedNames("audio.toml"), std::vector<std::string>{"qel_b"});
}

TEST_F(OptionsSave, AnAspectRatioWrittenReadsBackAsItsText) {
  FLAGS_qel_aspect_ratio_storage_().Store("auto");
  DrawnPage(1);
  Pages()[1].rows[0].set(2);
  Open().changed = true;
  NoMenu();
  EXPECT_EQ(SettingsText("graphics.toml"), "qel_aspect_ratio = \"16:9\"\n");
  // Without this reset the flag would still hold "16:9" and the check would pass even if
  // LoadConfig read nothing.
  FLAGS_qel_aspect_ratio_storage_().Store("auto");
  ASSERT_TRUE(rex::cvar::LoadConfig(Settings("graphics.toml")));
  EXPECT_EQ(FLAGS_qel_aspect_ratio_storage_().Load(), "16:9");
}

}  // namespace
