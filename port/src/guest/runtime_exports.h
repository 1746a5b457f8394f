// The runtime's optional C exports, looked up by name in "rexruntime.dll" on first use and kept
// for the run. A missing one is logged once and answers null: the feature that needs it is off
// (the caller decides whether that is fatal).
#pragma once

namespace qel::exports {

// The export's address, or null when the runtime is not loaded or lacks it.
void* Find(const char* name);

template <typename Function>
Function Find(const char* name) {
  return reinterpret_cast<Function>(Find(name));
}

}  // namespace qel::exports
