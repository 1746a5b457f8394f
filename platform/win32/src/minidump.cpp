// MiniDumpWriteDump in this layer's own dump format (see dbghelp.h).
#include <dbghelp.h>
#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "handles.h"

namespace {

constexpr size_t kMaxStackBytes = 4u << 20;

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Put64(std::vector<uint8_t>& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

void PutStream(std::vector<uint8_t>& out, uint32_t kind, const std::vector<uint8_t>& body) {
  Put32(out, kind);
  Put32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

std::vector<uint8_t> ThreadList() {
  std::vector<uint8_t> body;
  std::vector<std::pair<uint32_t, std::string>> threads;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
        continue;
      uint32_t id = static_cast<uint32_t>(std::strtoul(entry->d_name, nullptr, 10));
      std::string name;
      std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
      if (FILE* f = std::fopen(path.c_str(), "re")) {
        char text[32] = {};
        if (std::fgets(text, sizeof(text), f))
          name = text;
        std::fclose(f);
      }
      if (!name.empty() && name.back() == '\n')
        name.pop_back();
      threads.emplace_back(id, name);
    }
    closedir(dir);
  }
  std::sort(threads.begin(), threads.end());
  Put32(body, static_cast<uint32_t>(threads.size()));
  for (auto& [id, name] : threads) {
    Put32(body, id);
    char padded[16] = {};
    std::memcpy(padded, name.data(), std::min<size_t>(name.size(), 15));
    body.insert(body.end(), padded, padded + 16);
  }
  return body;
}

std::vector<uint8_t> ExceptionStream(const MINIDUMP_EXCEPTION_INFORMATION& info) {
  std::vector<uint8_t> body;
  const EXCEPTION_RECORD* record = info.ExceptionPointers->ExceptionRecord;
  Put32(body, info.ThreadId);
  Put32(body, record ? record->ExceptionCode : 0);
  Put32(body, record ? record->ExceptionFlags : 0);
  Put64(body, record ? reinterpret_cast<uint64_t>(record->ExceptionAddress) : 0);
  DWORD count =
      record ? std::min<DWORD>(record->NumberParameters, EXCEPTION_MAXIMUM_PARAMETERS) : 0;
  Put32(body, count);
  for (int i = 0; i < EXCEPTION_MAXIMUM_PARAMETERS; ++i)
    Put64(body, record && static_cast<DWORD>(i) < count ? record->ExceptionInformation[i] : 0);
  CONTEXT context{};
  if (info.ExceptionPointers->ContextRecord)
    context = *info.ExceptionPointers->ContextRecord;
  auto* bytes = reinterpret_cast<const uint8_t*>(&context);
  body.insert(body.end(), bytes, bytes + sizeof(context));
  return body;
}

// The stack is copied as raw bytes, frames and the gaps between them alike: an address
// sanitizer's poisoned gaps are part of the picture, not an overflow.
__attribute__((no_sanitize("address"))) void CopyRawStack(std::vector<uint8_t>& body,
                                                          uintptr_t begin, uintptr_t end) {
  const size_t first = body.size();
  body.resize(first + (end - begin));
  const auto* p = reinterpret_cast<const volatile uint8_t*>(begin);
  for (size_t i = 0; i < end - begin; ++i)
    body[first + i] = p[i];
}

// The writer's stack from its stack pointer up. A handler running on an alternate signal stack
// is not on the thread's stack: then the faulting context's stack pointer is taken, and when
// neither lies in the thread's stack no bytes are written.
std::vector<uint8_t> StackStream(const CONTEXT* context) {
  std::vector<uint8_t> body;
  Put32(body, GetCurrentThreadId());
  uintptr_t low = 0, high = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* stack = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &stack, &size) == 0) {
      low = reinterpret_cast<uintptr_t>(stack);
      high = low + size;
    }
    pthread_attr_destroy(&attr);
  }
  auto inside = [&](uintptr_t sp) { return sp > low + 128 && sp < high; };
  uintptr_t sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (!inside(sp) && context)
    sp = context->Rsp;
  if (!inside(sp)) {
    Put64(body, 0);
    return body;
  }
  sp -= 128;
  uintptr_t end = std::min<uintptr_t>(high, sp + kMaxStackBytes);
  Put64(body, sp);
  CopyRawStack(body, sp, end);
  return body;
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
  std::vector<uint8_t> out(kMiniDumpMagic, kMiniDumpMagic + 8);
  uint32_t streams = exception_param ? 3 : 2;
  Put32(out, 1);
  Put32(out, static_cast<uint32_t>(dump_type));
  Put32(out, process_id);
  Put32(out, streams);
  PutStream(out, kMiniDumpThreadListStream, ThreadList());
  if (exception_param)
    PutStream(out, kMiniDumpExceptionStream, ExceptionStream(*exception_param));
  const CONTEXT* context =
      exception_param ? exception_param->ExceptionPointers->ContextRecord : nullptr;
  PutStream(out, kMiniDumpStackStream, StackStream(context));
  DWORD written = 0;
  return WriteFile(file, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}
