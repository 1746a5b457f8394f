// WaitOnAddress and its wakes on Linux futexes. A futex works on an aligned 32-bit word, so a wait
// of any size sleeps on the aligned word that holds the address's first byte; a wake of an address
// wakes that word's sleepers. Values of other sizes are compared before sleeping, and a change
// outside the futex word relies on the wake, exactly like a change without a wake on Windows.
// Shared (not process-private) futexes, so that two mappings of one memory object meet.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <windows.h>

namespace {

uint32_t* FutexWord(volatile void* address) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uintptr_t>(address) & ~uintptr_t{3});
}

bool SameValue(volatile void* address, const void* compare, size_t size) {
  uint8_t now[8];
  // A volatile byte copy: the value may change under us, which only makes the answer stale.
  for (size_t i = 0; i < size; ++i) {
    now[i] = static_cast<volatile uint8_t*>(address)[i];
  }
  return std::memcmp(now, compare, size) == 0;
}

// The futex word may hold bytes around a 1- or 2-byte value: the kernel compares the whole word,
// so the value it must see is read whole too (an aligned word never crosses a page).
__attribute__((no_sanitize("address"))) uint32_t LoadFutexWord(const uint32_t* word) {
  return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

long Futex(uint32_t* word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

}  // namespace

EXTERN_C BOOL WINAPI WaitOnAddress(volatile VOID* address, PVOID compare_address,
                                   SIZE_T address_size, DWORD milliseconds) {
  if (!address || !compare_address ||
      (address_size != 1 && address_size != 2 && address_size != 4 && address_size != 8)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint32_t* word = FutexWord(address);
  const uint32_t seen = LoadFutexWord(word);
  if (!SameValue(address, compare_address, address_size)) {
    return TRUE;
  }
  timespec timeout{};
  timeout.tv_sec = milliseconds / 1000;
  timeout.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  const long rc = Futex(word, FUTEX_WAIT, seen, milliseconds == INFINITE ? nullptr : &timeout);
  if (rc != 0 && errno == ETIMEDOUT) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  // Woken, the word changed before we slept (EAGAIN), or interrupted: all count as a wake.
  return TRUE;
}

EXTERN_C void WINAPI WakeByAddressSingle(PVOID address) {
  if (address) {
    Futex(FutexWord(address), FUTEX_WAKE, 1, nullptr);
  }
}

EXTERN_C void WINAPI WakeByAddressAll(PVOID address) {
  if (address) {
    Futex(FutexWord(address), FUTEX_WAKE, INT_MAX, nullptr);
  }
}
