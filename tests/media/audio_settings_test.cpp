// Volumes: the rescaled bus levels, the resend of a changed category, the output gain's steps
// and the background mute.
#include <gtest/gtest.h>
#include <standin/rex_audio.h>
#include <standin/win32_input.h>

#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "media/audio_settings.h"
#include "media_fixture.h"
#include "support/log_lines.h"

namespace {

using qel::audio::kBuses;

class AudioTest : public media_test::MediaTest {
 protected:
  void TearDown() override {
    qel::audio::StopOutputGain();
    qel::media::seam::SetSleep(nullptr);
    MediaTest::TearDown();
  }
  // The game sets a bus; the level its own setter gets.
  double SetBus(uint32_t hash, double level, uint32_t object = qel::audio::kGameLevelObject) {
    double got = -1.0;
    title::ScriptBody(0x830D7B60, [&](PPCContext& c, uint8_t*) { got = c.f1.f64; });
    ctx().r3.u64 = hash;
    ctx().r5.u64 = object;
    ctx().f1.f64 = level;
    sub_830D7B60(ctx(), base());
    return got;
  }
  // Waits until the gain thread has set at least count gains.
  std::vector<float> WaitForGains(size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rex_standin::OutputGainCount() < count && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return rex_standin::OutputGains();
  }
};

TEST(AudioRescale, FactorsAtTheEdgesAndInBetween) {
  EXPECT_EQ(qel::audio::RescaleLevel(80.0f, 1.0), 80.0f);
  EXPECT_EQ(qel::audio::RescaleLevel(80.0f, 0.9999), 80.0f);
  EXPECT_EQ(qel::audio::RescaleLevel(80.0f, 0.001), 0.0f);
  EXPECT_EQ(qel::audio::RescaleLevel(80.0f, 0.0), 0.0f);
  EXPECT_NEAR(qel::audio::RescaleLevel(80.0f, 0.5), 73.75f, 0.01f);
  EXPECT_EQ(qel::audio::RescaleLevel(2.0f, 0.01), 0.0f);  // clamped at 0
}

TEST_F(AudioTest, SpeechBusesAreLoweredOthersPassUnchanged) {
  qel::test::LogLines log("core");
  FLAGS_qel_volume_speech_storage_().Store(0.5);
  EXPECT_NEAR(SetBus(kBuses[1].hash, 80.0), 73.75, 0.01);
  EXPECT_EQ(SetBus(kBuses[0].hash, 80.0), 80.0);  // music at 1
  EXPECT_EQ(SetBus(0x12345678u, 80.0), 80.0);     // not a known bus
  FLAGS_qel_volume_speech_storage_().Store(0.0005);
  for (int row = 1; row <= 4; ++row)
    EXPECT_EQ(SetBus(kBuses[row].hash, 60.0), 0.0);
  EXPECT_EQ(log.Matching("audio: bus volume 423EA402 = 80 (object FFFFFFFF)").size(), 1u);
  SetBus(kBuses[1].hash, 50.0, 7);
  EXPECT_EQ(log.Matching("audio: bus volume 423EA402").size(), 1u) << "logged once";
}

TEST_F(AudioTest, OnlyTheChangedCategoryIsResentWithTheGameLevel) {
  SetBus(kBuses[0].hash, 70.0);          // music, the game's own level
  SetBus(kBuses[1].hash, 80.0);          // speech
  SetBus(kBuses[5].hash, 90.0, 0x1234);  // effects for another object: not kept
  std::vector<std::pair<uint32_t, double>> sent;
  uint32_t r4 = 1, r5 = 0;
  title::ScriptBody(0x830D7B60, [&](PPCContext& c, uint8_t*) {
    sent.emplace_back(c.r3.u32, c.f1.f64);
    r4 = c.r4.u32;
    r5 = c.r5.u32;
  });
  qel::audio::ApplyBusVolumes(ctx(), base());
  EXPECT_TRUE(sent.empty());
  FLAGS_qel_volume_music_storage_().Store(0.5);
  FLAGS_qel_volume_effects_storage_().Store(0.5);
  const uint64_t r1 = ctx().r1.u64;
  qel::audio::ApplyBusVolumes(ctx(), base());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, kBuses[0].hash);
  EXPECT_NEAR(sent[0].second, 70.0 + 20.0 * std::log10(0.5) / 0.963, 0.001);
  EXPECT_EQ(r4, 0u);
  EXPECT_EQ(r5, qel::audio::kGameLevelObject);
  EXPECT_EQ(ctx().r1.u64, r1);
  // The remembered level stays the game's: a second change sends it rescaled again.
  FLAGS_qel_volume_music_storage_().Store(1.0);
  qel::audio::ApplyBusVolumes(ctx(), base());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].second, 70.0);
}

