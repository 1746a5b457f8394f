#include <vector>

#include <gtest/gtest.h>

#include <rex/audio/audio_system.h>
#include <standin/rex_audio.h>

namespace {

// A program sets the gain many times a second for as long as it runs: the stand-in counts the
// calls but keeps no value until a test asks for them, or a long run would grow without end.
TEST(RuntimeAudio, GainsAreCountedAlwaysAndKeptOnlyOnceAsked) {
  for (int i = 0; i < 10000; ++i)
    rex::audio::SetOutputGain(0.5f);
  EXPECT_EQ(rex_standin::OutputGainCount(), 10000u);
  EXPECT_TRUE(rex_standin::OutputGains().empty()) << "nothing kept before a test asks";

  rex_standin::ClearOutputGains();
  EXPECT_EQ(rex_standin::OutputGainCount(), 0u);
  rex::audio::SetOutputGain(0.25f);
  rex::audio::SetOutputGain(1.0f);
  EXPECT_EQ(rex_standin::OutputGains(), (std::vector<float>{0.25f, 1.0f}));
  EXPECT_EQ(rex_standin::OutputGainCount(), 2u);

  rex_standin::ClearOutputGains();
  rex::audio::SetOutputGain(0.0f);
  EXPECT_EQ(rex_standin::OutputGains(), (std::vector<float>{0.0f})) << "kept after a clear too";
}

}  // namespace
