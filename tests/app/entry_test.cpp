// The program as a whole: the real entry code in a child process, in a content root of the
// test's own with the stand-in title's image, run headless.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <standin/rex_image.h>
#include <title/game_main.h>
#include <title/render_demo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/game_tree.h"
#include "support/temp_dir.h"
#include "text/ue3_fonts.h"
#include "text/ue3_fonts_internal.h"

namespace {

using qel::test::ChildProcess;
using qel::test::TempDir;

rex_standin::ImageFile TitleImage() {
  rex_standin::ImageFile image;
  image.title_id = title::kDemoTitleId;
  image.entry_point = title::kTitleEntry;
  image.sections.push_back({0x82000000u, {'B', 'R', 'A', 'K'}});
  return image;
}

// A content root: "assets" with the title's image, an executable folder and a user folder.
class ContentRoot {
 public:
  ContentRoot() {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "user");
    std::filesystem::create_directories(dir_ / "assets");
    qel::test::WriteFile(dir_ / "tarnrecomp_manifest.toml", "");
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path assets() const { return dir_ / "assets"; }
  void WriteImage() const { rex_standin::WriteImageFile(assets() / "default.xex", TitleImage()); }

  std::map<std::string, std::optional<std::string>> Environment() const {
    return {{"REX_STANDIN_EXECUTABLE_FOLDER", (dir_ / "bin").string()},
            {"REX_STANDIN_USER_FOLDER", (dir_ / "user").string()},
            {"REX_VIDEO_DRIVER", "offscreen"},
            {"REX_STANDIN_TITLE_LAUNCH", std::nullopt}};
  }

  // Runs the program in the content root (its working folder) to its end.
  int Run(const std::vector<std::string>& args, std::string& output,
          std::map<std::string, std::optional<std::string>> extra_env = {}) const {
    ChildProcess child = Start(args, std::move(extra_env));
    return child.Wait(&output);
  }

  // With an output file, the program's output goes there instead of to the child's pipe (a test
  // that watches the program's files meanwhile reads nothing from the pipe).
  ChildProcess Start(const std::vector<std::string>& args,
                     std::map<std::string, std::optional<std::string>> extra_env = {},
                     std::string program = QEL_TARNRECOMP,
                     const std::filesystem::path& output_file = {}) const {
    auto env = Environment();
    for (auto& [k, v] : extra_env)
      env[k] = v;
    // The shell only changes the working folder and then becomes the program (same process).
    std::string command = "cd '" + path().string() + "' && exec '" + program + "' \"$@\"";
    if (!output_file.empty())
      command += " > '" + output_file.string() + "' 2>&1";
    std::vector<std::string> shell_args = {"-c", command, "tarnrecomp"};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    return ChildProcess("/bin/sh", shell_args, env, true);
  }

 private:
  TempDir dir_;
};

// How long a test waits for the program to get somewhere: generous, so that a busy machine only
// makes it slower, never failing.
constexpr std::chrono::seconds kGenerousWait{200};
// The stand-in title waits that long for the GPU to read its ring (at its end, and for room for
// a frame) before it counts the GPU as gone.
constexpr const char* kPatientTitle = "--standin_title_gpu_wait_ms=200000";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// A logged error line with the message (the port's own lines carry their source location first).
bool HasErrorLine(const std::string& output, const std::string& message) {
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    std::string line =
        output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (Contains(line, "[error] ") && line.ends_with(message))
      return true;
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return false;
}

TEST(Entry, RunsTheTitleThroughTheFrameStepToAnOrderlyEnd) {
  ContentRoot root;
  root.WriteImage();
  std::string output;
  int code = root.Run(
      {"--standin_title_frames=7", "", "--standin_title_frame_ms=0", "positional", kPatientTitle},
      output);
  EXPECT_EQ(code, 0) << output;
  EXPECT_TRUE(Contains(output, "Brakmoor port 1.0.1-beta")) << output;
  // The override of the frame step runs every frame and hands each to the translated step.
  EXPECT_TRUE(Contains(output, "title: game loop ended after 7 frames (7 translated frame steps)"))
      << output;
  // Each translated step ticks the world, which polls player one's pad once through the game's
  // pad routine and the port's hub.
  EXPECT_TRUE(Contains(output, "player one's pad polled 7 times")) << output;
  // Its render work went through the ring to the native GPU front end, which read all of it.
  EXPECT_TRUE(
      Contains(output, "title: 7 frames (605 dwords) through the ring; the GPU read them all"))
      << output;
  EXPECT_TRUE(Contains(output, "Execution complete")) << output;
  EXPECT_FALSE(Contains(output, "message box")) << output;
  EXPECT_FALSE(Contains(output, "Window closing")) << output;
}

// The debug console reads the command file in the program's working folder on the first frame,
// deletes it, runs its line and logs it.
TEST(Entry, TheConsoleRunsAndDeletesTheCommandFileOfTheWorkingFolder) {
  ContentRoot root;
  root.WriteImage();
  qel::test::WriteFile(root.path() / "console.txt", "set qel_fps_target 90\n");
  std::string output;
  int code = root.Run({"--standin_title_frames=3", "--standin_title_frame_ms=0", kPatientTitle,
                       "--log_to_files=true"},
                      output);
  EXPECT_EQ(code, 0) << output;
  EXPECT_FALSE(std::filesystem::exists(root.path() / "console.txt"));
  EXPECT_EQ(qel::test::ReadFile(root.path() / "console_cmd.log"), "set qel_fps_target 90\n")
      << output;
}

// The picture the Direct3D 12 stand-in presented last, as RGBA bytes.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* At(double u, double v) const {
    const auto x = static_cast<uint32_t>(u * width);
    const auto y = static_cast<uint32_t>(v * height);
    return &rgba[(size_t{y} * width + x) * 4];
  }
};

bool ReadPicture(const std::filesystem::path& file, Picture& out) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str()))
    return false;
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
}

// Draws whose shaders are still compiling are skipped, so a run that compiles them in the
// background may end before any is drawn. Once their blobs are in "shader_cache/", a run finds
// them there and, with pipelines made at once (--qel_native_gpu_async_pipelines=false), draws
// every frame. Runs the demo until the blobs are there, however long the compiles take on a busy
// machine.
void CompileTheDemosShaders(const ContentRoot& root) {
  auto blobs = [&] {
    size_t count = 0;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(root.path() / "shader_cache", error)) {
      count += entry.path().extension() == ".dxbc";
    }
    return count;
  };
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
  while (blobs() < 2 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(root.Run({"--standin_title_frames=20", "--standin_title_frame_ms=5", kPatientTitle},
                       output),
              0)
        << output;
  }
  ASSERT_EQ(blobs(), 2u) << output;
}

