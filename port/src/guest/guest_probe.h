// Whether guest memory can be read without a fault: the one test that the crash report and the
// engine object reflection (and anything else that reads memory it does not own) go through. A
// range is readable when its host range (guest address A at base + A, or base + A + 0x1000 from
// 0xE0000000 on) lies in one committed region that is neither guard nor no-access and carries a
// protection that allows reads: an execute-only page faults on a read as surely as a no-access
// one.
#pragma once

#include <cstdint>

namespace qel::probe {

// Bytes from the host address to the end of its memory region; 0 when it is not readable (or,
// for WritableBytes, not writable: a committed region that is neither guard nor no-access and
// whose protection allows writes).
uint64_t ReadableBytes(const void* host);
uint64_t WritableBytes(const void* host);

bool IsGuestRangeReadable(const uint8_t* base, uint32_t address, uint32_t length);

// The big-endian word at a guest address, read only when its 4 bytes are readable: the one read
// for a word that a stale pointer may lead to. Address 0 is never read (a null pointer is a
// missing step, whatever lies at small addresses). ReadWordIfReadable gives 0 when it cannot
// read; TryReadWord tells an unreadable word from a 0 and leaves out alone then.
bool TryReadWord(const uint8_t* base, uint32_t address, uint32_t& out);
uint32_t ReadWordIfReadable(const uint8_t* base, uint32_t address);

// Many reads in a row share one list of readable regions inside a probe scope (per thread).
// With the runtime's "rex_memory_access_epoch" the list is dropped whenever guest mappings
// change; without it, a scope keeps its regions until it ends and nothing is kept outside one.
// Looks up what the probe needs from the runtime, so that no later probe (a fault handler's) does
// it for the first time; the per-thread lists are fixed storage and need nothing.
void PrepareGuestProbe();
void BeginGuestProbe();
void EndGuestProbe();
class GuestProbeScope {
 public:
  GuestProbeScope() { BeginGuestProbe(); }
  ~GuestProbeScope() { EndGuestProbe(); }
  GuestProbeScope(const GuestProbeScope&) = delete;
  GuestProbeScope& operator=(const GuestProbeScope&) = delete;
};

}  // namespace qel::probe
