// Processes as kernel objects. A process handle holds a pidfd, which becomes readable when the
// process ends whether or not it is our child, so a wait needs neither polling nor signals.
// Children that CreateProcessW started are reaped once their end has been seen.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <standin/win32_process_end.h>
#include <windows.h>

#include "handles.h"
#include "host.h"

extern char** environ;

namespace {

// Pseudo handle of the calling process, as Windows has it.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

int PidfdOpen(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// The exit code Windows reports for a process that a signal ended: the exception code for the
// faults, 1 otherwise.
DWORD ExitCodeOfSignal(int signal_number) {
  switch (signal_number) {
    case SIGSEGV:
    case SIGBUS:
      return EXCEPTION_ACCESS_VIOLATION;
    case SIGILL:
      return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      return EXCEPTION_INT_DIVIDE_BY_ZERO;
    default:
      return 1;
  }
}

struct EndHandlers {
  std::mutex mutex;  // guards the list only: no handler runs under it
  std::vector<win32_standin::ProcessEndHandler> list;
  std::mutex ending;  // taken by the thread that ends the process, never given back
  std::atomic<std::thread::id> ender{};
};
EndHandlers& ProcessEndHandlers() {
  static auto* handlers = new EndHandlers();  // added to by statics, run at any time
  return *handlers;
}

// Runs the stand-ins' handlers once, then ends the process without the exit handlers. A second
// thread ending the process meanwhile waits for the first one's end. A handler may add handlers
// (they do not run) and may end the process itself: that ends it at once.
[[noreturn]] void EndProcessNow(int code) {
  EndHandlers& handlers = ProcessEndHandlers();
  if (handlers.ender.load() == std::this_thread::get_id())
    _exit(code);
  handlers.ending.lock();
  handlers.ender.store(std::this_thread::get_id());
  std::vector<win32_standin::ProcessEndHandler> list;
  {
    std::lock_guard lock(handlers.mutex);
    list.swap(handlers.list);
  }
  for (win32_standin::ProcessEndHandler handler : list)
    handler();
  _exit(code);
}

struct ProcessObject : win32_internal::KernelObject {
  ProcessObject(pid_t pid, int pidfd, bool child, DWORD access)
      : pid(pid), pidfd(pidfd), child(child), access(access) {}
  ~ProcessObject() override {
    if (child)
      Reap(false);
    close(pidfd);
  }

  void Reap(bool ended) {
    if (reaped)
      return;
    int status = 0;
    if (waitpid(pid, &status, ended ? 0 : WNOHANG) == pid) {
      reaped = true;
      if (terminated_with)
        exit_code = *terminated_with;
      else if (WIFEXITED(status))
        exit_code = static_cast<DWORD>(WEXITSTATUS(status));
      else if (WIFSIGNALED(status))
        exit_code = ExitCodeOfSignal(WTERMSIG(status));
    }
  }

  bool Ended() {
    pollfd fd{pidfd, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
  }

  DWORD Wait(DWORD milliseconds) override {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      int timeout = -1;
      if (milliseconds != INFINITE) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
      }
      pollfd fd{pidfd, POLLIN, 0};
      int n = poll(&fd, 1, timeout);
      if (n > 0) {
        if (child)
          Reap(true);
        return WAIT_OBJECT_0;
      }
      if (n == 0)
        return WAIT_TIMEOUT;
      if (errno != EINTR) {
        SetLastError(win32_internal::ErrorFromErrno(errno));
        return WAIT_FAILED;
      }
    }
  }

  pid_t pid;
  int pidfd;
  bool child;
  DWORD access;
  bool reaped = false;
  DWORD exit_code = 0;  // once reaped
  std::optional<DWORD> terminated_with;
};

// The thread handle of a started process: the process's main thread ends with it.
struct ThreadObject : win32_internal::KernelObject {
  explicit ThreadObject(std::shared_ptr<ProcessObject> process) : process(std::move(process)) {}
  DWORD Wait(DWORD milliseconds) override { return process->Wait(milliseconds); }
  std::shared_ptr<ProcessObject> process;
};

}  // namespace

