// synchapi: the part of it that the port calls.
#pragma once

#include "win32/base.h"
#include "win32/winerror.h"

// A mutex as Windows has it: owned by a thread, recursive, abandoned when its owner thread ends
// without releasing it (the next wait then returns WAIT_ABANDONED with ownership). A named mutex
// is shared by every process that opens the same name; when it existed already, GetLastError
// gives ERROR_ALREADY_EXISTS and initial_owner is ignored. "Local\" names are the bare names; a
// name that a file mapping holds fails with ERROR_INVALID_HANDLE.
EXTERN_C HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner,
                                    LPCWSTR name);
EXTERN_C BOOL WINAPI ReleaseMutex(HANDLE mutex);

// Events and semaphores of the process (unnamed only: a name fails with ERROR_NOT_SUPPORTED).
EXTERN_C HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset,
                                    BOOL initial_state, LPCWSTR name);
EXTERN_C BOOL WINAPI SetEvent(HANDLE event);
EXTERN_C BOOL WINAPI ResetEvent(HANDLE event);
EXTERN_C HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initial,
                                        LONG maximum, LPCWSTR name);
EXTERN_C BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG count, LONG* previous);

// WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT, or WAIT_FAILED (GetLastError tells why). The
// current-process pseudo handle never becomes signalled for its own process: the wait times out.
EXTERN_C DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Suspends the calling thread for at least that many milliseconds (INFINITE: for ever).
EXTERN_C void WINAPI Sleep(DWORD milliseconds);

// Waits on an address (1, 2, 4 or 8 bytes): returns TRUE when the value differs from the one at
// compare_address or a wake arrived (possibly spuriously), FALSE with ERROR_TIMEOUT when the time
// ran out. A wake after the value changed is never lost. Wakes reach only waiters of the same
// address in the same process (not other mappings of the same memory, not other processes).
EXTERN_C BOOL WINAPI WaitOnAddress(volatile VOID* address, PVOID compare_address,
                                   SIZE_T address_size, DWORD milliseconds);
EXTERN_C void WINAPI WakeByAddressSingle(PVOID address);
EXTERN_C void WINAPI WakeByAddressAll(PVOID address);

// Events: manual or automatic reset, optionally signalled at creation. Names are not supported
// (null only). A wait on a signalled auto-reset event returns WAIT_OBJECT_0 and resets it.
EXTERN_C HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset,
                                    BOOL initial_state, LPCWSTR name);
EXTERN_C BOOL WINAPI SetEvent(HANDLE event);
EXTERN_C BOOL WINAPI ResetEvent(HANDLE event);

// Waitable timers (unnamed only). A due time below zero is relative, in 100-ns units; zero or
// above is an absolute system time and is refused here (ERROR_NOT_SUPPORTED), as are periods and
// completion routines. A synchronisation timer (manual_reset FALSE) is consumed by the wait that
// it releases. CREATE_WAITABLE_TIMER_HIGH_RESOLUTION timers fire to within the host clock's
// resolution; without the flag the due time is rounded up to the 15.625 ms system tick.
#define CREATE_WAITABLE_TIMER_MANUAL_RESET 0x00000001u
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002u
#define TIMER_ALL_ACCESS 0x001F0003u
typedef void(WINAPI* PTIMERAPCROUTINE)(LPVOID argument, DWORD timer_low, DWORD timer_high);
typedef struct _REASON_CONTEXT REASON_CONTEXT, *PREASON_CONTEXT;
EXTERN_C HANDLE WINAPI CreateWaitableTimerExW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name,
                                              DWORD flags, DWORD desired_access);
EXTERN_C BOOL WINAPI SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due_time, LONG period,
                                      PTIMERAPCROUTINE completion, LPVOID argument, BOOL resume);
EXTERN_C BOOL WINAPI SetWaitableTimerEx(HANDLE timer, const LARGE_INTEGER* due_time, LONG period,
                                        PTIMERAPCROUTINE completion, LPVOID argument,
                                        PREASON_CONTEXT wake_context, ULONG tolerable_delay);
EXTERN_C BOOL WINAPI CancelWaitableTimer(HANDLE timer);
