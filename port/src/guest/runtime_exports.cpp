/*
 * Answers names from one process-wide map whose mutex stays held during the lookup, so two threads
 * asking for the same name at once cause one lookup and at most one warning.
 */
#include "guest/runtime_exports.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "base/core_log.h"

namespace qel::exports {
namespace {

struct State {
  std::mutex mutex;
  std::unordered_map<std::string, void*> found;  // null for a missing one
};

State& S() {
  static auto* state = new State();  // looked up from threads that may outlive static destruction
  return *state;
}

}  // namespace

void* Find(const char* name) {
  if (!name)
    return nullptr;
  State& s = S();
  std::lock_guard lock(s.mutex);
  if (auto it = s.found.find(name); it != s.found.end())
    return it->second;
  HMODULE runtime = GetModuleHandleW(L"rexruntime.dll");
  void* address = runtime ? reinterpret_cast<void*>(GetProcAddress(runtime, name)) : nullptr;
  if (!address)
    QEL_WARN("runtime exports: {} is missing; what needs it is off", name);
  // Null is stored too: a name asked for before the runtime is loaded stays missing for the run.
  s.found.emplace(name, address);
  return address;
}

}  // namespace qel::exports
