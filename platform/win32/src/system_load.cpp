// The machine's times and memory and this process's, from the host (/proc, getrusage), or as a
// test scripted them; and the display adapter and management library scripts that the gdi32 and
// nvml modules answer from.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <psapi.h>
#include <standin/win32_loader.h>
#include <standin/win32_system_load.h>
#include <windows.h>

namespace win32_standin {
namespace {

// Holds what tests scripted, each part empty until set, and answers the Windows queries below from
// it. The time, memory and processor queries take a copy of the load through Load() and turn to
// the host only when there is none. A scripted load can also make most of these queries fail with
// a chosen error. The adapter and management scripts are only stored here and handed out as
// copies. One mutex guards all three.
struct Scripts {
  std::mutex mutex;
  std::optional<SystemLoad> load;
  std::optional<DisplayAdapterScript> adapter;
  std::optional<GpuManagementScript> management;
};

// Allocated once and never destroyed, so queries made while static objects are being torn down
// still find it.
Scripts& Script() {
  static auto* scripts = new Scripts();
  return *scripts;
}

// Returns a copy made under the lock, so a query reads all its fields from one script even if a
// test replaces it meanwhile.
std::optional<SystemLoad> Load() {
  Scripts& s = Script();
  std::lock_guard lock(s.mutex);
  return s.load;
}

FILETIME Split(uint64_t ticks) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

// FILETIME counts units of 100 ns: 1 s and 500000 us give 10000000 + 5000000 = 15000000.
uint64_t TicksOf(const timeval& time) {
  return static_cast<uint64_t>(time.tv_sec) * 10000000u + static_cast<uint64_t>(time.tv_usec) * 10u;
}

// Only the pseudo handle is recognised; any other handle value makes the process queries fail with
// ERROR_INVALID_HANDLE.
bool IsCurrentProcess(HANDLE process) {
  return process == GetCurrentProcess();
}

// "MemTotal:  16318480 kB" and its neighbours; 0 when missing.
uint64_t MemInfoBytes(const char* text, const char* key) {
  const char* at = std::strstr(text, key);
  unsigned long long kb = 0;
  if (!at || std::sscanf(at + std::strlen(key), " %llu", &kb) != 1)
    return 0;
  return kb * 1024u;
}

}  // namespace

// The script is copied, so the caller's object may go away afterwards. Null removes it and the
// queries read the host again.
void SetSystemLoad(const SystemLoad* load) {
  Scripts& s = Script();
  std::lock_guard lock(s.mutex);
  s.load = load ? std::optional<SystemLoad>(*load) : std::nullopt;
}

void SetDisplayAdapter(const DisplayAdapterScript* script) {
  Scripts& s = Script();
  std::lock_guard lock(s.mutex);
  s.adapter = script ? std::optional<DisplayAdapterScript>(*script) : std::nullopt;
}

std::optional<DisplayAdapterScript> DisplayAdapter() {
  Scripts& s = Script();
  std::lock_guard lock(s.mutex);
  return s.adapter;
}

void SetGpuManagement(const GpuManagementScript* script) {
  {
    Scripts& s = Script();
    std::lock_guard lock(s.mutex);
    s.management = script ? std::optional<GpuManagementScript>(*script) : std::nullopt;
  }
  if (script)
    ShowModule("nvml.dll");
  else
    HideModule("nvml.dll");
}

std::optional<GpuManagementScript> GpuManagement() {
  Scripts& s = Script();
  std::lock_guard lock(s.mutex);
  return s.management;
}

}  // namespace win32_standin

using win32_standin::Load;

EXTERN_C BOOL WINAPI GetSystemTimes(LPFILETIME idle, LPFILETIME kernel, LPFILETIME user) {
  uint64_t idle_ticks = 0, kernel_ticks = 0, user_ticks = 0;
  if (auto load = Load()) {
    if (load->times_fail) {
      SetLastError(ERROR_GEN_FAILURE);
      return FALSE;
    }
    // Scripted times are passed on as they are: a script has to count its idle time into kernel
    // itself, which the host branch does below.
    idle_ticks = load->idle;
    kernel_ticks = load->kernel;
    user_ticks = load->user;
  } else {
    // The first line of /proc/stat: user nice system idle iowait irq softirq steal, in clock
    // ticks; Windows counts idle time into the kernel time.
    FILE* stat = std::fopen("/proc/stat", "r");
    unsigned long long v[8] = {};
    const int read = stat ? std::fscanf(stat, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0],
                                        &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7])
                          : 0;
    if (stat)
      std::fclose(stat);
    const long hz = sysconf(_SC_CLK_TCK);
    // The first four fields are enough, since the array starts at zero and later ones that were
    // not read add nothing.
    if (read < 4 || hz <= 0) {
      SetLastError(ERROR_GEN_FAILURE);
      return FALSE;
    }
    // 100 ns units per clock tick: at 100 ticks a second the scale is 100000, so 5 ticks become
    // 500000.
    const uint64_t scale = 10000000u / static_cast<uint64_t>(hz);
    idle_ticks = (v[3] + v[4]) * scale;
    user_ticks = (v[0] + v[1]) * scale;
    kernel_ticks = (v[2] + v[5] + v[6] + v[7]) * scale + idle_ticks;
  }
  // Each output is optional here, unlike in GetProcessTimes, which requires all four.
  if (idle)
    *idle = win32_standin::Split(idle_ticks);
  if (kernel)
    *kernel = win32_standin::Split(kernel_ticks);
  if (user)
    *user = win32_standin::Split(user_ticks);
  return TRUE;
}

