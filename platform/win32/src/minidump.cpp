// MiniDumpWriteDump in this layer's own dump format (see dbghelp.h). The dump is written through
// one fixed buffer and reads /proc with plain system calls: it allocates nothing, so it can run
// while another thread holds the C runtime heap's lock.
#include <dbghelp.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "handles.h"

namespace {

constexpr size_t kMaxStackBytes = 4u << 20;
constexpr size_t kMaxThreads = 1024;
constexpr size_t kRedZone = 128;

// Bytes on their way to the file, a buffer at a time.
struct Writer {
  HANDLE file;
  bool ok = true;
  size_t used = 0;
  uint8_t buffer[4096];

  void Flush() {
    DWORD written = 0;
    if (ok && used > 0 && !WriteFile(file, buffer, static_cast<DWORD>(used), &written, nullptr))
      ok = false;
    used = 0;
  }
  void Put(const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
      if (used == sizeof(buffer))
        Flush();
      const size_t n = std::min(length, sizeof(buffer) - used);
      std::memcpy(buffer + used, p, n);
      used += n;
      p += n;
      length -= n;
    }
  }
  void Put32(uint32_t v) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
      bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    Put(bytes, 4);
  }
  void Put64(uint64_t v) {
    Put32(static_cast<uint32_t>(v));
    Put32(static_cast<uint32_t>(v >> 32));
  }
  void StreamHead(uint32_t kind, size_t size) {
    Put32(kind);
    Put32(static_cast<uint32_t>(size));
  }

  // The stack is copied as raw bytes, frames and the gaps between them alike: an address
  // sanitizer's poisoned gaps are part of the picture, not an overflow.
  __attribute__((no_sanitize("address"))) void PutRaw(uintptr_t begin, uintptr_t end) {
    const auto* p = reinterpret_cast<const volatile uint8_t*>(begin);
    for (size_t i = 0; i < end - begin; ++i) {
      if (used == sizeof(buffer))
        Flush();
      buffer[used++] = p[i];
    }
  }
};

struct ThreadEntry {
  uint32_t id;
  char name[16];
};

ThreadEntry threads[kMaxThreads];  // under the writer's lock

// The thread's name from /proc (at most 15 characters), NUL-padded.
void ReadThreadName(const char* id, char (&name)[16]) {
  std::memset(name, 0, sizeof(name));
  char path[300];
  std::snprintf(path, sizeof(path), "/proc/self/task/%s/comm", id);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  char text[32];
  const ssize_t got = ::read(fd, text, sizeof(text));
  ::close(fd);
  size_t length = got > 0 ? static_cast<size_t>(got) : 0;
  if (length > 0 && text[length - 1] == '\n')
    --length;
  std::memcpy(name, text, std::min<size_t>(length, 15));
}

size_t ListThreads() {
  size_t count = 0;
  const int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  alignas(8) char buffer[4096];
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer, sizeof(buffer));
    if (got <= 0)
      break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || count == kMaxThreads)
        continue;
      threads[count].id = static_cast<uint32_t>(std::strtoul(entry->d_name, nullptr, 10));
      ReadThreadName(entry->d_name, threads[count].name);
      ++count;
    }
  }
  ::close(fd);
  std::sort(threads, threads + count,
            [](const ThreadEntry& a, const ThreadEntry& b) { return a.id < b.id; });
  return count;
}

void ExceptionStream(Writer& out, const MINIDUMP_EXCEPTION_INFORMATION& info) {
  const EXCEPTION_RECORD* record = info.ExceptionPointers->ExceptionRecord;
  out.StreamHead(kMiniDumpExceptionStream,
                 4 + 4 + 4 + 8 + 4 + 8 * EXCEPTION_MAXIMUM_PARAMETERS + sizeof(CONTEXT));
  out.Put32(info.ThreadId);
  out.Put32(record ? record->ExceptionCode : 0);
  out.Put32(record ? record->ExceptionFlags : 0);
  out.Put64(record ? reinterpret_cast<uint64_t>(record->ExceptionAddress) : 0);
  DWORD count =
      record ? std::min<DWORD>(record->NumberParameters, EXCEPTION_MAXIMUM_PARAMETERS) : 0;
  out.Put32(count);
  for (int i = 0; i < EXCEPTION_MAXIMUM_PARAMETERS; ++i)
    out.Put64(record && static_cast<DWORD>(i) < count ? record->ExceptionInformation[i] : 0);
  CONTEXT context{};
  if (info.ExceptionPointers->ContextRecord)
    context = *info.ExceptionPointers->ContextRecord;
  out.Put(&context, sizeof(context));
}

