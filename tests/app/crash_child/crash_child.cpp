// Fails on purpose after installing the crash handlers, in the folder given as its first
// argument. Modes: "guest-fault" reads unmapped guest memory; "terminate" calls std::terminate;
// "pure-call" calls a pure virtual function from a base-class constructor. The mode
// "clock-allocations" fails nothing: it prints how many allocations the report's clock made
// ("clock N") and, as a check of the count, a string of 100 characters ("string N"), as the first
// thing the process does after its start. The mode "listing-allocations" prints how many
// allocations naming a guest object for the report's object listing made, and the name ("path N
// NAME"); "file-allocations" how many a file's creation made, for a short name and a long one
// ("short N", "long N"). The mode "report-allocations" faults in guest memory as "guest-fault"
// does, with a filter around the report's own that counts every allocation from the moment the
// handler is entered until the report is written, and prints "report N" before the child ends.
// "file-lock-fault" faults in guest memory inside a file's creation, under the session's file
// lock. "writer-fault" writes the report of an exception whose register context cannot be read,
// so that the dump writer faults, whose fault ends the child. "writer-stopped" stops
// the dump writer after the installation, prints "threads BEFORE AFTER" (the process's threads
// before the installation and after the stop) and faults in guest memory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include "../crash_fixture.h"
#include "base/local_time.h"
#include "guest/guest_probe.h"
#include "guest/ue3_objects.h"
#include "reports/crash_report.h"

// Every allocation of the process passes here and is counted while counting is on. A sanitizer
// brings its own allocator, so there the mode prints "unavailable".
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define CRASH_CHILD_COUNTS_ALLOCATIONS 1
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* pointer, size_t size);
extern "C" void* __libc_memalign(size_t alignment, size_t size);

void Count() {
  if (counting.load(std::memory_order_relaxed))
    allocations.fetch_add(1, std::memory_order_relaxed);
}

extern "C" void* malloc(size_t size) noexcept {
  Count();
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) noexcept {
  Count();
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, size_t size) noexcept {
  Count();
  return __libc_realloc(pointer, size);
}
extern "C" void* aligned_alloc(size_t alignment, size_t size) noexcept {
  Count();
  return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** pointer, size_t alignment, size_t size) noexcept {
  Count();
  *pointer = __libc_memalign(alignment, size);
  return *pointer ? 0 : 12;  // ENOMEM
}

// The report's own filter, with every allocation counted while it runs; the count is written
// with a plain write, which allocates nothing either.
LONG WINAPI CountingFilter(PEXCEPTION_POINTERS pointers) {
  allocations.store(0);
  counting.store(true);
  const LONG result = qel::crash::OnUnhandledException(pointers);
  counting.store(false);
  char line[32];
  const int length = std::snprintf(line, sizeof(line), "report %d\n", allocations.load());
  if (length > 0 && write(STDOUT_FILENO, line, static_cast<size_t>(length)) < 0)
    return result;
  return result;
}

// A guest address whose read faults; a file named "fault-here" is opened by reading it, while
// the file's creation holds the session's file lock.
volatile uint8_t* fault_address = nullptr;
extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const auto mode = static_cast<mode_t>(va_arg(args, int));
  va_end(args);
  const size_t length = std::strlen(path);
  if (fault_address && length >= 10 && std::strcmp(path + length - 10, "fault-here") == 0)
    std::printf("%d\n", *fault_address);
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

// The allocations the call makes.
template <typename Call>
int CountAllocations(Call call) {
  allocations.store(0);
  counting.store(true);
  call();
  counting.store(false);
  return allocations.load();
}
#endif

// Outside an anonymous namespace and called through a volatile pointer, so that the compiler
// cannot prove which F runs and has to make the call during construction.
struct PureBase {
  PureBase();
  virtual ~PureBase() = default;
  virtual void F() = 0;
};

PureBase* volatile pure_self = nullptr;

PureBase::PureBase() {
  pure_self = this;
  pure_self->F();
}

struct PureDerived : PureBase {
  void F() override {}
};

// The process's threads.
int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

