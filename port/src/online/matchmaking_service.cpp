/*
 * Answers the tagged key-value packets with which game clients create, update, list and join
 * games, keeping the games in a store shared by all connections. A join passes through two
 * connections: the joiner's EGAM takes a ticket and sends EGRQ to the host, and the host's EGRS
 * returns the ticket and brings EGEG to the joiner. Store data is read and changed inside
 * WithZqData callbacks, and packets are sent after the callback has returned, from copies. The
 * addresses handed out depend on who asks, and are also written into the Base64 XNADDR. A closing
 * connection takes its games and its player entries with it.
 */
#include "online/matchmaking_service.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/shared_settings.h"
#include "online/login_keys.h"
#include "online/service_conn.h"
#include "online/service_store.h"
#include "online/sockets.h"
#include "online/zq_fields.h"
#include "online/zq_log.h"

QEL_CVAR_SHARED_STRING(qel_zq_game_key, "MU7VORD", "Online",
                       "The game key that the matchmaking service hands to every created and every "
                       "entered game; read once, at the first game of the run.");

namespace qel::zq {
namespace {

// Taken once, on the first game made or entered, so that every answer of the run carries the
// same key; kept for good, since connection threads answer until the process ends, also while
// the settings' own storage goes at exit.
const std::string& GameKey() {
  // A function-local static is initialised once even when two connection threads arrive together,
  // so both get the same key.
  static const std::string& key = *new std::string(FLAGS_qel_zq_game_key_storage_().Load());
  return key;
}

// Packs four characters into a word, the first in the highest byte: "ngam" gives 0x6E67616D. The
// array type admits only literals of four letters and their terminator, and the casts through
// unsigned char keep a negative char from filling the upper bits.
uint32_t TypeWord(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

// Ten digits with leading zeros, so ticket 42 becomes "0000000042". The largest uint32_t also has
// ten digits, so the buffer holds any ticket.
std::string TicketText(uint32_t ticket) {
  char text[16];
  std::snprintf(text, sizeof(text), "%010u", ticket);
  return text;
}

// Changes only the first pair with the key; further pairs with the same key stay as they are.
void SetField(KeyValueList& list, const std::string& key, const std::string& value) {
  for (auto& pair : list) {
    if (pair.first == key) {
      pair.second = value;
      return;
    }
  }
  list.emplace_back(key, value);
}

// The bytes a list of attributes counts against its game's bound.
size_t AttributeBytes(const KeyValueList& list) {
  // Each pair costs two bytes beyond its text, so even empty pairs use up the bound: PORT with
  // value 1000 counts 4 + 4 + 2 = 10.
  size_t bytes = 0;
  for (const auto& [key, value] : list)
    bytes += key.size() + value.size() + 2;
  return bytes;
}

// Every pair of the update merged as SetField merges one (the first pair with the key gets the
// value, a new key is appended), through an index of the keys, so a long update costs its own
// length and not its length times the list's. Stops before the pair that would take the list
// past its bound; the number of pairs applied.
size_t MergeFields(KeyValueList& list, const KeyValueList& update, size_t max_bytes) {
  std::unordered_map<std::string, size_t> first;
  first.reserve(list.size() + update.size());
  // emplace leaves an existing entry alone, so for a repeated key the index keeps the first
  // position, as SetField would find it.
  for (size_t i = 0; i < list.size(); ++i)
    first.emplace(list[i].first, i);
  size_t bytes = AttributeBytes(list);
  size_t applied = 0;
  for (const auto& [key, value] : update) {
    auto found = first.find(key);
    if (found != first.end()) {
      std::string& held = list[found->second].second;
      // The old value is already part of bytes, so the subtraction cannot wrap below zero. With
      // 100 bytes held, an old value of 4 and a new one of 10, the list would grow to 106.
      if (bytes - held.size() + value.size() > max_bytes)
        break;
      bytes = bytes - held.size() + value.size();
      held = value;
    } else {
      if (bytes + key.size() + value.size() + 2 > max_bytes)
        break;
      bytes += key.size() + value.size() + 2;
      // The index is taken before the append, when list.size() is still the new pair's position; a
      // key repeated within the update then finds it. Positions are kept instead of pointers
      // because the append may move the list's storage.
      first.emplace(key, list.size());
      list.emplace_back(key, value);
    }
    ++applied;
  }
  return applied;
}

// One client's connection, which may be host and joiner at once. It must be owned by a shared_ptr,
// since games keep a strong reference to their host and pending joins a weak one to their joiner.
class VantryConn final : public Conn {
 public:
  explicit VantryConn(SOCKET socket) : Conn(socket, "VANTRY") {}

  // Zero until USER brings a known login key. Written inside a store callback, because other
  // connections' threads read it there.
  uint64_t userId = 0;
  // The newest game this connection created, on which UGAM, RGAM and PLVT act; zero before the
  // first.
  uint32_t hostedGameId = 0;
  std::atomic<uint32_t> xnaddrAddress{0};  // read by the threads of other connections

 protected:
  void OnPacket(const ServicePacket& packet) override;
  // A PING that comes in gets no answer: its empty branch in OnPacket keeps it away from the echo
  // for unknown tags.
  void OnTick() override { Send("PING", 0, {{"TID", "0"}}, true); }
  void OnClose() override;
};

// The join flow: the joiner's entry request and the host's answer to it.
void VantryEnterGame(VantryConn& joiner, const KeyValueList& r, const std::string& tid);
void VantryEnterGameAnswer(VantryConn& host, const KeyValueList& r, const std::string& tid);

// Dereferences without a test, so a joiner whose weak reference may have expired is checked before
// it comes here.
VantryConn& AsVantry(const std::shared_ptr<Conn>& conn) {
  return static_cast<VantryConn&>(*conn);  // every game host and joiner is a VantryConn
}

// Chooses the IPv4 address that b is given for reaching a. It is normally the address a connects
// from, with exceptions for a client on this machine and for two clients behind the same address.
// Addresses are held in network byte order, so the first byte in memory is the first octet.
uint32_t AddressFor(const VantryConn& a, const VantryConn& b) {
  uint32_t pa = a.PeerAddress();
  const auto* o = reinterpret_cast<const unsigned char*>(&pa);
  bool loopback = o[0] == 127;
  // 127.64.0.0/10 and 127.128.0.0/10: the second octet is 64-191.
  bool virtual_range = loopback && o[1] >= 64 && o[1] <= 191;
  // A plain loopback address would lead b back to its own machine. As a runs beside this server, b
  // gets the address at which b itself reached the server.
  if (loopback && !virtual_range)
    return b.LocalAddress();
  // One read: a's own thread may store a new address at any time.
  const uint32_t own = a.xnaddrAddress.load();
  // Two clients seen from one address, as behind one router, cannot be told apart by it, so a's
  // self-reported address is used; zero means that a has reported none.
  if (pa == b.PeerAddress() && &a != &b && own != 0)
    return own;
  return pa;
}

// The number of players of a game: its host and every listed player who is not the host.
void CountPlayers(GameRecord& game) {
  uint64_t host_user = AsVantry(game.host).userId;
  int32_t others = 0;
  for (const GamePlayer& player : game.playerList) {
    if (player.uid != host_user)
      ++others;
  }
  // The host counts once whether or not playerList holds it: a host with two guests gives 1 + 2 =
  // 3, and an empty list gives 1.
  game.players = 1 + others;
}

// The pid is the ticket of the join that listed the player, so a player who joined again is found
// only under the newer number.
void RemovePlayersByPid(GameRecord& game, uint32_t pid) {
  auto& list = game.playerList;
  list.erase(
      std::remove_if(list.begin(), list.end(), [&](const GamePlayer& p) { return p.pid == pid; }),
      list.end());
}

// Compares XUIDs as text and gives 0 when no game matches. Games of closed hosts are passed over,
// since they stay in the store until the host's OnClose has run. Store lock held.
uint32_t FindGameByHostXuid(const ServiceStore& store, const std::string& xuid) {
  for (const auto& [id, game] : store.games) {
    auto found = store.xuidsByUser.find(AsVantry(game.host).userId);
    if (found != store.xuidsByUser.end() && found->second == xuid && !game.host->Closed())
      return id;
  }
  return 0;
}

KeyValueList DescribeGame(const VantryConn& asker, const GameRecord& game, const std::string& tid) {
  const VantryConn& host = AsVantry(game.host);
  const KeyValueList& a = game.attributes;
  KeyValueList d{{"TID", tid},
                 {"LID", "1"},
                 {"GID", std::to_string(game.id)},
                 {"HN", host.UserName()},
                 {"HU", std::to_string(host.userId)},
                 {"N", FieldValue(a, "NAME", host.UserName())},
                 {"I", DottedIpv4(AddressFor(host, asker))},
                 {"P", FieldValue(a, "PORT", "1000")},
                 {"JP", std::to_string(game.players)},
                 {"QP", "0"},
                 {"AP", std::to_string(game.players)},
                 {"MP", FieldValue(a, "MAX-PLAYERS", "2")},
                 {"PL", "XBOX360"},
                 {"TYPE", FieldValue(a, "TYPE", "G")},
                 {"J", "O"},
                 {"F", "0"},
                 {"NF", "0"},
                 {"PW", "0"}};
  // Attributes starting with B- and the session go out under their own names; others, such as
  // SECRET, are left out of the description.
  for (const auto& pair : a) {
    if ((pair.first.size() >= 2 && pair.first.compare(0, 2, "B-") == 0) ||
        pair.first == "XB360SESS")
      d.push_back(pair);
  }
  return d;
}

// Drops the waiting joins older than their lifetime. Store lock held.
void ExpirePendingJoins(ServiceStore& store) {
  // Signed, so a clock that was set back gives a negative age and the join is kept, where an
  // unsigned difference would wrap to a huge age.
  int64_t now = static_cast<int64_t>(ServiceUtcNow());
  for (auto it = store.pendingJoins.begin(); it != store.pendingJoins.end();) {
    if (now - it->second.issued > kPendingJoinSeconds) {
      ZqServerLog("VANTRY: join ticket %u expired unanswered", it->first);
      it = store.pendingJoins.erase(it);
    } else {
      ++it;
    }
  }
}

// Dispatches one packet by its tag. The request's TID is repeated in the direct replies so the
// client can match them, while PING, EGRQ and EGEG, which the server sends unasked, carry TID 0.
void VantryConn::OnPacket(const ServicePacket& packet) {
  const KeyValueList& r = packet.payload;
  const std::string tid = FieldValue(r, "TID", "0");
  EnsureZqData();
  const std::string& tag = packet.tag;
  if (tag == "CONN") {
    Send("CONN", 0,
         {{"TID", tid},
          {"TIME", std::to_string(static_cast<int64_t>(ServiceUtcNow()))},
          {"activityTimeoutSecs", "0"},
          {"PROT", FieldValue(r, "PROT", "2")}},
         false);
  } else if (tag == "USER") {
    const std::string lkey = FieldValue(r, "LKEY", "");
    std::string name;
    bool known = false;
    WithZqData([&](ServiceStore& store) {
      // A key that belongs to no login gives user 0, and the connection is then named "user0". A
      // known user without a stored name, say 7, becomes "user7".
      userId = UserOfLoginKey(store, lkey).value_or(0);
      auto found = store.namesByUser.find(userId);
      if (userId != 0 && found != store.namesByUser.end()) {
        known = true;
        name = found->second;
      }
    });
    // A connection is known by the name of the user its key logged in, never by a name it sends.
    if (!known)
      name = "user" + std::to_string(userId);
    SetUserName(name);
    Send("USER", 0, {{"TID", tid}, {"NAME", name}, {"CID", ""}}, false);
  } else if (tag == "PING") {
  } else if (tag == "LLST") {
    // There is a single lobby, LID 1: LLST announces it and one LDAT describes it. The count
    // covers the whole store, including full and private games that GLST may leave out.
    size_t n = 0;
    WithZqData([&](ServiceStore& store) { n = store.games.size(); });
    Send("LLST", 0, {{"TID", tid}, {"NUM-LOBBIES", "1"}}, false);
    Send("LDAT", 0,
         {{"TID", tid},
          {"FAVORITE-GAMES", "0"},
          {"FAVORITE-PLAYERS", "0"},
          {"LID", "1"},
          {"LOCALE", "en_US"},
          {"MAX-GAMES", "10000"},
          {"NAME", "qeleu360"},
          {"NUM-GAMES", std::to_string(n)},
          {"PASSING", std::to_string(n)}},
         false);
  } else if (tag == "PCNT") {
    // Adds up the players of every game in the store; the LID asked for is only repeated in the
    // reply.
    int64_t sum = 0;
    WithZqData([&](ServiceStore& store) {
      for (const auto& [id, game] : store.games)
        sum += game.players;
    });
    Send("PCNT", 0,
         {{"TID", tid},
          {"LID", FieldValue(r, "LID", "1")},
          {"COUNT", std::to_string(static_cast<int32_t>(sum))}},
         false);
  } else if (tag == "CGAM") {
    // The whole request, TID included, becomes the game's attributes, so all of it is counted. The
    // same bound applies to later UGAM merges.
    const size_t bytes = AttributeBytes(r);
    if (bytes > kMaxGameAttributeBytes) {
      ZqServerLog("VANTRY[%s]: game of %zu bytes refused: a game holds at most %zu",
                  UserName().c_str(), bytes, kMaxGameAttributeBytes);
      Send("CGAM", TypeWord("gbig"), {{"TID", tid}}, false);
      return;
    }
    GameRecord record;
    // A strong reference: the store keeps this connection alive until the game is erased, by RGAM
    // or by OnClose.
    record.host = shared_from_this();
    record.attributes = r;
    uint32_t id = 0;
    size_t hosted = 0;
    WithZqData([&](ServiceStore& store) {
      // On refusal the callback returns with id still 0, which the code after the lock takes as
      // the sign that no game was made.
      for (const auto& [game_id, game] : store.games)
        hosted += game.host.get() == this ? 1 : 0;
      if (hosted >= kMaxGamesPerConnection)
        return;
      id = store.nextGameId++;
      // A later game takes this place, so updates, leaves and removal then act on the newest one.
      hostedGameId = id;
      record.id = id;
      store.games[id] = std::move(record);
    });
    if (id == 0) {
      ZqServerLog("VANTRY[%s]: game refused: this connection hosts %zu already", UserName().c_str(),
                  hosted);
      Send("CGAM", TypeWord("gmax"), {{"TID", tid}}, false);
      return;
    }
    ZqServerLog("game %u created by %s", id, UserName().c_str());
    Send("CGAM", 0,
         {{"TID", tid},
          {"LID", "1"},
          {"GID", std::to_string(id)},
          {"MAX-PLAYERS", FieldValue(r, "MAX-PLAYERS", "2")},
          {"EKEY", GameKey()},
          {"UGID", FieldValue(r, "UGID", "")},
          {"SECRET", FieldValue(r, "SECRET", "")},
          {"JOIN", "O"},
          {"J", "O"},
          {"ISXBL", "1"}},
         false);
  } else if (tag == "UGAM") {
    // Only this connection's thread changes its games' attributes: they are merged on a copy
    // outside the store's lock and put back under it.
    KeyValueList attributes;
    bool found_game = false;
    WithZqData([&](ServiceStore& store) {
      auto found = store.games.find(hostedGameId);
      if (found != store.games.end()) {
        found_game = true;
        attributes = found->second.attributes;
      }
    });
    // An update gets no reply, whether or not its game exists.
    if (!found_game)
      return;
    const size_t applied = MergeFields(attributes, r, kMaxGameAttributeBytes);
    // The game is looked up again because an iterator may not be kept beyond the lock. The swap is
    // quick whatever the list's length, and the old list is freed with the local variable after
    // the lock.
    WithZqData([&](ServiceStore& store) {
      auto found = store.games.find(hostedGameId);
      if (found != store.games.end())
        found->second.attributes.swap(attributes);
    });
    // Pairs before the cut stay applied: 3 of 5 means that the first three took effect and the
    // last two were dropped.
    if (applied < r.size()) {
      ZqServerLog(
          "VANTRY[%s]: update of game %u cut after %zu of %zu pairs: a game holds at most "
          "%zu bytes",
          UserName().c_str(), hostedGameId, applied, r.size(), kMaxGameAttributeBytes);
    }
  } else if (tag == "UBRA") {
    Send("UBRA", 0, {{"TID", tid}}, false);
  } else if (tag == "RGAM") {
    // Erasing an id that is not in the store does nothing, so the reply is the same with or
    // without a game.
    WithZqData([&](ServiceStore& store) { store.games.erase(hostedGameId); });
    Send("RGAM", 0, {{"TID", tid}}, false);
  } else if (tag == "GLST") {
    bool filter = FieldValue(r, "FILTER-NOT-PRIVATE", "") == "1";
    std::vector<KeyValueList> listed;
    WithZqData([&](ServiceStore& store) {
      for (const auto& [id, game] : store.games) {
        // A game without MAX-PLAYERS counts as one for two, the same default that DescribeGame
        // shows.
        uint64_t max_players = ParseUnsigned(FieldValue(game.attributes, "MAX-PLAYERS", ""), 2);
        // Leaves out the asker's own games, those of closed hosts and full ones: with 2 of 2
        // players, 2 > 2 fails. The clamp to 0 keeps a negative count from turning into a huge
        // unsigned number.
        if (game.host.get() != this && !game.host->Closed() &&
            max_players > static_cast<uint64_t>(std::max<int32_t>(game.players, 0)) &&
            !(filter && IsPrivateGame(game.attributes)))
          listed.push_back(DescribeGame(*this, game, tid));
      }
    });
    // The header announces how many GDAT packets follow, so its count is taken from the same list
    // that is sent.
    std::string n = std::to_string(listed.size());
    Send("GLST", 0,
         {{"TID", tid},
          {"LID", FieldValue(r, "LID", "1")},
          {"LOBBY-NUM-GAMES", n},
          {"LOBBY-MAX-GAMES", "10000"},
          {"FAVORITE-GAMES", "0"},
          {"FAVORITE-PLAYERS", "0"},
          {"NUM-GAMES", n}},
         false);
    for (const KeyValueList& d : listed)
      Send("GDAT", 0, d, false);
  } else if (tag == "GDAT") {
    uint32_t gid = static_cast<uint32_t>(ParseUnsigned(FieldValue(r, "GID", ""), 0));
    const std::string xuid = FieldValue(r, "XUID", "");
    bool found_game = false;
    KeyValueList description, details;
    std::vector<GamePlayer> players;
    WithZqData([&](ServiceStore& store) {
      // An invited player may know only the host's XUID; a GID other than 0 takes precedence over
      // it.
      if (gid == 0 && !xuid.empty()) {
        gid = FindGameByHostXuid(store, xuid);
        ZqServerLog("%s asks for the game hosted by XUID %s: %u", UserName().c_str(), xuid.c_str(),
                    gid);
      }
      auto found = store.games.find(gid);
      if (found == store.games.end())
        return;
      found_game = true;
      description = DescribeGame(*this, found->second, tid);
      details = {{"TID", tid},
                 {"LID", "1"},
                 {"GID", std::to_string(gid)},
                 {"UGID", FieldValue(found->second.attributes, "UGID", "")}};
      players = found->second.playerList;
    });
    if (!found_game) {
      Send("GDAT", TypeWord("ngam"), {{"TID", tid}}, false);
      return;
    }
    // AP becomes the number of PDAT packets sent below. JP also counts a host that is not in
    // playerList, so with one guest listed alone AP is 1 and JP is 2.
    SetField(description, "AP", std::to_string(players.size()));
    Send("GDAT", 0, description, false);
    Send("GDET", 0, details, false);
    for (const GamePlayer& p : players) {
      Send("PDAT", 0,
           {{"TID", tid},
            {"LID", "1"},
            {"GID", std::to_string(gid)},
            {"PID", std::to_string(p.pid)},
            {"NAME", p.name},
            {"UID", std::to_string(p.uid)}},
           false);
    }
  } else if (tag == "EGAM") {
    VantryEnterGame(*this, r, tid);
  } else if (tag == "EGRS") {
    VantryEnterGameAnswer(*this, r, tid);
  } else if (tag == "ECNL") {
    Send("ECNL", 0,
         {{"TID", tid}, {"LID", FieldValue(r, "LID", "1")}, {"GID", FieldValue(r, "GID", "0")}},
         false);
  } else if (tag == "PENT") {
    // Only acknowledged: the player was put on the list when the host's EGRS allowed the join.
    Send("PENT", 0, {{"TID", tid}, {"PID", FieldValue(r, "PID", "0")}}, false);
  } else if (tag == "PLVT") {
    // The game is the sender's own hosted one and not one named in the packet, so a connection
    // cannot drop players from another host's game.
    uint32_t pid = static_cast<uint32_t>(ParseUnsigned(FieldValue(r, "PID", ""), 0));
    WithZqData([&](ServiceStore& store) {
      auto found = store.games.find(hostedGameId);
      if (found == store.games.end())
        return;
      RemovePlayersByPid(found->second, pid);
      CountPlayers(found->second);
    });
    Send("PLVT", 0, {{"TID", tid}}, false);
  } else {
    // Bytes outside printable ASCII are shown as question marks, so a tag cannot break the log
    // line. Bytes from 0x80 up fail one of the two comparisons whether char is signed or not. The
    // reply carries the tag unchanged.
    std::string shown;
    for (char c : tag)
      shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    ZqServerLog("VANTRY: unhandled %s, echoing TID", shown.c_str());
    Send(tag, 0, {{"TID", tid}}, false);
  }
}

// Finds the game by GID, else by the XUID of its host, else takes the joiner's own hosted game,
// which is how a host enters its own. It then records a ticket and asks the host; the outcome
// reaches the joiner later, in EGEG.
void VantryEnterGame(VantryConn& joiner, const KeyValueList& r, const std::string& tid) {
  uint32_t gid = static_cast<uint32_t>(ParseUnsigned(FieldValue(r, "GID", ""), 0));
  const std::string xnaddr = FieldValue(r, "R-XNADDR", "");
  std::string decoded = Base64Decode(xnaddr);
  // The first four of the 36 bytes are the client's own address in network byte order, kept for
  // AddressFor. Text of another length leaves the earlier address in place.
  if (decoded.size() == 36) {
    uint32_t address = 0;
    std::memcpy(&address, decoded.data(), 4);
    joiner.xnaddrAddress = address;
  }
  const std::string xuid_asked = FieldValue(r, "XUID", "");
  std::shared_ptr<Conn> host;
  uint32_t ticket = 0;
  std::string xuid = FieldValue(r, "R-U-XUID", "0");
  WithZqData([&](ServiceStore& store) {
    // Swept before a ticket is added, so joins that no host answered do not pile up while players
    // keep joining.
    ExpirePendingJoins(store);
    if (gid == 0 && !xuid_asked.empty()) {
      gid = FindGameByHostXuid(store, xuid_asked);
      ZqServerLog("%s enters game %u by its host's XUID (invite)", joiner.UserName().c_str(), gid);
    }
    if (gid == 0)
      gid = joiner.hostedGameId;
    auto found = store.games.find(gid);
    if (found != store.games.end()) {
      // This strong reference keeps the host's connection valid for the sends after the lock, even
      // if its game is removed meanwhile.
      host = found->second.host;
      // The host's XNADDR is known only from its own entry. It is what later joiners receive in
      // EGEG, and FindHostedGame passes over the game until it is there.
      if (host.get() == &joiner)
        found->second.hostXnaddr = xnaddr;
      ticket = store.nextTicket++;
      // Holds the joiner weakly, so a waiting join does not keep a departed connection alive.
      store.pendingJoins[ticket] =
          PendingJoin{joiner.weak_from_this(), gid, static_cast<int64_t>(ServiceUtcNow())};
    }
    // The XUID stored for the logged-in user overrides the one the client sent in R-U-XUID.
    auto stored = store.xuidsByUser.find(joiner.userId);
    if (stored != store.xuidsByUser.end())
      xuid = stored->second;
  });
  const std::string gid_text = std::to_string(gid);
  if (!host) {
    joiner.Send("EGAM", TypeWord("ngam"), {{"TID", tid}, {"LID", "1"}, {"GID", gid_text}}, false);
    return;
  }
  // Sent before the host is asked, so the joiner has this reply ahead of the EGEG that the host's
  // answer brings.
  joiner.Send("EGAM", 0, {{"TID", tid}, {"LID", "1"}, {"GID", gid_text}}, false);
  bool own = host.get() == &joiner;
  uint32_t address = own ? joiner.LocalAddress() : AddressFor(joiner, AsVantry(host));
  const std::string port = FieldValue(r, "PORT", "1000");
  // The ticket also serves as PID: the host returns it in EGRS, which finds the pending join by
  // it, and it becomes the player's number in playerList.
  KeyValueList ask{{"TID", "0"},
                   {"NAME", joiner.UserName()},
                   {"UID", std::to_string(joiner.userId)},
                   {"XUID", xuid},
                   {"PID", std::to_string(ticket)},
                   {"TICKET", TicketText(ticket)},
                   {"IP", DottedIpv4(address)},
                   {"PORT", port},
                   {"INT-IP", DottedIpv4(address)},
                   {"INT-PORT", FieldValue(r, "R-INT-PORT", port)},
                   {"PTYPE", FieldValue(r, "PTYPE", "P")},
                   {"R-XNADDR", own ? xnaddr : RewriteXnaddr(xnaddr, address)},
                   {"LID", "1"},
                   {"GID", gid_text}};
  // The joiner's user attributes pass to the host unchanged. On a key shorter than the prefix,
  // compare looks at what is there and reports a difference, so no length test is needed.
  for (const auto& pair : r) {
    if (pair.first.compare(0, 4, "R-U-") == 0 || pair.first.compare(0, 6, "R-USER") == 0)
      ask.push_back(pair);
  }
  host->Send("EGRQ", 0, ask, false);
}

// Settles one pending join, acknowledges the host, then tells the joiner. The EGRS reply goes out
// in every case, also for an unknown or expired ticket. A missing ALLOWED counts as consent.
void VantryEnterGameAnswer(VantryConn& host, const KeyValueList& r, const std::string& tid) {
  uint32_t ticket = static_cast<uint32_t>(ParseUnsigned(FieldValue(r, "PID", ""), 0));
  const bool allowed = FieldValue(r, "ALLOWED", "1") == "1";
  std::shared_ptr<Conn> joiner;
  bool found_game = false;
  GameRecord copy;
  WithZqData([&](ServiceStore& store) {
    ExpirePendingJoins(store);
    auto pending = store.pendingJoins.find(ticket);
    if (pending == store.pendingJoins.end())
      return;
    // Only the host of the game a joiner asked for may answer that joiner.
    auto joined = store.games.find(pending->second.gameId);
    if (joined == store.games.end() || joined->second.host.get() != &host) {
      ZqServerLog("VANTRY: %s answered join ticket %u of another game; ignored",
                  host.UserName().c_str(), ticket);
      return;
    }
    // Null when the joiner has gone. The ticket is erased either way, so it can be answered only
    // once; an answer from the wrong host returned above and leaves it for the right one.
    joiner = pending->second.joiner.lock();
    store.pendingJoins.erase(pending);
    GameRecord& game = joined->second;
    found_game = true;
    if (joiner && allowed) {
      uint64_t uid = AsVantry(joiner).userId;
      // Earlier entries of the same user go first, so a player who joins again is listed once:
      // user 7 under PID 3 who returns with ticket 9 is left with PID 9 only.
      auto& list = game.playerList;
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const GamePlayer& p) { return p.uid == uid; }),
                 list.end());
      list.push_back(GamePlayer{ticket, uid, joiner->UserName()});
      CountPlayers(game);
    }
    // A full copy, host reference included, lets EGEG be built after the lock from one consistent
    // state of the game.
    copy = game;
  });
  host.Send("EGRS", 0, {{"TID", tid}}, false);
  if (!found_game || !joiner)
    return;
  const std::string gid_text = std::to_string(copy.id);
  if (!allowed) {
    const std::string reason = FieldValue(r, "REASON", "0");
    joiner->Send("EGEG", TypeWord("jden"),
                 {{"TID", "0"}, {"LID", "1"}, {"GID", gid_text}, {"REASON", reason}}, false);
    ZqServerLog("host %s refused %s (reason %s)", host.UserName().c_str(),
                joiner->UserName().c_str(), reason.c_str());
    return;
  }
  bool own = joiner.get() == &host;
  // The host's address as this joiner can reach it goes into I, INT-IP and the XNADDR. A host that
  // joins its own game gets its XNADDR back as it sent it.
  uint32_t address = AddressFor(AsVantry(copy.host), AsVantry(joiner));
  const KeyValueList& a = copy.attributes;
  const std::string port = FieldValue(a, "PORT", "1000");
  joiner->Send("EGEG", 0,
               {{"TID", "0"},
                {"PL", "xbox360"},
                {"TICKET", TicketText(ticket)},
                {"PID", std::to_string(ticket)},
                {"HUID", std::to_string(host.userId)},
                {"I", DottedIpv4(address)},
                {"P", port},
                {"INT-IP", DottedIpv4(address)},
                {"INT-PORT", FieldValue(a, "INT-PORT", port)},
                {"EKEY", GameKey()},
                {"UGID", FieldValue(a, "UGID", "")},
                {"SECRET", FieldValue(a, "SECRET", "")},
                {"XNADDR", own ? copy.hostXnaddr : RewriteXnaddr(copy.hostXnaddr, address)},
                {"XB360SESS", FieldValue(a, "XB360SESS", "")},
                {"LID", "1"},
                {"GID", gid_text}},
               false);
  if (!own) {
    ZqServerLog("%s joined %s's game %s (host at %s)", joiner->UserName().c_str(),
                host.UserName().c_str(), gid_text.c_str(), DottedIpv4(address).c_str());
  }
}