// The end of the readable mapping that holds the address, from /proc/self/maps; 0 when none
// does.
uintptr_t MappingEnd(uintptr_t address, uintptr_t& start) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  char buffer[4096];
  size_t kept = 0;
  uintptr_t found = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer + kept, sizeof(buffer) - kept);
    if (got <= 0)
      break;
    kept += static_cast<size_t>(got);
    size_t line = 0;
    for (size_t i = 0; i < kept; ++i) {
      if (buffer[i] != '\n')
        continue;
      buffer[i] = '\0';
      char* rest = nullptr;
      const uintptr_t low = std::strtoull(buffer + line, &rest, 16);
      const uintptr_t high = *rest == '-' ? std::strtoull(rest + 1, &rest, 16) : 0;
      const bool readable = rest[0] == ' ' && rest[1] == 'r';
      if (readable && low <= address && address < high) {
        start = low;
        found = high;
      }
      line = i + 1;
    }
    std::memmove(buffer, buffer + line, kept - line);
    kept -= line;
    if (found || kept == sizeof(buffer))
      break;
  }
  ::close(fd);
  return found;
}

// The stack of the thread the exception information names, from its context's stack pointer;
// without one, or when the writer runs on an alternate signal stack, the writer's own.
void StackStream(Writer& out, const MINIDUMP_EXCEPTION_INFORMATION* info) {
  const CONTEXT* context = info ? info->ExceptionPointers->ContextRecord : nullptr;
  DWORD thread = GetCurrentThreadId();
  uintptr_t sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  stack_t alternate{};
  const bool on_alternate =
      sigaltstack(nullptr, &alternate) == 0 && (alternate.ss_flags & SS_ONSTACK);
  if (info && info->ThreadId != thread) {
    thread = info->ThreadId;
    sp = context ? context->Rsp : 0;
  } else if (on_alternate) {
    sp = context ? context->Rsp : 0;
  }
  uintptr_t low = 0;
  const uintptr_t high = sp ? MappingEnd(sp, low) : 0;
  if (!high || sp < low + kRedZone) {
    out.StreamHead(kMiniDumpStackStream, 4 + 8);
    out.Put32(thread);
    out.Put64(0);
    return;
  }
  sp -= kRedZone;
  const uintptr_t end = std::min<uintptr_t>(high, sp + kMaxStackBytes);
  out.StreamHead(kMiniDumpStackStream, 4 + 8 + (end - sp));
  out.Put32(thread);
  out.Put64(sp);
  out.PutRaw(sp, end);
}

}  // namespace

EXTERN_C BOOL WINAPI MiniDumpWriteDump(HANDLE process, DWORD process_id, HANDLE file,
                                       MINIDUMP_TYPE dump_type,
                                       PMINIDUMP_EXCEPTION_INFORMATION exception_param,
                                       PMINIDUMP_USER_STREAM_INFORMATION,
                                       PMINIDUMP_CALLBACK_INFORMATION) {
  if (process != GetCurrentProcess() || process_id != GetCurrentProcessId() ||
      (exception_param &&
       (exception_param->ClientPointers || !exception_param->ExceptionPointers))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (win32_internal::FileDescriptor(file) < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // One dump at a time: the thread table and the buffer are the writer's.
  static std::mutex writing;
  std::lock_guard lock(writing);
  static Writer out{};
  out.file = file;
  out.ok = true;
  out.used = 0;
  out.Put(kMiniDumpMagic, 8);
  out.Put32(1);
  out.Put32(static_cast<uint32_t>(dump_type));
  out.Put32(process_id);
  out.Put32(exception_param ? 3 : 2);
  const size_t count = ListThreads();
  out.StreamHead(kMiniDumpThreadListStream, 4 + count * 20);
  out.Put32(static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    out.Put32(threads[i].id);
    out.Put(threads[i].name, 16);
  }
  if (exception_param)
    ExceptionStream(out, *exception_param);
  StackStream(out, exception_param);
  out.Flush();
  return out.ok ? TRUE : FALSE;
}