int main(int argc, char** argv) {
  if (argc < 3 || chdir(argv[1]) != 0)
    return 2;
  if (std::strcmp(argv[2], "clock-allocations") == 0) {
#ifdef CRASH_CHILD_COUNTS_ALLOCATIONS
    std::tm local{};
    const int clock = CountAllocations([&] { qel::calendar::LocalTimeNow(local); });
    const int string = CountAllocations([] {
      std::string text(100, 'x');
      std::printf("%s", text.c_str() + 100);
    });
    std::printf("clock %d\nstring %d\n", clock, string);
#else
    std::printf("unavailable\n");
#endif
    return 0;
  }
  if (std::strcmp(argv[2], "file-allocations") == 0) {
#ifdef CRASH_CHILD_COUNTS_ALLOCATIONS
    // The first file fills the tables of open files and handles; the two after it differ only in
    // their names' lengths.
    auto create = [](const wchar_t* name) {
      CloseHandle(CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    };
    create(L"first.txt");
    const int short_name = CountAllocations([&] { create(L"crash.txt"); });
    const int long_name = CountAllocations(
        [&] { create(L"crash_20260101_120000_with_a_longer_name_than_a_string_holds.txt"); });
    std::printf("short %d\nlong %d\n", short_name, long_name);
#else
    std::printf("unavailable\n");
#endif
    return 0;
  }
  title::fixtures::GuestEnv env;
  title::fixtures::Ue3World world(env);
  if (!world.ok())
    return 3;
  constexpr uint32_t kFault = 0x50000100u;  // in a guest heap, never allocated
  crash_test::PointerWorld pointers;
  pointers.Build(world, env, kFault);
  if (std::strcmp(argv[2], "listing-allocations") == 0) {
#ifdef CRASH_CHILD_COUNTS_ALLOCATIONS
    // As in the report, the reads share one probe scope; the first reads fill its region list,
    // which the count leaves out.
    // A name too long for a string's own room: made as a string, it would allocate.
    const uint32_t object =
        world.AddObject("CheckpointInventoryHolder", pointers.holder_class, 0, 12);
    qel::probe::GuestProbeScope scope;
    char path[qel::ue3::kObjectPathSize];
    qel::ue3::GuestObjectPathText(env.base(), object, path, sizeof(path));
    const int named = CountAllocations(
        [&] { qel::ue3::GuestObjectPathText(env.base(), object, path, sizeof(path)); });
    std::printf("path %d %s\n", named, path);
#else
    std::printf("unavailable\n");
#endif
    return 0;
  }
  crash_test::ParkedGuestThread thread("Render thread");
  thread.BuildBackChain(env.base());
  const int threads_before = ThreadCount();
  qel::crash::InstallCrashHandlers();
  if (std::strcmp(argv[2], "writer-stopped") == 0) {
    qel::crash::StopCrashDumpWriter();
    std::printf("threads %d %d\n", threads_before, ThreadCount());
  }
  if (std::strcmp(argv[2], "writer-fault") == 0) {
    // The context's page allows no reads; the report itself reads only the record.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
      return 4;
    EXCEPTION_RECORD record{};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    EXCEPTION_POINTERS exception{&record, static_cast<CONTEXT*>(page)};
    qel::crash::WriteCrashReport("unhandled exception", &exception);
    // The writer's fault ends the process once the report is finished.
    for (int i = 0; i < 600; ++i)
      usleep(100000);
    return 0;
  }
  if (std::strcmp(argv[2], "file-lock-fault") == 0) {
#ifdef CRASH_CHILD_COUNTS_ALLOCATIONS
    fault_address = env.base() + kFault;
    CreateFileW(L"fault-here", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                nullptr);
#endif
    std::printf("unavailable\n");
    return 0;
  }
  if (std::strcmp(argv[2], "report-allocations") == 0) {
#ifdef CRASH_CHILD_COUNTS_ALLOCATIONS
    SetUnhandledExceptionFilter(CountingFilter);
#else
    std::printf("unavailable\n");
    return 0;
#endif
  }
  std::printf("ready\n");
  std::fflush(stdout);
  if (std::strcmp(argv[2], "guest-fault") == 0 || std::strcmp(argv[2], "report-allocations") == 0 ||
      std::strcmp(argv[2], "writer-stopped") == 0) {
    volatile uint8_t* p = env.base() + kFault;
    std::printf("%d\n", *p);
  } else if (std::strcmp(argv[2], "terminate") == 0) {
    std::terminate();
  } else if (std::strcmp(argv[2], "pure-call") == 0) {
    PureDerived derived;
  }
  return 0;
}
