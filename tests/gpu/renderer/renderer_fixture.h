// A fresh renderer in a folder of its own with native_gpu.log on, over a guest environment (the
// runtime whose guest memory the renderer maps). Every test runs in a process of its own, so the
// renderer's state record starts at its defaults.
#pragma once

#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <title/fixtures.h>

#include <filesystem>
#include <string>

#include "d3d12_standin/inspect.h"
#include "gpu/renderer/renderer_state.h"
#include "support/temp_dir.h"

namespace qel::gpu::test {

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
    rex::cvar::SetFlagByName("log_to_files", "true");
    ASSERT_TRUE(env_.ok());
  }
  void TearDown() override {
    d3d12_standin::ClearFaults();
    std::filesystem::current_path(previous_);
  }
  std::string Log() const { return qel::test::ReadFile(folder_ / "native_gpu.log"); }
  bool LogHas(const std::string& line) const { return Log().find(line) != std::string::npos; }

  qel::test::TempDir folder_;
  std::filesystem::path previous_;
  title::fixtures::GuestEnv env_;
};

}  // namespace qel::gpu::test
