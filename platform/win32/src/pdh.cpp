// Performance counters: queries and the counters added to them, answered from the test's script
// (no GPU objects on this machine without one). The array call lays the items out as PDH does:
// the item records, then their names, in one buffer.
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include <pdh.h>
#include <pdhmsg.h>
#include <standin/win32_system_load.h>

namespace {

// Serves performance queries from the script last given to SetPdh. Handles are plain pointers to
// heap objects; the state's two sets list the live ones, and a handle is looked up there before it
// is dereferenced. A query owns its counters and frees them when closed. Collecting stores no
// values: the array call reads them from the current script by the counter's path. One mutex
// covers the script, the sets and the objects.
struct Query;
struct Counter {
  Query* query;
  std::wstring path;
};
struct Query {
  std::vector<Counter*> counters;
};

struct PdhState {
  std::mutex mutex;
  // Empty means that no counter path exists, so adding one reports a missing object.
  std::optional<win32_standin::PdhScript> script;
  std::set<Query*> queries;
  std::set<Counter*> counters;
};

PdhState& State() {
  static auto* state = new PdhState();
  return *state;
}

PDH_STATUS Status(DWORD code) {
  return static_cast<PDH_STATUS>(code);
}

}  // namespace

namespace win32_standin {

void SetPdh(const PdhScript* script) {
  PdhState& s = State();
  std::lock_guard lock(s.mutex);
  // Keeps a copy, so the caller's script need not outlive the call; null removes the script.
  // Counters already added stay valid handles and answer from the new script from then on.
  s.script = script ? std::optional<PdhScript>(*script) : std::nullopt;
}

}  // namespace win32_standin

EXTERN_C PDH_STATUS WINAPI PdhOpenQueryW(LPCWSTR source, DWORD_PTR, PDH_HQUERY* query) {
  if (!query)
    return Status(PDH_INVALID_ARGUMENT);
  *query = nullptr;
  if (source)
    return Status(PDH_INVALID_ARGUMENT);  // logs are not kept here
  PdhState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.script && s.script->open_fails)
    return Status(PDH_INVALID_DATA);
  auto* created = new Query();
  s.queries.insert(created);
  *query = created;
  return ERROR_SUCCESS;
}

EXTERN_C PDH_STATUS WINAPI PdhAddEnglishCounterW(PDH_HQUERY query, LPCWSTR path, DWORD_PTR,
                                                 PDH_HCOUNTER* counter) {
  if (!path || !counter)
    return Status(PDH_INVALID_ARGUMENT);
  *counter = nullptr;
  PdhState& s = State();
  std::lock_guard lock(s.mutex);
  auto* q = static_cast<Query*>(query);
  if (!s.queries.count(q))
    return Status(PDH_INVALID_HANDLE);
  if (!s.script || !s.script->counters.count(path))
    return Status(PDH_CSTATUS_NO_OBJECT);
  auto* created = new Counter{q, path};
  // Entered twice: the query's list is what PdhCloseQuery frees, the set is what later calls check
  // the handle against.
  q->counters.push_back(created);
  s.counters.insert(created);
  *counter = created;
  return ERROR_SUCCESS;
}

EXTERN_C PDH_STATUS WINAPI PdhCollectQueryData(PDH_HQUERY query) {
  PdhState& s = State();
  std::lock_guard lock(s.mutex);
  auto* q = static_cast<Query*>(query);
  if (!s.queries.count(q))
    return Status(PDH_INVALID_HANDLE);
  if (q->counters.empty())
    return Status(PDH_NO_DATA);
  // Only the outcome is decided here, after the handle and the presence of counters have been
  // checked.
  if (s.script && s.script->collect_fails)
    return Status(PDH_NO_DATA);
  return ERROR_SUCCESS;
}

