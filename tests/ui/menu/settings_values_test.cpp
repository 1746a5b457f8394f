// The port menu's value lists and their saving on a temporary settings folder through the real
// store: the names, order and text forms of the four lists; an untouched page leaves its file
// alone; only a value text that changed is written, once per change; keys the file lacks are
// appended in list order; a failed save is warned about and its pairs reach the file later.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "gpu/renderer_settings.h"
#include "media/audio_settings.h"
#include "settings_fixture.h"
#include "sim/aspect_ratio.h"
#include "sim/field_of_view.h"
#include "sim/frame_rate_settings.h"
#include "ui/menu/menu_toggle.h"

namespace {

using namespace settings_test;
using qel::debug::SettingsValues;

// Keeps the list's own order, so one comparison with a vector checks the names, their order and
// that none is missing or extra.
std::vector<std::string> Names(const SettingsValues& list) {
  std::vector<std::string> names;
  for (const auto& pair : list)
    names.push_back(pair.first);
  return names;
}

std::string ValueOf(const SettingsValues& list, const std::string& name) {
  for (const auto& [key, value] : list) {
    if (key == name)
      return value;
  }
  return "<none>";
}

// Another thread holds the settings mutex until the holder ends.
class MutexHolder {
 public:
  // A Win32 mutex belongs to a thread, and its owner may take it again without waiting. The test
  // thread could therefore not block its own save; a second thread has to own the mutex. The
  // constructor returns only once that thread holds it, so a save made while the holder lives
  // finds it busy.
  MutexHolder() {
    thread_ = std::thread([this] {
      // Opens the named mutex if it exists already, without claiming it; ownership comes from the
      // wait on the next line.
      HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\TARNGameSettings");
      WaitForSingleObject(mutex, INFINITE);
      held_ = true;
      while (!release_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Only the owning thread can release a mutex, so this happens here and not in the
      // destructor.
      ReleaseMutex(mutex);
      CloseHandle(mutex);
    });
    while (!held_)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~MutexHolder() {
    // The flag has to go up before the join: the thread leaves its loop on nothing else, and the
    // join would wait forever.
    release_ = true;
    thread_.join();
  }

 private:
  // Both flags are touched by two threads, hence atomic. The thread starts in the constructor's
  // body, when these members are already initialised, and is joined before they go.
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  std::thread thread_;
};

// Adds nothing to the fixture; the class only gives these tests a suite name of their own.
class SettingsValuesTest : public SettingsTest {};

TEST_F(SettingsValuesTest, TheFourListsHoldTheirSettingsInOrderWithTheirTextForms) {
  EXPECT_EQ(Names(qel::debug::GraphicsSettingsValues()),
            (std::vector<std::string>{
                "qel_native_gpu_resolution_scale", "qel_aspect_ratio", "qel_fps_unlock",
                "qel_fps_target", "qel_fps_overlay", "qel_vsync", "qel_anisotropy", "qel_sharpen",
                "qel_brightness", "qel_contrast", "qel_saturation", "qel_antialiasing",
                "qel_ambient_occlusion", "qel_depth_of_field", "qel_motion_blur", "qel_fov"}));
  EXPECT_EQ(Names(qel::debug::AudioSettingsValues()),
            (std::vector<std::string>{
                "qel_volume", "qel_audio_mute", "qel_audio_background_mute", "qel_volume_speech",
                "qel_volume_effects", "qel_volume_music", "qel_subtitles_scale", "qel_subtitles",
                "qel_subtitles_language", "qel_achievement_notices", "qel_achievement_sound"}));
  EXPECT_EQ(Names(qel::debug::MouseSettingsValues()),
            (std::vector<std::string>{"qel_mouse_sensitivity", "qel_mouse_zoom_sensitivity",
                                      "qel_mouse_stick_sensitivity", "qel_mouse_invert_y",
                                      "qel_mouse_dash_smooth", "qel_aim_toggle", "qel_camera_shake",
                                      "qel_mouse_aim"}));
  EXPECT_EQ(Names(qel::debug::ControlSettingsValues()),
            (std::vector<std::string>{"qel_auto_skip_cutscenes", "qel_keyboard_prompts"}));

  // One value for each text form: doubles get two decimals (2.0 reads 2.00), strings get quotes,
  // booleans become words and integers stay plain, sign included.
  FLAGS_qel_native_gpu_resolution_scale_storage_().Store(2.0);
  FLAGS_qel_aspect_ratio_storage_().Store("auto");
  FLAGS_qel_fps_unlock_storage_().Store(false);
  FLAGS_qel_fps_target_storage_().Store(-5);
  FLAGS_qel_fov_storage_().Store(70.0);
  FLAGS_qel_volume_storage_().Store(0.4);
  // Taken after the stores, because a list holds the texts of the moment it was built.
  const SettingsValues graphics = qel::debug::GraphicsSettingsValues();
  EXPECT_EQ(ValueOf(graphics, "qel_native_gpu_resolution_scale"), "2.00");
  EXPECT_EQ(ValueOf(graphics, "qel_aspect_ratio"), "\"auto\"");
  EXPECT_EQ(ValueOf(graphics, "qel_fps_unlock"), "false");
  EXPECT_EQ(ValueOf(graphics, "qel_fps_target"), "-5");
  EXPECT_EQ(ValueOf(graphics, "qel_fov"), "70.00");
  EXPECT_EQ(ValueOf(qel::debug::AudioSettingsValues(), "qel_volume"), "0.40");
}

TEST_F(SettingsValuesTest, APageOpenedAndClosedUntouchedLeavesTheFileAndItsTimeStamp) {
  for (const char* file : {"graphics.toml", "audio.toml", "mapping.toml"})
    qel::test::WriteFile(Settings(file), "# mine\nqel_vsync = true\n");
  // Two hours back, so that a rewrite with the very same text still shows: the contents would
  // match, but the time stamp would be new.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  for (const char* file : {"graphics.toml", "audio.toml", "mapping.toml"})
    std::filesystem::last_write_time(Settings(file), old);
  for (Page page :
       {&qel::debug::DrawDisplayPage, &qel::debug::DrawGraphicsPage, &qel::debug::DrawAudioPage,
        &qel::debug::DrawControlsPage, &qel::debug::DrawGameplayPage}) {
    // Several frames for each page, so that a write coming later than the first frame is caught
    // too.
    for (int i = 0; i < 3; ++i)
      Frame(page);
  }
  for (const char* file : {"graphics.toml", "audio.toml", "mapping.toml"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(SettingsText(file), "# mine\nqel_vsync = true\n");
    EXPECT_EQ(std::filesystem::last_write_time(Settings(file)), old);
  }
}

TEST_F(SettingsValuesTest, TheVolumeMeterFromOneToNinetyFivePercentWritesExactlyThatPair) {
  // The music line is there to show that saving one key leaves its neighbour as it was.
  qel::test::WriteFile(Settings("audio.toml"), "qel_volume = 1.00\nqel_volume_music = 0.50\n");
  FLAGS_qel_volume_storage_().Store(1.0);
  FLAGS_qel_audio_mute_storage_().Store(false);
  const float volume_row = RowTops({{"VOLUME", 1}})[0];
  Drag(&qel::debug::DrawAudioPage, volume_row, 0.95, 0.0, 1.5);
  // Compared exactly: the flag has to hold the same double as the literal 0.95, with nothing left
  // over from the pointer's position.
  EXPECT_EQ(FLAGS_qel_volume_storage_().Load(), 0.95);
  EXPECT_EQ(SettingsText("audio.toml"), "qel_volume = 0.95\nqel_volume_music = 0.50\n");
}

TEST_F(SettingsValuesTest, OnlyAChangedTextIsWrittenAndMissingKeysFollowInListOrder) {
  qel::test::WriteFile(Settings("audio.toml"), "# sound\n");
  FLAGS_qel_volume_storage_().Store(1.001);
  SettingsValues reference = qel::debug::AudioSettingsValues();
  FLAGS_qel_volume_storage_().Store(1.004);
  // Both texts read 1.00, so there is nothing to write, and that counts as success.
  EXPECT_TRUE(
      qel::debug::SaveMenuSettings("audio.toml", reference, qel::debug::AudioSettingsValues()));
  EXPECT_EQ(SettingsText("audio.toml"), "# sound\n") << "1.001 and 1.004 both read 1.00";
  reference = qel::debug::AudioSettingsValues();
  // 1.006 rounds to 1.01 and so differs from the reference's 1.00. The key is not in the file yet
  // and lands after the comment line.
  FLAGS_qel_volume_storage_().Store(1.006);
  EXPECT_TRUE(
      qel::debug::SaveMenuSettings("audio.toml", reference, qel::debug::AudioSettingsValues()));
  EXPECT_EQ(SettingsText("audio.toml"), "# sound\nqel_volume = 1.01\n");

  // Several keys the file lacks, changed in one frame: appended in the list's order, whatever
  // the order of the changes.
  qel::test::WriteFile(Settings("graphics.toml"), "qel_vsync = false\n");
  // Matches the file before the reference is taken, so the later store of true is a real change.
  FLAGS_qel_vsync_storage_().Store(false);
  reference = qel::debug::GraphicsSettingsValues();
  // Changed in the order field of view, vsync, scale, aspect. In the file vsync keeps its existing
  // line, and the three missing keys follow as scale, aspect, field of view. Adding to the current
  // value guarantees a new text whatever the flag held.
  FLAGS_qel_fov_storage_().Store(FLAGS_qel_fov_storage_().Load() + 5.0);
  FLAGS_qel_vsync_storage_().Store(true);
  FLAGS_qel_native_gpu_resolution_scale_storage_().Store(
      FLAGS_qel_native_gpu_resolution_scale_storage_().Load() + 0.25);
  FLAGS_qel_aspect_ratio_storage_().Store("21:9");
  qel::debug::SaveMenuSettings("graphics.toml", reference, qel::debug::GraphicsSettingsValues());
  // The scale and the field of view started from whatever their flags held, so the expected texts
  // come from the list and not from literals.
  const SettingsValues now = qel::debug::GraphicsSettingsValues();
  EXPECT_EQ(SettingsText("graphics.toml"),
            "qel_vsync = true\nqel_native_gpu_resolution_scale = " +
                ValueOf(now, "qel_native_gpu_resolution_scale") +
                "\nqel_aspect_ratio = \"21:9\"\nqel_fov = " + ValueOf(now, "qel_fov") + "\n");
}

TEST_F(SettingsValuesTest, AChangeAndItsUndoInTwoFramesWriteTwice) {
  FLAGS_qel_audio_mute_storage_().Store(false);
  constexpr int kMuteRow = 1;
  Key(&qel::debug::DrawAudioPage, kMuteRow, 0);
  EXPECT_TRUE(FLAGS_qel_audio_mute_storage_().Load());
  EXPECT_EQ(SettingsText("audio.toml"), "qel_audio_mute = true\n");
  // The second press restores the value the page started with, yet it is written: a change is
  // measured against the previous frame, not against the state at opening.
  Key(&qel::debug::DrawAudioPage, kMuteRow, 0);
  EXPECT_FALSE(FLAGS_qel_audio_mute_storage_().Load());
  EXPECT_EQ(SettingsText("audio.toml"), "qel_audio_mute = false\n");
}

TEST_F(SettingsValuesTest, AFailedSaveIsWarnedAboutAndJoinsTheNextWriteOrTheMenusClose) {
  // Fixed starting values, so that each key press below has a known result: vsync turns on, the
  // unlock turns off.
  FLAGS_qel_vsync_storage_().Store(false);
  FLAGS_qel_fps_unlock_storage_().Store(true);
  constexpr int kVsyncRow = 5;
  {
    // Lives to the end of this block, so the mutex is busy during the key press and free straight
    // after it.
    MutexHolder holder;
    Key(&qel::debug::DrawDisplayPage, kVsyncRow, 0);
  }
  // The setting itself changes even though its save failed; only the file lags behind.
  EXPECT_TRUE(FLAGS_qel_vsync_storage_().Load());
  EXPECT_FALSE(std::filesystem::exists(Settings("graphics.toml")));
  const auto warnings = log_.Matching("could not be saved");
  // Fatal on a mismatch, because the next lines index the first warning.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].text.find("graphics.toml"), std::string::npos);
  EXPECT_NE(warnings[0].text.find("qel_vsync"), std::string::npos);

  // Frames without a change touch no file, whatever the failed save left: no wait for the busy
  // mutex and no warning in every frame, and nothing written once the mutex is free.
  {
    MutexHolder holder;
    for (int i = 0; i < 3; ++i) {
      Frame(&qel::debug::DrawDisplayPage);
      Frame(&qel::debug::DrawGraphicsPage);
    }
  }
  // Counted from the test's start, so still one means that the six frames above added none.
  EXPECT_EQ(log_.Matching("could not be saved").size(), 1u);
  Frame(&qel::debug::DrawGraphicsPage);
  EXPECT_FALSE(std::filesystem::exists(Settings("graphics.toml")));
  // The name stays noted as unsaved; that is how a later write knows to take it along.
  EXPECT_EQ(qel::menusettings::UnsavedNames("graphics.toml"),
            std::vector<std::string>{"qel_vsync"});

  // The file's next write, of another row, takes what the failed save left with it.
  constexpr int kUnlockRow = 3;
  Key(&qel::debug::DrawDisplayPage, kUnlockRow, 0);
  EXPECT_FALSE(FLAGS_qel_fps_unlock_storage_().Load());
  // The unlock comes first although vsync changed earlier: the joined pairs are appended in list
  // order too.
  EXPECT_EQ(SettingsText("graphics.toml"), "qel_fps_unlock = false\nqel_vsync = true\n");
  EXPECT_TRUE(qel::menusettings::UnsavedNames("graphics.toml").empty());

  // Failed again, and the menu closes before any page writes that file: the close writes it.
  {
    MutexHolder holder;
    // Turns vsync from true to false while the mutex is busy, so the file keeps the old true until
    // the close.
    Key(&qel::debug::DrawDisplayPage, kVsyncRow, 0);
  }
  EXPECT_EQ(SettingsText("graphics.toml"), "qel_fps_unlock = false\nqel_vsync = true\n");
  // The menu's closing animation has run its course (0.18 s) on a page that saves nothing.
  qel::debug::MenuState& menu = qel::debug::Menu();
  menu.section = 6;
  menu.open_time = 0.0;
  menu.close_time = 0.0;
  // The empty draw function only lets time pass. No page draws, so none can save, and the write
  // found below has to come from the closing.
  for (int i = 0; i < 12; ++i)
    Frame([](qel::debug::MenuState&, ImVec2, ImVec2) {});
  // Static so that the lambda can set it without a capture. It is assigned separately because a
  // static's initialiser runs only once in a process.
  static bool open;
  open = true;
  // The bound of 30 turns a menu that never closes into a failed expectation instead of an endless
  // loop.
  for (int i = 0; i < 30 && open; ++i)
    Frame([](qel::debug::MenuState&, ImVec2, ImVec2) { open = qel::debug::MenuWindowCallback(); });
  // The menu state is shared by the whole process; a fresh one keeps the closing times and the
  // section from reaching the next test.
  menu = qel::debug::MenuState{};
  EXPECT_FALSE(open) << "the closing animation ended";
  EXPECT_EQ(SettingsText("graphics.toml"), "qel_fps_unlock = false\nqel_vsync = false\n");
  EXPECT_TRUE(qel::menusettings::UnsavedNames("graphics.toml").empty());
}

}  // namespace
