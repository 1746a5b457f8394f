// Random and cut datagrams through the parser and the handler, and random files through the
// recent partners' reader: nothing crashes and the state stays bounded.
#include <gtest/gtest.h>

#include <random>

#include "coop/recent_players.h"
#include "coop/session_messages.h"
#include "presence_fixture.h"
#include "support/fuzz_plan.h"

namespace qel::invite::testing {
namespace {

const char* const kTypes[] = {"HELLO",  "HERE", "GAMEQ",  "GAME",  "JOIN",     "JOINNO",
                              "INVITE", "ACK",  "ANSWER", "SKIP",  "TELEPORT", "RSA",
                              "RSS",    "PING", "PONG",   "MLIST", "X",        ""};
const char* const kKeys[] = {"name",   "iid",      "id",    "session", "xnaddr",
                             "server", "accepted", "state", "hosting", "sim_hz",
                             "reason", "frame",    "gid",   "players"};

// The length runs from 0 to max, both included. About one byte in four comes from the characters
// that matter to the parsers, so that digits and separators turn up often; the literal has 21 of
// them, and index 21 picks its closing zero byte.
std::string RandomText(std::mt19937& rng, size_t max) {
  std::uniform_int_distribution<size_t> length(0, max);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string text(length(rng), '\0');
  for (char& c : text)
    c = static_cast<char>(rng() % 4 == 0 ? "0123456789abcdef=\n\r:."[rng() % 22] : byte(rng));
  return text;
}

std::string RandomDatagram(std::mt19937& rng) {
  std::string text = "QELI1 ";
  text += kTypes[rng() % std::size(kTypes)];
  text += '\n';
  const size_t pairs = rng() % 10;
  for (size_t i = 0; i < pairs; ++i) {
    text += kKeys[rng() % std::size(kKeys)];
    text += '=';
    // One value in three is a single hex digit repeated 72 times, which decodes to 36 bytes, the
    // address length the test below requires of a stored invitation.
    text += rng() % 3 == 0 ? std::string(72, "0a1f"[rng() % 4]) : RandomText(rng, 24);
    text += '\n';
  }
  if (rng() % 4 == 0)
    text.resize(rng() % (text.size() + 1));  // cut anywhere
  // One datagram in eight is replaced by plain noise, which will hardly ever start with the prefix
  // and so tries the parser's refusal.
  if (rng() % 8 == 0)
    text = RandomText(rng, 300);
  return text.substr(0, kMaxDatagramBytes);
}

class PresenceFuzz : public PresenceTest {};

TEST_F(PresenceFuzz, RandomDatagramsKeepTheStateBounded) {
  // The plan gives the seed and the number of rounds, so the same plan produces the same datagrams
  // again when a round fails.
  const test::FuzzPlan plan = test::FuzzPlanFromEnvironment(35, 20000);
  std::mt19937 rng(plan.seed);
  Fake::Session() = true;
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    const std::string text = RandomDatagram(rng);
    std::string type;
    KeyValueList pairs;
    if (!ParseInviteMessage(text.data(), text.size(), type, pairs))
      continue;
    // A pair takes at least its '=' from the text, so there can never be more pairs than bytes.
    ASSERT_LE(pairs.size(), text.size()) << test::DescribeRound(plan, round);
    // A handful of senders, so that records are replaced rather than only added.
    const PeerEnd from{htonl(0x0A000000u | (rng() % 8)), static_cast<uint16_t>(18491 + rng() % 2)};
    HandleInviteMessage(from, type, pairs);
    // Now and then a pass runs and the clock moves 300 ms, so that timed work mixes with the
    // messages. Taking the sent datagrams keeps them from piling up. A refused text has already
    // skipped this step.
    if (round % 64 == 0) {
      seam::RunPresencePass(0);
      Advance(300 * kMillisecond);
      TakeSent();
    }
  }
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  // Eight addresses with two ports each make 16 possible senders, so more than 16 records would
  // mean that one sender was stored twice.
  EXPECT_LE(state.peers.size(), 16u);
  EXPECT_LE(state.incoming_invites.size(), 16u);
  EXPECT_LE(state.outgoing_invites.size(), 16u);
  for (const IncomingInvite& invite : state.incoming_invites)
    EXPECT_EQ(invite.host_address.size(), 36u);
}

TEST(RecentPlayersFuzz, RandomFilesGiveAtMostTwentyNamedRows) {
  const test::FuzzPlan plan = test::FuzzPlanFromEnvironment(36, 5000);
  std::mt19937 rng(plan.seed);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    std::string bytes = RandomText(rng, 4000);
    std::vector<RecentPartner> list = ParseRecentPlayers(bytes);
    ASSERT_LE(list.size(), kMaxRecentPartners) << test::DescribeRound(plan, round);
    // Tabs and line breaks must not survive inside a name, and a row without a name must not reach
    // the list, however random the bytes.
    for (const RecentPartner& partner : list) {
      ASSERT_FALSE(partner.name.empty());
      ASSERT_EQ(partner.name.find_first_of("\t\n"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace qel::invite::testing
