// What the named objects of this layer share between processes: the session they belong to and
// the lock under which every process opens and closes them.
#pragma once

#include <string>

namespace win32_internal {

// The session is the user, or the value of WIN32_STANDIN_SESSION when that is set (tests use it
// to keep their named objects apart from those of tests running beside them).
std::string Session();

// A text as a part of a shared-memory name: letters, digits and "_-." stay, the rest is "%XX".
std::string EscapeSharedName(const std::string& text);

// Opening and closing shared objects, across processes, one at a time: the creator initialises
// an object before anyone else maps it, and the last closer removes a name before anyone reopens
// it. One lock per user; it is held only for the few steps of an open or a close. A thread that
// holds it already (a fault handled during an open) takes it again at once.
class SessionLock {
 public:
  SessionLock();
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;
  bool ok() const { return nested_ || fd_ >= 0; }

 private:
  int fd_ = -1;
  bool nested_ = false;
};

}  // namespace win32_internal