// The picture shows each of the title's triangles in its colour, on the black ground.
void ExpectTheTrianglesInTheirColours(const Picture& p) {
  ASSERT_GT(p.width, 0u);
  ASSERT_GT(p.height, 0u);
  // Each triangle's centroid, as a fraction of the picture (clip space x, y to u, v).
  struct Sample {
    const char* name;
    double u;
    double v;
    int colour;  // the channel that is lit, or -1 for the black background
  };
  std::vector<Sample> samples;
  const char* names[title::kDemoTriangles] = {"red", "green", "blue"};
  for (uint32_t t = 0; t < title::kDemoTriangles; ++t) {
    samples.push_back({names[t], 0.0, 0.0, static_cast<int>(t)});
  }
  // Centroids of the triangles of the title's vertex data.
  samples[0].u = (-0.5 + 1.0) / 2;
  samples[0].v = (1.0 + 1.0 / 3) / 2;
  samples[1].u = 0.5;
  samples[1].v = (1.0 - 1.0 / 3) / 2;
  samples[2].u = (0.5 + 1.0) / 2;
  samples[2].v = (1.0 + 1.0 / 3) / 2;
  samples.push_back({"background", 0.5, 0.95, -1});
  for (const Sample& s : samples) {
    const uint8_t* texel = p.At(s.u, s.v);
    for (int c = 0; c < 3; ++c) {
      // The first triangle's green follows the frame number.
      if (s.colour == 0 && c == 1)
        continue;
      if (c == s.colour)
        EXPECT_GT(texel[c], 200) << s.name << " channel " << c;
      else
        EXPECT_LT(texel[c], 60) << s.name << " channel " << c;
    }
  }
}

// The title's frames go through the ring, the native renderer draws its three triangles, resolves
// them into the front buffer and presents it: the picture shows each triangle in its colour.
TEST(Entry, TheDemoFramesPresentTheTitlesThreeTrianglesInTheirColours) {
  ContentRoot root;
  root.WriteImage();
  const std::filesystem::path picture = root.path() / "last_present.png";
  ASSERT_NO_FATAL_FAILURE(CompileTheDemosShaders(root));
  std::string output;
  // The triangles alone: the frame-rate overlay, which the CPU device draws slowly, has its own
  // picture test below.
  int code =
      root.Run({"--standin_title_frames=20", "--standin_title_frame_ms=0",
                "--qel_native_gpu_async_pipelines=false", "--qel_fps_overlay=0", kPatientTitle},
               output, {{"D3D12_STANDIN_PRESENT_PNG", picture.string()}});
  ASSERT_EQ(code, 0) << output;
  EXPECT_TRUE(Contains(output, "through the ring; the GPU read them all")) << output;
  Picture p;
  ASSERT_TRUE(ReadPicture(picture, p)) << "no picture was presented\n" << output;
  ExpectTheTrianglesInTheirColours(p);
}

// Waits until the text of the program's file passes the test (the file may not be there yet);
// false after a generous wait.
bool WaitForFileText(const std::filesystem::path& file,
                     const std::function<bool(const std::string&)>& test) {
  const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    if (std::filesystem::exists(file, error) && test(qel::test::ReadFile(file)))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The highest frame number of native_gpu.log's statistics lines ("frame N: draws=..."), or 0.
uint64_t LastStatisticsFrame(const std::string& log) {
  static const std::regex line("(^|\n)frame ([0-9]+): draws=");
  uint64_t last = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
       ++it) {
    last = std::max<uint64_t>(last, std::stoull((*it)[2].str()));
  }
  return last;
}

// The demo drawn without end, its statistics every 10 frames; the window is closed once the
// renderer's log passes the test (native_gpu.log), as a player closes it. The picture is the one
// on screen then.
struct ClosedRun {
  int code = -1;
  std::string output;
  Picture picture;
  bool pictured = false;
};
ClosedRun CloseTheDemoWhen(const ContentRoot& root, std::vector<std::string> args,
                           const std::function<bool(const std::string&)>& log_test) {
  const std::filesystem::path picture = root.path() / "last_present.png";
  const std::filesystem::path output = root.path() / "output.txt";
  std::filesystem::remove(picture);
  std::filesystem::remove(root.path() / "native_gpu.log");
  args.insert(args.end(),
              {"--standin_title_frames=1000000", "--standin_title_frame_ms=5",
               "--qel_native_gpu_async_pipelines=false", "--qel_fps_overlay=0",
               "--qel_native_gpu_stats_every=10", "--log_to_files=true", kPatientTitle});
  ChildProcess child =
      root.Start(args, {{"D3D12_STANDIN_PRESENT_PNG", picture.string()}}, QEL_TARNRECOMP, output);
  ClosedRun run;
  if (!child.started())
    return run;
  const bool seen = WaitForFileText(root.path() / "native_gpu.log", log_test);
  // Ctrl+C asks the window to close, as its close button does.
  child.Signal(SIGINT);
  run.code = child.Wait();
  run.output = qel::test::ReadFile(output);
  if (!seen)
    run.output += "\n(the renderer's log never showed what the test waited for)";
  run.pictured = ReadPicture(picture, run.picture);
  return run;
}

// Closing the window ends the program at once with 0, as documented; the picture on screen is
// still written where the Direct3D 12 stand-in was asked to keep the last one.
TEST(Entry, ClosingTheWindowKeepsTheLastPresentedPicture) {
  ContentRoot root;
  root.WriteImage();
  ASSERT_NO_FATAL_FAILURE(CompileTheDemosShaders(root));
  const ClosedRun run = CloseTheDemoWhen(
      root, {}, [](const std::string& log) { return LastStatisticsFrame(log) >= 20; });
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "Title terminated; hard-exiting process.")) << run.output;
  ASSERT_TRUE(run.pictured) << "the closed window's picture was lost\n" << run.output;
  ExpectTheTrianglesInTheirColours(run.picture);
}

