// Pictures of the players window (both tabs, wide and narrow) and of the invite and answer cards,
// drawn through the renderer's frame ends and rasterised from the overlay frames, at UI scales 1
// and 2, probed where their colours are fixed. With QEL_OVERLAY_PICTURES set to a folder, the
// pictures stay there for a person to look at.
#include <filesystem>
#include <string>

#include "coop/invite_cards.h"
#include "players_ui_fixture.h"
#include "support/temp_dir.h"

namespace qel::invite::testing {
namespace {

constexpr uint32_t kGame = 0x304050;

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance)
      return false;
  }
  return true;
}

template <typename F>
bool AnyPixel(const qel::test::Picture& picture, int x0, int y0, int x1, int y1, F&& test) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (test(picture.Rgb(static_cast<uint32_t>(x), static_cast<uint32_t>(y))))
        return true;
    }
  }
  return false;
}

bool Light(uint32_t rgb) {
  return Near(rgb, 0xECE2DC, 30);
}

class PlayersPicturesTest : public PlayersUiTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    PlayersUiTest::SetUp();
    folder_ = temp_.path();
    if (const char* keep = std::getenv("QEL_OVERLAY_PICTURES"))
      folder_ = keep;
  }

  int Scale() const { return GetParam(); }
  void Resize(uint32_t width) { window_->DeliverResize(width * Scale(), 1080 * Scale()); }

  // The frames rasterised, the one asked for written as name + "_x" + scale + ".png".
  qel::test::Picture Take(int slot, const std::string& name) {
    qel::test::Picture pictures[2];
    Rasterise(pictures, kGame);
    const std::string file = name + "_x" + std::to_string(Scale()) + ".png";
    EXPECT_TRUE(qel::test::WritePng(pictures[slot], (folder_ / file).string()));
    return pictures[slot];
  }

  // Players, rooms, partners, an invitation and a game of this player's own.
  void FillState() {
    OwnGame(1, 2, false);
    Hello(End("10.0.0.2"), "Bob", "lobby", true);
    Hello(End("10.0.0.3"), "Carol", "game");
    Hello(End("127.128.0.5"), "Dmitri", "menu");
    Receive(End("10.0.0.2"), "INVITE", InviteFields("1", "10.0.0.2"));
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    state.recent = {{"Dmitri", 1700000000 - 7200}, {"Erin", 1700000000 - 3 * 86400}};
    state.recent_loaded = true;
    state.lobby_status["erin"] = {0, 0};
    LobbyRoom room;
    room.hostName = "Fiona";
    room.friendly = "04";
    room.players = 1;
    room.maxPlayers = 2;
    state.rooms = {room};
    state.rooms_received = true;
  }

  qel::test::TempDir temp_;
  std::filesystem::path folder_;
};

TEST_P(PlayersPicturesTest, TheWindowOnBothTabsWideAndNarrow) {
  lobby_->SetOverride([](SOCKET, const std::string& head) {
    return head.find("GET /qel/games") == 0;  // no answer: the rooms stay as the test set them
  });
  FillState();
  const float u = static_cast<float>(Scale());
  for (uint32_t width : {1920u, 720u}) {
    Resize(width);
    const bool narrow = width == 720;
    for (int tab : {0, 1}) {
      SelectTab(tab);
      ShowPlayers();
      Frames(16);
      const std::string name = std::string("players_") + (tab == 0 ? "players" : "rooms") +
                               (narrow ? "_narrow" : "_wide");
      const qel::test::Picture picture = Take(1, name);
      const float vw = static_cast<float>(width) * u, vh = 1080 * u;
      const float W = std::min(vw - 40 * u, 1220 * u), H = std::min(vh - 76 * u, 870 * u);
      const float X0 = vw / 2 - W / 2, Y0 = vh / 2 - (H + 40 * u) / 2;
      // The red bar at the panel's top left.
      EXPECT_EQ(picture.Rgb(static_cast<uint32_t>(X0 + 40 * u), static_cast<uint32_t>(Y0 + 1 * u)),
                0xE01010u)
          << name;
      // The selected tab in the primary look; the title's letters in the light colour.
      const float tabs_y = Y0 + 72 * u + (narrow ? 21 * u : 0);
      const uint32_t tab_x = static_cast<uint32_t>(X0 + 26 * u + 4 * u + (tab == 1 ? 260 * u : 0));
      EXPECT_EQ(picture.Rgb(tab_x, static_cast<uint32_t>(tabs_y + 3 * u)), 0xB22820u) << name;
      EXPECT_TRUE(AnyPixel(picture, static_cast<int>(X0 + 26 * u), static_cast<int>(Y0 + 22 * u),
                           static_cast<int>(X0 + 300 * u), static_cast<int>(Y0 + 56 * u),
                           [](uint32_t rgb) { return Near(rgb, 0xECE2D6, 30); }))
          << name;
      // Outside the panel only the backdrop's shade.
      EXPECT_NE(picture.Rgb(2, static_cast<uint32_t>(vh / 2)), kGame) << name;
    }
  }
  SelectTab(0);
}

