// The players window's pure pieces, from a copy of the presence state: the invite card's
// countdown, the played-ago texts, the invite state of a card around the 15 s mark, the cards'
// staggered appearance, the chapter labels, the lists derived from the copy, the rooms and their
// join states, and the find field's rules (a table and a fuzz over random text).
#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <random>
#include <string>
#include <vector>

#include "coop/players_window.h"
#include "presence_fixture.h"
#include "support/fuzz_plan.h"

namespace qel::invite::testing {
namespace {

// The fraction is cut off, not rounded: 179.5 reads 2:59 and 59.99 reads 0:59, so the last half
// second already shows 0:00. Time past the end stays at 0:00 instead of giving a minus sign or odd
// minutes for -3000.0.
TEST(InviteCountdownTest, WholeSecondsLeftNeverNegative) {
  const struct {
    double remaining;
    const char* text;
  } rows[] = {{179.5, "2:59"}, {180.0, "3:00"}, {60.9, "1:00"}, {59.99, "0:59"},
              {0.5, "0:00"},   {0.0, "0:00"},   {-0.5, "0:00"}, {-3000.0, "0:00"}};
  for (const auto& row : rows)
    EXPECT_EQ(CountdownText(row.remaining), row.text) << row.remaining;
}

// Each unit starts exactly at its edge and the count is rounded down: 3599 s is still today, 3600
// s is 1 h, 86399 s is 23 h and 86400 s is 1 d. The fixed value of now keeps the result
// independent of the real clock.
TEST(PlayedAgoTest, TodayHoursAndDaysAtTheirEdges) {
  const int64_t now = 1700000000;
  const struct {
    int64_t ago;
    const char* english;
    const char* russian;
  } rows[] = {
      {0, "played today", "играли сегодня"},
      {3599, "played today", "играли сегодня"},
      {3600, "played 1 h ago", "играли 1 ч назад"},
      {86399, "played 23 h ago", "играли 23 ч назад"},
      {86400, "played 1 d ago", "играли 1 дн. назад"},
      {86400 * 400 + 5, "played 400 d ago", "играли 400 дн. назад"},
      {-5000, "played today", "играли сегодня"},  // a time in the future
  };
  for (const auto& row : rows) {
    // The age is turned back into a moment, so the row with -5000 passes a time 5000 s after now
    // and must not produce a negative number of hours.
    EXPECT_EQ(PlayedAgoText(now - row.ago, now, false), row.english) << row.ago;
    EXPECT_EQ(PlayedAgoText(now - row.ago, now, true), row.russian) << row.ago;
  }
}

TEST(CardInviteStateTest, FollowsTheRecordAndItsAge) {
  const PeerEnd end = End("10.0.0.2");
  const int64_t created = 500 * kSecond;
  // The 15 s limit is inclusive: at this moment a card still waits, and one clock unit later it
  // offers the invite again. Rows in pairs pin both sides of that edge.
  const int64_t at15 = created + 15 * kSecond;
  const struct {
    int32_t state;
    int64_t now;
    // The own player count matters for an accepted invite past the limit: with 1 player nobody
    // came and the card says DID NOT JOIN, with 2 the check mark stays.
    int32_t own_players;
    CardInviteState::Form form;
    const char* word;
    bool again;
  } rows[] = {
      {kInviteSent, at15, 1, CardInviteState::kSpinner, "SENDING", false},
      {kInviteSent, at15 + 1, 1, CardInviteState::kButton, "NOT DELIVERED", true},
      {kInviteReceived, at15, 1, CardInviteState::kSpinner, "WAITING FOR AN ANSWER", false},
      {kInviteReceived, at15 + 1, 1, CardInviteState::kButton, "NOT DELIVERED", true},
      {kInviteAccepted, at15, 1, CardInviteState::kCheck, "ACCEPTED", false},
      {kInviteAccepted, at15 + 1, 1, CardInviteState::kButton, "DID NOT JOIN", true},
      {kInviteAccepted, at15 + 1, 2, CardInviteState::kCheck, "ACCEPTED", false},
      {kInviteDeclined, created, 1, CardInviteState::kButton, "DECLINED", true},
      {kInviteNoAnswer, created, 1, CardInviteState::kButton, "NOT DELIVERED", true},
      {17, created, 1, CardInviteState::kButton, "NOT DELIVERED", true},
  };
  for (const auto& row : rows) {
    // Both neighbouring records are declined, so a lookup that ignored the end or took the last
    // match would show DECLINED and fail the other rows.
    OutgoingInvite other;
    other.end = End("10.0.0.3");
    other.state = kInviteDeclined;
    OutgoingInvite invite;
    invite.end = end;
    invite.state = row.state;
    invite.created = created;
    // The first record of the end counts; another end's record does not.
    OutgoingInvite later = invite;
    later.state = kInviteDeclined;
    const CardInviteState shown =
        InviteStateOf({other, invite, later}, end, row.now, row.own_players, false);
    EXPECT_EQ(shown.form, row.form) << row.state << " at " << row.now - created;
    EXPECT_EQ(shown.word, row.word) << row.state << " at " << row.now - created;
    EXPECT_EQ(shown.again, row.again) << row.state;
    // The declined flag is narrower than the again flag: NOT DELIVERED and DID NOT JOIN also offer
    // another try, but must not count as a refusal.
    EXPECT_EQ(shown.declined, row.state == kInviteDeclined);
  }
  // With no record for the end, the card shows its plain button: no word and no repeat wording.
  const CardInviteState none = InviteStateOf({}, end, created, 1, false);
  EXPECT_EQ(none.form, CardInviteState::kButton);
  EXPECT_TRUE(none.word.empty());
  EXPECT_FALSE(none.again);
  // The state is not set here, so the Russian word for sending also depends on a fresh record
  // starting out as sent.
  OutgoingInvite sent;
  sent.end = end;
  sent.created = created;
  EXPECT_EQ(InviteStateOf({sent}, end, created, 1, true).word, "ОТПРАВКА");
  // Another port at the same address is another end.
  EXPECT_TRUE(InviteStateOf({sent}, End("10.0.0.2", 9999), created, 1, false).word.empty());
}

TEST(CardAppearanceTest, FiveCardsComeInOneAfterAnother) {
  const double opened = 40.0;
  for (int i = 0; i < 5; ++i) {
    // The first argument is when the card was first seen, the second when the window opened. With
    // the window opened at 40.0, card 0 starts at 40.15 and card 4 at 40.35.
    const double start = CardStartTime(opened, opened, i);
    EXPECT_NEAR(start, opened + 0.15 + 0.05 * i, 1e-9) << i;
    EXPECT_FLOAT_EQ(CardAppearance(start - 0.01, start), 0.0f);
    EXPECT_FLOAT_EQ(CardAppearance(start, start), 0.0f);
    EXPECT_GT(CardAppearance(start + 0.1, start), 0.0f);
    // The fade takes 0.35 s and must not finish early, so the card that starts at 40.35 is fully
    // shown at 40.70.
    EXPECT_LT(CardAppearance(start + 0.34, start), 1.0f);
    // Adding 0.35 to the start and subtracting the start again need not give exactly 0.35 in
    // doubles, hence the comparison with a float tolerance.
    EXPECT_FLOAT_EQ(CardAppearance(start + 0.35, start), 1.0f);
  }
  // A card that shows up later starts at once.
  EXPECT_DOUBLE_EQ(CardStartTime(90.0, opened, 3), 90.0);
}

// At least two characters are needed, so "7" is no chapter while "07" is. Digits are read up to
// the first other character: "7a" gives 7 and "123" gives 12. Zero, a negative number or no number
// at all falls back to the campaign label.
TEST(ChapterLabelTest, TheFirstTwoCharactersAlone) {
  const struct {
    const char* detail;
    const char* english;
  } rows[] = {{"", "Campaign"},          {"7", "Campaign"},  {"07", "Chapter 7"},
              {"07_Docks", "Chapter 7"}, {"00", "Campaign"}, {"12", "Chapter 12"},
              {"123", "Chapter 12"},     {"ab", "Campaign"}, {"Ch", "Campaign"},
              {"7a", "Chapter 7"},       {"-3", "Campaign"}};
  for (const auto& row : rows)
    EXPECT_EQ(ChapterLabel(row.detail, false), row.english) << row.detail;
  EXPECT_EQ(ChapterLabel("05", true), "Глава 5");
  EXPECT_EQ(ChapterLabel("x", true), "Кампания");
}

// The defaults describe a lone player in the menu who hosts nothing, so a test spells out just the
// fields it depends on. The port is left to End.
PresencePeer Peer(const char* dotted, const std::string& name, const std::string& state = "menu",
                  bool hosting = false, const std::string& room = "", int32_t players = 1) {
  PresencePeer peer;
  peer.end = End(dotted);
  peer.name = name;
  peer.state = state;
  peer.hosting = hosting;
  peer.room = room;
  peer.players = players;
  return peer;
}

TEST(PlayersListsTest, RelayAndBridgePeersApartFoundNamesWithoutRepeats) {
  PlayersSnapshot snapshot;
  snapshot.peers = {Peer("10.0.0.9", "zed"),       Peer("127.128.0.5", "Ann"),
                    Peer("127.64.0.2", "Steamer"), Peer("127.0.0.2", "Local"),
                    Peer("10.0.0.4", "Bob"),       Peer("127.191.255.1", "ann"),
                    Peer("127.192.0.1", "Outside")};
  snapshot.recent = {{"Carol", 1}, {"BOB", 2}, {"Dave", 3}, {"Erin", 4}};
  // These names differ from the partners and peers in letter case on purpose: "carol" and "bob"
  // must still be recognised as Carol and Bob and dropped. The survivors keep their order and
  // spelling.
  snapshot.found_names = {"Frank", "carol", "bob", "Gina", "ANN"};
  // Lobby statuses are keyed by the lower-cased name, while the partner list keeps the spelling
  // "Dave", so the lookup has to lower the name first.
  snapshot.lobby_status["dave"] = {1, Ip("127.128.0.8")};
  snapshot.lobby_status["erin"] = {0, 0};
  const PlayersLists lists = DeriveLists(snapshot);
  // Sorted by bytes: capitals first.
  std::vector<std::string> lan;
  for (const PresencePeer& peer : lists.lan_peers)
    lan.push_back(peer.name);
  EXPECT_EQ(lan, (std::vector<std::string>{"Bob", "Local", "Outside", "zed"}));
  ASSERT_EQ(lists.relay_peers.size(), 2u);
  // "Ann" sorts before "ann": the later one of the same lower-cased name stays.
  EXPECT_EQ(lists.relay_peers.at("ann").name, "ann");
  EXPECT_EQ(lists.relay_peers.at("steamer").end, End("127.64.0.2"));
  // Not a recent partner's nor a LAN player's name (relay players may be found by name).
  EXPECT_EQ(lists.found_only, (std::vector<std::string>{"Frank", "Gina", "ANN"}));
  // 3 found only + 4 on the LAN + Dave (lobby online); Carol unknown, Erin offline, BOB on the LAN.
  EXPECT_EQ(lists.player_count, 8);
  // Carol was a partner of unknown status and not counted. A relay peer with her name makes her
  // count as online, which moves the total from 8 to 9; relay peers that are not partners, such as
  // Steamer, add nothing.
  snapshot.peers.push_back(Peer("127.128.0.7", "carol"));
  EXPECT_EQ(DeriveLists(snapshot).player_count, 9);
}

TEST(RoomListTest, LobbyRoomsFirstThenOpenLanGames) {
  std::vector<LobbyRoom> rooms(3);
  rooms[0].hostName = "ALICE";  // this player's own room, in other letter case
  rooms[1].hostName = "Host1";
  rooms[1].friendly = "03";
  rooms[1].players = 2;
  rooms[1].maxPlayers = 2;  // full rooms are listed
  rooms[1].hostAddress = Ip("127.128.0.9");
  rooms[2].hostName = "Both";
  // Of these peers just "Zero" may become a room. The others each break a rule for open LAN games:
  // a free place, the lobby state, hosting, the exact room word, and a host name not listed yet in
  // any letter case.
  const std::vector<PresencePeer> lan = {
      Peer("10.0.0.2", "both", "lobby", true, "public", 1),  // has a lobby room already
      Peer("10.0.0.3", "Full", "lobby", true, "public", 2),  // two players
      Peer("10.0.0.4", "Playing", "game", true, "public", 1),
      Peer("10.0.0.5", "Private", "lobby", true, "private", 1),
      Peer("10.0.0.6", "Cased", "lobby", true, "Public", 1),  // "public" exactly
      Peer("10.0.0.7", "Menu", "menu", false, "public", 1),   // hosts nothing
      Peer("10.0.0.8", "Zero", "lobby", true, "public", 0),
      Peer("10.0.0.9", "zero", "lobby", true, "public", 1),  // repeats a LAN room
  };
  // The last argument is this player's own name; it removes the ALICE room despite the different
  // case. Lobby rooms keep their given order and LAN games follow them.
  const std::vector<RoomEntry> list = BuildRoomList(rooms, lan, "Alice");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Host1");
  EXPECT_FALSE(list[0].lan);
  EXPECT_EQ(list[0].players, 2);
  EXPECT_EQ(list[0].lobby_address, Ip("127.128.0.9"));
  EXPECT_EQ(list[1].name, "Both");
  EXPECT_FALSE(list[1].lan);
  EXPECT_EQ(list[2].name, "Zero");
  EXPECT_TRUE(list[2].lan);
  // The peer announced 0 players, yet the entry shows 1, since a hosted room holds at least its
  // host. The limit of 2 comes from the list, as the peer was given no maximum.
  EXPECT_EQ(list[2].players, 1);
  EXPECT_EQ(list[2].max_players, 2);
  // The address shows which of the two spellings won: the first peer, "Zero", and not the later
  // "zero" at 10.0.0.9.
  EXPECT_EQ(list[2].end, End("10.0.0.8"));
}

TEST(RoomListTest, JoinStatesAskThenGiveUpAfter20Seconds) {
  std::map<PeerEnd, JoinRequest> joins;
  // The map is keyed by end, so one host name can appear under several ends. FindJoin therefore
  // has to walk the values, comparing names without regard to case.
  joins[End("10.0.0.1")] = {"host", 100 * kSecond, 0, 0, ""};
  joins[End("10.0.0.9")] = {"HOST", 200 * kSecond, 0, 0, ""};
  joins[End("10.0.0.5")] = {"other", 100 * kSecond, 0, 0, "FULL"};
  const JoinRequest* join = FindJoin(joins, "Host");
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(join->started, 200 * kSecond);  // the last in key order
  EXPECT_EQ(JoinStateOf(join, 200 * kSecond + 20 * kSecond - 1), JoinState::kAsking);
  // Unlike the 15 s of an invite card, this limit is exclusive: at exactly 20 s the request
  // already counts as unanswered.
  EXPECT_EQ(JoinStateOf(join, 200 * kSecond + 20 * kSecond), JoinState::kNoAnswer);
  // A non-empty answer text, here FULL, is what makes the request answered.
  EXPECT_EQ(JoinStateOf(FindJoin(joins, "OTHER"), 100 * kSecond), JoinState::kAnswered);
  // FindJoin returns null for an unknown host, and JoinStateOf must accept that null and report
  // that there is no join.
  EXPECT_EQ(JoinStateOf(FindJoin(joins, "nobody"), 0), JoinState::kNone);
}

TEST(PlayerStatusLineTest, StateAndHostingInWords) {
  PresencePeer peer = Peer("10.0.0.2", "Bob", "lobby", true, "public");
  EXPECT_EQ(PlayerStatusLine(peer, "10.0.0.2", false),
            "10.0.0.2  ·  in a lobby  ·  hosts an open game");
  // Both words are compared with exact case. "Public" is not an open game, so the line says just
  // "a game", and the unknown state "Lobby" reads as the menu; the dot colour uses the same
  // fallback.
  peer.room = "Public";
  peer.state = "Lobby";
  EXPECT_EQ(PlayerStatusLine(peer, "online", false), "online  ·  in the menu  ·  hosts a game");
  EXPECT_EQ(DotColour("Lobby"), DotColour("menu"));
  peer.state = "game";
  peer.hosting = false;
  EXPECT_EQ(PlayerStatusLine(peer, "x", true), "x  ·  в игре");
}

// The array starts zeroed, so text under 64 bytes ends in a NUL; 64 bytes or more fill it with
// none. Lengths are in bytes, and a Cyrillic letter takes two.
std::array<char, 64> Field(const std::string& text) {
  std::array<char, 64> field{};
  std::copy_n(text.begin(), std::min<size_t>(text.size(), field.size()), field.begin());
  return field;
}

// In name mode a dot or colon turns the text into an address before the name rule is applied;
// outside it everything is an address, even an empty field. This step does not judge whether the
// address is usable: that happens when it is submitted.
TEST(FindFieldTest, NamesAddressesAndTheNameRule) {
  using K = FindSubmission;
  const struct {
    const char* text;
    bool name_mode;
    FindSubmission::Kind kind;
    const char* trimmed;
  } rows[] = {
      {"Ann", true, K::kName, "Ann"},
      {"   Ann_-9  ", true, K::kName, "Ann_-9"},
      {"abcdefghijklmno", true, K::kName, "abcdefghijklmno"},             // 15 bytes
      {"abcdefghijklmnop", true, K::kNameRuleError, "abcdefghijklmnop"},  // 16 bytes
      {"Ann Lee", true, K::kNameRuleError, "Ann Lee"},
      {"\tAnn", true, K::kNameRuleError, "\tAnn"},  // tabs are not blanks here
      {"Анна", true, K::kNameRuleError, "Анна"},
      {"", true, K::kNameRuleError, ""},
      {"    ", true, K::kNameRuleError, ""},
      {"10.0.0.5", true, K::kAddress, "10.0.0.5"},
      {"lan-box:18491", true, K::kAddress, "lan-box:18491"},
      {" 10.0.0.5:1 ", true, K::kAddress, "10.0.0.5:1"},
      {"Ann", false, K::kAddress, "Ann"},
      {"", false, K::kAddress, ""},
  };
  for (const auto& row : rows) {
    const FindSubmission submission = ClassifyFindText(Field(row.text), row.name_mode);
    EXPECT_EQ(submission.kind, row.kind) << '"' << row.text << '"';
    EXPECT_EQ(submission.text, row.trimmed) << '"' << row.text << '"';
  }
  // A field without its NUL is read to its end.
  std::array<char, 64> full;
  full.fill('a');
  // The size of 64 shows that reading stops at the array's end instead of running on in search of
  // a NUL. Such a text is also far over the 15 bytes of a name.
  EXPECT_EQ(ClassifyFindText(full, true).text.size(), 64u);
  EXPECT_EQ(ClassifyFindText(full, true).kind, K::kNameRuleError);
}

// Submitting an address changes the shared presence state, so these tests run on the presence
// fixture and not as plain tests.
class FindSubmitTest : public PresenceTest {};

TEST_F(FindSubmitTest, AddressesAreGreetedOnceAndBadOnesExplained) {
  PlayersWindow window;
  window.info_text = "old";
  window.find_text = Field("  10.0.0.7:4000 ");
  Advance(kSecond);
  SubmitFindText(window, true);
  EXPECT_EQ(window.error_text, "");
  EXPECT_EQ(window.info_text,
            "Asked that address: the player shows up under Your network once their game answers.");
  // The same address again, now in address mode: it must not be added a second time, so the count
  // below stays 1.
  SubmitFindText(window, false);
  {
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    EXPECT_EQ(std::count(state.extra_ends.begin(), state.extra_ends.end(), End("10.0.0.7", 4000)),
              1);
    // The next announcement is due at once, so the new end is greeted without waiting for the
    // regular round.
    EXPECT_EQ(state.next_announce, Now());
  }
  // The field keeps its text.
  EXPECT_EQ(ClassifyFindText(window.find_text, true).text, "10.0.0.7:4000");
  window.find_text = Field("");
  SubmitFindText(window, false);
  EXPECT_EQ(window.error_text, "That is not an address.");
  // A failed submission also clears the message of the earlier success, so the two lines never
  // contradict each other here.
  EXPECT_EQ(window.info_text, "");
  // The colon makes this an address even in name mode, but it fails for lack of a host. The mode
  // picks the message, so the error is the one that covers names and addresses alike.
  window.find_text = Field(":18491");  // no host: not an address
  SubmitFindText(window, true);
  EXPECT_EQ(window.error_text,
            "A name is Latin letters, digits, _ and -, up to 15; or an IP address.");
  window.find_text = Field("Ann Lee");
  SubmitFindText(window, true);
  EXPECT_EQ(window.error_text,
            "A name is Latin letters, digits, _ and -, up to 15; or an IP address.");
  bool busy = false;
  {
    // Both flags are read under one lock. Neither may be set: no submission above was a valid
    // name, so no search may have started or left an answer.
    std::lock_guard lock(window.search->lock);
    busy = window.search->busy || window.search->ready;
  }
  EXPECT_FALSE(busy);
}

// A search's answer becomes the message line in the language of the moment it is taken; only
// "online" changes the presence state, and a name found twice in other letter case is kept once.
TEST_F(FindSubmitTest, AnswersBecomeMessagesInTheLanguageTheyAreTakenIn) {
  // An empty result is handled like "error": the player is told that the server did not answer.
  const struct {
    const char* result;
    bool error;
    const char* english;
    const char* russian;
  } rows[] = {
      {"online", false, "Ann is online.", "Ann в сети."},
      {"offline", true, "Ann is offline now.", "Ann сейчас не в сети."},
      {"unknown", true, "No player is called Ann.", "Игрока с ником Ann нет."},
      {"error", true, "The server did not answer, try again.",
       "Сервер не ответил, попробуйте ещё раз."},
      {"", true, "The server did not answer, try again.", "Сервер не ответил, попробуйте ещё раз."},
  };
  {
    // The closing checks compare these containers exactly, so whatever is already in the shared
    // state is removed first.
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    state.found_names.clear();
    state.extra_ends.clear();
    state.lobby_status.clear();
  }
  PlayersWindow window;
  for (const char* language : {"en", "ru"}) {
    rex::cvar::SetFlagByName("qel_game_language", language);
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(language) + " " + row.result);
      {
        // The test plays the part of the finished search by filling in its answer, so no request
        // is needed. The braces release the lock before TakeNameSearchResult works on the same
        // search.
        std::lock_guard lock(window.search->lock);
        window.search->ready = true;
        window.search->name = *language == 'e' ? "Ann" : "ANN";
        window.search->result = row.result;
        window.search->ipv4 = Ip("127.128.0.7");
      }
      window.info_text = "old";
      window.error_text = "old";
      TakeNameSearchResult(window);
      std::string expected = *language == 'e' ? row.english : row.russian;
      // The rows are written with "Ann", but the Russian pass searches for "ANN". The two server
      // error texts hold no name: find would return npos there and replace would throw.
      if (*language == 'r' && std::string(row.result) != "error" && *row.result != '\0') {
        const size_t at = expected.find("Ann");
        expected.replace(at, 3, "ANN");
      }
      EXPECT_EQ(row.error ? window.error_text : window.info_text, expected);
      // Both lines held "old" before, so an empty string here means that the line not used was
      // cleared, not merely left alone.
      EXPECT_EQ(row.error ? window.info_text : window.error_text, "");
      std::lock_guard lock(window.search->lock);
      // Taking the answer lowers the flag; otherwise the same answer would be shown again on the
      // next call.
      EXPECT_FALSE(window.search->ready);
    }
  }
  // The language flag belongs to the whole process, so it is set back to English before other
  // tests compare texts.
  rex::cvar::SetFlagByName("qel_game_language", "en");
  // Nothing waiting: nothing taken.
  window.info_text = "kept";
  TakeNameSearchResult(window);
  EXPECT_EQ(window.info_text, "kept");
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  // "Ann" came from the English pass and "ANN" from the Russian one: the first spelling stays.
  EXPECT_EQ(state.found_names, std::vector<std::string>{"Ann"});
  // The search answer carries just an IPv4 address, so the end is completed with port 18491. Two
  // online answers still leave one entry.
  EXPECT_EQ(std::count(state.extra_ends.begin(), state.extra_ends.end(),
                       PeerEnd{Ip("127.128.0.7"), 18491}),
            1);
  // Offline, unknown and error answers were taken after the online one in both passes, and the
  // status is still online, so those answers did not overwrite it.
  EXPECT_EQ(state.lobby_status.at("ann").online, 1);
  EXPECT_EQ(state.lobby_status.at("ann").address, Ip("127.128.0.7"));
}