TEST_F(AudioTest, MasterGainIsMutedOrClamped) {
  EXPECT_EQ(qel::audio::MasterGain(), 1.0);
  FLAGS_qel_volume_storage_().Store(1.5);
  EXPECT_EQ(qel::audio::MasterGain(), 1.5);
  FLAGS_qel_volume_storage_().Store(3.0);
  EXPECT_EQ(qel::audio::MasterGain(), 1.5);
  FLAGS_qel_volume_storage_().Store(-1.0);
  EXPECT_EQ(qel::audio::MasterGain(), 0.0);
  FLAGS_qel_volume_storage_().Store(1.0);
  FLAGS_qel_audio_mute_storage_().Store(true);
  EXPECT_EQ(qel::audio::MasterGain(), 0.0);
}

TEST_F(AudioTest, GainStepsFromZeroToOneInFifteenSteps) {
  float gain = qel::audio::NextGain(-1.0f, 0.0f);
  EXPECT_EQ(gain, 0.0f);
  int steps = 0;
  while (gain < 1.0f && steps < 100) {
    gain = qel::audio::NextGain(gain, 1.0f);
    ++steps;
  }
  EXPECT_EQ(steps, 15);
  EXPECT_EQ(gain, 1.0f);
  steps = 0;
  while (gain > 0.0f && steps < 100) {
    gain = qel::audio::NextGain(gain, 0.0f);
    ++steps;
  }
  EXPECT_EQ(steps, 15);
}

void NoSleep(uint32_t) {
  std::this_thread::yield();
}

// A volume that reads as NaN (a settings file's "nan" is a number to the range check) is silence,
// never a NaN level for the game's setter or the output.
TEST_F(AudioTest, NanVolumeCountsAsSilence) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  FLAGS_qel_volume_effects_storage_().Store(nan);
  EXPECT_EQ(SetBus(kBuses[5].hash, 80.0), 0.0);
  EXPECT_EQ(SetBus(kBuses[1].hash, 80.0), 80.0) << "speech keeps its own volume";
  FLAGS_qel_volume_storage_().Store(nan);
  EXPECT_EQ(qel::audio::MasterGain(), 0.0);
  qel::media::seam::SetSleep(&NoSleep);
  rex_standin::ClearOutputGains();
  qel::audio::StartOutputGain(nullptr);
  const std::vector<float> gains = WaitForGains(3);
  ASSERT_GE(gains.size(), 3u);
  for (float gain : gains)
    EXPECT_EQ(gain, 0.0f);
}

TEST_F(AudioTest, GainThreadFollowsMuteAndTheForegroundWindow) {
  qel::media::seam::SetSleep(&NoSleep);
  rex_standin::ClearOutputGains();
  FLAGS_qel_audio_mute_storage_().Store(true);
  qel::audio::StartOutputGain(nullptr);
  std::vector<float> gains = WaitForGains(1);
  ASSERT_FALSE(gains.empty());
  EXPECT_EQ(gains[0], 0.0f) << "the target at once on the first step";
  // Unmuted: the gain climbs by 0.067 a step to 1.
  FLAGS_qel_audio_mute_storage_().Store(false);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((gains = rex_standin::OutputGains()).back() != 1.0f &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  ASSERT_EQ(gains.back(), 1.0f);
  size_t first_rise = 0;
  while (gains[first_rise] == 0.0f)
    ++first_rise;
  size_t top = first_rise;
  while (gains[top] != 1.0f)
    ++top;
  EXPECT_EQ(top - first_rise + 1, 15u);
  EXPECT_NEAR(gains[first_rise], 0.067f, 1e-6f);
  qel::audio::StopOutputGain();
  const size_t stopped = rex_standin::OutputGainCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rex_standin::OutputGainCount(), stopped) << "no gain after the stop";
}

TEST_F(AudioTest, BackgroundMuteWithAnotherWindowInFront) {
  setenv("REX_VIDEO_DRIVER", "offscreen", 1);
  rex::ui::SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  std::unique_ptr<rex::ui::Window> window = rex::ui::Window::Create(context, "game", 640, 360);
  ASSERT_TRUE(window && window->Open());
  const HWND game = (HWND) reinterpret_cast<uintptr_t>(window->native_handle());
  win32_standin::SetForegroundWindowHandle(game);
  qel::media::seam::SetSleep(&NoSleep);
  rex_standin::ClearOutputGains();
  FLAGS_qel_audio_background_mute_storage_().Store(true);
  qel::audio::StartOutputGain(window.get());
  auto wait_for = [](float value) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<float> gains;
    while (((gains = rex_standin::OutputGains()).empty() || gains.back() != value) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    return !gains.empty() && gains.back() == value;
  };
  ASSERT_TRUE(wait_for(1.0f));
  win32_standin::SetForegroundWindowHandle((HWND)0x7777);
  EXPECT_TRUE(wait_for(0.0f)) << "another window in front";
  win32_standin::SetForegroundWindowHandle(game);
  EXPECT_TRUE(wait_for(1.0f)) << "back in front";
  // Without the setting another window in front changes nothing.
  FLAGS_qel_audio_background_mute_storage_().Store(false);
  win32_standin::SetForegroundWindowHandle((HWND)0x7777);
  const size_t count = rex_standin::OutputGainCount();
  WaitForGains(count + 5);
  EXPECT_EQ(rex_standin::OutputGains().back(), 1.0f);
}

}  // namespace
