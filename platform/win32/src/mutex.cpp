// Windows mutexes on robust, recursive, process-shared pthread mutexes. A named mutex lives in a
// POSIX shared-memory object named after the session and the mutex's name, so every process of
// the session that opens the name reaches the same lock; the kernel marks the lock when its owner
// thread dies, which is Windows' abandoned state.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "handles.h"
#include "host.h"
#include "named_objects.h"
#include "session.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace win32_internal {

namespace {

// The processes that have the named object open, under the session lock. A process that ended
// without closing it is dropped at the next open or close, so the last live closer removes the
// name as Windows removes an object with its last handle.
constexpr size_t kMaxOpeners = 60;

struct SharedMutex {
  uint32_t opener_count;
  uint32_t openers_overflowed;  // more openers than slots: the name is never removed
  pid_t openers[kMaxOpeners];
  pthread_mutex_t mutex;
};

void DropEndedOpeners(SharedMutex* shared, pid_t also_drop) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < shared->opener_count && i < kMaxOpeners; ++i) {
    pid_t pid = shared->openers[i];
    bool alive = pid != also_drop && (kill(pid, 0) == 0 || errno != ESRCH);
    if (alive)
      shared->openers[kept++] = pid;
  }
  shared->opener_count = kept;
}

void AddOpener(SharedMutex* shared) {
  DropEndedOpeners(shared, getpid());
  if (shared->opener_count < kMaxOpeners) {
    shared->openers[shared->opener_count++] = getpid();
  } else {
    shared->openers_overflowed = 1;
  }
}

// One mapping per named mutex and process, shared by all handles of the process to that name, so
// that every lock of the same mutex in a process goes through the same address (the kernel's list
// of a thread's robust locks holds addresses).
struct MutexObject : KernelObject {
  SharedMutex* shared = nullptr;
  std::string shm_name;      // empty for an unnamed mutex
  std::atomic<int> held{0};  // locks taken through this mapping and not released
  // The thread of this process that owns the lock (0 when none does) and how often it took it.
  // Only the owner writes them; another thread reads the owner only to see that it is not its
  // own, so a release by a thread that does not own the mutex is refused before the lock is
  // touched, as Windows refuses it.
  std::atomic<pid_t> owner{0};
  uint32_t depth = 0;
  ~MutexObject() override;
  DWORD Wait(DWORD milliseconds) override;
  // After a lock that succeeded; abandoned when its owner had ended holding it.
  void NoteTaken(bool abandoned);
};

struct ProcessNames {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<MutexObject>> mutexes;
};

ProcessNames& Names() {
  static auto* names = new ProcessNames();
  return *names;
}

bool InitLock(pthread_mutex_t* mutex, bool shared) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  if (shared)
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  int result = pthread_mutex_init(mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  return result == 0;
}

MutexObject::~MutexObject() {
  if (shm_name.empty()) {
    if (shared) {
      pthread_mutex_destroy(&shared->mutex);
      delete shared;
    }
    return;
  }
  if (held.load() > 0) {
    // A thread of this process still owns the lock: Windows keeps it owned until that thread
    // releases it or ends, so the mapping stays for the rest of the process.
    return;
  }
  SessionLock lock;
  if (lock.ok()) {
    DropEndedOpeners(shared, getpid());
    if (shared->opener_count == 0 && !shared->openers_overflowed)
      shm_unlink(shm_name.c_str());
  }
  munmap(shared, sizeof(SharedMutex));
}

// Opens or creates the named mutex; existed tells which.
std::shared_ptr<MutexObject> OpenNamed(const std::string& shm_name, bool& existed) {
  auto& names = Names();
  std::lock_guard process_lock(names.mutex);
  if (auto known = names.mutexes[shm_name].lock()) {
    existed = true;
    return known;
  }
  SessionLock session_lock;
  if (!session_lock.ok()) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  int fd = shm_open(shm_name.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  struct stat info;
  existed = fstat(fd, &info) == 0 && info.st_size >= static_cast<off_t>(sizeof(SharedMutex));
  if (!existed && ftruncate(fd, sizeof(SharedMutex)) != 0) {
    SetLastError(ErrorFromErrno(errno));
    close(fd);
    shm_unlink(shm_name.c_str());
    return nullptr;
  }
  void* memory = mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (memory == MAP_FAILED) {
    SetLastError(ErrorFromErrno(errno));
    if (!existed)
      shm_unlink(shm_name.c_str());
    return nullptr;
  }
  auto* shared = static_cast<SharedMutex*>(memory);
  if (!existed) {
    shared->opener_count = 0;
    shared->openers_overflowed = 0;
    if (!InitLock(&shared->mutex, true)) {
      SetLastError(ERROR_GEN_FAILURE);
      munmap(memory, sizeof(SharedMutex));
      shm_unlink(shm_name.c_str());
      return nullptr;
    }
  }
  AddOpener(shared);
  auto object = std::make_shared<MutexObject>();
  object->shared = shared;
  object->shm_name = shm_name;
  names.mutexes[shm_name] = object;
  return object;
}

pid_t ThisThread() {
  static thread_local const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  return tid;
}

// A lock with a deadline on the monotonic clock. ThreadSanitizer does not intercept
// pthread_mutex_clocklock, so it is told of the lock here; without it the release that follows
// reads to it as the unlock of a mutex nobody holds. A timed lock cannot deadlock: it is
// announced as a try. A free lock, or one whose owner ended holding it, is taken by a plain try
// first, which the sanitizer follows, the ended owner's hold included (an announced lock cannot
// tell it that hold is gone).
int LockBefore(pthread_mutex_t* lock, const timespec& deadline) {
  const int tried = pthread_mutex_trylock(lock);
  if (tried != EBUSY)
    return tried;
#if defined(__SANITIZE_THREAD__)
  __tsan_mutex_pre_lock(lock, __tsan_mutex_try_lock);
#endif
  const int result = pthread_mutex_clocklock(lock, CLOCK_MONOTONIC, &deadline);
#if defined(__SANITIZE_THREAD__)
  const bool taken = result == 0 || result == EOWNERDEAD;
  __tsan_mutex_post_lock(
      lock, taken ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed,
      0);
#endif
  return result;
}

}  // namespace