// Random field bytes: the trimmed text is the field up to its NUL without outer blanks, and the
// kind follows the rules exactly.
TEST(FindFieldFuzz, RandomTextKeepsTheRules) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(0x5EA2C4u, 20000);
  // The generator's sequence is fixed by the standard for a given seed, and plain remainders are
  // used in place of library distributions, whose results vary. A failing round can thus be
  // repeated from its seed.
  std::mt19937 random(plan.seed);
  const std::string alphabet = "aZ09_-.: \t\x01\x7f\xc3\xa9\xff";
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    std::array<char, 64> field{};
    const size_t length = random() % 66;  // 64 and 65: no NUL at all
    for (size_t i = 0; i < std::min<size_t>(length, 64); ++i)
      field[i] = alphabet[random() % alphabet.size()];
    // In one round of eight a NUL lands at a random place. It may cut the text short and leave
    // bytes behind it, which must be ignored.
    if (random() % 8 == 0)
      field[random() % 64] = '\0';
    const bool name_mode = random() % 4 != 0;
    const FindSubmission submission = ClassifyFindText(field, name_mode);
    const std::string& text = submission.text;
    SCOPED_TRACE(qel::test::DescribeRound(plan, round));
    // Without a NUL, find returns the end of the array and the whole field is taken.
    std::string raw(field.begin(), std::find(field.begin(), field.end(), '\0'));
    ASSERT_NE(raw.find(text), std::string::npos);
    ASSERT_TRUE(text.empty() || (text.front() != ' ' && text.back() != ' '));
    const size_t first = raw.find_first_not_of(' ');
    // The expected trimming is worked out separately and removes spaces alone. For "  a b " the
    // first kept index is 2 and the last 4, so 3 characters remain: "a b". An all-blank field has
    // no first index and must give an empty text.
    ASSERT_EQ(text, first == std::string::npos
                        ? std::string()
                        : raw.substr(first, raw.find_last_not_of(' ') - first + 1));
    const bool address_like = text.find_first_of(".:") != std::string::npos;
    // The letter ranges are spelled out because isalnum depends on the locale and is undefined for
    // negative char values, which the high bytes of the alphabet can be.
    const bool name_like =
        !text.empty() && text.size() <= 15 && std::all_of(text.begin(), text.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 c == '_' || c == '-';
        });
    FindSubmission::Kind expected = FindSubmission::kAddress;
    // The address test comes first: "a.b" is an address in name mode too and never reaches the
    // name rule.
    if (name_mode && !address_like)
      expected = name_like ? FindSubmission::kName : FindSubmission::kNameRuleError;
    ASSERT_EQ(submission.kind, expected) << '"' << text << '"';
  }
}

