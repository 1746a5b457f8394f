#include "reports/crash_report.h"

#include <dbghelp.h>
#include <rex/kernel_state.h>
#include <rex/memory.h>
#include <rex/xthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <stop_token>
#include <utility>

#include "base/compiler.h"
#include "base/local_time.h"
#include "base/owned_threads.h"
#include "base/unique_handle.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/kernel_object.h"
#include "guest/ue3_objects.h"

namespace qel::crash {

namespace {

constexpr uint32_t kStackLow = 0x70000000u;
constexpr uint32_t kStackHigh = 0x7EFFFFFFu;
constexpr uint32_t kCodeLow = 0x82000000u;
constexpr uint32_t kCodeHigh = 0x83FFFFFFu;
constexpr int kMaxBackChain = 32;
constexpr int kMaxStackWords = 48;
constexpr int kMaxObjectHits = 40;
constexpr size_t kMaxThreads = 256;
constexpr uint32_t kMaxObjectScan = 16384;
constexpr uint32_t kObjectsBelowFault = 512;
constexpr uint64_t kGuestSpace = 0x100000000ull;

// How long a faulting thread waits for the dump before it writes the text report without it.
constexpr auto kDumpWait = std::chrono::seconds(30);

// How long a fault of another thread waits for the report under way to finish.
constexpr auto kReportWait = std::chrono::seconds(60);

std::atomic<bool> report_written{false};
std::atomic<DWORD> reporting_thread{0};  // the thread that writes the report
std::atomic<bool> report_finished{false};
std::atomic<HMODULE> program_module{nullptr};  // set when the handlers are installed
std::atomic<bool> hang_written{false};
uint64_t last_hang_key = 0;  // vertical-blank thread only
uint32_t hang_repeats = 0;

// Every guest read of the report is probed first: the tables it walks may be the damage that
// caused the fault, and a second fault would end the report half-written.
bool Readable(const uint8_t* base, uint32_t address, uint32_t length = 4) {
  return probe::IsGuestRangeReadable(base, address, length);
}

bool InStack(uint32_t address) {
  return address >= kStackLow && address <= kStackHigh && (address & 3) == 0;
}

// Names and texts of the report are built in fixed buffers: the report runs inside the fault
// handler, and a fault inside the allocator would hold its lock for ever.
constexpr size_t kNameSize = 64;

// "<kind>_YYYYMMDD_HHMMSS" of the local time now, followed by the suffix.
void BaseName(const char* kind, const char* suffix, char (&name)[kNameSize]) {
  std::tm local{};
  calendar::LocalTimeNow(local);
  std::snprintf(name, sizeof(name), "%s_%04d%02d%02d_%02d%02d%02d%s", kind, local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, suffix);
}

// Where the report's text goes: appended to a string (the listings asked for as text), or
// through a fixed buffer straight into the report's file.
struct Out {
  std::string* text = nullptr;
  HANDLE file = INVALID_HANDLE_VALUE;
  size_t used = 0;
  char buffer[4096];
};

void Flush(Out& out) {
  if (out.file != INVALID_HANDLE_VALUE && out.used > 0) {
    DWORD written = 0;
    WriteFile(out.file, out.buffer, static_cast<DWORD>(out.used), &written, nullptr);
  }
  out.used = 0;
}

void Put(Out& out, const char* text, size_t length) {
  if (out.text) {
    out.text->append(text, length);
    return;
  }
  while (length > 0) {
    if (out.used == sizeof(out.buffer))
      Flush(out);
    const size_t n = std::min(length, sizeof(out.buffer) - out.used);
    std::memcpy(out.buffer + out.used, text, n);
    out.used += n;
    text += n;
    length -= n;
  }
}

void Put(Out& out, const char* text) {
  Put(out, text, std::strlen(text));
}

void Appendf(Out& out, const char* format, ...) QEL_PRINTF_FORMAT(2, 3);
void Appendf(Out& out, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (n > 0)
    Put(out, line, std::min<size_t>(static_cast<size_t>(n), sizeof(line) - 1));
}

void DescribeThread(Out& out, const uint8_t* base, rex::system::XThread& thread,
                    bool with_registers) {
  const PPCContext& ctx = *thread.thread_state()->context();
  Appendf(out, "  guest thread %08X '%.32s': lr %08X", thread.thread_id(), thread.name().c_str(),
          static_cast<uint32_t>(ctx.lr));
  uint32_t sp = ctx.r1.u32;
  for (int frame = 0; frame < kMaxBackChain; ++frame) {
    if (!InStack(sp) || !Readable(base, sp))
      break;
    uint32_t next = guest::Read32(base, sp);
    if (!InStack(next) || next <= sp || !Readable(base, next - 8))
      break;
    uint32_t saved_lr = guest::Read32(base, next - 8);
    if (saved_lr >= kCodeLow && saved_lr <= kCodeHigh)
      Appendf(out, " %08X", saved_lr);
    sp = next;
  }
  Put(out, "\n");
  if (!with_registers)
    return;
  Put(out, "   ");
  const PPCRegister* r = &ctx.r0;
  for (int i = 0; i < 32; ++i)
    Appendf(out, " r%d=%08X", i, r[i].u32);
  Put(out, "\n    stack:");
  uint32_t word = ctx.r1.u32;
  for (int i = 0; i < kMaxStackWords && Readable(base, word); ++i, word += 4)
    Appendf(out, " %08X", guest::Read32(base, word));
  Put(out, "\n");
}

void ListGuestThreads(Out& out, bool with_registers) {
  rex::system::KernelState* kernel = rex::system::kernel_state();
  const uint8_t* base = guest::RuntimeMemoryBase();
  if (!kernel || !base)
    return;
  // The runtime's list is its own; the references held while the threads are described are
  // kept in a fixed table (the game runs far fewer threads).
  kobject::Ref<rex::system::XObject> objects[kMaxThreads];
  size_t count = 0;
  for (rex::system::XObject* object :
       kernel->object_table()->GetObjectsByType(rex::system::XObject::Type::kThread)) {
    kobject::Ref<rex::system::XObject> held(object);
    if (count < kMaxThreads)
      objects[count++] = std::move(held);
  }
  for (size_t i = 0; i < count; ++i) {
    auto* thread = static_cast<rex::system::XThread*>(objects[i].get());
    if (thread->is_guest_thread() && thread->thread_state() && thread->thread_state()->context())
      DescribeThread(out, base, *thread, with_registers);
  }
}

void ListObjectsPointingAt(Out& out, uint32_t lower, uint32_t upper) {
  Appendf(out, "  objects pointing at %08X..%08X:\n", lower, upper);
  const uint8_t* base = guest::RuntimeMemoryBase();
  int hits = 0;
  if (base) {
    probe::GuestProbeScope scope;
    uint32_t count = ue3::GuestObjectCount(base);
    for (uint32_t i = 0; i < count && hits < kMaxObjectHits; ++i) {
      uint32_t object = ue3::GuestObjectAt(base, i);
      if (object == 0 || !Readable(base, object, 1))
        continue;
      uint64_t length = std::min<uint64_t>(probe::ReadableBytes(guest::HostAddress(base, object)),
                                           kMaxObjectScan) &
                        ~3ull;
      for (uint32_t offset = 0; offset < length && hits < kMaxObjectHits; offset += 4) {
        uint32_t word = guest::Read32(base, object + offset);
        if (word < lower || word > upper)
          continue;
        uint32_t cls = Readable(base, object + 52) ? guest::Read32(base, object + 52) : 0;
        char path[ue3::kObjectPathSize];
        char class_path[ue3::kObjectPathSize];
        ue3::GuestObjectPathText(base, object, path, sizeof(path));
        ue3::GuestObjectPathText(base, cls, class_path, sizeof(class_path));
        Appendf(out, "    %08X %s (%s) +%u = %08X\n", object, path, class_path, offset, word);
        ++hits;
      }
    }
  }
  if (hits == 0)
    Put(out, "    none in object bodies\n");
}

// The file created anew for writing; the name is the report's own, plain ASCII and short.
handles::UniqueHandle CreateReportFile(const char* file_name) {
  wchar_t wide[kNameSize];
  size_t i = 0;
  for (; file_name[i] != '\0' && i + 1 < kNameSize; ++i)
    wide[i] = static_cast<unsigned char>(file_name[i]);
  wide[i] = L'\0';
  return handles::UniqueHandle(
      CreateFileW(wide, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The minidump of the thread's exception into an open file.
bool DumpInto(HANDLE file, PEXCEPTION_POINTERS pointers, DWORD thread_id) {
  MINIDUMP_EXCEPTION_INFORMATION info{thread_id, pointers, FALSE};
  BOOL ok = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                              static_cast<MINIDUMP_TYPE>(kMiniDumpType), pointers ? &info : nullptr,
                              nullptr, nullptr);
  return ok != FALSE;
}

// A process should not dump itself from the thread that faulted: the crash's dump is written by
// a thread started with the handlers, while the faulting thread waits for it a bounded time.
struct DumpWriter {
  std::mutex mutex;
  std::condition_variable_any wake;
  bool running = false;
  bool pending = false;  // a request the writer has not taken yet
  bool done = false;     // the request's dump is finished
  bool result = false;
  HANDLE file = nullptr;
  PEXCEPTION_POINTERS pointers = nullptr;
  DWORD thread_id = 0;
};

DumpWriter dump_writer;
threads::Group dump_threads;
thread_local bool on_dump_writer = false;

void RunDumpWriter(std::stop_token stop) {
  on_dump_writer = true;
  DumpWriter& w = dump_writer;
  std::unique_lock lock(w.mutex);
  while (!stop.stop_requested()) {
    if (!threads::WaitUntil(w.wake, lock, stop, std::chrono::minutes(10),
                            [&] { return w.pending; }))
      continue;
    w.pending = false;
    lock.unlock();
    const bool result = DumpInto(w.file, w.pointers, w.thread_id);
    lock.lock();
    w.result = result;
    w.done = true;
    w.wake.notify_all();
  }
}

void StartDumpWriter() {
  std::lock_guard lock(dump_writer.mutex);
  if (dump_writer.running)
    return;
  dump_writer.running = threads::Start(dump_threads, "crash dump writer", RunDumpWriter);
}

// The crash's dump through the writer thread, or on this thread when there is none. The file is
// created here: the faulting thread may hold the session's file lock, which the writer would
// wait for.
bool WriteCrashDump(const char* file_name, PEXCEPTION_POINTERS pointers) {
  handles::UniqueHandle file = CreateReportFile(file_name);
  if (!file)
    return false;
  DumpWriter& w = dump_writer;
  std::unique_lock lock(w.mutex);
  if (!w.running || on_dump_writer) {
    lock.unlock();
    return DumpInto(file.Get(), pointers, GetCurrentThreadId());
  }
  w.file = file.Get();
  w.pointers = pointers;
  w.thread_id = GetCurrentThreadId();
  w.done = false;
  w.pending = true;
  w.wake.notify_all();
  // A writer stopped before it took the request leaves it to this thread.
  const bool answered =
      w.wake.wait_for(lock, kDumpWait, [&] { return w.done || (!w.running && w.pending); });
  const bool untaken = w.pending;
  w.pending = false;
  if (answered && untaken) {
    lock.unlock();
    return DumpInto(file.Get(), pointers, GetCurrentThreadId());
  }
  return answered && w.result;
}

// A fault of another thread while the report is written (the dump writer's among them) waits
// until the report is finished, a bounded time: its filter's answer would end the process under
// the report. The dump writer's own fault first answers its request as failed.
void AwaitReport() {
  if (reporting_thread.load() == GetCurrentThreadId())
    return;
  DumpWriter& w = dump_writer;
  std::unique_lock lock(w.mutex);
  if (on_dump_writer) {
    w.result = false;
    w.done = true;
    w.wake.notify_all();
  }
  w.wake.wait_for(lock, kReportWait, [] { return report_finished.load(); });
}

// Marks the report finished when it leaves, for the faults waiting for it.
struct ReportFinish {
  ~ReportFinish() {
    std::lock_guard lock(dump_writer.mutex);
    report_finished.store(true);
    dump_writer.wake.notify_all();
  }
};

}  // namespace

std::string DescribeGuestThreads(bool with_registers) {
  std::string text;
  Out out;
  out.text = &text;
  ListGuestThreads(out, with_registers);
  return text;
}

std::string DescribeObjectsPointingAt(uint32_t lower, uint32_t upper) {
  std::string text;
  Out out;
  out.text = &text;
  ListObjectsPointingAt(out, lower, upper);
  return text;
}

bool WriteMiniDump(const char* file_name, PEXCEPTION_POINTERS pointers) {
  handles::UniqueHandle file = CreateReportFile(file_name);
  return file && DumpInto(file.Get(), pointers, GetCurrentThreadId());
}

void WriteCrashReport(const char* event_text, PEXCEPTION_POINTERS pointers) {
  if (report_written.exchange(true)) {
    AwaitReport();
    return;
  }
  reporting_thread.store(GetCurrentThreadId());
  const ReportFinish finish;
  char name[kNameSize];
  BaseName("crash", ".dmp", name);
  const bool dumped = WriteCrashDump(name, pointers);
  BaseName("crash", ".txt", name);
  handles::UniqueHandle report = CreateReportFile(name);
  if (!report)
    return;
  Out out;
  out.file = report.Get();
  Appendf(out, "%s on thread %lu, dump %s\n", event_text,
          static_cast<unsigned long>(GetCurrentThreadId()), dumped ? "written" : "failed");
  const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
  if (record) {
    auto address = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
    HMODULE program = program_module.load();
    auto module = reinterpret_cast<uintptr_t>(program ? program : GetModuleHandleW(nullptr));
    Appendf(out, "exception %08lX at %p (exe+%llX)",
            static_cast<unsigned long>(record->ExceptionCode), record->ExceptionAddress,
            static_cast<unsigned long long>(address - module));
    for (DWORD i = 0; i < record->NumberParameters && i < 4; ++i) {
      Appendf(out, " p%lu=%llX", static_cast<unsigned long>(i),
              static_cast<unsigned long long>(record->ExceptionInformation[i]));
    }
    Put(out, "\n");
  }
  Flush(out);
  ListGuestThreads(out, true);
  Flush(out);
  const uint8_t* base = guest::RuntimeMemoryBase();
  if (record && base && record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
      record->NumberParameters >= 2) {
    uintptr_t data = record->ExceptionInformation[1];
    auto start = reinterpret_cast<uintptr_t>(base);
    if (data >= start && data - start < kGuestSpace) {
      auto guest = static_cast<uint32_t>(data - start);
      uint32_t lower = guest >= kObjectsBelowFault ? guest - kObjectsBelowFault : 0;
      ListObjectsPointingAt(out, lower, guest);
      Flush(out);
    }
  }
}

LONG FatalFilter(PEXCEPTION_POINTERS pointers, const char* text) {
  WriteCrashReport(text, pointers);
  return EXCEPTION_EXECUTE_HANDLER;
}

#if QEL_STRUCTURED_EXCEPTIONS
void RaiseFatal(const char* text) {
  __try {
    RaiseException(kFatalErrorCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  } __except (FatalFilter(GetExceptionInformation(), text)) {
  }
}
#else
// A compiler without structured-exception blocks: the raise and its guarded block are built by
// hand, giving the filter the record and register context that raising the exception would have
// given it, and the handler (which does nothing) is the return.
void RaiseFatal(const char* text) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = kFatalErrorCode;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = QEL_RETURN_ADDRESS();
  CONTEXT context{};
  RtlCaptureContext(&context);
  EXCEPTION_POINTERS pointers{&record, &context};
  FatalFilter(&pointers, text);
}
#endif

LONG WINAPI OnUnhandledException(PEXCEPTION_POINTERS pointers) {
  WriteCrashReport("unhandled exception", pointers);
  return EXCEPTION_CONTINUE_SEARCH;
}

void OnTerminate() {
  RaiseFatal("std::terminate");
  std::abort();
}

void OnAbortSignal(int) {
  RaiseFatal("abort");
}

void OnPureCall() {
  RaiseFatal("pure virtual call");
  std::abort();
}

void OnInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t) {
  RaiseFatal("invalid CRT parameter");
  std::abort();
}

void InstallCrashHandlers() {
  // What the report needs from the system is looked up now, and its dump writer started: inside
  // the fault handler nothing may allocate.
  program_module.store(GetModuleHandleW(nullptr));
  probe::PrepareGuestProbe();
  StartDumpWriter();
  SetUnhandledExceptionFilter(OnUnhandledException);
  std::set_terminate(OnTerminate);
  std::signal(SIGABRT, OnAbortSignal);
  _set_purecall_handler(OnPureCall);
  _set_invalid_parameter_handler(OnInvalidParameter);
}

void StopCrashDumpWriter() {
  {
    std::lock_guard lock(dump_writer.mutex);
    dump_writer.running = false;
    dump_writer.wake.notify_all();
  }
  threads::Stop(dump_threads);
}

bool WriteHangDump(uint64_t key, char* path, size_t size) {
  if (key == 0 || key != last_hang_key) {
    last_hang_key = key;
    hang_repeats = 0;
    return false;
  }
  if (++hang_repeats < 3 || hang_written.load())
    return false;
  hang_written.store(true);
  char name[kNameSize];
  BaseName("hang", ".dmp", name);
  if (path && size) {
    std::snprintf(path, size, "%s", name);
  }
  return WriteMiniDump(name, nullptr);
}

}  // namespace qel::crash
