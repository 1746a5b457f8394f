// The online mode's LAN side and a Ferrowind server that does not resolve: which setting changes
// and which line is written. None of these opens a port or looks a name up.
#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <filesystem>

#include "online/lobby_client.h"
#include "online/online_mode.h"
#include "service_client.h"

namespace qel::zq::testing {
namespace {

class OnlineModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("qel_online_mode_" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
    rex::cvar::SetFlagByName("log_to_files", "true");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
    std::filesystem::remove_all(folder_, ec);
  }
  std::filesystem::path folder_;
};

TEST_F(OnlineModeTest, OnlyTheThreeModeWordsChangeTheMode) {
  struct Case {
    const char* mode;
    const char* partner;
    const char* server_ip;  // "net_title_server_ip" afterwards
    const char* line;       // nullptr: nothing is logged
  };
  // A text that is none of the three words keeps the mode before it.
  const char* const steam = "qel_net_mode = steam: LAN roles, Steam players at 127.64.0.0/10";
  const Case cases[] = {
      {"lan", "10.0.0.7", "10.0.0.7", "lobby server 10.0.0.7: 10.0.0.7"},
      {"Ferrowind", "10.0.0.8", "10.0.0.8", "lobby server 10.0.0.8: 10.0.0.8"},
      {"ferrowind ", "", "10.0.0.8", nullptr},
      {"steam", "", "10.0.0.8", steam},
      {"anything", "", "10.0.0.8", steam},
      {"lan", "", "10.0.0.8", nullptr},
  };
  rex::cvar::SetFlagByName("qel_coop_server", "false");
  for (const Case& c : cases) {
    rex::cvar::SetFlagByName("qel_net_mode", c.mode);
    rex::cvar::SetFlagByName("qel_coop_host", c.partner);
    std::string before = ReadText("zq_server.log");
    StartOnlineServices();
    std::string added = ReadText("zq_server.log").substr(before.size());
    EXPECT_EQ(rex::cvar::GetFlagByName("net_title_server_ip"), c.server_ip) << c.mode;
    if (c.line)
      EXPECT_NE(added.find(c.line), std::string::npos) << c.mode << ": " << added;
    else
      EXPECT_EQ(added, "") << c.mode;
    EXPECT_FALSE(LobbyEnabled());
  }
  // A partner address that gives no address leaves the game's address as it was.
  rex::cvar::SetFlagByName("qel_net_mode", "lan");
  rex::cvar::SetFlagByName("qel_coop_host", "0.0.0.0");
  StartOnlineServices();
  EXPECT_TRUE(WaitForLog("lobby server 0.0.0.0: does not resolve"));
  EXPECT_EQ(rex::cvar::GetFlagByName("net_title_server_ip"), "10.0.0.8");
}

TEST_F(OnlineModeTest, AServerThatDoesNotResolveLeavesOnlinePlayOff) {
  rex::cvar::SetFlagByName("qel_net_mode", "ferrowind");
  rex::cvar::SetFlagByName("qel_ferrowind_server", ":8080");
  rex::cvar::SetFlagByName("net_title_server_ip", "10.1.1.1");
  StartOnlineServices();
  EXPECT_TRUE(WaitForLog("Ferrowind server  does not resolve: no online play"));
  EXPECT_FALSE(LobbyEnabled());
  EXPECT_EQ(rex::cvar::GetFlagByName("net_title_server_ip"), "10.1.1.1");
  std::vector<LobbyRoom> rooms;
  EXPECT_FALSE(FetchGameList(rooms));
  std::string body;
  EXPECT_FALSE(QueryPlayerGame("x", body));
  uint32_t address = 5;
  EXPECT_EQ(FindPlayer("x", address), "error");
  EXPECT_EQ(address, 0u);
}

}  // namespace
}  // namespace qel::zq::testing
