#include "online/kovl_service.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/local_time.h"
#include "online/login_keys.h"
#include "online/mask_locker.h"
#include "online/service_conn.h"
#include "online/service_store.h"
#include "online/zq_log.h"

namespace qel::zq {
namespace {

constexpr uint32_t kOwnPacket = 0x80000000u;
// The answer to a grant that could not be made (no login yet, or no entitlementTag): an error
// code in the type word, as the services answer every refused request. A record the user
// already holds is granted: the user has it after the request, as asked.
constexpr uint32_t kGrantRefused = FourCc("nogr");
constexpr uint32_t kLoginFailed = FourCc("nolk");
constexpr uint32_t kMemCheckSalt = 7;
constexpr uint64_t kMaxStatUsersPerRequest = 16;
constexpr uint64_t kMaxStats = 1024;

// A field separator or line break inside a stored text would break the store file's rows.
std::string Clean(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r')
      c = ' ';
  }
  return text;
}

// The first value of every key of a payload, for the lookups of one large request: each is then
// a hash look-up instead of a walk over the whole list.
std::unordered_map<std::string_view, std::string_view> FirstValues(const KeyValueList& list) {
  std::unordered_map<std::string_view, std::string_view> first;
  first.reserve(list.size());
  for (const auto& [key, value] : list)
    first.emplace(key, value);
  return first;
}

std::string_view Lookup(const std::unordered_map<std::string_view, std::string_view>& first,
                        const std::string& key, std::string_view fallback) {
  auto found = first.find(key);
  return found == first.end() ? fallback : found->second;
}

class KovlConn final : public Conn {
 public:
  explicit KovlConn(SOCKET socket) : Conn(socket, "KOVL") {}

 protected:
  void OnPacket(const ServicePacket& packet) override;
  void OnTick() override { Send("fsys", kOwnPacket, {{"TXN", "Ping"}}, true); }

 private:
  uint32_t Reply(const ServicePacket& packet) const {
    return kOwnPacket | (packet.type & 0x00FFFFFFu);
  }
  void Hello(const ServicePacket& packet);
  void Login(const ServicePacket& packet, const std::string& txn);
  void GetAssociations(const ServicePacket& packet, const std::string& txn);
  void GetEntitlements(const ServicePacket& packet, const std::string& txn);
  void GrantEntitlement(const ServicePacket& packet, const std::string& txn);
  void GetStats(const ServicePacket& packet, const std::string& txn);
  void UpdateStats(const ServicePacket& packet, const std::string& txn);