// The pixels of two pictures of the demo that differ by more than a rounding step. The first
// triangle's green follows the frame number, so it is compared only outside that triangle (where
// the other picture has little red): pictures of different frames compare as the same picture.
double ShareOfDifferingPixels(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.rgba.empty())
    return 1.0;
  size_t differing = 0;
  for (size_t i = 0; i + 3 < a.rgba.size(); i += 4) {
    const auto off = [&](int c) { return std::abs(a.rgba[i + c] - b.rgba[i + c]) > 8; };
    const bool in_first_triangle = b.rgba[i] >= 128;
    differing += off(0) || off(2) || (!in_first_triangle && off(1)) ? 1 : 0;
  }
  return static_cast<double>(differing) / static_cast<double>(a.width * a.height);
}

// A render scale changed while the demo runs (through the debug console's command file, as the
// options pages change it) takes effect between two frames: every presented pixel after it comes
// from frames drawn at the new scale, so the picture is the one a run started at that scale
// shows, with nothing of the frames drawn at the old scale around or behind it.
TEST(Entry, ARenderScaleChangedWhileTheDemoRunsPresentsWhatARunStartedAtItDoes) {
  ContentRoot root;
  root.WriteImage();
  ASSERT_NO_FATAL_FAILURE(CompileTheDemosShaders(root));
  const ClosedRun started_at_it =
      CloseTheDemoWhen(root, {"--qel_native_gpu_resolution_scale=1.5"},
                       [](const std::string& log) { return LastStatisticsFrame(log) >= 40; });
  ASSERT_EQ(started_at_it.code, 0) << started_at_it.output;
  ASSERT_TRUE(started_at_it.pictured) << started_at_it.output;

  // The change comes after frames at 2.0 were drawn; the window closes once frames after the
  // change are on screen.
  bool written = false;
  uint64_t changed_at = 0;
  const ClosedRun changed = CloseTheDemoWhen(
      root, {"--qel_native_gpu_resolution_scale=2.0"}, [&](const std::string& log) {
        if (!written && LastStatisticsFrame(log) >= 20) {
          qel::test::WriteFile(root.path() / "console.txt",
                               "set qel_native_gpu_resolution_scale 1.5\n");
          written = true;
        }
        static const std::regex change("resolution scale 1\\.50 from frame ([0-9]+)");
        std::smatch m;
        if (!changed_at && std::regex_search(log, m, change))
          changed_at = std::stoull(m[1].str());
        return changed_at && LastStatisticsFrame(log) >= changed_at + 20;
      });
  ASSERT_EQ(changed.code, 0) << changed.output;
  ASSERT_TRUE(changed.pictured) << changed.output;
  ASSERT_GT(changed_at, 0u) << "the scale did not change\n" << changed.output;
  EXPECT_LT(ShareOfDifferingPixels(changed.picture, started_at_it.picture), 0.001);
}

// The game loop runs a few frames ahead of the GPU at most, as a game does: when it has stepped
// its last frame the window shows one of its last few, not one of the first of a long queue. The
// window is closed as soon as the loop says it ended; the first triangle's green tells which
// frame was on screen (frame % 60 / 60).
TEST(Entry, TheWindowShowsAFrameTheGameLoopRanAFewFramesAgo) {
  ContentRoot root;
  root.WriteImage();
  ASSERT_NO_FATAL_FAILURE(CompileTheDemosShaders(root));
  const std::filesystem::path picture = root.path() / "last_present.png";
  constexpr uint32_t kFrames = 60;
  ChildProcess child =
      root.Start({"--standin_title_frames=" + std::to_string(kFrames), "--standin_title_frame_ms=0",
                  "--qel_native_gpu_async_pipelines=false", "--qel_fps_overlay=0", kPatientTitle},
                 {{"D3D12_STANDIN_PRESENT_PNG", picture.string()}});
  ASSERT_TRUE(child.started());
  std::string output;
  while (auto line = child.ReadLine()) {
    output += *line + "\n";
    if (Contains(*line, "title: game loop ended after"))
      break;
  }
  ASSERT_TRUE(child.Signal(SIGINT));
  std::string rest;
  EXPECT_EQ(child.Wait(&rest), 0);
  output += rest;
  EXPECT_TRUE(Contains(output, "title: game loop ended after 60 frames")) << output;
  Picture p;
  ASSERT_TRUE(ReadPicture(picture, p)) << "no picture was presented\n" << output;
  const uint8_t* first = p.At((-0.5 + 1.0) / 2, (1.0 + 1.0 / 3) / 2);
  const int shown = static_cast<int>(std::lround(first[1] * 60.0 / 255.0));
  // Two frames the loop may run ahead, and the renderer's own frames in flight.
  EXPECT_GE(shown, static_cast<int>(kFrames) - 1 - 8) << output;
}

// The program's end with a GPU that runs nothing until the program waits for it (a queue that
// lags far behind): two frames give the frame end no fence to wait for, so both frames' work and
// presents are still queued when the title ends. The end waits for them before the process
// exits: the presented picture is there, and the libraries' exit handlers never run under a
// queue thread that is still inside the driver.
TEST(Entry, TheProgramsEndWaitsForTheWorkTheGpuStillHolds) {
  ContentRoot root;
  root.WriteImage();
  const std::filesystem::path picture = root.path() / "last_present.png";
  std::string output;
  const int code = root.Run(
      {"--standin_title_frames=2", "--standin_title_frame_ms=0", kPatientTitle}, output,
      {{"D3D12_STANDIN_GPU_LAG", "1000000"}, {"D3D12_STANDIN_PRESENT_PNG", picture.string()}});
  ASSERT_EQ(code, 0) << output;
  EXPECT_TRUE(Contains(output, "Execution complete")) << output;
  Picture p;
  EXPECT_TRUE(ReadPicture(picture, p)) << "the queued presents never ran\n" << output;
}

