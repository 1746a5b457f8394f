// The port's one owner of a Windows kernel handle (a file, a process, a thread, a mutex, an
// event, a file mapping): closed when the holder goes away, so no error path forgets it.
#pragma once

#include <windows.h>

#include <utility>

namespace qel::handles {

// Holds one handle. The two failure values of the creation calls, null (CreateMutexW,
// OpenProcess, CreateEventW, CreateFileMappingW) and INVALID_HANDLE_VALUE (CreateFileW), both
// hold nothing, so one test of the holder covers either call.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE adopted) : handle_(Normal(adopted)) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Detach()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other)
      Reset(other.Detach());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  // Closes the handle held and takes over the one given.
  void Reset(HANDLE adopted = nullptr) {
    HANDLE previous = std::exchange(handle_, Normal(adopted));
    if (previous)
      CloseHandle(previous);
  }
  // Gives the handle up without closing it.
  HANDLE Detach() { return std::exchange(handle_, nullptr); }

 private:
  static HANDLE Normal(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? nullptr : handle; }

  HANDLE handle_ = nullptr;
};

}  // namespace qel::handles
