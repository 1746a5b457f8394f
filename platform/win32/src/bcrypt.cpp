// BCryptGenRandom over the kernel's random source.
#include <windows.h>

#include <bcrypt.h>

#include <sys/random.h>

#include <cerrno>

namespace {
// Fills the caller's buffer from getrandom, returning 0 only once all requested bytes are in
// place.
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS kStatusUnsuccessful = static_cast<NTSTATUS>(0xC0000001u);
}  // namespace

EXTERN_C NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG length,
                                         ULONG flags) {
  if (algorithm != nullptr || (flags & BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0 ||
      (buffer == nullptr && length != 0)) {
    return kStatusInvalidParameter;
  }
  ULONG filled = 0;
  while (filled < length) {
    // getrandom may return fewer bytes than asked, so each pass continues at the first unfilled
    // byte. A zero length never enters the loop.
    ssize_t got = getrandom(buffer + filled, length - filled, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return kStatusUnsuccessful;
    }
    filled += static_cast<ULONG>(got);
  }
  return 0;
}