// The submission of random names: the name rule's message exactly when the rule fails, the
// information line always emptied, and a search already running never replaced.
TEST(FindFieldFuzz, RandomNamesSubmitByTheRules) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(0x5EA2C5u, 5000);
  std::mt19937 random(plan.seed);
  // There is no dot or colon here, so no text can turn into an address and each round ends as a
  // name or as a rule error.
  const std::string alphabet = "aZ09_- \t\x01\xd0\xb0";
  PlayersWindow window;
  {
    std::lock_guard lock(window.search->lock);
    window.search->busy = true;  // a search runs: names are dropped
    window.search->name = "Running";
  }
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    SCOPED_TRACE(qel::test::DescribeRound(plan, round));
    std::array<char, 64> field{};
    // Lengths from 0 to 23 fall on both sides of the 15-byte limit and always leave a NUL in the
    // field.
    const size_t length = random() % 24;
    for (size_t i = 0; i < length; ++i)
      field[i] = alphabet[random() % alphabet.size()];
    window.find_text = field;
    window.info_text = "before";
    // A valid name met by a running search leaves this line untouched, while a broken name must
    // replace it. The marker text tells the two outcomes apart.
    window.error_text = "kept";
    SubmitFindText(window, true);
    const FindSubmission::Kind kind = ClassifyFindText(field, true).kind;
    ASSERT_EQ(window.info_text, "");
    if (kind == FindSubmission::kName)
      ASSERT_EQ(window.error_text, "kept");
    else
      ASSERT_EQ(window.error_text,
                "A name is Latin letters, digits, _ and -, up to 15; or an IP address.");
  }
  std::lock_guard lock(window.search->lock);
  // The name is unchanged after all rounds, so no valid name took over the running search.
  EXPECT_EQ(window.search->name, "Running");
  EXPECT_FALSE(window.search->ready);
}

}  // namespace
}  // namespace qel::invite::testing
