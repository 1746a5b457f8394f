// Crash and hang reports. When the process fails, a minidump ("crash_<local time>.dmp") and a
// text report ("crash_<local time>.txt") go into the working folder: the event, the exception,
// every guest thread with its guest return addresses, registers and stack words, and for an
// access violation inside guest memory the game objects that hold a pointer just below the
// faulting address. At most one crash report per process; the hang dump ("hang_<local
// time>.dmp") is written at most once, after the vertical-blank thread has passed the same frame
// swap count four times in a row. Every guest read goes through the readability probe, so a
// damaged guest table cannot fault while the report is written.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qel::crash {

// Code of the non-continuable software exception that carries fatal events that are not
// exceptions (terminate, abort, pure virtual call, invalid CRT parameter).
inline constexpr DWORD kFatalErrorCode = 0xE0A02CA5u;
inline constexpr uint32_t kMiniDumpType = 0x1020;  // unloaded modules and thread information

// Installs the unhandled-exception filter, the terminate handler, the SIGABRT handler, the
// pure-virtual-call handler and the invalid-parameter handler, and starts the thread that writes
// a crash's dump while the faulting thread waits (at most 30 seconds; the text report follows
// either way). Nothing on the report's path allocates once they are installed.
void InstallCrashHandlers();
// Stops and joins the dump writer; the handlers stay, and a later crash's dump is written by the
// faulting thread itself.
void StopCrashDumpWriter();

LONG WINAPI OnUnhandledException(PEXCEPTION_POINTERS pointers);
void OnTerminate();
void OnAbortSignal(int signal_number);
void OnPureCall();
void OnInvalidParameter(const wchar_t* expression, const wchar_t* function, const wchar_t* file,
                        unsigned int line, uintptr_t reserved);

// Writes the minidump and the text report for the event (only the first call of a process
// writes anything; a call on another thread while the report is written waits until it is
// finished, at most 60 seconds).
void WriteCrashReport(const char* event_text, PEXCEPTION_POINTERS pointers);
// True when the dump was written.
bool WriteMiniDump(const char* file_name, PEXCEPTION_POINTERS pointers);

std::string DescribeGuestThreads(bool with_registers);
std::string DescribeObjectsPointingAt(uint32_t lower, uint32_t upper);

// True when a hang dump was written now; its file name is then in path (zero-terminated, at most
// size bytes).
bool WriteHangDump(uint64_t key, char* path, size_t size);

// Raises the fatal-error exception so that the report is written with this text; returns.
void RaiseFatal(const char* text);
LONG FatalFilter(PEXCEPTION_POINTERS pointers, const char* text);

}  // namespace qel::crash