EXTERN_C HANDLE WINAPI OpenProcess(DWORD desired_access, BOOL /*inherit_handle*/,
                                   DWORD process_id) {
  if (process_id == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int fd = PidfdOpen(static_cast<pid_t>(process_id));
  if (fd < 0) {
    SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : win32_internal::ErrorFromErrno(errno));
    return nullptr;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return win32_internal::AddHandle(
      std::make_shared<ProcessObject>(static_cast<pid_t>(process_id), fd, false, desired_access));
}

EXTERN_C BOOL WINAPI CreateProcessW(LPCWSTR application_name, LPWSTR command_line,
                                    LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                                    BOOL inherit_handles, DWORD /*creation_flags*/,
                                    LPVOID environment, LPCWSTR current_directory,
                                    LPSTARTUPINFOW /*startup_info*/,
                                    LPPROCESS_INFORMATION process_information) {
  if (!process_information || (!application_name && !command_line) || environment ||
      current_directory) {
    // Other environments and folders are not needed by the port and not offered here.
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int count = 0;
  LPWSTR* wide_args = CommandLineToArgvW(command_line ? command_line : application_name, &count);
  if (!wide_args)
    return FALSE;
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i)
    args.push_back(win32_internal::ToUtf8(wide_args[i]));
  LocalFree(wide_args);
  std::string program = application_name ? win32_internal::HostPath(application_name)
                        : args.empty()   ? ""
                                         : args[0];
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  // Without inheritance the child gets none of this process's descriptors but the three standard
  // ones (the console's, which a Windows child shares too).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!inherit_handles)
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = -1;
  int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    SetLastError(win32_internal::ErrorFromErrno(error));
    return FALSE;
  }
  int fd = PidfdOpen(pid);
  if (fd < 0) {
    SetLastError(win32_internal::ErrorFromErrno(errno));
    return FALSE;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  auto process = std::make_shared<ProcessObject>(pid, fd, true, PROCESS_ALL_ACCESS);
  process_information->hThread = win32_internal::AddHandle(std::make_shared<ThreadObject>(process));
  process_information->hProcess = win32_internal::AddHandle(process);
  process_information->dwProcessId = static_cast<DWORD>(pid);
  process_information->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

EXTERN_C BOOL WINAPI TerminateProcess(HANDLE process, UINT exit_code) {
  if (process == kCurrentProcess)
    EndProcessNow(static_cast<int>(exit_code));
  auto object = win32_internal::LookupHandleAs<ProcessObject>(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!(object->access & PROCESS_TERMINATE) || object->Ended()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (kill(object->pid, SIGKILL) != 0) {
    SetLastError(win32_internal::ErrorFromErrno(errno));
    return FALSE;
  }
  object->terminated_with = exit_code;
  return TRUE;
}

EXTERN_C BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  if (!exit_code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process == kCurrentProcess) {
    *exit_code = STILL_ACTIVE;
    return TRUE;
  }
  auto object = win32_internal::LookupHandleAs<ProcessObject>(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!(object->access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!object->Ended()) {
    *exit_code = STILL_ACTIVE;
    return TRUE;
  }
  if (object->child)
    object->Reap(true);
  // The host tells a process's exit status to its parent only: another process's ended one
  // reads as 0 here.
  *exit_code = object->reaped ? object->exit_code : 0;
  return TRUE;
}

EXTERN_C void WINAPI ExitProcess(UINT exit_code) {
  EndProcessNow(static_cast<int>(exit_code));
}

namespace win32_standin {

void AddProcessEndHandler(ProcessEndHandler handler) {
  if (!handler)
    return;
  EndHandlers& handlers = ProcessEndHandlers();
  std::lock_guard lock(handlers.mutex);
  handlers.list.push_back(handler);
}

}  // namespace win32_standin