// The frame-rate overlay over a real run of the demo: its presents are noted through the present
// thread's entry and the adapter's LUID is handed over, and the renderer composes the overlay into
// the presented picture: green text in its top-left corner in both modes, nothing there without it.
TEST(Entry, TheFrameRateOverlayIsDrawnIntoTheDemosPresentedPicture) {
  ContentRoot root;
  root.WriteImage();
  std::string output;
  auto green_in_corner = [](const Picture& p) {
    int green = 0;
    for (uint32_t y = 8; y < 30 && y < p.height; ++y) {
      for (uint32_t x = 8; x < 140 && x < p.width; ++x) {
        const uint8_t* t = &p.rgba[(size_t{y} * p.width + x) * 4];
        green += t[1] > 150 && t[1] - t[0] > 60 && t[1] - t[2] > 60;
      }
    }
    return green;
  };
  for (const char* mode : {"0", "1", "2"}) {
    const std::filesystem::path picture = root.path() / (std::string("overlay_") + mode + ".png");
    output.clear();
    int code = root.Run({"--standin_title_frames=30", "--standin_title_frame_ms=5",
                         std::string("--qel_fps_overlay=") + mode},
                        output, {{"D3D12_STANDIN_PRESENT_PNG", picture.string()}});
    ASSERT_EQ(code, 0) << output;
    Picture p;
    ASSERT_TRUE(ReadPicture(picture, p)) << "no picture was presented\n" << output;
    if (std::string(mode) == "0")
      EXPECT_EQ(green_in_corner(p), 0) << mode;
    else
      EXPECT_GT(green_in_corner(p), 5) << mode;
  }
}

// The input script's "debug" over a real run of the demo: the title's game loop polls player
// one's pad once a frame through the game's pad routine, the pad-poll hub plays the script there
// and the port menu opens; its overlay is composed into the presented picture over the demo's.
// Without the script the same run shows the demo alone.
TEST(Entry, TheInputScriptsDebugOpensThePortMenuOverTheDemosPicture) {
  ContentRoot root;
  root.WriteImage();
  // The share of the pixels in a rectangle of 1080-line units (the menu's layout scales with the
  // picture's height) that pass the test.
  auto share = [](const Picture& p, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                  auto&& test) {
    const double scale = p.height / 1080.0;
    size_t passed = 0, all = 0;
    for (auto y = static_cast<uint32_t>(y0 * scale); y < y1 * scale && y < p.height; ++y) {
      for (auto x = static_cast<uint32_t>(x0 * scale); x < x1 * scale && x < p.width; ++x) {
        const uint8_t* t = &p.rgba[(size_t{y} * p.width + x) * 4];
        passed += test(t[0], t[1], t[2]) ? 1 : 0;
        ++all;
      }
    }
    return all ? static_cast<double>(passed) / static_cast<double>(all) : 0.0;
  };
  auto stamp_red = [](int r, int g, int b) {
    return std::abs(r - 0xE0) <= 6 && std::abs(g - 0x10) <= 6 && std::abs(b - 0x10) <= 6;
  };
  auto reddish = [](int r, int g, int b) { return r > 110 && r - g > 80 && r - b > 80; };
  for (const bool scripted : {false, true}) {
    SCOPED_TRACE(scripted ? "with the script" : "without it");
    // The pictures are kept in QEL_OVERLAY_PICTURES when it is set, for a person to look at.
    const char* keep = std::getenv("QEL_OVERLAY_PICTURES");
    const std::filesystem::path picture = (keep ? std::filesystem::path(keep) : root.path()) /
                                          (scripted ? "demo_menu_debug.png" : "demo_menu_none.png");
    // Frames enough for the menu's opening animations, which advance with the overlay's frames.
    std::vector<std::string> args = {"--standin_title_frames=120", "--standin_title_frame_ms=16",
                                     "--qel_fps_overlay=0", kPatientTitle};
    if (scripted)
      args.push_back("--qel_input_script=debug");
    std::string output;
    ASSERT_EQ(root.Run(args, output, {{"D3D12_STANDIN_PRESENT_PNG", picture.string()}}), 0)
        << output;
    EXPECT_TRUE(Contains(output, "title: game loop ended after 120 frames")) << output;
    Picture p;
    ASSERT_TRUE(ReadPicture(picture, p)) << "no picture was presented\n" << output;
    ASSERT_GT(p.height, 0u);
    // The stamp from (70, 55), stamp red where the demo has only its black ground.
    const double stamp = share(p, 76, 62, 100, 90, stamp_red);
    // The current section's band on DISPLAY's row, right of its label, red fading over the dark
    // ground.
    const double band = share(p, 220, 196, 320, 226, reddish);
    // The demo's green triangle, which reaches the picture's top edge, still shows between the
    // menu's header and its page panel (y 108 to 135), dimmed.
    const uint8_t* green = p.At(0.5, 122.0 / 1080);
    if (scripted) {
      EXPECT_GT(stamp, 0.5);
      EXPECT_GT(band, 0.9);
      EXPECT_GT(green[1], green[0] + 20);
      EXPECT_GT(green[1], green[2] + 20);
    } else {
      EXPECT_EQ(stamp, 0.0);
      EXPECT_EQ(band, 0.0);
      EXPECT_GT(green[1], 200);
    }
  }
}

