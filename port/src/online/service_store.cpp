#include "online/service_store.h"

#include <mutex>

#include "base/file_io.h"
#include "online/zq_fields.h"
#include "online/zq_log.h"

namespace qel::zq {
namespace {

constexpr const char* kDataFile = "zq_server_data.txt";
// The file is ours and small; anything larger is not read.
constexpr size_t kMaxDataFileBytes = 64u << 20;

struct StoreState {
  std::mutex creation;  // creating and loading the store
  std::mutex lock;      // the store's one lock
  std::unique_ptr<ServiceStore> store;
};

// Never destroyed: the services' connection threads run until the process ends and may still
// reach the store while the program's statics are torn down.
StoreState& State() {
  static StoreState& state = *new StoreState;
  return state;
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

}  // namespace

void EnsureZqData() {
  StoreState& state = State();
  std::lock_guard creation(state.creation);
  if (state.store)
    return;
  auto store = std::make_unique<ServiceStore>();
  LoadZqServerData(*store);
  std::lock_guard lock(state.lock);
  state.store = std::move(store);
}

void WithZqData(const std::function<void(ServiceStore&)>& fn) {
  EnsureZqData();
  std::lock_guard lock(State().lock);
  fn(*State().store);
}

void ResetZqData() {
  std::lock_guard creation(State().creation);
  std::lock_guard lock(State().lock);
  State().store.reset();
}

void LoadZqServerData(ServiceStore& store) {
  std::string text;
  if (fileio::ReadWholeFile(kDataFile, kMaxDataFileBytes, text) != fileio::ReadStatus::kRead)
    return;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    std::vector<std::string_view> f = SplitTabs(line);
    if (f.size() == 7 && f[0] == "E") {
      store.entitlements[ParseUnsigned(f[1], 0)].push_back(
          Entitlement{std::string(f[2]), std::string(f[3]), std::string(f[4]), std::string(f[5]),
                      std::string(f[6])});
    } else if (f.size() == 4 && f[0] == "S") {
      store.stats[ParseUnsigned(f[1], 0)][std::string(f[2])] = std::string(f[3]);
    }
  }
}

std::string FormatZqServerData(const ServiceStore& store) {
  std::string text;
  for (const auto& [user, values] : store.stats) {
    for (const auto& [key, value] : values)
      text += "S\t" + std::to_string(user) + "\t" + key + "\t" + value + "\r\n";
  }
  for (const auto& [user, list] : store.entitlements) {
    for (const Entitlement& e : list) {
      text += "E\t" + std::to_string(user) + "\t" + e.groupName + "\t" + e.entitlementTag + "\t" +
              e.productId + "\t" + e.projectId + "\t" + e.grantTime + "\r\n";
    }
  }
  return text;
}

bool SaveZqServerData(const ServiceStore& store) {
  fileio::WriteStatus status = fileio::WriteThroughTemporary(kDataFile, FormatZqServerData(store));
  if (status == fileio::WriteStatus::kTemporaryFailed) {
    ZqServerLog("zq data: cannot write %s.tmp", kDataFile);
    return false;
  }
  if (status != fileio::WriteStatus::kWritten) {
    ZqServerLog("zq data: cannot replace %s (%s)", kDataFile, fileio::DescribeWriteStatus(status));
    return false;
  }
  return true;
}

}  // namespace qel::zq
