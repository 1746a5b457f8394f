// dbghelp: writing a minidump of the process.
//
// The dump file is this layer's own format (the host has no Windows minidump reader), little-
// endian:
//   header: "QELMDMP1" (8 bytes), u32 version (1), u32 dump type, u32 process id, u32 streams
//   then each stream: u32 kind, u32 byte size, the bytes
//     kind 1, thread list: u32 count; per thread u32 thread id, 16 bytes of name (NUL-padded)
//     kind 2, exception: u32 thread id, u32 code, u32 flags, u64 address, u32 parameter count,
//             15 x u64 parameters, then the CONTEXT as the pointers gave it (sizeof(CONTEXT))
//     kind 3, stack memory: u32 thread id, u64 start address, then the bytes from the stack
//             pointer (less 128 bytes of red zone) to the end of the stack's mapping, at most
//             4 MB. The thread is the one the exception information names, from its context's
//             stack pointer, so that another thread can write a faulting thread's dump; without
//             exception information it is the writer, and a writer on an alternate signal stack
//             takes the stack pointer of the exception's context; start 0 and no bytes when
//             the stack pointer lies in no readable mapping
// The exception stream is written only with exception information; the stack memory stream
// always.
#pragma once

#include <windows.h>

typedef enum _MINIDUMP_TYPE {
  MiniDumpNormal = 0x00000000,
  MiniDumpWithUnloadedModules = 0x00000020,
  MiniDumpWithThreadInfo = 0x00001000,
} MINIDUMP_TYPE;

typedef struct _MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;
  PEXCEPTION_POINTERS ExceptionPointers;
  BOOL ClientPointers;  // the pointers are in another process: not supported here
} MINIDUMP_EXCEPTION_INFORMATION, *PMINIDUMP_EXCEPTION_INFORMATION;

typedef void* PMINIDUMP_USER_STREAM_INFORMATION;
typedef void* PMINIDUMP_CALLBACK_INFORMATION;

inline constexpr char kMiniDumpMagic[8] = {'Q', 'E', 'L', 'M', 'D', 'M', 'P', '1'};
inline constexpr uint32_t kMiniDumpThreadListStream = 1;
inline constexpr uint32_t kMiniDumpExceptionStream = 2;
inline constexpr uint32_t kMiniDumpStackStream = 3;

// Writes a dump of the calling process (process must be GetCurrentProcess() and process_id its
// id) into an open file. FALSE when the file cannot be written or the process is another one.
// It allocates nothing from the C runtime's heap; one dump is written at a time.
EXTERN_C BOOL WINAPI MiniDumpWriteDump(HANDLE process, DWORD process_id, HANDLE file,
                                       MINIDUMP_TYPE dump_type,
                                       PMINIDUMP_EXCEPTION_INFORMATION exception_param,
                                       PMINIDUMP_USER_STREAM_INFORMATION user_stream_param,
                                       PMINIDUMP_CALLBACK_INFORMATION callback_param);