TEST(Entry, StartUpFailuresExitWithOneAndTheirMessage) {
  struct Case {
    const char* name;
    std::function<void(const ContentRoot&)> prepare;
    std::vector<std::string> args;
    std::function<std::string(const ContentRoot&)> message;
    std::string hidden_exports = {};
    std::string box = {};  // the message box's text when it is not the logged line
  };
  const Case cases[] = {
      {"game data root is a file",
       [](const ContentRoot& r) { qel::test::WriteFile(r.path() / "data.bin", "x"); },
       {"--game_data_root=DATA"},
       [](const ContentRoot& r) {
         return "--game_data_root does not exist: " + (r.path() / "data.bin").string();
       }},
      {"folder named default.xex",
       [](const ContentRoot& r) {
         std::filesystem::create_directories(r.assets() / "default.xex");
       },
       {},
       [](const ContentRoot& r) {
         return "Entrypoint XEX not found: " + (r.assets() / "default.xex").string();
       }},
      {"image that does not load",
       [](const ContentRoot& r) {
         qel::test::WriteFile(r.assets() / "default.xex", "not an image");
       },
       {},
       [](const ContentRoot&) {
         return std::string("Failed to load XEX (game:\\default.xex): C000007B");
       },
       {},
       "The game's image {assets}/default.xex is not a valid game executable: it is damaged, "
       "incomplete or another kind of file. Copy default.xex from the game again.\n\nFailed to "
       "load XEX (game:\\default.xex): C000007B"},
      {"image that cannot be read",
       [](const ContentRoot& r) {
         // Every read of this "regular file" fails with an I/O error, even for root.
         std::filesystem::create_symlink("/proc/self/mem", r.assets() / "default.xex");
       },
       {},
       [](const ContentRoot&) {
         return std::string("Failed to load XEX (game:\\default.xex): C0000001");
       },
       {},
       "The game's image {assets}/default.xex could not be read: check that the file is readable "
       "and that the disk holding it works.\n\nFailed to load XEX (game:\\default.xex): "
       "C0000001"},
      {"entry point 0",
       [](const ContentRoot& r) {
         rex_standin::ImageFile image = TitleImage();
         image.entry_point = 0;
         rex_standin::WriteImageFile(r.assets() / "default.xex", image);
       },
       {},
       [](const ContentRoot&) { return std::string("Failed to launch module"); }},
      {"entry point that names no function",
       [](const ContentRoot& r) {
         rex_standin::ImageFile image = TitleImage();
         image.entry_point = 0x82000000u;
         rex_standin::WriteImageFile(r.assets() / "default.xex", image);
       },
       {},
       [](const ContentRoot&) { return std::string("Failed to launch module"); }},
      {"missing plug-in",
       [](const ContentRoot& r) { r.WriteImage(); },
       {"--qel_native_gpu=off", "--gpu_plugin=xenos"},
       [](const ContentRoot&) {
         return std::string("Failed to load GPU plugin 'xenos'. See log for details.");
       }},
      {"runtime without its critical-section entry",
       [](const ContentRoot& r) { r.WriteImage(); },
       {},
       [](const ContentRoot&) {
         return std::string(
             "guest_locks: the runtime does not export __imp__RtlEnterCriticalSection; the "
             "game's critical sections cannot be entered");
       },
       "__imp__RtlEnterCriticalSection",
       "The runtime does not export __imp__RtlEnterCriticalSection; the game cannot run."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentRoot root;
    c.prepare(root);
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      if (arg == "--game_data_root=DATA")
        arg = "--game_data_root=" + (root.path() / "data.bin").string();
    }
    std::string output;
    std::map<std::string, std::optional<std::string>> env;
    if (!c.hidden_exports.empty())
      env["WIN32_STANDIN_HIDDEN_EXPORTS"] = c.hidden_exports;
    EXPECT_EQ(root.Run(args, output, env), 1) << output;
    std::string message = c.message(root);
    EXPECT_TRUE(HasErrorLine(output, message)) << output;
    std::string box = c.box.empty() ? message : c.box;
    if (size_t at = box.find("{assets}"); at != std::string::npos)
      box.replace(at, 8, root.assets().string());
    EXPECT_TRUE(Contains(output, "message box (2): " + box)) << output;
    EXPECT_FALSE(Contains(output, "Execution complete")) << output;
    if (std::string_view(c.name) == "image that cannot be read") {
      EXPECT_TRUE(Contains(output, "runtime: game:\\default.xex cannot be read")) << output;
      EXPECT_FALSE(Contains(output, "not an image file")) << output;
    }
  }
}

// The demo's content root holds the small files of the game that the port reads, so every
// start-up step runs: the input configuration is patched and mounted, and nothing is missing.
TEST(Entry, TheDemoContentRootRunsEveryStartUpStep) {
  ContentRoot root;
  std::string tool_output;
  ASSERT_EQ(qel::test::RunChild(QEL_DEMO_IMAGE, {root.assets().string()}, {}, tool_output), 0)
      << tool_output;
  std::string output;
  ASSERT_EQ(
      root.Run({"--standin_title_frames=2", "--standin_title_frame_ms=0", kPatientTitle}, output),
      0)
      << output;
  EXPECT_TRUE(Contains(output, "action_keys: input configuration with separate keys at")) << output;
  EXPECT_FALSE(Contains(output, "cannot read")) << output;
  EXPECT_FALSE(Contains(output, "not understood")) << output;
  EXPECT_FALSE(Contains(output, "no input configuration")) << output;
  // No warning, but that another copy holds the network ports: the other tests run copies of the
  // program at the same time.
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (Contains(line, "[warning]")) {
      EXPECT_TRUE(Contains(line, "most likely by another copy of the program")) << line;
    }
  }
  EXPECT_TRUE(Contains(output, "Execution complete")) << output;
}

// A folder without the game's files is reported before the runtime is made, in words a person can
// act on: what a content root holds and where the program looked. The framework's setting for
// the game's folder, which the user did not give, is not named.
TEST(Entry, AContentRootWithoutTheGamesFilesSaysWhatItMustHoldAndWhereTheSearchLooked) {
  ContentRoot root;
  std::filesystem::remove_all(root.assets());
  std::string first;
  EXPECT_EQ(root.Run({}, first), 1) << first;
  const std::string missing =
      "The content root " + root.path().string() + " has no \"assets\" folder";
  EXPECT_TRUE(Contains(first, missing)) << first;
  EXPECT_TRUE(Contains(first, "message box (2): " + missing)) << first;
  EXPECT_TRUE(Contains(first, "\"default.xex\"")) << first;

  // Neither a manifest nor "assets" in the six folders the search looks in.
  std::filesystem::remove(root.path() / "tarnrecomp_manifest.toml");
  const std::filesystem::path deep = root.path() / "1" / "2" / "3" / "4" / "5" / "6";
  std::filesystem::create_directories(deep);
  std::string second;
  EXPECT_EQ(root.Run({}, second, {{"REX_STANDIN_EXECUTABLE_FOLDER", deep.string()}}), 1) << second;
  EXPECT_TRUE(Contains(second,
                       "No content root was found. A content root is a folder that holds "
                       "the game's files in \"assets\""))
      << second;
  EXPECT_TRUE(Contains(second, "it looked in " + deep.string() + ", ")) << second;
  EXPECT_TRUE(Contains(second, ", " + (root.path() / "1").string() + ".")) << second;
  for (const std::string& run : {first, second}) {
    EXPECT_FALSE(Contains(run, "game_data_root")) << run;
    EXPECT_FALSE(Contains(run, "Execution complete")) << run;
  }
}