EXTERN_C PDH_STATUS WINAPI PdhGetFormattedCounterArrayW(PDH_HCOUNTER counter, DWORD format,
                                                        LPDWORD buffer_size, LPDWORD item_count,
                                                        PPDH_FMT_COUNTERVALUE_ITEM_W items) {
  if (!buffer_size || !item_count)
    return Status(PDH_INVALID_ARGUMENT);
  if (!(format & (PDH_FMT_LONG | PDH_FMT_DOUBLE | PDH_FMT_LARGE)))
    return Status(PDH_INVALID_ARGUMENT);
  PdhState& s = State();
  std::lock_guard lock(s.mutex);
  auto* c = static_cast<Counter*>(counter);
  if (!s.counters.count(c))
    return Status(PDH_INVALID_HANDLE);
  const win32_standin::PdhCounterScript* script = nullptr;
  if (s.script) {
    // Looked up again on each call, because the script may have been replaced since the counter
    // was added and may no longer list the path.
    auto it = s.script->counters.find(c->path);
    if (it != s.script->counters.end())
      script = &it->second;
  }
  if (!script)
    return Status(PDH_CSTATUS_NO_OBJECT);
  if (script->refuse != 0) {
    *buffer_size = 0;
    *item_count = 0;
    return script->refuse;
  }
  // Size in bytes of the records plus the names with their terminators. Two items named "a" and
  // "bc" need two records and 2 + 3 = 5 WCHARs; an unnamed item adds no text.
  size_t needed = script->items.size() * sizeof(PDH_FMT_COUNTERVALUE_ITEM_W);
  for (const win32_standin::PdhItem& item : script->items)
    needed += item.named ? (item.name.size() + 1) * sizeof(WCHAR) : 0;
  // Comes before the buffer check, so an empty list succeeds even with a null buffer and the
  // caller is not sent round for more space.
  if (script->items.empty()) {
    *buffer_size = 0;
    *item_count = 0;
    return ERROR_SUCCESS;
  }
  // The sizing step: a null or short buffer gets the needed bytes and the item count, and no item
  // is written. The caller allocates that much and calls again.
  if (!items || *buffer_size < needed) {
    *buffer_size = static_cast<DWORD>(needed);
    *item_count = static_cast<DWORD>(script->items.size());
    return Status(PDH_MORE_DATA);
  }
  // Reached only with a large enough buffer, so a script can let the sizing call go normally and
  // fail the one that fills.
  if (script->fail_fill)
    return Status(PDH_INVALID_DATA);
  // Names start right after the last record, inside the caller's buffer, so the szName pointers
  // last only as long as that buffer.
  auto* names = reinterpret_cast<WCHAR*>(items + script->items.size());
  for (size_t i = 0; i < script->items.size(); ++i) {
    const win32_standin::PdhItem& item = script->items[i];
    // Clearing the record leaves szName null for an unnamed item.
    items[i] = {};
    items[i].FmtValue.CStatus = item.status;
    // One value is written per item. If several format bits are set, double wins over large, and
    // large over long.
    if (format & PDH_FMT_DOUBLE)
      items[i].FmtValue.doubleValue = item.value;
    else if (format & PDH_FMT_LARGE)
      items[i].FmtValue.largeValue = static_cast<LONGLONG>(item.value);
    else
      items[i].FmtValue.longValue = static_cast<LONG>(item.value);
    if (item.named) {
      std::memcpy(names, item.name.c_str(), (item.name.size() + 1) * sizeof(WCHAR));
      items[i].szName = names;
      names += item.name.size() + 1;
    }
  }
  *buffer_size = static_cast<DWORD>(needed);
  *item_count = static_cast<DWORD>(script->items.size());
  return ERROR_SUCCESS;
}

EXTERN_C PDH_STATUS WINAPI PdhCloseQuery(PDH_HQUERY query) {
  PdhState& s = State();
  std::lock_guard lock(s.mutex);
  auto* q = static_cast<Query*>(query);
  // Checks the handle and retires it in one step, so closing the same query again is refused
  // before any memory is touched.
  if (!s.queries.erase(q))
    return Status(PDH_INVALID_HANDLE);
  for (Counter* c : q->counters) {
    // Leaves the set before it is freed, so a counter handle kept past the close is no longer
    // found there.
    s.counters.erase(c);
    delete c;
  }
  delete q;
  return ERROR_SUCCESS;
}
