/*
 * Polls two text files by tick count and turns what they hold into menu input and movie commands.
 * TestFileCursor re-reads its file when due, turns counter changes into pending clicks and wheel
 * steps, and plays them out, so one edit acts once however often the file is read. RunProbeFile
 * compares the text with the last one, and RunProbeText sends each line to a set, a call or a
 * plain read. Progress sits in two file-level structs without a lock.
 */
#include "menus/test_files.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/file_io.h"
#include "base/shared_state.h"
#include "guest/movie_bridge.h"
#include "menus/menu_mouse_settings.h"
#include "menus/menus_seam.h"
#include "menus/mouse_log.h"
#include "menus/movie_write.h"

namespace qel::menumouse {

namespace {

// The negative x and y mean no position yet. A last_clicks of -1 makes the first click count a
// mere baseline, while last_wheel starts at 0, so a first wheel value of 3 already scrolls three
// steps.
struct TestFile {
  bool path_taken = false;
  std::string path;
  float x = -1.0f;
  float y = -1.0f;
  int32_t last_clicks = -1;
  int32_t clicks_to_do = 0;
  int32_t last_wheel = 0;
  int64_t wheel_to_do = 0;
  int32_t hold = 0;
  int32_t countdown = 0;
  uint32_t next_read = 0;
  bool read_once = false;
};

struct ProbeFile {
  bool path_taken = false;
  std::string path;
  std::string last_text;
  uint32_t next_read = 0;
  bool read_once = false;
};

TestFile test;
ProbeFile probe;

// The signed difference survives the wrap of GetTickCount: with next at 0x10 and now at 0xFFFFFFF0
// it is -32, so not due yet.
bool Due(uint32_t now, uint32_t next, bool read_once) {
  return !read_once || static_cast<int32_t>(now - next) >= 0;
}

void ReadTestFile() {
  int clicks = 0;
  int wheel = test.last_wheel;
  int hold = 0;
  int fields = 0;
  {
    const fileio::File file = fileio::Open(test.path, "r");
    if (!file)
      return;
    fields = std::fscanf(file.get(), "%f %f %d %d %d", &test.x, &test.y, &clicks, &wheel, &hold);
  }
  if (fields < 2)
    return;
  // Only a rise queues clicks: 4 to 6 gives two, while a fall gives none and becomes the new
  // baseline.
  if (test.last_clicks >= 0 && clicks > test.last_clicks)
    test.clicks_to_do += clicks - test.last_clicks;
  test.last_clicks = clicks;
  // A negative click count suppresses the steps, yet the wheel value still becomes the baseline
  // below.
  if (fields >= 4 && clicks >= 0)
    test.wheel_to_do += int64_t{wheel} - test.last_wheel;
  if (fields >= 4)
    test.last_wheel = wheel;
  test.hold = fields >= 5 ? hold : 0;
}

std::string_view TrimEnd(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

// The path ends at the first space and the rest is the value, spaces included. A value that strtod
// consumes whole becomes a number; other text, or none, is written as a string.
void RunSet(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& line) {
  const std::string rest = line.substr(4);
  const size_t space = rest.find(' ');
  const std::string path = rest.substr(0, space);
  const std::string value = space == std::string::npos ? std::string() : rest.substr(space + 1);
  MovieValue parsed = value;
  if (value == "true" || value == "false") {
    parsed = value == "true";
  } else if (!value.empty()) {
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    if (end && *end == '\0')
      parsed = number;
  }
  const bool set = WriteMovieVariable(ctx, base, movie, path, parsed);
  MouseLogProbe(line.c_str(), set ? "set" : "failed");
}

// Splits at single spaces, so a double space makes an empty text argument. Words after the third
// argument are dropped.
void RunCall(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& line) {
  std::vector<std::string> parts;
  size_t from = 5;
  while (true) {
    const size_t space = line.find(' ', from);
    parts.push_back(
        line.substr(from, space == std::string::npos ? std::string::npos : space - from));
    if (space == std::string::npos)
      break;
    from = space + 1;
  }
  std::vector<MovieArg> args;
  for (size_t i = 1; i < parts.size() && args.size() < 3; ++i) {
    const std::string& arg = parts[i];
    char* end = nullptr;
    // strtol reports overflow through errno and leaves it alone on success, so it is cleared
    // first. 12 goes as a number; 1.5 and 3000000000 go as text.
    errno = 0;
    const long number = arg.empty() ? 0 : std::strtol(arg.c_str(), &end, 10);
    if (!arg.empty() && end && *end == '\0' && errno == 0 && number >= INT32_MIN &&
        number <= INT32_MAX)
      args.push_back({static_cast<int32_t>(number), {}});
    else
      args.push_back({0, arg});
  }
  const GfxValue answer = CallMovieMethod(ctx, base, movie, parts[0], args);
  MouseLogProbe(line.c_str(), DescribeGfxValue(answer).c_str());
}

void RunRead(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& path) {
  const std::string plain = DescribeGfxValue(GetMovieVariable(ctx, base, movie, path));
  const std::string text = DescribeGfxValue(GetMovieVariable(ctx, base, movie, path, kGfxText));
  MouseLogProbe(path.c_str(), (plain + " / " + text).c_str());
}

}  // namespace

bool TestFileCursor(double* u, double* v, bool* left, bool last_left) {
  if (!test.path_taken) {
    test.path_taken = true;
    test.path = *FLAGS_qel_menu_mouse_test_file_storage_().Snapshot();
  }
  if (test.path.empty())
    return false;
  const uint32_t now = GetTickCount();
  if (Due(now, test.next_read, test.read_once)) {
    test.read_once = true;
    test.next_read = now + kTestFileMs;
    ReadTestFile();
  }
  // Written as a negation so that a NaN also counts as no position.
  if (!(test.x >= 0 && test.y >= 0))
    return false;
  // A queued click waits for a poll with the button up, so two clicks stay separate: three polls
  // down, one up, then the next. A hold delays them.
  if (test.clicks_to_do > 0 && test.countdown == 0 && !last_left) {
    --test.clicks_to_do;
    test.countdown = kTestClickPolls;
  }
  bool down = test.hold != 0;
  if (test.countdown > 0) {
    --test.countdown;
    down = true;
  }
  *left = down;
  // Every step is taken now; those without a wheel target are dropped.
  for (int64_t steps = test.wheel_to_do; steps != 0; steps += steps > 0 ? -1 : 1)
    AddWheelStep(steps < 0);
  test.wheel_to_do = 0;
  const shared::RenderSize size = shared::GetRenderSize();
  *u = size.width ? test.x / size.width : 0.0;
  *v = size.height ? test.y / size.height : 0.0;
  return true;
}

void RunProbeFile(PPCContext& ctx, uint8_t* base, const std::vector<MenuMovie>& movies) {
  if (movies.empty())
    return;
  if (!probe.path_taken) {
    probe.path_taken = true;
    probe.path = *FLAGS_qel_menu_mouse_probe_file_storage_().Snapshot();
  }
  if (probe.path.empty())
    return;
  const uint32_t now = GetTickCount();
  if (!Due(now, probe.next_read, probe.read_once))
    return;
  probe.read_once = true;
  probe.next_read = now + kProbeFileMs;
  std::string text;
  {
    const fileio::File file = fileio::Open(probe.path, "r");
    if (!file) {
      // Forgetting the text lets the same commands run again once the file is back.
      probe.last_text.clear();
      return;
    }
    text.resize(kProbeFileMax);
    text.resize(std::fread(text.data(), 1, kProbeFileMax, file.get()));
  }
  if (text == probe.last_text)
    return;
  // Stored before the run, so failed lines are not retried until the text changes.
  probe.last_text = text;
  RunProbeText(ctx, base, movies.back().movie, text);
}

void RunProbeText(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& text) {
  size_t from = 0;
  while (from <= text.size()) {
    const size_t end = text.find('\n', from);
    const std::string_view raw = std::string_view(text).substr(
        from, end == std::string::npos ? std::string::npos : end - from);
    // One past the end stops the loop; a start equal to the size still yields a last, empty line.
    from = end == std::string::npos ? text.size() + 1 : end + 1;
    const std::string line(TrimEnd(raw));
    if (line.empty())
      continue;
    if (line.compare(0, 4, "set ") == 0)
      RunSet(ctx, base, movie, line);
    else if (line.compare(0, 5, "call ") == 0)
      RunCall(ctx, base, movie, line);
    else
      RunRead(ctx, base, movie, line);
  }
}

namespace seam {

// Clears path_taken too, so both paths are taken from the settings again.
void ResetTestFiles() {
  test = TestFile{};
  probe = ProbeFile{};
}

}  // namespace seam

}  // namespace qel::menumouse
