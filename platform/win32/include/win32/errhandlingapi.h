// errhandlingapi: the part of it that the port calls.
#pragma once

#include "win32/base.h"

EXTERN_C DWORD WINAPI GetLastError();
EXTERN_C void WINAPI SetLastError(DWORD code);

// Structured exceptions, as the process's fault handlers see them. The Windows layer turns the
// host's fault signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE) into an exception record and a register
// context for the unhandled-exception filter: an access violation carries the two parameters
// Windows gives it (0 read, 1 write, 8 execute; the data address), and flags 0 (continuable), as
// every processor fault. A fault at the stack pointer is a stack overflow
// (EXCEPTION_STACK_OVERFLOW, with the same two parameters).
#define EXCEPTION_MAXIMUM_PARAMETERS 15
#define EXCEPTION_NONCONTINUABLE 0x1u
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_EXECUTION (-1)
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_STACK_OVERFLOW 0xC00000FDu
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u

typedef uint64_t DWORD64;

typedef struct _EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  struct _EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

// The x64 integer registers of a thread.
typedef struct _CONTEXT {
  DWORD ContextFlags;
  DWORD EFlags;
  DWORD64 Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
  DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
  DWORD64 Rip;
} CONTEXT, *PCONTEXT;

typedef struct _EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS;

typedef LONG(WINAPI* PTOP_LEVEL_EXCEPTION_FILTER)(PEXCEPTION_POINTERS exception_info);
typedef PTOP_LEVEL_EXCEPTION_FILTER LPTOP_LEVEL_EXCEPTION_FILTER;

// First-chance handlers: called in order for every fault, before the unhandled-exception filter.
// A handler that answers EXCEPTION_CONTINUE_EXECUTION has dealt with the fault and the thread
// goes on with the context record as the handler left it (unchanged: the faulting instruction
// runs again); EXCEPTION_CONTINUE_SEARCH passes it on. Handlers run inside the fault
// (a signal handler here), so they may only do what is safe there.
typedef LONG(WINAPI* PVECTORED_EXCEPTION_HANDLER)(PEXCEPTION_POINTERS exception_info);
EXTERN_C PVOID WINAPI AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler);
EXTERN_C ULONG WINAPI RemoveVectoredExceptionHandler(PVOID handle);

// Sets the filter for faults no handler took and returns the previous one. A filter that answers
// EXCEPTION_CONTINUE_EXECUTION resumes the thread with the context record as it left it; any
// other answer ends the process as it would have ended without a filter. The calling thread gets
// an alternate signal stack, so that a stack overflow on it still reaches the filter.
EXTERN_C LPTOP_LEVEL_EXCEPTION_FILTER WINAPI
SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

// The calling thread's registers at the call.
EXTERN_C void WINAPI RtlCaptureContext(PCONTEXT context);

// The return addresses of the calling thread's stack, innermost first, leaving out the first
// frames_to_skip frames (0: the caller's own return address first), at most frames_to_capture;
// the number written. The hash, when asked for, is the sum of the addresses written.
EXTERN_C USHORT WINAPI RtlCaptureStackBackTrace(ULONG frames_to_skip, ULONG frames_to_capture,
                                                PVOID* back_trace, ULONG* back_trace_hash);