void VantryConn::OnClose() {
  std::vector<std::shared_ptr<Conn>> released;  // destroyed after the lock is released
  WithZqData([&](ServiceStore& store) {
    for (auto it = store.games.begin(); it != store.games.end();) {
      if (it->second.host.get() == this) {
        ZqServerLog("removing game %u (host left)", it->first);
        // Moved out first, since erase would otherwise drop the reference under the lock. The
        // record must be erased at once after this, because CountPlayers and AsVantry need a host.
        released.push_back(std::move(it->second.host));
        it = store.games.erase(it);
        continue;
      }
      // In games of other hosts only this user's entries go. The recount opens the place again: a
      // game with 2 of 2 players drops to 1, and GLST can list it.
      auto& list = it->second.playerList;
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const GamePlayer& p) { return p.uid == userId; }),
                 list.end());
      CountPlayers(it->second);
      ++it;
    }
  });
}

}  // namespace

// Takes the first game whose open host has this name and has entered it, so that its XNADDR is
// known. The out parameter is untouched when no game matches, but is filled even when the final
// check returns false for a zero session or an address that is not 36 bytes long.
bool FindHostedGame(const std::string& user_name, HostedGame& out) {
  EnsureZqData();
  bool matched = false;
  HostedGame found;
  WithZqData([&](ServiceStore& store) {
    for (const auto& [id, game] : store.games) {
      const VantryConn& host = AsVantry(game.host);
      if (host.Closed() || host.UserName() != user_name || game.hostXnaddr.empty())
        continue;
      const KeyValueList& a = game.attributes;
      found.gameId = id;
      const std::string session = FieldValue(a, "XB360SESS", "0");
      // Text without a number gives 0, which the final check treats as no session.
      found.sessionId = std::strtoll(session.c_str(), nullptr, 10);
      found.hostAddress = Base64Decode(game.hostXnaddr);
      auto xuid = store.xuidsByUser.find(host.userId);
      found.hostXuid = xuid == store.xuidsByUser.end() ? 0 : ParseUnsigned(xuid->second, 0);
      found.isPrivate = IsPrivateGame(a);
      found.players = game.players;
      found.maxPlayers = static_cast<int32_t>(ParseUnsigned(FieldValue(a, "MAX-PLAYERS", ""), 2));
      found.map = FieldValue(a, "B-U-Map", "");
      found.friendly = FieldValue(a, "B-U-Friendly", "");
      found.hostPeerAddress = host.PeerAddress();
      matched = true;
      return;
    }
  });
  if (!matched)
    return false;
  out = std::move(found);
  return out.sessionId != 0 && out.hostAddress.size() == 36;
}

