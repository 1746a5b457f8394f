// processthreadsapi: the part of it that the port calls.
#pragma once

#include "win32/base.h"

// A pseudo handle that stands for the calling process in calls that take a process handle.
EXTERN_C HANDLE WINAPI GetCurrentProcess();
EXTERN_C DWORD WINAPI GetCurrentProcessId();
// The host's id of the calling thread (unique in the system while the thread runs).
EXTERN_C DWORD WINAPI GetCurrentThreadId();
// A pseudo handle that stands for the calling thread in calls that take a thread handle.
EXTERN_C HANDLE WINAPI GetCurrentThread();
// Names a thread for debuggers and tools. Here only the calling thread's pseudo handle is
// accepted (E_INVALIDARG otherwise) and the host keeps the first 15 characters of the name.
EXTERN_C HRESULT WINAPI SetThreadDescription(HANDLE thread, LPCWSTR description);

// The creation time and the kernel and user time of a process (here only the calling process's
// pseudo handle; ERROR_INVALID_HANDLE for others).
EXTERN_C BOOL WINAPI GetProcessTimes(HANDLE process, LPFILETIME creation, LPFILETIME exit,
                                     LPFILETIME kernel, LPFILETIME user);

#define SYNCHRONIZE 0x00100000u
#define PROCESS_TERMINATE 0x00000001u
#define PROCESS_QUERY_INFORMATION 0x00000400u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x00001000u
#define PROCESS_ALL_ACCESS 0x001FFFFFu
#define STILL_ACTIVE 259u

typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// A handle to a running process with the access asked for; WaitForSingleObject waits on it until
// the process ends. Null with ERROR_INVALID_PARAMETER when no process has that id.
EXTERN_C HANDLE WINAPI OpenProcess(DWORD desired_access, BOOL inherit_handle, DWORD process_id);

// Starts application_name (the command line's first argument when it is null) with the
// arguments that CommandLineToArgvW reads from command_line (its first one is the new process's
// argv[0]). Without inherit_handles the child gets no descriptor of this process but the standard
// three; with it, every descriptor not opened close-on-exec. Creation flags are ignored, a null
// environment or folder means the caller's. The returned handles have all access; they wait for
// the process's end.
EXTERN_C BOOL WINAPI CreateProcessW(LPCWSTR application_name, LPWSTR command_line,
                                    LPSECURITY_ATTRIBUTES process_attributes,
                                    LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                    DWORD creation_flags, LPVOID environment,
                                    LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                                    LPPROCESS_INFORMATION process_information);

// Ends the process with the code (GetExitCodeProcess reports it). Needs PROCESS_TERMINATE; an
// ended process gives ERROR_ACCESS_DENIED. For the calling process this is immediate: no
// destructors, no exit handlers, no flushing of C streams.
EXTERN_C BOOL WINAPI TerminateProcess(HANDLE process, UINT exit_code);
// STILL_ACTIVE while the process runs, then its exit code (for a process this one did not start,
// the host does not tell it: 0). Needs PROCESS_QUERY_(LIMITED_)INFORMATION.
EXTERN_C BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
EXTERN_C void WINAPI ExitProcess(UINT exit_code);

// The thread calls below accept only the calling thread's own pseudo handle.
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
// The priority is remembered per thread and answered by GetThreadPriority; the host scheduler
// does not see it (raising a thread needs privileges a user process lacks there).
EXTERN_C BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
EXTERN_C int WINAPI GetThreadPriority(HANDLE thread);
