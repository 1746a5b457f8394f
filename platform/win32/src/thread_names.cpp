// Thread names: the host's thread name holds 15 characters, so longer names are cut there;
// characters outside ASCII become '?'.
#include <pthread.h>

#include <windows.h>

namespace {

HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
constexpr HRESULT kInvalidArgument = static_cast<HRESULT>(0x80070057L);

}  // namespace

EXTERN_C HANDLE WINAPI GetCurrentThread() {
  return kCurrentThread;
}

EXTERN_C HRESULT WINAPI SetThreadDescription(HANDLE thread, LPCWSTR description) {
  if (thread != kCurrentThread || description == nullptr)
    return kInvalidArgument;
  char name[16] = {};
  for (int i = 0; i < 15 && description[i] != 0; ++i)
    name[i] = description[i] < 0x80 ? static_cast<char>(description[i]) : '?';
  pthread_setname_np(pthread_self(), name);
  return 0;
}