  uint64_t userId_ = 0;  // the whole XUID of the login; 0 before it
};

void KovlConn::OnPacket(const ServicePacket& packet) {
  const std::string txn = FieldValue(packet.payload, "TXN", "");
  const std::string& tag = packet.tag;
  if (tag == "fsys") {
    if (txn == "Hello")
      return Hello(packet);
    if (txn == "Goodbye" || txn == "MemCheck")
      return;
    if (txn == "Ping") {
      if ((packet.type & 0x40000000u) != 0)
        Send("fsys", Reply(packet), {{"TXN", "Ping"}}, true);
      return;
    }
    if (txn == "GetPingSites") {
      Send("fsys", Reply(packet),
           {{"TXN", "GetPingSites"},
            {"minPingSitesToPing", "0"},
            {"pingSites.[]", "1"},
            {"pingSites.0.addr", DottedIpv4(LocalAddress())},
            {"pingSites.0.name", "local"},
            {"pingSites.0.type", "0"}},
           false);
      return;
    }
  } else if (tag == "acct") {
    if (txn == "NuXBL360Login" || txn == "XBL360Login")
      return Login(packet, txn);
    if (txn == "GetTelemetryToken") {
      Send("acct", Reply(packet),
           {{"TXN", txn},
            {"telemetryToken", ""},
            {"enabled", ""},
            {"filters", ""},
            {"disabled", ""}},
           false);
      return;
    }
    if (txn == "GetLockerURL") {
      Send("acct", Reply(packet),
           {{"TXN", txn},
            {"URL", "http://127.0.0.1:" + std::to_string(masks::MaskLockerPort()) +
                        "/fileupload/locker2.jsp"}},
           false);
      return;
    }
    if (txn == "NuGetEntitlements")
      return GetEntitlements(packet, txn);
    if (txn == "NuGrantEntitlement")
      return GrantEntitlement(packet, txn);
  } else if (tag == "asso") {
    if (txn == "GetAssociations")
      return GetAssociations(packet, txn);
  } else if (tag == "rank") {
    if (txn == "UpdateStats")
      return UpdateStats(packet, txn);
    if (txn == "GetStats")
      return GetStats(packet, txn);
  }
  ZqServerLog("KOVL: unhandled %.4s %s, echoing (%s)", tag.c_str(), txn.c_str(),
              PayloadLogText(packet.payload).c_str());
  Send(tag, Reply(packet), {{"TXN", txn}}, false);
}

void KovlConn::Hello(const ServicePacket& packet) {
  const std::string address = DottedIpv4(LocalAddress());
  Send("fsys", Reply(packet),
       {{"TXN", "Hello"},
        {"domainPartition.domain", "zqgames"},
        {"domainPartition.subDomain", "QEL"},
        {"messengerIp", address},
        {"messengerPort", "13505"},
        {"activityTimeoutSecs", "0"},
        {"curTime", HelloTimeText(ServiceUtcNow())},
        {"vantryIp", address},
        {"vantryPort", "18485"}},
       false);
  Send("fsys", kOwnPacket,
       {{"TXN", "MemCheck"},
        {"memcheck.[]", "0"},
        {"type", "0"},
        {"salt", std::to_string(kMemCheckSalt)}},
       false);
}

void KovlConn::Login(const ServicePacket& packet, const std::string& txn) {
  const std::string name = FieldValue(packet.payload, "gamertag", "Player");
  const std::string xuid = FieldValue(packet.payload, "xuid", "1");
  // The whole XUID is the user: two players never share one record.
  const uint64_t user = ParseUnsigned(xuid, 1);
  SetUserName(name);
  std::string key;
  WithZqData([&](ServiceStore& store) {
    store.namesByUser[user] = name;
    store.xuidsByUser[user] = xuid;
    key = IssueLoginKey(store, user);
  });
  userId_ = user;
  if (key.empty()) {
    ZqServerLog("KOVL[\"%s\"]: no login key (the random source failed)", name.c_str());
    Send("acct", kLoginFailed, {{"TXN", txn}}, false);
    return;
  }
  const std::string id = std::to_string(user);
  Send("acct", Reply(packet),
       {{"TXN", txn},
        {"lkey", key},
        {"profileId", id},
        {"userId", id},
        {"nuid", name},
        {"displayName", name},
        {"personaName", name},
        {"entitledGameFeatureWrappers.[]", "0"}},
       false);
}

void KovlConn::GetAssociations(const ServicePacket& packet, const std::string& txn) {
  const KeyValueList& p = packet.payload;
  Send("asso", Reply(packet),
       {{"TXN", txn},
        {"domainPartition.domain", FieldValue(p, "domainPartition.domain", "zqgames")},
        {"domainPartition.subDomain", FieldValue(p, "domainPartition.subDomain", "QEL")},
        {"domainPartition.key", FieldValue(p, "domainPartition.key", "")},
        {"type", FieldValue(p, "type", "")},
        {"owner.id", FieldValue(p, "owner.id", "0")},
        {"owner.type", FieldValue(p, "owner.type", "1")},
        {"owner.name", UserName()},
        {"maxListSize", "100"},
        {"members.[]", "0"}},
       false);
}

void KovlConn::GetEntitlements(const ServicePacket& packet, const std::string& txn) {
  const KeyValueList& p = packet.payload;
  const std::string group = FieldValue(p, "groupName", "");
  const std::string tag = FieldValue(p, "entitlementTag", "");
  const std::string product = FieldValue(p, "productId", "");
  const std::string project = FieldValue(p, "projectId", "");
  auto matches = [](const std::string& filter, const std::string& field) {
    return filter.empty() || filter == field;
  };
  KeyValueList found;
  size_t count = 0;
  const std::string user = std::to_string(userId_);
  WithZqData([&](ServiceStore& store) {
    auto list = store.entitlements.find(userId_);
    if (list == store.entitlements.end())
      return;
    for (size_t i = 0; i < list->second.size(); ++i) {
      const Entitlement& e = list->second[i];
      if (!matches(group, e.groupName) || !matches(tag, e.entitlementTag) ||
          !matches(product, e.productId) || !matches(project, e.projectId))
        continue;
      const std::string prefix = "entitlements." + std::to_string(count++) + ".";
      found.insert(found.end(), {{prefix + "entitlementId", std::to_string(i + 1)},
                                 {prefix + "entitlementTag", e.entitlementTag},
                                 {prefix + "groupName", e.groupName},
                                 {prefix + "productId", e.productId},
                                 {prefix + "projectId", e.projectId},
                                 {prefix + "userId", user},
                                 {prefix + "grantDate", e.grantTime},
                                 {prefix + "terminationDate", ""},
                                 {prefix + "status", "ACTIVE"},
                                 {prefix + "statusReasonCode", ""},
                                 {prefix + "version", "0"}});
    }
  });
  KeyValueList reply{{"TXN", txn}, {"entitlements.[]", std::to_string(count)}};
  reply.insert(reply.end(), std::make_move_iterator(found.begin()),
               std::make_move_iterator(found.end()));
  Send("acct", Reply(packet), reply, false);
}

void KovlConn::GrantEntitlement(const ServicePacket& packet, const std::string& txn) {
  const KeyValueList& p = packet.payload;
  Entitlement granted{Clean(FieldValue(p, "groupName", "")),
                      Clean(FieldValue(p, "entitlementTag", "")),
                      Clean(FieldValue(p, "productId", "")), Clean(FieldValue(p, "projectId", "")),
                      UtcMinuteStamp()};
  bool held = false;
  const std::string name = UserName();
  const bool too_long = granted.groupName.size() > kMaxEntitlementFieldBytes ||
                        granted.entitlementTag.size() > kMaxEntitlementFieldBytes ||
                        granted.productId.size() > kMaxEntitlementFieldBytes ||
                        granted.projectId.size() > kMaxEntitlementFieldBytes;
  if (too_long) {
    ZqServerLog("KOVL[\"%s\"]: entitlement refused: a field longer than %zu bytes", name.c_str(),
                kMaxEntitlementFieldBytes);
  } else if (userId_ != 0 && !granted.entitlementTag.empty()) {
    std::optional<ZqSave> save;
    size_t count = 0;
    bool full = false;
    WithZqData([&](ServiceStore& store) {
      auto list_of = store.entitlements.find(userId_);
      if (list_of == store.entitlements.end()) {
        if (store.entitlements.size() >= kMaxEntitlementUsers) {
          full = true;
          return;
        }
        list_of = store.entitlements.emplace(userId_, std::vector<Entitlement>()).first;
      }
      std::vector<Entitlement>& list = list_of->second;
      for (const Entitlement& e : list) {
        if (e.groupName == granted.groupName && e.entitlementTag == granted.entitlementTag) {
          held = true;
          return;
        }
      }
      if (list.size() >= kMaxEntitlementsPerUser) {
        full = true;
        return;
      }
      held = true;
      list.push_back(granted);
      count = list.size();
      save = PrepareZqSave(store);
    });
    if (save) {
      WriteZqSave(*save);
      ZqServerLog("KOVL[\"%s\"]: entitlement %s/%s granted (%zu)", name.c_str(),
                  granted.groupName.c_str(), granted.entitlementTag.c_str(), count);
    }
    if (full) {
      ZqServerLog("KOVL[\"%s\"]: entitlement %s/%s refused: the store holds no more", name.c_str(),
                  granted.groupName.c_str(), granted.entitlementTag.c_str());
    }
  }
  Send("acct", held ? Reply(packet) : kGrantRefused, {{"TXN", txn}}, false);
}

void KovlConn::GetStats(const ServicePacket& packet, const std::string& txn) {
  const KeyValueList& p = packet.payload;
  const uint64_t owner = ParseUnsigned(FieldValue(p, "owner", ""), userId_);
  uint64_t count = ParseUnsigned(FieldValue(p, "keys.[]", ""), 0);
  if (count > kMaxStats)
    count = kMaxStats;
  if (owner != userId_) {
    ZqServerLog("KOVL[\"%s\"]: stats of %llu refused: not this connection's user",
                UserName().c_str(), static_cast<unsigned long long>(owner));
    Send("rank", Reply(packet), {{"TXN", txn}, {"stats.[]", "0"}}, false);
    return;
  }
  KeyValueList reply{{"TXN", txn}, {"stats.[]", std::to_string(count)}};
  const auto first = FirstValues(p);
  for (uint64_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    reply.emplace_back("stats." + n + ".key", std::string(Lookup(first, "keys." + n, "")));
    reply.emplace_back("stats." + n + ".value", "0.0");
  }
  WithZqData([&](ServiceStore& store) {
    auto values = store.stats.find(owner);
    if (values == store.stats.end())
      return;
    for (size_t i = 2; i + 1 < reply.size(); i += 2) {
      auto value = values->second.find(reply[i].second);
      if (value != values->second.end())
        reply[i + 1].second = value->second;
    }
  });
  Send("rank", Reply(packet), reply, false);
}

void KovlConn::UpdateStats(const ServicePacket& packet, const std::string& txn) {
  const KeyValueList& p = packet.payload;
  const std::string name = UserName();
  struct Change {
    std::string key;
    std::string value;
    bool add = false;
    std::string update;
  };
  // The request is read before the store's lock is taken: only the changes are made under it.
  const auto first = FirstValues(p);
  std::vector<Change> asked;
  size_t too_long = 0;
  uint64_t users = ParseUnsigned(std::string(Lookup(first, "u.[]", "")), 0);
  if (users > kMaxStatUsersPerRequest)
    users = kMaxStatUsersPerRequest;
  for (uint64_t j = 0; j < users; ++j) {
    const std::string user_prefix = "u." + std::to_string(j) + ".";
    const uint64_t owner =
        ParseUnsigned(std::string(Lookup(first, user_prefix + "o", "")), userId_);
    if (owner != userId_) {
      ZqServerLog("KOVL[\"%s\"]: stats of %llu refused: not this connection's user", name.c_str(),
                  static_cast<unsigned long long>(owner));
      continue;
    }
    uint64_t stats = ParseUnsigned(std::string(Lookup(first, user_prefix + "s.[]", "")), 0);
    if (stats > kMaxStats)
      stats = kMaxStats;
    for (uint64_t k = 0; k < stats; ++k) {
      const std::string stat_prefix = user_prefix + "s." + std::to_string(k) + ".";
      Change change;
      change.key = Clean(std::string(Lookup(first, stat_prefix + "k", "")));
      if (change.key.empty())
        continue;
      change.value = Clean(std::string(Lookup(first, stat_prefix + "v", "")));
      if (change.key.size() > kMaxStatKeyBytes || change.value.size() > kMaxStatValueBytes) {
        ++too_long;
        continue;
      }
      change.update = std::string(Lookup(first, stat_prefix + "ut", "0"));
      change.add = change.update != "0";
      asked.push_back(std::move(change));
    }
  }
  if (too_long > 0) {
    ZqServerLog(
        "KOVL[\"%s\"]: %zu stats refused: a key longer than %zu or a value longer than "
        "%zu bytes",
        name.c_str(), too_long, kMaxStatKeyBytes, kMaxStatValueBytes);
  }
  size_t changes = 0, over = 0;
  bool new_user_refused = false;
  std::optional<ZqSave> save;
  WithZqData([&](ServiceStore& store) {
    auto values_of = store.stats.find(userId_);
    if (values_of == store.stats.end()) {
      if (asked.empty())
        return;
      if (store.stats.size() >= kMaxStatUsers) {
        new_user_refused = true;
        return;
      }
      values_of = store.stats.emplace(userId_, std::map<std::string, std::string>()).first;
    }
    std::map<std::string, std::string>& values = values_of->second;
    for (Change& change : asked) {
      auto stored = values.find(change.key);
      if (stored == values.end()) {
        if (values.size() >= kMaxStatsPerUser) {
          ++over;
          continue;
        }
        stored = values.emplace(change.key, std::string()).first;
      }
      if (change.add) {
        double sum = std::strtod(stored->second.c_str(), nullptr) +
                     std::strtod(change.value.c_str(), nullptr);
        char text[64];
        std::snprintf(text, sizeof(text), "%.4f", sum);
        change.value = text;
      }
      if (stored->second != change.value) {
        stored->second = std::move(change.value);
        ++changes;
      }
    }
    if (values.empty())
      store.stats.erase(values_of);
    if (changes > 0)
      save = PrepareZqSave(store);
  });
  if (save)
    WriteZqSave(*save);
  for (const Change& change : asked) {
    if (change.add)
      ZqServerLog("KOVL: stat %s update type %s, added", change.key.c_str(), change.update.c_str());
  }
  if (new_user_refused) {
    ZqServerLog("KOVL[\"%s\"]: stats refused: %zu users already hold stats", name.c_str(),
                kMaxStatUsers);
  }
  if (over > 0) {
    ZqServerLog("KOVL[\"%s\"]: %zu new stats refused: a user holds at most %zu", name.c_str(), over,
                kMaxStatsPerUser);
  }
  ZqServerLog("KOVL[\"%s\"]: %zu stats changed", name.c_str(), changes);
  Send("rank", Reply(packet), {{"TXN", txn}}, false);
}

}  // namespace

std::string UtcMinuteStamp() {
  std::tm utc{};
  if (!calendar::UtcTime(ServiceUtcNow(), utc))
    return {};
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min);
  return text;
}

std::string HelloTimeText(std::time_t seconds) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  if (!calendar::UtcTime(seconds, utc) || utc.tm_mon < 0 || utc.tm_mon > 11)
    return "\"\"";
  char text[64];
  std::snprintf(text, sizeof(text), "\"%s-%02d-%04d %02d:%02d:%02d UTC\"", kMonths[utc.tm_mon],
                utc.tm_mday, utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

void AcceptKovl(UniqueSocket listener, std::stop_token stop) {
  AcceptConnections(
      std::move(listener), "KOVL", [](SOCKET s) { return std::make_shared<KovlConn>(s); }, stop);
}

void RunTunnelledKovl(UniqueSocket socket, uint32_t client_address, uint32_t local_address,
                      std::string player_key, std::stop_token stop) {
  auto conn = std::make_shared<KovlConn>(socket.Detach());
  conn->SetTunnelEnds(client_address, local_address, std::move(player_key));
  conn->Run(stop);
}

}  // namespace qel::zq