void MutexObject::NoteTaken(bool abandoned) {
  ++held;
  const pid_t me = ThisThread();
  if (!abandoned && owner.load(std::memory_order_relaxed) == me) {
    ++depth;
  } else {
    // The first hold; an ended owner's holds went with it (its id may be this thread's now).
    // When that owner was a thread of this process, its holds were counted here and are gone.
    if (abandoned && owner.load(std::memory_order_relaxed) != 0)
      held -= static_cast<int>(depth);
    owner.store(me, std::memory_order_relaxed);
    depth = 1;
  }
}

DWORD MutexObject::Wait(DWORD milliseconds) {
  auto* mutex = this;
  pthread_mutex_t* lock = &mutex->shared->mutex;
  int result;
  if (milliseconds == INFINITE) {
    result = pthread_mutex_lock(lock);
  } else if (milliseconds == 0) {
    result = pthread_mutex_trylock(lock);
  } else {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    result = LockBefore(lock, deadline);
  }
  switch (result) {
    case 0:
      mutex->NoteTaken(false);
      return WAIT_OBJECT_0;
    case EOWNERDEAD:
      // The owner ended while holding it: the caller owns it now, told that the data it guards
      // may be half-changed.
      pthread_mutex_consistent(lock);
      mutex->NoteTaken(true);
      return WAIT_ABANDONED;
    case EBUSY:
    case ETIMEDOUT:
      return WAIT_TIMEOUT;
    default:
      SetLastError(ErrorFromErrno(result));
      return WAIT_FAILED;
  }
}

}  // namespace win32_internal

namespace win32_internal {

namespace {

std::string SharedMutexName(const std::wstring& name) {
  return "/qel-win32-" + EscapeSharedName(Session()) + "-mutex-" +
         EscapeSharedName(ToUtf8(name.c_str()));
}

}  // namespace

bool MutexNameInUse(const std::wstring& name) {
  int fd = shm_open(SharedMutexName(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

}  // namespace win32_internal

EXTERN_C HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL initial_owner,
                                    LPCWSTR name) {
  std::shared_ptr<win32_internal::MutexObject> object;
  bool existed = false;
  std::wstring object_name = win32_internal::ObjectName(name);
  if (!object_name.empty()) {
    if (win32_internal::FileMappingNameInUse(object_name)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    std::string shm_name = win32_internal::SharedMutexName(object_name);
    if (shm_name.size() > 250) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return nullptr;
    }
    object = win32_internal::OpenNamed(shm_name, existed);
    if (!object)
      return nullptr;
  } else {
    object = std::make_shared<win32_internal::MutexObject>();
    object->shared = new win32_internal::SharedMutex();
    if (!win32_internal::InitLock(&object->shared->mutex, false)) {
      SetLastError(ERROR_GEN_FAILURE);
      return nullptr;
    }
  }
  if (initial_owner && !existed)
    object->Wait(INFINITE);
  HANDLE handle = win32_internal::AddHandle(object);
  if (!handle)
    return nullptr;
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

EXTERN_C BOOL WINAPI ReleaseMutex(HANDLE handle) {
  auto object = win32_internal::LookupHandleAs<win32_internal::MutexObject>(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (object->owner.load(std::memory_order_relaxed) != win32_internal::ThisThread()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  const uint32_t depth = object->depth;
  if (--object->depth == 0)
    object->owner.store(0, std::memory_order_relaxed);
  int result = pthread_mutex_unlock(&object->shared->mutex);
  if (result != 0) {
    object->depth = depth;
    object->owner.store(win32_internal::ThisThread(), std::memory_order_relaxed);
    SetLastError(result == EPERM ? ERROR_NOT_OWNER : win32_internal::ErrorFromErrno(result));
    return FALSE;
  }
  --object->held;
  return TRUE;
}
