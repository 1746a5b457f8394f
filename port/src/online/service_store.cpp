#include "online/service_store.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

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
  // Set when a file that could not be loaded could not be moved aside either: saving would
  // overwrite the players' data with the empty store, so nothing is saved in this run.
  std::atomic<bool> saving_refused{false};
  std::mutex writing;               // one file write at a time, in the order of the saves
  uint64_t next_generation = 1;     // under lock
  uint64_t written_generation = 0;  // under writing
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

// Moves a data file that could not be loaded out of the way of the next save, under the first
// free name "zq_server_data.txt.unloaded", ".unloaded-2", ...; false when it could not be moved.
bool KeepAside(fileio::ReadStatus why) {
  std::error_code ec;
  for (int n = 1; n <= 100; ++n) {
    std::string aside = std::string(kDataFile) + ".unloaded";
    if (n > 1)
      aside += "-" + std::to_string(n);
    if (std::filesystem::exists(std::filesystem::symlink_status(aside, ec)))
      continue;
    std::filesystem::rename(kDataFile, aside, ec);
    if (ec)
      break;
    ZqServerLog("zq data: %s could not be loaded (%s); kept as %s, the store starts empty",
                kDataFile, fileio::DescribeReadStatus(why), aside.c_str());
    return true;
  }
  ZqServerLog("zq data: %s could not be loaded (%s) nor moved aside; nothing is saved this run",
              kDataFile, fileio::DescribeReadStatus(why));
  return false;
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
  State().saving_refused = false;
  std::lock_guard writing(State().writing);
  State().written_generation = 0;
  State().next_generation = 1;
}

void LoadZqServerData(ServiceStore& store) {
  std::string text;
  fileio::ReadStatus status = fileio::ReadWholeFile(kDataFile, kMaxDataFileBytes, text);
  if (status == fileio::ReadStatus::kMissing)
    return;
  if (status != fileio::ReadStatus::kRead) {
    if (!KeepAside(status))
      State().saving_refused = true;
    return;
  }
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
  return WriteZqSave(PrepareZqSave(store));
}

ZqSave PrepareZqSave(const ServiceStore& store) {
  return ZqSave{FormatZqServerData(store), State().next_generation++};
}

bool WriteZqSave(const ZqSave& save) {
  StoreState& state = State();
  if (state.saving_refused) {
    ZqServerLog("zq data: %s not saved: the file of this run's start was not loaded", kDataFile);
    return false;
  }
  std::lock_guard writing(state.writing);
  if (save.generation != 0 && save.generation <= state.written_generation)
    return true;  // a newer state is already on disk
  fileio::WriteStatus status = fileio::WriteThroughTemporary(kDataFile, save.text);
  if (status == fileio::WriteStatus::kTemporaryFailed) {
    ZqServerLog("zq data: cannot write %s.tmp", kDataFile);
    return false;
  }
  if (status != fileio::WriteStatus::kWritten) {
    ZqServerLog("zq data: cannot replace %s (%s)", kDataFile, fileio::DescribeWriteStatus(status));
    return false;
  }
  state.written_generation = save.generation;
  return true;
}

}  // namespace qel::zq
