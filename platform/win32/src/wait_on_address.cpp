// WaitOnAddress and its wakes, as Windows keys them: by the address in this process. Every address
// that has waiters has a node with a wake counter; a waiter reads the counter before it compares
// the value and sleeps on the counter (a process-private futex), and a wake bumps the counter
// before it wakes sleepers. So a wake that comes after the value changed is never lost, whatever
// the value's size, and a wake reaches only the waiters of its own address.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include <windows.h>

namespace {

struct Waiters {
  std::atomic<uint32_t> wakes{0};
  int users = 0;  // waiters holding the node, under the table's lock
};

struct WaitTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, Waiters*> by_address;
};

WaitTable& Table() {
  static auto* table = new WaitTable();  // waits may run during static destruction
  return *table;
}

// The value is read as the other threads write it, with one atomic access of its size (the
// waiting thread's read meets their stores, which plain reads would race with); an address not
// aligned to its size is read byte by byte, each byte atomically. The value may change just
// after, which only makes the answer stale: the wake that follows the change is not lost.
template <typename T>
void LoadAtomically(volatile void* address, uint8_t* out) {
  const T value = __atomic_load_n(static_cast<T*>(const_cast<void*>(address)), __ATOMIC_ACQUIRE);
  std::memcpy(out, &value, sizeof(T));
}

bool SameValue(volatile void* address, const void* compare, size_t size) {
  uint8_t now[8];
  if (reinterpret_cast<uintptr_t>(address) % size != 0) {
    for (size_t i = 0; i < size; ++i)
      LoadAtomically<uint8_t>(static_cast<volatile uint8_t*>(address) + i, now + i);
  } else if (size == 1) {
    LoadAtomically<uint8_t>(address, now);
  } else if (size == 2) {
    LoadAtomically<uint16_t>(address, now);
  } else if (size == 4) {
    LoadAtomically<uint32_t>(address, now);
  } else {
    LoadAtomically<uint64_t>(address, now);
  }
  return std::memcmp(now, compare, size) == 0;
}

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

Waiters* Join(uintptr_t address) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  Waiters*& node = table.by_address[address];
  if (!node)
    node = new Waiters();
  ++node->users;
  return node;
}

void Leave(uintptr_t address, Waiters* node) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  if (--node->users == 0) {
    table.by_address.erase(address);
    delete node;
  }
}

void Wake(PVOID address, int count) {
  if (!address)
    return;
  auto& table = Table();
  std::lock_guard lock(table.mutex);  // keeps the node while it is woken
  auto it = table.by_address.find(reinterpret_cast<uintptr_t>(address));
  if (it == table.by_address.end())
    return;
  it->second->wakes.fetch_add(1, std::memory_order_seq_cst);
  Futex(&it->second->wakes, FUTEX_WAKE_PRIVATE, static_cast<uint32_t>(count), nullptr);
}

}  // namespace

EXTERN_C BOOL WINAPI WaitOnAddress(volatile VOID* address, PVOID compare_address,
                                   SIZE_T address_size, DWORD milliseconds) {
  if (!address || !compare_address ||
      (address_size != 1 && address_size != 2 && address_size != 4 && address_size != 8)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto key = reinterpret_cast<uintptr_t>(address);
  Waiters* node = Join(key);
  const uint32_t wakes = node->wakes.load(std::memory_order_seq_cst);
  if (!SameValue(address, compare_address, address_size)) {
    Leave(key, node);
    return TRUE;
  }
  timespec timeout{};
  timeout.tv_sec = milliseconds / 1000;
  timeout.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  const long rc =
      Futex(&node->wakes, FUTEX_WAIT_PRIVATE, wakes, milliseconds == INFINITE ? nullptr : &timeout);
  const bool timed_out = rc != 0 && errno == ETIMEDOUT;
  Leave(key, node);
  if (timed_out) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  // Woken, a wake came before we slept (EAGAIN), or interrupted: all count as a wake.
  return TRUE;
}

EXTERN_C void WINAPI WakeByAddressSingle(PVOID address) {
  Wake(address, 1);
}

EXTERN_C void WINAPI WakeByAddressAll(PVOID address) {
  Wake(address, INT_MAX);
}