TEST(Entry, ClosingTheWindowWhileTheTitleRunsExitsAtOnceWithZero) {
  ContentRoot root;
  root.WriteImage();
  ChildProcess child = root.Start({"--standin_title_frames=100000", "--standin_title_frame_ms=5"});
  ASSERT_TRUE(child.started());
  std::string seen;
  while (auto line = child.ReadLine()) {
    seen += *line + "\n";
    if (Contains(*line, "title: game loop runs"))
      break;
  }
  // Ctrl+C asks the window to close, as its close button does.
  ASSERT_TRUE(child.Signal(SIGINT));
  std::string rest;
  EXPECT_EQ(child.Wait(&rest), 0);
  std::string output = seen + rest;
  EXPECT_TRUE(Contains(output, "Window closing, shutting down...")) << output;
  EXPECT_TRUE(Contains(output, "Title terminated; hard-exiting process.")) << output;
  // The module thread, woken when the title is terminated, may still log "Execution complete"
  // before the process ends; what shows the hard exit is the code and the line above.
}

TEST(Entry, TheVersusTitleLaunchStartsTheProgramAgainWaitingForThisOne) {
  ContentRoot root;
  root.WriteImage();
  ChildProcess child = root.Start(
      {"--standin_title_frames=3", "--standin_title_frame_ms=40", "--qel_relaunch_wait_pid=0"},
      {{"REX_STANDIN_TITLE_LAUNCH", "game:\\VUZOVOrid\\default.xex"}});
  ASSERT_TRUE(child.started());
  const pid_t parent = child.pid();
  std::string seen;
  std::string command_line;
  const std::string marker = "the game starts again (pid ";
  while (auto line = child.ReadLine()) {
    seen += *line + "\n";
    size_t at = line->find(marker);
    if (at == std::string::npos)
      continue;
    int pid = std::stoi(line->substr(at + marker.size()));
    // The new process waits for this one, so it is there to be looked at.
    for (int tries = 0; tries < 100 && command_line.empty(); ++tries) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
      std::getline(in, command_line, '\x01');
      if (command_line.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    break;
  }
  std::string rest;
  EXPECT_EQ(child.Wait(&rest), 0);
  std::string output = seen + rest;
  for (char& c : command_line) {
    if (c == '\0')
      c = ' ';
  }
  // The earlier wait option is gone, the other options stay, this process's id comes last.
  EXPECT_TRUE(Contains(command_line,
                       "--standin_title_frames=3 --standin_title_frame_ms=40 "
                       "--qel_relaunch_wait_pid=" +
                           std::to_string(parent)))
      << command_line << "\n"
      << output;
  EXPECT_FALSE(Contains(command_line, "--qel_relaunch_wait_pid=0 ")) << command_line;
  EXPECT_TRUE(Contains(output, "kernel: title launch of 'game:\\VUZOVOrid\\default.xex'"))
      << output;
  // Both runs end on their own; the second one does not launch again.
  EXPECT_EQ(Count(output, "Execution complete"), 2u) << output;
  EXPECT_EQ(Count(output, "the game starts again"), 1u) << output;
}

// Starting the program again fails: its copy is removed while it runs, or its path is longer
// than the 260 characters the restart takes (a cut-off path would start some other program).
struct FailedRestartCase {
  const char* what;
  const char* folder;  // under the content root, for the copy of the program
  bool remove_copy;
  const char* error;
};

TEST(Entry, AFailedRestartForTheVersusTitleIsShownToThePlayer) {
  const std::string long_folder = "bin/" + std::string(250, 'l');
  const FailedRestartCase cases[] = {
      {"program removed while it runs", "bin", true, "2"},
      {"program path longer than MAX_PATH", long_folder.c_str(), false, "122"},
  };
  for (const FailedRestartCase& c : cases) {
    SCOPED_TRACE(c.what);
    ContentRoot root;
    root.WriteImage();
    // A copy of the program beside its libraries.
    std::filesystem::path built = QEL_TARNRECOMP;
    std::filesystem::path folder = root.path() / c.folder;
    std::filesystem::create_directories(folder);
    std::filesystem::path copy = folder / "tarnrecomp";
    std::filesystem::copy_file(built, copy);
    for (const auto& entry : std::filesystem::directory_iterator(built.parent_path())) {
      if (entry.path().extension() == ".so")
        std::filesystem::create_symlink(entry.path(), folder / entry.path().filename());
    }
    ChildProcess child =
        root.Start({"--standin_title_frames=20", "--standin_title_frame_ms=10"},
                   {{"REX_STANDIN_TITLE_LAUNCH", "game:\\VUZOVOrid\\default.xex"}}, copy.string());
    ASSERT_TRUE(child.started());
    std::string seen;
    while (auto line = child.ReadLine()) {
      seen += *line + "\n";
      if (Contains(*line, "title: game loop runs")) {
        if (c.remove_copy)
          std::filesystem::remove(copy);
        break;
      }
    }
    std::string rest;
    EXPECT_EQ(child.Wait(&rest), 0);
    std::string output = seen + rest;
    const std::string error = c.error;
    EXPECT_TRUE(Contains(output, "[error] [mp_launch.cpp")) << output;
    EXPECT_TRUE(Contains(output, "mp_launch: could not start the game again (" + error + ")"))
        << output;
    EXPECT_TRUE(Contains(output, "message box (2): The game could not start itself again"))
        << output;
    EXPECT_TRUE(Contains(output, "multiplayer mode (error " + error + ")")) << output;
    EXPECT_EQ(Count(output, "Execution complete"), 1u) << output;
  }
}

// Russian on a generated game tree: the console language, the translated container in the cache
// at the disc's size, the font movie package rebuilt with Cyrillic glyphs and the overlay mounted;
// a second start keeps every file and mounts again. The disc's files are never changed.
TEST(Entry, RussianBuildsTheOverlayWithCyrillicFontsAndKeepsIt) {
  ContentRoot root;
  root.WriteImage();
  const qel::test::GameTree tree = qel::test::WriteGameTree(root.path());
  const std::string cache = (root.path() / "cache").string();
  const std::string container = qel::test::ReadFile(tree.disc / "Localization" / "Coalesced.int");
  const std::string toc = qel::test::ReadFile(tree.disc / "Xbox360TOC.txt");
  const std::string fonts = qel::test::ReadFile(tree.disc / "CookedXenon" / "fonts_EFIGS_SF.xxx");
  const std::filesystem::path overlay = root.path() / "cache" / "localization" / "vmrGame";
  const std::vector<std::string> args = {"--standin_title_frames=2", "--standin_title_frame_ms=0",
                                         "--qel_game_language=ru", "--qel_ue3_fonts=repack",
                                         "--cache_root=" + cache};
  std::string output;
  int code = root.Run(args, output);
  EXPECT_EQ(code, 0) << output;
  EXPECT_TRUE(Contains(output, "game_language: ru (console language 1)")) << output;
  EXPECT_TRUE(Contains(output, "game_language: Russian text, 2 strings in 1 files")) << output;
  EXPECT_TRUE(Contains(output, "cyrillic_fonts: United Sans Cd Bd: Bahnschrift Condensed 500, "))
      << output;
  EXPECT_TRUE(Contains(output, "game_language: Russian text and fonts over ")) << output;
  EXPECT_TRUE(Contains(output, "\\vmrGame (")) << output;
  EXPECT_FALSE(Contains(output, "English")) << output;
  EXPECT_EQ(qel::test::ReadFile(overlay / "Localization" / "Coalesced.int").size(),
            container.size());
  const std::filesystem::path built = overlay / "CookedXenon" / "fonts_EFIGS_SF.xxx";
  ASSERT_TRUE(std::filesystem::exists(built));
  EXPECT_GT(std::filesystem::file_size(built), fonts.size());
  EXPECT_EQ(qel::test::ReadFile(tree.disc / "Localization" / "Coalesced.int"), container);
  EXPECT_EQ(qel::test::ReadFile(tree.disc / "Xbox360TOC.txt"), toc);
  EXPECT_EQ(qel::test::ReadFile(tree.disc / "CookedXenon" / "fonts_EFIGS_SF.xxx"), fonts);

  // The second start: the kept package, no face chosen, no file written, mounted again.
  std::map<std::filesystem::path, std::filesystem::file_time_type> times;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(overlay)) {
    if (entry.is_regular_file())
      times[entry.path()] = std::filesystem::last_write_time(entry.path());
  }
  ASSERT_GE(times.size(), 6u);
  code = root.Run(args, output);
  EXPECT_EQ(code, 0) << output;
  EXPECT_FALSE(Contains(output, "cyrillic_fonts: ")) << output;
  EXPECT_TRUE(Contains(output, "game_language: Russian text and fonts over ")) << output;
  for (const auto& [path, time] : times)
    EXPECT_EQ(std::filesystem::last_write_time(path), time) << path;

  // A cut container cannot be translated; a mistyped language is warned about once.
  qel::test::WriteFile(tree.disc / "Localization" / "Coalesced.int",
                       container.substr(0, container.size() - 2));
  code = root.Run({"--standin_title_frames=2", "--standin_title_frame_ms=0",
                   "--qel_game_language=ru", "--cache_root=" + cache},
                  output);
  EXPECT_EQ(code, 0) << output;
  EXPECT_TRUE(Contains(output, "game_language: Coalesced.int not translated, English")) << output;
  code = root.Run({"--standin_title_frames=5", "--standin_title_frame_ms=0",
                   "--qel_game_language=russain", "--cache_root=" + cache},
                  output);
  EXPECT_EQ(code, 0) << output;
  EXPECT_EQ(Count(output, "game_language: unknown qel_game_language 'russain', auto"), 1u)
      << output;
}

