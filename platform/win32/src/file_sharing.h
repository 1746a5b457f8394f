// The file handles of every process of the user, by file, with the access they use and the
// sharing they allow, so that an open or a rename is refused as Windows refuses it while another
// handle holds the file. The table lives in shared memory; entries of processes that ended
// without closing their handles are dropped when they are met.
#pragma once

#include <windows.h>

#include <cstdint>

#include "session.h"

namespace win32_internal {

// A file on the host, whatever its name.
struct FileKey {
  uint64_t device = 0;
  uint64_t inode = 0;
};

// The table for one check-then-act step (an open, a rename): it holds the session lock, so no
// other process opens or renames in between.
class OpenFiles {
 public:
  OpenFiles();
  OpenFiles(const OpenFiles&) = delete;
  OpenFiles& operator=(const OpenFiles&) = delete;
  bool ok() const;

  // True when a handle with this access and sharing may open the file beside the open ones.
  bool SharingAllows(const FileKey& file, DWORD access, DWORD share);
  // Records a handle of this process; 0 when the table is full.
  uint64_t Add(const FileKey& file, DWORD access, DWORD share);
  void Remove(uint64_t id);

 private:
  SessionLock lock_;
  struct Table* table_ = nullptr;
};

// Whether an access mask reads, writes or deletes, in Windows' sense (generic rights included).
bool AccessReads(DWORD access);
bool AccessWrites(DWORD access);
bool AccessDeletes(DWORD access);

}  // namespace win32_internal
