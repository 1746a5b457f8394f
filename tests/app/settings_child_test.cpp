// The program's settings end to end: a child program with settings in several source files,
// started with a command line, an environment and a content root of settings files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using qel::test::ReadFile;
using qel::test::WriteFile;

using Env = std::map<std::string, std::optional<std::string>>;

std::map<std::string, std::string> ParseDump(const std::string& output) {
  std::map<std::string, std::string> values;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos)
      end = output.size();
    std::string line = output.substr(start, end - start);
    size_t equals = line.find('=');
    if (equals != std::string::npos)
      values[line.substr(0, equals)] = line.substr(equals + 1);
    start = end + 1;
  }
  return values;
}

// The dump's form of a value.
std::string Escaped(const std::string& value) {
  std::string out;
  for (char c : value)
    out += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
  return out;
}

class SettingsChild : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(root_ / "tarnrecomp_manifest.toml", "");
    WriteFile(root_ / "bin" / "a" / "placeholder", "");
    env_["REX_STANDIN_EXECUTABLE_FOLDER"] = (root_ / "bin" / "a").string();
    env_["WIN32_STANDIN_SESSION"] = root_.path().filename().string();
  }

  std::map<std::string, std::string> Run(const std::vector<std::string>& args, Env extra = {}) {
    Env env = env_;
    for (auto& [key, value] : extra)
      env[key] = value;
    std::string output;
    EXPECT_EQ(qel::test::RunChild(QEL_SETTINGS_CHILD, args, env, output), 0) << output;
    last_output_ = output;
    return ParseDump(output);
  }

  std::filesystem::path Settings(const char* name) const { return root_ / "settings" / name; }

  qel::test::TempDir root_;
  Env env_;
  std::string last_output_;
};

TEST_F(SettingsChild, FilesCommandLineAndEnvironmentGiveTheFinalValues) {
  WriteFile(Settings("hardware.toml"),
            "# hardware\n"
            "child_trace = \"hardware\"\n"
            "qel_fps_target = 45\n"
            "child_mode = \"window\"\n"
            "child_both = \"file\"\n");
  WriteFile(Settings("mapping.toml"), "child_trace = mapping\n");
  WriteFile(Settings("online.toml"), "child_trace = \"online\"\nno_such_setting = 1\n");
  WriteFile(Settings("graphics.toml"),
            "[video]\n"
            "child_trace = \"graphics\"\n"
            "child_mode = \"borderless\"   # later file wins\n"
            "child_video_scale = 9.5\n"
            "child_vsync = yes\n"
            "qel_fps_unlock = TRUE\n"
            "graphics_backend = \"metal\"\n");
  WriteFile(Settings("audio.toml"), "child_trace = \"audio\"\nchild_volume = 20\n");

  auto values = Run(
      {"--qel_fps_target=90", "--child_both=cli", "dump"},
      {{"REX_CHILD_VOLUME", "70"}, {"REX_child_both", "env"}, {"REX_qel_present_interval", "2"}});

  EXPECT_EQ(values["child_trace"], "hardware,mapping,online,graphics,audio");
  EXPECT_EQ(values["qel_fps_target"], "90");           // command line beats the file
  EXPECT_EQ(values["child_both"], "cli");              // command line beats the environment
  EXPECT_EQ(values["child_volume"], "70");             // environment beats the file
  EXPECT_EQ(values["qel_present_interval"], "2");      // environment, no file
  EXPECT_EQ(values["child_mode"], "borderless");       // later file beats the earlier one
  EXPECT_EQ(values["child_video_scale"], "1.000000");  // outside its range: default kept
  EXPECT_EQ(values["graphics_backend"], "any");        // not an allowed value: default kept
  EXPECT_EQ(values["child_vsync"], "true");
  EXPECT_EQ(values["qel_fps_unlock"], "false");  // only exact lower-case words are true
  EXPECT_EQ(values["qel_dump_image"], "");
  EXPECT_EQ(values["still_registered"], "") << last_output_;
}