// FNV-1a of the bytes, as the stand-in title logs the files it reads.
std::string Checksum(const std::string& bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (char c : bytes) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001B3ull;
  }
  char text[17];
  snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(h));
  return text;
}

// Russian with both real font builders on a game tree whose engine package holds four fonts: the
// engine fonts rebuilt once and served by the file system with the font movie package, kept by the
// next start, and rebuilt into LZX blocks when the store setting asks for them.
TEST(Entry, RussianRebuildsTheEngineFontsAndTheGameReadsBothPackages) {
  ContentRoot root;
  root.WriteImage();
  const qel::test::GameTree tree = qel::test::WriteGameTree(root.path(), true);
  const std::string cache = (root.path() / "cache").string();
  const std::filesystem::path overlay = root.path() / "cache" / "localization" / "vmrGame";
  const std::filesystem::path engine = overlay / "CookedXenon" / "Startup_int.xxx";
  const std::filesystem::path movies = overlay / "CookedXenon" / "fonts_EFIGS_SF.xxx";
  const std::string engine_guest = "game:\\vmrGame\\CookedXenon\\Startup_int.xxx";
  const std::string movies_guest = "game:\\vmrGame\\CookedXenon\\fonts_EFIGS_SF.xxx";
  std::vector<std::string> args = {"--standin_title_frames=2", "--standin_title_frame_ms=0",
                                   "--qel_game_language=ru", "--cache_root=" + cache,
                                   "--standin_title_read=" + engine_guest + ";" + movies_guest};
  // The title read the overlay's file, all of it.
  const auto served = [](const std::string& output, const std::string& guest,
                         const std::filesystem::path& host) {
    const std::string bytes = qel::test::ReadFile(host);
    return Contains(output, "title: read " + guest + " (" + std::to_string(bytes.size()) +
                                " bytes from " + host.string() + ", checksum " + Checksum(bytes) +
                                ")");
  };
  const std::regex summary(
      R"(ue3_fonts: 4 of 4 fonts, (\d+) letters, (\d+) page blocks in \d+ ms)");

  std::string output;
  EXPECT_EQ(root.Run(args, output), 0) << output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(output, m, summary)) << output;
  EXPECT_EQ(m[1], "248");  // 62 letters in each font, sixteen of them shared Latin glyphs
  EXPECT_GT(std::stoul(m[2]), 0u);
  EXPECT_TRUE(Contains(output, "game_language: Russian text and fonts over \\GAME\\vmrGame ("))
      << output;
  EXPECT_FALSE(Contains(output, "English")) << output;
  EXPECT_TRUE(served(output, engine_guest, engine)) << output;
  EXPECT_TRUE(served(output, movies_guest, movies)) << output;
  // Stored raw: the plain package's length, with Russian letters in every font.
  const std::string raw = qel::test::ReadFile(engine);
  ASSERT_EQ(raw.size(), tree.engine_plain.size());
  qel::cyrillic::EnginePackage package;
  ASSERT_TRUE(qel::cyrillic::ReadPackageTables(raw, package));
  std::vector<qel::cyrillic::Font> fonts;
  std::vector<qel::cyrillic::FontLocation> locations;
  qel::cyrillic::ReadFonts(package, fonts, locations);
  ASSERT_EQ(fonts.size(), 4u);
  for (const qel::cyrillic::Font& font : fonts)
    EXPECT_GT(font.characters[0xC6].u_size, 0) << font.name;  // Ж
  const std::string toc = qel::test::ReadFile(overlay / "Xbox360TOC.txt");
  EXPECT_TRUE(Contains(
      toc, std::to_string(raw.size()) + " 0 ..\\vmrGame\\CookedXenon\\Startup_int.xxx 0\n"))
      << toc;

  // The next start keeps both packages: no summary, no file written, the same files served.
  std::map<std::filesystem::path, std::filesystem::file_time_type> times;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(overlay)) {
    if (entry.is_regular_file())
      times[entry.path()] = std::filesystem::last_write_time(entry.path());
  }
  EXPECT_EQ(root.Run(args, output), 0) << output;
  EXPECT_FALSE(Contains(output, "ue3_fonts: ")) << output;
  EXPECT_FALSE(Contains(output, "cyrillic_fonts: ")) << output;
  EXPECT_TRUE(served(output, engine_guest, engine)) << output;
  EXPECT_TRUE(served(output, movies_guest, movies)) << output;
  for (const auto& [path, time] : times)
    EXPECT_EQ(std::filesystem::last_write_time(path), time) << path;

  // In LZX blocks: rebuilt, the same package once unpacked, and the table of contents' line keeps
  // the disc's second number.
  args.push_back("--qel_ue3_fonts_store=lzx");
  EXPECT_EQ(root.Run(args, output), 0) << output;
  EXPECT_TRUE(std::regex_search(output, summary)) << output;
  EXPECT_TRUE(served(output, engine_guest, engine)) << output;
  const std::string lzx = qel::test::ReadFile(engine);
  std::string unpacked;
  ASSERT_TRUE(qel::cyrillic::UnpackWholePackage(lzx, unpacked));
  EXPECT_EQ(unpacked, raw);
  const std::string disc_toc = qel::test::ReadFile(tree.disc / "Xbox360TOC.txt");
  const std::string disc_line = " " + std::to_string(tree.engine_plain.size()) +
                                " ..\\vmrGame\\CookedXenon\\Startup_int.xxx 0\n";
  ASSERT_TRUE(Contains(disc_toc, disc_line)) << disc_toc;
  EXPECT_TRUE(Contains(qel::test::ReadFile(overlay / "Xbox360TOC.txt"),
                       std::to_string(lzx.size()) + disc_line));
}

