// "recent_players.txt": its rows, the partner choice and the rewrite.
#include <gtest/gtest.h>
#include <rex/runtime.h>

#include <filesystem>

#include "coop/recent_players.h"
#include "presence_fixture.h"
#include "support/temp_dir.h"

namespace qel::invite::testing {
namespace {

// Checks the text form of the recent players list in memory, then drives UpdateRecentPartner
// against a real file in a temporary folder. The fixture tests announce peers as playing, run the
// update at the fake time and compare the file's exact bytes, or its absence where no partner may
// be recorded.
TEST(RecentPlayersFile, RowsReadBack) {
  // Of six lines four survive: the blank one and the nameless "\t5" are dropped. A missing or
  // unreadable time becomes 0, while "  -12z" gives -12, its leading spaces and trailing letter
  // ignored.
  std::vector<RecentPartner> list =
      ParseRecentPlayers("Carol\t1700000000\r\nAlice\n\nBob\tx\n\t5\nDan\t  -12z\r\n");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "Carol");
  EXPECT_EQ(list[0].time, 1700000000);
  EXPECT_EQ(list[1].name, "Alice");
  EXPECT_EQ(list[1].time, 0);
  EXPECT_EQ(list[2].time, 0);
  EXPECT_EQ(list[3].time, -12);
  EXPECT_EQ(FormatRecentPlayers({{"Carol", 1700000000}, {"Bob", -3}}),
            "Carol\t1700000000\r\nBob\t-3\r\n");
  std::string rows;
  for (int i = 0; i < 25; ++i)
    rows += "p" + std::to_string(i) + "\t" + std::to_string(i) + "\n";
  // The limit cuts from the end: p0 to p19 stay, p20 to p24 go.
  list = ParseRecentPlayers(rows);
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.back().name, "p19");
}

class RecentPartnerTest : public PresenceTest {
 protected:
  void SetUp() override {
    PresenceTest::SetUp();
    runtime_ = std::make_unique<rex::Runtime>(std::filesystem::path(), folder_.path() / "user",
                                              std::filesystem::path(), std::filesystem::path(),
                                              std::filesystem::path());
    Fake::Session() = true;
  }
  std::filesystem::path File() const { return folder_.path() / "user" / "recent_players.txt"; }
  void Playing(PeerEnd end, const char* name) { Hello(end, name, "game"); }

  // Declared before runtime_, so the runtime is destroyed first, while its user folder still
  // exists.
  test::TempDir folder_;
  std::unique_ptr<rex::Runtime> runtime_;
};

TEST_F(RecentPartnerTest, TheOnePlayingPartnerGoesToTheFront) {
  // "bob" matches the peer "Bob" despite the case: its row moves to the front in the peer's
  // spelling, and the others keep their order.
  test::WriteFile(File(), "Zed\t1\r\nbob\t2\r\nAmy\t3\r\n");
  Playing(End("10.0.0.2"), "Bob");
  UpdateRecentPartner(Now());
  EXPECT_EQ(test::ReadFile(File()), "Bob\t1700000000\r\nZed\t1\r\nAmy\t3\r\n");
  // Within a minute nothing is written again; after it the time is refreshed.
  Fake::Calendar() += 59;
  test::WriteFile(File(), "untouched");
  UpdateRecentPartner(Now());
  EXPECT_EQ(test::ReadFile(File()), "untouched");
  Fake::Calendar() += 1;
  UpdateRecentPartner(Now());
  // Zed and Amy return although the file held only "untouched", so the rewrite uses the list in
  // memory. The 59 s and 1 s steps add up to the full minute.
  EXPECT_EQ(test::ReadFile(File()), "Bob\t1700000060\r\nZed\t1\r\nAmy\t3\r\n");
  EXPECT_FALSE(std::filesystem::exists(File().string() + ".tmp"));
}

TEST_F(RecentPartnerTest, NoPartnerWhenItIsNotClear) {
  Playing(End("10.0.0.2"), "Bob");
  Playing(End("10.0.0.3"), "Carol");
  UpdateRecentPartner(Now());
  EXPECT_FALSE(std::filesystem::exists(File()));
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    // Two playing peers leave the partner open; the accepted invite's name settles it for Carol.
    state.has_accepted_invite = true;
    state.accepted_invite.name = "Carol";
  }
  UpdateRecentPartner(Now());
  EXPECT_EQ(test::ReadFile(File()), "Carol\t1700000000\r\n");
}

TEST_F(RecentPartnerTest, OneNameAtTwoEndsOrThisPlayersOwnNameIsNotRecorded) {
  Playing(End("10.0.0.2"), "Bob");
  Playing(End("127.128.0.2"), "Bob");
  UpdateRecentPartner(Now());
  EXPECT_FALSE(std::filesystem::exists(File()));
  PresenceState& state = Presence();
  {
    std::lock_guard lock(state.mutex);
    state.peers.clear();
  }
  // Alone now, but "Alice" is the gamertag set in PresenceTest::SetUp.
  Playing(End("10.0.0.4"), "Alice");
  UpdateRecentPartner(Now());
  EXPECT_FALSE(std::filesystem::exists(File()));
}

TEST_F(RecentPartnerTest, ANameThatCannotBeARowIsNotRecorded) {
  // The tab would split the row between name and time.
  Playing(End("10.0.0.2"), "Bo\tb");
  UpdateRecentPartner(Now());
  EXPECT_FALSE(std::filesystem::exists(File()));
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  EXPECT_TRUE(state.recent.empty());
}

TEST_F(RecentPartnerTest, TwentyFiveRowsLoadTwentyAndTheWriteKeepsTwenty) {
  std::string rows;
  for (int i = 0; i < 25; ++i)
    rows += "p" + std::to_string(i) + "\t" + std::to_string(i) + "\r\n";
  test::WriteFile(File(), rows);
  Playing(End("10.0.0.2"), "New");
  // Loading keeps p0 to p19; "New" in front makes 21, so p19 drops out and p18 is last.
  UpdateRecentPartner(Now());
  std::vector<RecentPartner> written = ParseRecentPlayers(test::ReadFile(File()));
  ASSERT_EQ(written.size(), 20u);
  EXPECT_EQ(written[0].name, "New");
  EXPECT_EQ(written[19].name, "p18");
}

}  // namespace
}  // namespace qel::invite::testing
