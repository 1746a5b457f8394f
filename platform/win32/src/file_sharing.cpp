#include "file_sharing.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace win32_internal {

namespace {

// Enough for every handle the processes of a test run or of the game keep open at once.
constexpr uint32_t kMaxEntries = 4096;

struct Entry {
  int32_t pid;  // 0 for a free slot
  uint32_t access;
  uint32_t share;
  uint32_t reserved;
  uint64_t device;
  uint64_t inode;
  uint64_t id;
};

}  // namespace

struct Table {
  Entry entries[kMaxEntries];
};

namespace {

std::atomic<uint64_t> next_id{1};

bool Alive(int32_t pid) {
  return pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH;
}

// Mapped once per process under the session lock; the mapping is kept for the process's life.
Table* MapTable() {
  static Table* table = nullptr;
  if (table)
    return table;
  char name[48];
  std::snprintf(name, sizeof(name), "/qel-win32-u%u-files", static_cast<unsigned>(getuid()));
  int fd = shm_open(name, O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0)
    return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 ||
      (info.st_size < static_cast<off_t>(sizeof(Table)) && ftruncate(fd, sizeof(Table)) != 0)) {
    close(fd);
    return nullptr;
  }
  void* memory = mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (memory == MAP_FAILED)
    return nullptr;
  table = static_cast<Table*>(memory);
  return table;
}

}  // namespace

bool AccessReads(DWORD access) {
  return access & (GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL | FILE_READ_DATA);
}
bool AccessWrites(DWORD access) {
  return access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
}
bool AccessDeletes(DWORD access) {
  return access & (DELETE | GENERIC_ALL);
}

OpenFiles::OpenFiles() {
  if (lock_.ok())
    table_ = MapTable();
}

bool OpenFiles::ok() const {
  return table_ != nullptr;
}

namespace {

// A handle that neither reads, writes nor deletes (attributes only, or no access) takes no part
// in sharing: it is refused by no other handle and refuses none.
bool UsesData(DWORD access) {
  return AccessReads(access) || AccessWrites(access) || AccessDeletes(access);
}

}  // namespace

bool OpenFiles::SharingAllows(const FileKey& file, DWORD access, DWORD share) {
  if (!UsesData(access))
    return true;
  for (Entry& entry : table_->entries) {
    if (entry.pid == 0 || entry.device != file.device || entry.inode != file.inode)
      continue;
    if (!UsesData(entry.access))
      continue;
    if (!Alive(entry.pid)) {
      entry.pid = 0;
      continue;
    }
    // Each side must share what the other uses.
    bool refused = (AccessReads(access) && !(entry.share & FILE_SHARE_READ)) ||
                   (AccessWrites(access) && !(entry.share & FILE_SHARE_WRITE)) ||
                   (AccessDeletes(access) && !(entry.share & FILE_SHARE_DELETE)) ||
                   (AccessReads(entry.access) && !(share & FILE_SHARE_READ)) ||
                   (AccessWrites(entry.access) && !(share & FILE_SHARE_WRITE)) ||
                   (AccessDeletes(entry.access) && !(share & FILE_SHARE_DELETE));
    if (refused)
      return false;
  }
  return true;
}

uint64_t OpenFiles::Add(const FileKey& file, DWORD access, DWORD share) {
  Entry* free_slot = nullptr;
  for (Entry& entry : table_->entries) {
    if (entry.pid != 0 && !Alive(entry.pid))
      entry.pid = 0;
    if (entry.pid == 0) {
      free_slot = &entry;
      break;
    }
  }
  if (!free_slot)
    return 0;
  uint64_t id = next_id++;
  *free_slot = {static_cast<int32_t>(getpid()), access, share, 0, file.device, file.inode, id};
  return id;
}

void OpenFiles::Remove(uint64_t id) {
  for (Entry& entry : table_->entries) {
    if (entry.pid == getpid() && entry.id == id) {
      entry.pid = 0;
      return;
    }
  }
}

}  // namespace win32_internal