TEST(Entry, TheProgramExportsTheDiscreteGpuRequests) {
  std::string symbols;
  ASSERT_EQ(
      qel::test::RunChild("/usr/bin/nm", {"-D", "--defined-only", QEL_TARNRECOMP}, {}, symbols), 0);
  EXPECT_TRUE(Contains(symbols, " D NvOptimusEnablement")) << symbols;
  EXPECT_TRUE(Contains(symbols, " D AmdPowerXpressRequestHighPerformance")) << symbols;
}

}  // namespace

// The settings files are read three times while the program starts (twice before its log file
// exists); each damaged line and each value not used as given is said once, in the log file too.
TEST(Entry, EachDamagedSettingsLineIsSaidOnceAndInTheLogFile) {
  ContentRoot root;
  root.WriteImage();
  const std::filesystem::path settings = root.path() / "settings";
  std::filesystem::create_directories(settings);
  qel::test::WriteFile(settings / "hardware.toml", "qel_no_equals_here\nqel_vsync = maybe\n");
  qel::test::WriteFile(settings / "graphics.toml", "\n= 3\nqel_native_gpu = sideways\n");
  std::string output;
  ASSERT_EQ(root.Run({"--standin_title_frames=2", "--standin_title_frame_ms=0", kPatientTitle,
                      "--log_to_files=true"},
                     output),
            0)
      << output;
  const std::string log = qel::test::ReadFile(root.path() / "bin" / "logs" / "tarnrecomp.log");
  const std::string lines[] = {
      (settings / "hardware.toml").string() + ":1: no '=' in the line",
      "settings: qel_vsync = 'maybe' is not on or off",
      (settings / "graphics.toml").string() + ":2: no name before '='",
      (settings / "graphics.toml").string() + ":3: qel_native_gpu = 'sideways'",
  };
  for (const std::string& line : lines) {
    EXPECT_EQ(Count(output, line), 1u) << line << "\n" << output;
    EXPECT_EQ(Count(log, line), 1u) << line << "\n" << log;
  }
}

// A log folder that cannot be made and a working folder where no module log can be created are
// each said in one line with the folder and the system's reason; the program runs on.
TEST(Entry, LogFoldersThatCannotBeWrittenAreSaidWithTheReason) {
  {
    ContentRoot root;
    root.WriteImage();
    // A file where the log folder goes: no folder can be made there, whoever runs the test.
    qel::test::WriteFile(root.path() / "bin" / "logs", "");
    std::string output;
    ASSERT_EQ(root.Run({"--standin_title_frames=2", "--standin_title_frame_ms=0", kPatientTitle,
                        "--log_to_files=true"},
                       output),
              0)
        << output;
    const std::string folder = (root.path() / "bin" / "logs").string();
    EXPECT_EQ(Count(output, "The log folder " + folder + " cannot be created: "), 1u) << output;
    EXPECT_TRUE(Contains(output, "The log goes to the console only.")) << output;
    EXPECT_FALSE(Contains(output, "cannot open the log file")) << output;
    EXPECT_TRUE(Contains(output, "Execution complete")) << output;
  }
  {
    ContentRoot root;
    root.WriteImage();
    std::filesystem::create_directories(root.path() / "work");
    // The program's working folder is gone before it starts: no module log can be created in it.
    std::string command = "cd '" + (root.path() / "work").string() +
                          "' && rmdir \"$PWD\" && exec '" + std::string(QEL_TARNRECOMP) +
                          "' \"$@\"";
    ChildProcess child("/bin/sh",
                       {"-c", command, "tarnrecomp", "--standin_title_frames=2",
                        "--standin_title_frame_ms=0", kPatientTitle, "--log_to_files=true"},
                       root.Environment(), true);
    std::string output;
    ASSERT_EQ(child.Wait(&output), 0) << output;
    EXPECT_EQ(Count(output, "Module logs are missing there."), 1u) << output;
    EXPECT_TRUE(
        Contains(output, "cannot be created in the working folder: No such file or directory"))
        << output;
    EXPECT_TRUE(Contains(output, "Execution complete")) << output;
  }
}
