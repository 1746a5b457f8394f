#include "session.h"

#include "named_objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace win32_internal {

std::string Session() {
  const char* session = std::getenv("WIN32_STANDIN_SESSION");
  if (session && *session)
    return session;
  return "u" + std::to_string(getuid());
}

std::string EscapeSharedName(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::wstring ObjectName(LPCWSTR name) {
  static constexpr wchar_t kLocal[] = L"Local\\";
  if (!name || !*name)
    return {};
  std::wstring text = name;
  if (text.rfind(kLocal, 0) == 0)
    text.erase(0, std::char_traits<wchar_t>::length(kLocal));
  return text;
}

namespace {

// The locks this thread holds. A fault raised while a thread holds the lock runs the crash
// report on that thread, and the report opens files too: a second flock of its own lock would
// wait for ever, so a thread that holds it already goes on under the lock it has.
thread_local int held_by_thread = 0;

// The lock is a file lock, which ThreadSanitizer does not see: without these, what threads of
// one process do in turn under it (the file table's entries, the named objects' set-up) would
// read as races, and a real race beside them would be lost among those reports.
#if defined(__SANITIZE_THREAD__)
char lock_token;
void NoteAcquired() {
  __tsan_acquire(&lock_token);
}
void NoteReleasing() {
  __tsan_release(&lock_token);
}
#else
void NoteAcquired() {}
void NoteReleasing() {}
#endif

}  // namespace

SessionLock::SessionLock() {
  if (held_by_thread > 0) {
    ++held_by_thread;
    nested_ = true;
    return;
  }
  // Named in a fixed buffer: a file is opened under this lock, inside a fault handler too.
  char name[48];
  std::snprintf(name, sizeof(name), "/qel-win32-u%u.lock", static_cast<unsigned>(getuid()));
  fd_ = shm_open(name, O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
    close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0) {
    held_by_thread = 1;
    NoteAcquired();
  }
}

SessionLock::~SessionLock() {
  if (nested_) {
    --held_by_thread;
    return;
  }
  if (fd_ >= 0) {
    held_by_thread = 0;
    NoteReleasing();
    flock(fd_, LOCK_UN);
    close(fd_);
  }
}

}  // namespace win32_internal
