// The service store's file: reading, writing and the replace that keeps the old file on failure.
#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "online/service_store.h"
#include "service_client.h"

namespace qel::zq::testing {
namespace {

// Checks the text file behind the service store: which rows the reader accepts, the exact bytes
// the writer emits, and what is left on disk when a load or save fails. The store's functions take
// no path, so the fixture makes a fresh folder the working directory and the tests reach the files
// by bare name. Some tests pass their own ServiceStore to the load and save calls. Others use the
// shared one behind WithZqData, which stays loaded until ResetZqData and so has to be reset around
// a test.
class StoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("qel_store_" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
    // Two tests look for messages in zq_server.log, so logging has to go to files.
    rex::cvar::SetFlagByName("log_to_files", "true");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ec);
    // Step out before deleting: Windows refuses to remove a process's current folder.
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
    std::filesystem::remove_all(folder_, ec);
  }
  static void Write(const std::string& text) {
    // Binary mode keeps \r\n and \n exactly as given. The temporary stream closes at the end of
    // the statement, so the text is on disk before the next call.
    std::ofstream("zq_server_data.txt", std::ios::binary) << text;
  }
  std::filesystem::path folder_;
};

TEST_F(StoreFile, ReaderTakesTheLastValueAndSkipsMalformedRows) {
  Write(
      "S\t5\tkills\t10\n"
      "S\t5\tkills\t12\r\n"
      "E\t7\tG\tT\tP\tJ\t2010-01-08T21:05Z\n"
      "E\t7\tG\tT\tP\tJ\n"            // 6 fields
      "E\t7\tG\tT\tP\tJ\tW\textra\n"  // 8 fields
      "e\t7\tG\tT\tP\tJ\tW\n"         // lower case
      "S\tx\tname\tv\n"               // user not a number: user 0
      "\n"
      "S\t9\tonly three\n");
  ServiceStore store;
  LoadZqServerData(store);
  // The later row wins, and its \r is not part of the value.
  EXPECT_EQ(store.stats[5], (std::map<std::string, std::string>{{"kills", "12"}}));
  ASSERT_EQ(store.entitlements[7].size(), 1u);
  EXPECT_EQ(store.entitlements[7][0].grantTime, "2010-01-08T21:05Z");
  EXPECT_EQ(store.stats[0]["name"], "v");
  // count() is used because operator[] would create the missing user.
  EXPECT_EQ(store.stats.count(9), 0u);
}

TEST_F(StoreFile, WriterPutsStatsFirstInNumericOrder) {
  ServiceStore store;
  // Filled in the reverse of the expected order. User 9 must come before 10, which sorting the
  // numbers as text would get wrong.
  store.entitlements[3].push_back({"G", "T", "P", "J", "W"});
  store.stats[10]["b"] = "2";
  store.stats[10]["a"] = "1";
  store.stats[9]["z"] = "0";
  ASSERT_TRUE(SaveZqServerData(store));
  EXPECT_EQ(ReadText("zq_server_data.txt"),
            "S\t9\tz\t0\r\nS\t10\ta\t1\r\nS\t10\tb\t2\r\nE\t3\tG\tT\tP\tJ\tW\r\n");
  EXPECT_FALSE(std::filesystem::exists("zq_server_data.txt.tmp"));

  ServiceStore loaded;
  LoadZqServerData(loaded);
  EXPECT_EQ(FormatZqServerData(loaded), FormatZqServerData(store));
}

TEST_F(StoreFile, FailedWriteIsReportedAndKeepsTheOldFile) {
  Write("S\t1\tk\told\r\n");
  ServiceStore store;
  store.stats[1]["k"] = "new";
  // A folder in the temporary file's place: the write fails before the old file is touched.
  std::filesystem::create_directory("zq_server_data.txt.tmp");
  EXPECT_FALSE(SaveZqServerData(store));
  EXPECT_EQ(ReadText("zq_server_data.txt"), "S\t1\tk\told\r\n");
  EXPECT_NE(ReadText("zq_server.log").find("zq data: cannot write zq_server_data.txt.tmp"),
            std::string::npos);
  // With the name free again, the same store saves without being rebuilt.
  std::filesystem::remove("zq_server_data.txt.tmp");
  EXPECT_TRUE(SaveZqServerData(store));
  EXPECT_EQ(ReadText("zq_server_data.txt"), "S\t1\tk\tnew\r\n");
}

TEST_F(StoreFile, StoreIsLoadedOnceUntilReset) {
  Write("S\t1\tk\tfirst\r\n");
  WithZqData([](ServiceStore& store) { EXPECT_EQ(store.stats[1]["k"], "first"); });
  Write("S\t1\tk\tsecond\r\n");
  WithZqData([](ServiceStore& store) { EXPECT_EQ(store.stats[1]["k"], "first"); });
  ResetZqData();
  WithZqData([](ServiceStore& store) { EXPECT_EQ(store.stats[1]["k"], "second"); });
}

// A file the store cannot load is moved aside whole, and the saves of the run go to a new file.
TEST_F(StoreFile, AFileThatCannotBeLoadedIsKeptAsideAndNeverOverwritten) {
  ResetZqData();
  // One byte over 64 MiB (67,108,865), which the load refuses as too large.
  const uintmax_t size = (64u << 20) + 1;
  {
    // The inner scope closes the stream, so the row is written before the file is resized.
    std::ofstream out("zq_server_data.txt", std::ios::binary);
    out << "S\t5\tkills\t10\r\n";
  }
  std::filesystem::resize_file("zq_server_data.txt", size);  // sparse: cheap to make
  EnsureZqData();
  EXPECT_TRUE(
      WaitForLog("zq data: zq_server_data.txt could not be loaded (too large); "
                 "kept as zq_server_data.txt.unloaded, the store starts empty"))
      << ReadText("zq_server.log");
  EXPECT_EQ(std::filesystem::file_size("zq_server_data.txt.unloaded"), size);
  WithZqData([](ServiceStore& store) {
    store.stats[7]["wins"] = "1";
    EXPECT_TRUE(SaveZqServerData(store));
  });
  // The store started empty, so the old kills row is only in the file kept aside.
  EXPECT_EQ(ReadText("zq_server_data.txt"), "S\t7\twins\t1\r\n");
  EXPECT_EQ(std::filesystem::file_size("zq_server_data.txt.unloaded"), size);

  // A second unloadable file takes the next free name.
  ResetZqData();
  std::filesystem::resize_file("zq_server_data.txt", size);
  EnsureZqData();
  EXPECT_TRUE(WaitForLog("kept as zq_server_data.txt.unloaded-2"));
  // Nothing takes the original name until the next save.
  EXPECT_FALSE(std::filesystem::exists("zq_server_data.txt"));
  ResetZqData();
}

// Saves written after the lock is released land in the order they were taken.
TEST_F(StoreFile, AnOlderSaveNeverReplacesANewerOne) {
  ResetZqData();
  ZqSave older, newer;
  WithZqData([&](ServiceStore& store) {
    store.stats[1]["a"] = "1";
    // The order of the PrepareZqSave calls under the lock decides which save is newer, not the
    // order of the writes.
    older = PrepareZqSave(store);
    store.stats[1]["a"] = "2";
    newer = PrepareZqSave(store);
  });
  EXPECT_TRUE(WriteZqSave(newer));
  // A save that has been overtaken still reports success, but leaves the newer value 2 in place.
  EXPECT_TRUE(WriteZqSave(older));
  EXPECT_EQ(ReadText("zq_server_data.txt"), "S\t1\ta\t2\r\n");
  ResetZqData();
}

}  // namespace
}  // namespace qel::zq::testing