TEST_F(SettingsChild, WithoutFilesTheDefaultsStand) {
  auto values = Run({"dump"});
  EXPECT_EQ(values["qel_fps_target"], "60");
  EXPECT_EQ(values["qel_fps_unlock"], "true");
  EXPECT_EQ(values["qel_present_interval"], "-1");
  EXPECT_EQ(values["graphics_backend"], "any");
  EXPECT_EQ(values["child_video_scale"], "1.000000");
  EXPECT_EQ(values["child_trace"], "");
  EXPECT_EQ(values["still_registered"], "");
}

TEST_F(SettingsChild, SaveRoundTripKeepsCommentsAndValues) {
  WriteFile(Settings("graphics.toml"),
            "# Graphics settings\r\n"
            "[video]\r\n"
            "\r\n"
            "  qel_fps_target=45   # frames\r\n"
            "child_mode = \"window\"\r\n");
  const std::string device = "C:\\Games\\Brak \"moor\" #1";
  const std::string tricky = "a\\b\"c\nchild_mode = \"full\"";
  auto saved = Run({"save", "graphics.toml", "qel_fps_target", "120", "child_device",
                    "\"" + device + "\"", "child_both", tricky});
  EXPECT_EQ(saved["saved"], "1") << last_output_;
  EXPECT_EQ(saved["still_registered"], "");

  std::string text = ReadFile(Settings("graphics.toml"));
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text,
            "# Graphics settings\n"
            "[video]\n"
            "\n"
            "qel_fps_target = 120 # frames\n"
            "child_mode = \"window\"\n"
            "child_device = \"C:\\\\Games\\\\Brak \\\"moor\\\" #1\"\n"
            "child_both = \"a\\\\b\\\"c\\nchild_mode = \\\"full\\\"\"\n");
  EXPECT_FALSE(std::filesystem::exists(Settings("graphics.toml.game.tmp")));

  auto values = Run({"dump"});
  EXPECT_EQ(values["qel_fps_target"], "120");
  EXPECT_EQ(values["child_device"], Escaped(device));
  EXPECT_EQ(values["child_mode"], "window");  // the line break did not add a setting
  EXPECT_EQ(values["child_both"], Escaped(tricky));
}

// Settings files that are not regular files, or too large, are left out with a warning: a named
// pipe must not hold start-up, a link to a device that never ends must not grow memory. A bad
// value is quoted by a short prefix only.
TEST_F(SettingsChild, SpecialAndOversizedSettingsFilesAreSkippedWithAWarning) {
  std::filesystem::create_directories(root_ / "settings");
  ASSERT_EQ(mkfifo(Settings("hardware.toml").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", Settings("mapping.toml"));
  std::filesystem::create_directories(Settings("online.toml"));
  WriteFile(Settings("graphics.toml"), "child_trace = graphics\n# " + std::string(2 << 20, 'x'));
  const std::string bad(600 * 1024, 'w');
  WriteFile(Settings("audio.toml"), "child_trace = audio\nchild_mode = " + bad + "\n");

  // The warnings go to the error stream, which is merged into the output here.
  qel::test::ChildProcess child(QEL_SETTINGS_CHILD, {"dump"}, env_, true);
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Wait(&last_output_), 0) << last_output_.substr(0, 4000);
  auto values = ParseDump(last_output_);
  EXPECT_EQ(values["child_trace"], "audio");
  EXPECT_EQ(values["child_mode"], "window");  // refused, default kept
  for (const char* name : {"hardware.toml", "mapping.toml", "online.toml"}) {
    EXPECT_NE(last_output_.find("settings: " + Settings(name).string() +
                                " is not a regular file; its settings are not loaded"),
              std::string::npos)
        << name << "\n"
        << last_output_.substr(0, 4000);
  }
  EXPECT_NE(last_output_.find("settings: " + Settings("graphics.toml").string() +
                              " is too large; its settings are not loaded"),
            std::string::npos);
  EXPECT_NE(last_output_.find("child_mode = '" + bad.substr(0, 64) + "... (614400 bytes)'"),
            std::string::npos)
      << last_output_.substr(0, 4000);
  EXPECT_LT(last_output_.size(), 16384u) << "the bad value is not echoed in full";
}

}  // namespace
