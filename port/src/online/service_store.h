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

// What one user may keep in the store, so that the file stays well below what loading reads
// (64 MiB): the longest stat key and value, the most stats of one user and the most users with
// stats; the longest entitlement field and the most entitlements of one user and users with
// them. The login service refuses the rest with a log line.
inline constexpr size_t kMaxStatKeyBytes = 128;
inline constexpr size_t kMaxStatValueBytes = 128;
inline constexpr size_t kMaxStatsPerUser = 256;
inline constexpr size_t kMaxStatUsers = 128;
inline constexpr size_t kMaxEntitlementFieldBytes = 128;
inline constexpr size_t kMaxEntitlementsPerUser = 64;
inline constexpr size_t kMaxEntitlementUsers = 128;

// Creates the store and loads the file, once (also after ResetZqData); cheap afterwards.
void EnsureZqData();

// Runs fn with the store under its lock (after EnsureZqData). Nothing may be sent from inside.
void WithZqData(const std::function<void(ServiceStore&)>& fn);

// Reads the file's rows into the stats and entitlements; malformed rows are skipped. A file that
// is there but cannot be loaded (too large, no regular file, unreadable) is moved aside with a
// log line; when even that fails, nothing is saved for the rest of the run.
void LoadZqServerData(ServiceStore& store);

// Rewrites the file from the stats and entitlements through a temporary file that replaces it
// whole; false, with a log line, when it could not be written (the old file then stays).
// Called with the lock held.
bool SaveZqServerData(const ServiceStore& store);

// A save in two steps, so that the file is written after the store's lock is released: the text
// and its place in the order of saves, taken with the lock held, then the write, which leaves
// out a text older than one already written.
struct ZqSave {
  std::string text;
  uint64_t generation = 0;
};
ZqSave PrepareZqSave(const ServiceStore& store);
bool WriteZqSave(const ZqSave& save);

// The file's text for the store, as SaveZqServerData writes it.
std::string FormatZqServerData(const ServiceStore& store);

// Forgets the store; the next EnsureZqData makes a fresh one and loads the file again.
void ResetZqData();

}  // namespace qel::zq