EXTERN_C BOOL WINAPI GetProcessTimes(HANDLE process, LPFILETIME creation, LPFILETIME exit,
                                     LPFILETIME kernel, LPFILETIME user) {
  if (!win32_standin::IsCurrentProcess(process)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!creation || !exit || !kernel || !user) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only kernel and user time are measured or scripted; creation and exit are reported as zero in
  // both cases.
  uint64_t kernel_ticks = 0, user_ticks = 0;
  if (auto load = Load()) {
    if (load->process_times_fail) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    kernel_ticks = load->process_kernel;
    user_ticks = load->process_user;
  } else {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
      SetLastError(ERROR_GEN_FAILURE);
      return FALSE;
    }
    kernel_ticks = win32_standin::TicksOf(usage.ru_stime);
    user_ticks = win32_standin::TicksOf(usage.ru_utime);
  }
  *creation = win32_standin::Split(0);
  *exit = win32_standin::Split(0);
  *kernel = win32_standin::Split(kernel_ticks);
  *user = win32_standin::Split(user_ticks);
  return TRUE;
}

EXTERN_C BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  // The caller must set dwLength before the call; any other size is refused and the structure
  // stays unchanged.
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t total = 0, available = 0;
  if (auto load = Load()) {
    if (load->memory_fail) {
      SetLastError(ERROR_GEN_FAILURE);
      return FALSE;
    }
    total = load->total_physical;
    available = load->available_physical;
  } else {
    char text[4096] = {};
    FILE* file = std::fopen("/proc/meminfo", "r");
    // Reads one byte less than the buffer holds, which leaves room for the terminator that the
    // text search needs. A file that cannot be opened gives an empty text, hence a total of 0 and
    // the failure below.
    const size_t n = file ? std::fread(text, 1, sizeof(text) - 1, file) : 0;
    if (file)
      std::fclose(file);
    text[n] = '\0';
    total = win32_standin::MemInfoBytes(text, "MemTotal:");
    available = win32_standin::MemInfoBytes(text, "MemAvailable:");
    if (total == 0) {
      SetLastError(ERROR_GEN_FAILURE);
      return FALSE;
    }
  }
  // Saved because clearing the structure also wipes dwLength.
  const DWORD length = status->dwLength;
  *status = {};
  status->dwLength = length;
  status->ullTotalPhys = total;
  status->ullAvailPhys = available;
  // The percentage in use: with 16 GiB in total and 4 GiB available, 100 - 25 = 75. A script may
  // give a total of 0, which must not reach the division.
  status->dwMemoryLoad = total ? static_cast<DWORD>(100 - available * 100 / total) : 0;
  // A fixed 128 TiB, reported as wholly available; neither figure is measured.
  status->ullTotalVirtual = uint64_t{1} << 47;
  status->ullAvailVirtual = status->ullTotalVirtual;
  return TRUE;
}

EXTERN_C BOOL WINAPI K32GetProcessMemoryInfo(HANDLE process, PPROCESS_MEMORY_COUNTERS counters,
                                             DWORD cb) {
  if (!win32_standin::IsCurrentProcess(process)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A larger buffer is accepted, but only the basic structure is filled in and cb is set to its
  // size.
  if (!counters || cb < sizeof(PROCESS_MEMORY_COUNTERS)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  uint64_t working_set = 0;
  if (auto load = Load()) {
    if (load->process_memory_fail) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    working_set = load->working_set;
  } else {
    // /proc/self/statm: size and resident pages.
    unsigned long long size = 0, resident = 0;
    FILE* file = std::fopen("/proc/self/statm", "r");
    const int read = file ? std::fscanf(file, "%llu %llu", &size, &resident) : 0;
    if (file)
      std::fclose(file);
    if (read != 2) {
      SetLastError(ERROR_GEN_FAILURE);
      return FALSE;
    }
    // statm counts pages: 2500 resident pages of 4096 bytes are 10240000 bytes. The same figure is
    // reported as the peak, since no earlier value is kept.
    working_set = resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  }
  *counters = {};
  counters->cb = sizeof(PROCESS_MEMORY_COUNTERS);
  counters->WorkingSetSize = working_set;
  counters->PeakWorkingSetSize = working_set;
  return TRUE;
}

EXTERN_C DWORD WINAPI GetActiveProcessorCount(WORD group) {
  if (auto load = Load())
    return group == 0 || group == ALL_PROCESSOR_GROUPS ? load->processors : 0;
  if (group != 0 && group != ALL_PROCESSOR_GROUPS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<DWORD>(count) : 0;
}

EXTERN_C void WINAPI Sleep(DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    // pause returns after a signal handler has run, so the loop is what keeps the sleep endless.
    for (;;)
      pause();
  }
  // 1500 ms becomes 1 s and 500000000 ns; the remainder stays below the full second that nanosleep
  // requires.
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // When a signal interrupts it, nanosleep stores the remaining time in left, so the next round
  // sleeps only the rest.
  while (nanosleep(&left, &left) != 0) {
  }
}