TEST_P(PlayersPicturesTest, WithoutRoomsTheRoomsTabShowsItsRadar) {
  lobby_->SetOverride([](SOCKET, const std::string& head) {
    return head.find("GET /qel/games") == 0;  // no list arrives
  });
  Resize(1920);
  SelectTab(1);
  ShowPlayers();
  Frames(16);
  const qel::test::Picture picture = Take(1, "players_rooms_empty");
  const float u = static_cast<float>(Scale());
  const float W = 1220 * u, X0 = 960 * u - W / 2, Y0 = 540 * u - (870 * u + 40 * u) / 2;
  // The content's left and top: the radar's centre dot in the accent red, its circles around.
  const float L = X0 + 26 * u, top = Y0 + 72 * u + 50 * u + 13 * u + 4 * u;
  EXPECT_EQ(picture.Rgb(static_cast<uint32_t>(L + 76 * u), static_cast<uint32_t>(top + 66 * u)),
            0xCE342Au);
  // "Checking for rooms…" in the light colour right of the radar.
  EXPECT_TRUE(AnyPixel(picture, static_cast<int>(L + 150 * u), static_cast<int>(top + 30 * u),
                       static_cast<int>(L + 400 * u), static_cast<int>(top + 56 * u), Light));
  SelectTab(0);
}

TEST_P(PlayersPicturesTest, TheInviteCardWithItsKeyHints) {
  Resize(1920);
  Receive(End("10.0.0.2"), "INVITE", InviteFields("3", "10.0.0.2"));
  ASSERT_TRUE(HasPendingInvite());
  Frames(14);
  const float u = static_cast<float>(Scale());
  const float x0 = (1920 * u - 580 * u) / 2, y0 = 0.05f * 1080 * u;
  const qel::test::Picture card = Take(0, "invite_card");
  // The side bar in the accent red; the ground beside it.
  EXPECT_EQ(card.Rgb(static_cast<uint32_t>(x0), static_cast<uint32_t>(y0 + 60 * u)), 0xCE342Au);
  EXPECT_EQ(card.Rgb(static_cast<uint32_t>(x0 + 1 * u), static_cast<uint32_t>(y0 + 100 * u)),
            0xCE342Au);
  EXPECT_TRUE(
      Near(card.Rgb(static_cast<uint32_t>(x0 + 450 * u), static_cast<uint32_t>(y0 + 50 * u)),
           0x1F0B0A, 4));
  // Above the card only the game.
  EXPECT_EQ(card.Rgb(static_cast<uint32_t>(x0 + 100 * u), static_cast<uint32_t>(y0 - 4 * u)),
            kGame);
  // The name and the two key hints in the light colour.
  auto hints = [&](const qel::test::Picture& picture) {
    return AnyPixel(picture, static_cast<int>(x0 + 100 * u), static_cast<int>(y0 + 86 * u),
                    static_cast<int>(x0 + 570 * u), static_cast<int>(y0 + 108 * u), Light);
  };
  EXPECT_TRUE(AnyPixel(card, static_cast<int>(x0 + 100 * u), static_cast<int>(y0 + 30 * u),
                       static_cast<int>(x0 + 300 * u), static_cast<int>(y0 + 58 * u), Light));
  EXPECT_TRUE(hints(card));
  // The time bar runs full along the bottom edge.
  EXPECT_TRUE(
      Near(card.Rgb(static_cast<uint32_t>(x0 + 570 * u), static_cast<uint32_t>(y0 + 124 * u - 1)),
           0xCE342A, 40));
  // Without key texts there is no hint row.
  rex::cvar::SetFlagByName("qel_invite_accept_key", "");
  rex::cvar::SetFlagByName("qel_players_key", "");
  Frame();
  Frame();
  EXPECT_FALSE(hints(Take(0, "invite_card_no_keys")));
}

TEST_P(PlayersPicturesTest, TheAnswerCardInGreenOrRed) {
  Resize(1920);
  const float u = static_cast<float>(Scale());
  const float x0 = (1920 * u - 480 * u) / 2, y0 = 0.05f * 1080 * u;
  for (bool accepted : {true, false}) {
    ShowAnswerNotice(accepted ? "Вера" : "Bob", accepted);
    Frames(14);
    const qel::test::Picture card = Take(0, accepted ? "answer_accepted" : "answer_declined");
    const uint32_t accent = accepted ? 0x78C88C : 0xFF7460;
    EXPECT_EQ(card.Rgb(static_cast<uint32_t>(x0), static_cast<uint32_t>(y0 + 40 * u)), accent);
    // The mark at the icon's centre, in the accent.
    EXPECT_TRUE(AnyPixel(card, static_cast<int>(x0 + 30 * u), static_cast<int>(y0 + 25 * u),
                         static_cast<int>(x0 + 58 * u), static_cast<int>(y0 + 50 * u),
                         [&](uint32_t rgb) { return Near(rgb, accent, 24); }));
    EXPECT_TRUE(AnyPixel(card, static_cast<int>(x0 + 80 * u), static_cast<int>(y0 + 10 * u),
                         static_cast<int>(x0 + 300 * u), static_cast<int>(y0 + 36 * u), Light));
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, PlayersPicturesTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace qel::invite::testing
