// The calling thread's COM apartment, counted as Windows counts it.
#include <windows.h>

namespace {

thread_local int init_count = 0;
thread_local DWORD init_model = 0;

}  // namespace

EXTERN_C HRESULT WINAPI CoInitializeEx(LPVOID /*reserved*/, DWORD co_init) {
  DWORD model = co_init & COINIT_APARTMENTTHREADED;
  if (init_count > 0) {
    if (model != init_model)
      return RPC_E_CHANGED_MODE;
    ++init_count;
    return S_FALSE;
  }
  init_model = model;
  init_count = 1;
  return S_OK;
}

EXTERN_C void WINAPI CoUninitialize() {
  if (init_count > 0)
    --init_count;
}