// Turns every three bytes into four characters of six bits each, padding a short last group with
// "=": the single byte "M" (0x4D) gives the indexes 19 and 16, so "TQ==". Empty input gives empty
// text.
std::string Base64Encode(std::string_view bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size())
      v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size())
      v |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Writes the address, already in network byte order, over the bytes at offsets 0, 4 and 16. Text
// that does not decode to 36 bytes, or an address of 0, comes back unchanged; the length test also
// keeps the three writes inside the buffer.
std::string RewriteXnaddr(std::string_view text, uint32_t address) {
  std::string bytes = Base64Decode(text);
  if (address == 0 || bytes.size() != 36)
    return std::string(text);
  for (size_t at : {0u, 4u, 16u})
    std::memcpy(&bytes[at], &address, 4);
  return Base64Encode(bytes);
}

// The factory makes each connection through make_shared, which shared_from_this and weak_from_this
// in the game and join records depend on.
void AcceptVantry(UniqueSocket listener, std::stop_token stop) {
  AcceptConnections(
      std::move(listener), "VANTRY", [](SOCKET s) { return std::make_shared<VantryConn>(s); },
      stop);
}

// Serves a single connection on the calling thread and returns when Run does. Detach hands the
// socket over to the connection, and the tunnel's ends are set before Run so that they are in
// place for the first packet.
void RunTunnelledVantry(UniqueSocket socket, uint32_t client_address, uint32_t local_address,
                        std::string player_key, std::stop_token stop) {
  auto conn = std::make_shared<VantryConn>(socket.Detach());
  conn->SetTunnelEnds(client_address, local_address, std::move(player_key));
  conn->Run(stop);
}

}  // namespace qel::zq
