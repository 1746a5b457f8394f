/*
 * Checks that a lookup keeps the address it found first, and that a name that cannot be found
 * gives null at each try but one log line.
 */
#include "guest/runtime_exports.h"

#include <gtest/gtest.h>
#include <standin/win32_loader.h>

#include <cstdint>

#include "support/log_lines.h"

namespace {

TEST(RuntimeExports, AnExportIsLookedUpOnceAndAMissingOneLoggedOnce) {
  qel::test::LogLines log("core");
  auto epoch = qel::exports::Find<uint32_t (*)()>("rex_memory_access_epoch");
  ASSERT_NE(epoch, nullptr);
  // Hidden after the first lookup: the address found then is kept for the run.
  win32_standin::HideExport("rex_memory_access_epoch");
  EXPECT_EQ(qel::exports::Find<uint32_t (*)()>("rex_memory_access_epoch"), epoch);

  win32_standin::HideExport("rex_input_gamepads");
  EXPECT_EQ(qel::exports::Find("rex_input_gamepads"), nullptr);
  EXPECT_EQ(qel::exports::Find("rex_input_gamepads"), nullptr);
  EXPECT_EQ(log.Matching("rex_input_gamepads is missing").size(), 1u);
  EXPECT_TRUE(log.Matching("rex_memory_access_epoch").empty());
  EXPECT_EQ(qel::exports::Find(nullptr), nullptr);
  // Hiding a name lasts until it is cleared, so without this later tests in the process would miss
  // both exports.
  win32_standin::ClearHiddenExports();
}

}  // namespace
