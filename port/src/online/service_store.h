// The emulated services' shared state behind one lock: the users who logged in with their names,
// XUIDs and login keys, each user's stats and entitlements, and the matchmaking counters and
// waiting joins. Stats and entitlements persist in "zq_server_data.txt" in the working folder:
// rows of TAB-separated fields, "S" user key value and "E" user groupName entitlementTag
// productId projectId grantTime, lines ended by CR LF.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "online/zq_fields.h"

namespace qel::zq {

class Conn;

struct Entitlement {
  std::string groupName;
  std::string entitlementTag;
  std::string productId;
  std::string projectId;
  std::string grantTime;  // UTC, "%Y-%m-%dT%H:%MZ"
};

// A player admitted to a game through the join flow.
struct GamePlayer {
  uint32_t pid = 0;  // the join ticket of the admission
  uint64_t uid = 0;
  std::string name;
};

// One game of the matchmaking table; it keeps its host's connection alive.
struct GameRecord {
  uint32_t id = 0;
  std::shared_ptr<Conn> host;
  KeyValueList attributes;
  int32_t players = 1;  // the host and every other admitted player
  std::string hostXnaddr;
  std::vector<GamePlayer> playerList;
};

// A joiner waiting for the host's answer, for one game, since a time on the services' UTC clock.
struct PendingJoin {
  std::weak_ptr<Conn> joiner;
  uint32_t gameId = 0;
  int64_t issued = 0;
};

struct ServiceStore {
  std::map<uint32_t, GameRecord> games;
  uint32_t nextGameId = 1;
  uint32_t nextTicket = 1;
  std::map<uint32_t, PendingJoin> pendingJoins;  // join ticket -> joining player
  std::map<uint64_t, std::string> namesByUser;
  std::map<uint64_t, std::string> xuidsByUser;  // as the game sent it
  std::map<uint64_t, std::map<std::string, std::string>> stats;
  std::map<uint64_t, std::vector<Entitlement>> entitlements;
  std::map<std::string, uint64_t> userByLoginKey;  // only keys this service issued
  std::map<uint64_t, std::string> loginKeyOfUser;  // the newest key of each user
};

// Creates the store and loads the file, once (also after ResetZqData); cheap afterwards.
void EnsureZqData();

// Runs fn with the store under its lock (after EnsureZqData). Nothing may be sent from inside.
void WithZqData(const std::function<void(ServiceStore&)>& fn);

// Reads the file's rows into the stats and entitlements; malformed rows are skipped.
void LoadZqServerData(ServiceStore& store);

// Rewrites the file from the stats and entitlements through a temporary file that replaces it
// whole; false, with a log line, when it could not be written (the old file then stays).
// Called with the lock held.
bool SaveZqServerData(const ServiceStore& store);

// The file's text for the store, as SaveZqServerData writes it.
std::string FormatZqServerData(const ServiceStore& store);

// Forgets the store; the next EnsureZqData makes a fresh one and loads the file again.
void ResetZqData();

}  // namespace qel::zq
