#include "online/kovl_service.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "base/local_time.h"
#include "online/login_keys.h"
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
constexpr uint64_t kMaxStatUsers = 16;
constexpr uint64_t kMaxStats = 1024;

// A field separator or line break inside a stored text would break the store file's rows.
std::string Clean(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r')
      c = ' ';
  }
  return text;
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
            {"URL", std::string("http://127.0.0.1:") + "18132" + "/fileupload/locker2.jsp"}},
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
  if (userId_ != 0 && !granted.entitlementTag.empty()) {
    const std::string name = UserName();
    WithZqData([&](ServiceStore& store) {
      std::vector<Entitlement>& list = store.entitlements[userId_];
      held = true;
      for (const Entitlement& e : list) {
        if (e.groupName == granted.groupName && e.entitlementTag == granted.entitlementTag)
          return;
      }
      list.push_back(granted);
      SaveZqServerData(store);
      ZqServerLog("KOVL[\"%s\"]: entitlement %s/%s granted (%zu)", name.c_str(),
                  granted.groupName.c_str(), granted.entitlementTag.c_str(), list.size());
    });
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
  WithZqData([&](ServiceStore& store) {
    const std::map<std::string, std::string>& values = store.stats[owner];
    for (uint64_t i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      std::string key = FieldValue(p, "keys." + n, "");
      auto value = values.find(key);
      std::string shown = value != values.end() ? value->second : "0.0";
      reply.emplace_back("stats." + n + ".key", std::move(key));
      reply.emplace_back("stats." + n + ".value", std::move(shown));
    }
  });
  Send("rank", Reply(packet), reply, false);
}

void KovlConn::UpdateStats(const ServicePacket& packet, const std::string& txn) {
  const KeyValueList& p = packet.payload;
  const std::string name = UserName();
  size_t changes = 0;
  WithZqData([&](ServiceStore& store) {
    uint64_t users = ParseUnsigned(FieldValue(p, "u.[]", ""), 0);
    if (users > kMaxStatUsers)
      users = kMaxStatUsers;
    for (uint64_t j = 0; j < users; ++j) {
      const std::string user_prefix = "u." + std::to_string(j) + ".";
      const uint64_t owner = ParseUnsigned(FieldValue(p, user_prefix + "o", ""), userId_);
      if (owner != userId_) {
        ZqServerLog("KOVL[\"%s\"]: stats of %llu refused: not this connection's user", name.c_str(),
                    static_cast<unsigned long long>(owner));
        continue;
      }
      std::map<std::string, std::string>& values = store.stats[owner];
      uint64_t stats = ParseUnsigned(FieldValue(p, user_prefix + "s.[]", ""), 0);
      if (stats > kMaxStats)
        stats = kMaxStats;
      for (uint64_t k = 0; k < stats; ++k) {
        const std::string stat_prefix = user_prefix + "s." + std::to_string(k) + ".";
        const std::string key = Clean(FieldValue(p, stat_prefix + "k", ""));
        if (key.empty())
          continue;
        std::string value = Clean(FieldValue(p, stat_prefix + "v", ""));
        const std::string update = FieldValue(p, stat_prefix + "ut", "0");
        std::string& stored = values[key];
        if (update != "0") {
          double sum = std::strtod(stored.c_str(), nullptr) + std::strtod(value.c_str(), nullptr);
          char text[64];
          std::snprintf(text, sizeof(text), "%.4f", sum);
          value = text;
          ZqServerLog("KOVL: stat %s update type %s, added", key.c_str(), update.c_str());
        }
        if (stored != value) {
          stored = value;
          ++changes;
        }
      }
    }
    if (changes > 0)
      SaveZqServerData(store);
  });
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

void AcceptKovl(UniqueSocket listener) {
  AcceptConnections(std::move(listener), "KOVL",
                    [](SOCKET s) { return std::make_shared<KovlConn>(s); });
}

void RunTunnelledKovl(UniqueSocket socket, uint32_t client_address, uint32_t local_address,
                      std::string player_key) {
  auto conn = std::make_shared<KovlConn>(socket.Detach());
  conn->SetTunnelEnds(client_address, local_address, std::move(player_key));
  conn->Run();
}

}  // namespace qel::zq
