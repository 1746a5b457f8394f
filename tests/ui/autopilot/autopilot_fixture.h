// The autopilot tests' kit: a working folder of the test's own (the route and record files live
// in the working folder), fresh states of the route reader, the virtual pad and the recorder,
// and the lines of "autopilot.log" as they are written.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/module_log.h"
#include "support/temp_dir.h"
#include "ui/autopilot/autopilot_seam.h"

namespace autopilot_test {

// Every line the autopilot logs while it lives.
class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) {
    qel::logs::SetEcho(qel::autopilot::seam::AutopilotLog(), file_.get());
  }
  ~LogCapture() { qel::logs::SetEcho(qel::autopilot::seam::AutopilotLog(), nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const {
    std::string text;
    if (!file_)
      return text;
    std::fflush(file_.get());
    std::rewind(file_.get());
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file_.get())) > 0)
      text.append(chunk, got);
    std::fseek(file_.get(), 0, SEEK_END);
    return text;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    const std::string text = Text();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos)
        end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  size_t Count(const std::string& fragment) const {
    size_t count = 0;
    for (const std::string& line : Lines())
      count += line.find(fragment) != std::string::npos ? 1 : 0;
    return count;
  }
  void Clear() {
    qel::logs::SetEcho(qel::autopilot::seam::AutopilotLog(), nullptr);
    file_.reset(std::tmpfile());
    qel::logs::SetEcho(qel::autopilot::seam::AutopilotLog(), file_.get());
  }

 private:
  qel::fileio::File file_;
};

class AutopilotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    qel::autopilot::seam::ResetRouteFile();
    qel::autopilot::seam::ResetVirtualPad();
    qel::autopilot::seam::ResetRecorder();
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    qel::autopilot::seam::ResetRouteFile();
    qel::autopilot::seam::ResetVirtualPad();
    qel::autopilot::seam::ResetRecorder();
  }

  qel::test::TempDir dir_;
  std::filesystem::path previous_;
  LogCapture log_;
};

inline constexpr int64_t kMs = 1'000'000;

}  // namespace autopilot_test
