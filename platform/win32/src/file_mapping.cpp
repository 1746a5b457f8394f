// Page-file backed sections as memfd objects. A section is one shared memory object; every view
// of it, at any address, shows the same pages, which is what lets one physical page appear at
// several guest addresses. Sections are sparse: a page takes memory when it is first touched.
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <unordered_map>

#include <standin/win32_sections.h>

#include "handles.h"
#include "regions.h"

namespace win32_internal {

struct FileMapping : KernelObject {
  int fd = -1;
  uint64_t size = 0;
  bool reserve = false;  // SEC_RESERVE: views start with their pages reserved
  std::wstring name;
  ~FileMapping() override;
};

namespace {

struct NameTable {
  std::mutex mutex;
  std::unordered_map<std::wstring, std::weak_ptr<FileMapping>> names;
};

NameTable& Names() {
  static auto* names = new NameTable();
  return *names;
}

std::string DebugName(const std::wstring& name) {
  std::string out = "section";
  if (!name.empty())
    out = "section:";
  for (wchar_t c : name)
    out.push_back(c > 0x20 && c < 0x7F ? static_cast<char>(c) : '_');
  return out.substr(0, 200);
}

}  // namespace

FileMapping::~FileMapping() {
  if (fd >= 0)
    close(fd);
  if (name.empty())
    return;
  auto& names = Names();
  std::lock_guard lock(names.mutex);
  auto it = names.names.find(name);
  if (it != names.names.end() && it->second.expired())
    names.names.erase(it);
}

}  // namespace win32_internal

using namespace win32_internal;

EXTERN_C HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES /*attributes*/,
                                          DWORD protect, DWORD size_high, DWORD size_low,
                                          LPCWSTR name) {
  uint64_t size = (uint64_t{size_high} << 32) | size_low;
  DWORD page_protect = protect & 0xFFu;
  if (file != INVALID_HANDLE_VALUE || size == 0 ||
      (page_protect != PAGE_READWRITE && page_protect != PAGE_READONLY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& names = Names();
  std::lock_guard lock(names.mutex);
  std::wstring key = name ? std::wstring(name) : std::wstring();
  if (!key.empty()) {
    auto it = names.names.find(key);
    if (it != names.names.end()) {
      if (auto existing = it->second.lock()) {
        HANDLE handle = AddHandle(existing);
        SetLastError(ERROR_ALREADY_EXISTS);
        return handle;
      }
    }
  }
  int fd = memfd_create(DebugName(key).c_str(), MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (fd >= 0)
      close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto mapping = std::make_shared<FileMapping>();
  mapping->fd = fd;
  mapping->size = size;
  mapping->reserve = (protect & SEC_RESERVE) != 0;
  mapping->name = key;
  if (!key.empty())
    names.names[key] = mapping;
  HANDLE handle = AddHandle(mapping);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

EXTERN_C HANDLE WINAPI OpenFileMappingW(DWORD /*desired_access*/, BOOL /*inherit*/, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& names = Names();
  std::lock_guard lock(names.mutex);
  auto it = names.names.find(name);
  auto mapping = it == names.names.end() ? nullptr : it->second.lock();
  if (!mapping) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return AddHandle(mapping);
}

EXTERN_C LPVOID WINAPI MapViewOfFileEx(HANDLE handle, DWORD desired_access, DWORD offset_high,
                                       DWORD offset_low, SIZE_T size, LPVOID base_address) {
  auto mapping = LookupHandleAs<FileMapping>(handle);
  if (!mapping) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  uint64_t offset = (uint64_t{offset_high} << 32) | offset_low;
  if (size == 0 && offset < mapping->size)
    size = mapping->size - offset;
  auto base = reinterpret_cast<uintptr_t>(base_address);
  if (offset % kAllocationGranularity != 0 || base % kAllocationGranularity != 0 || size == 0 ||
      offset + size > mapping->size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  size = (size + kPageSize - 1) & ~(kPageSize - 1);
  bool writable = (desired_access & FILE_MAP_WRITE) != 0;
  DWORD protect = writable ? PAGE_READWRITE : PAGE_READONLY;

  auto& table = Regions();
  std::unique_lock lock(table.mutex);
  uintptr_t placed_in = 0;
  int flags = MAP_SHARED | MAP_NORESERVE;
  if (base) {
    auto reservation = FindReservation(table, base, base + size);
    if (reservation != table.reservations.end()) {
      if (!AllPagesInState(table, base, base + size, MEM_RESERVE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      placed_in = reservation->first;
      flags |= MAP_FIXED;
    } else {
      flags |= MAP_FIXED_NOREPLACE;
    }
  }
  // Only a view that takes reserved pages of a reservation starts with its pages reserved, to be
  // committed page by page; any other view shows the whole section at once.
  bool starts_reserved = mapping->reserve && placed_in;
  int prot = starts_reserved ? PROT_NONE : (writable ? PROT_READ | PROT_WRITE : PROT_READ);
  void* host = mmap(base_address, size, prot, flags, mapping->fd, static_cast<off_t>(offset));
  if (host == MAP_FAILED || (base && reinterpret_cast<uintptr_t>(host) != base)) {
    if (host != MAP_FAILED)
      munmap(host, size);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto view_base = reinterpret_cast<uintptr_t>(host);
  table.views[view_base] = {size, mapping, offset, protect, placed_in};
  Run run;
  run.allocation_base = view_base;
  run.allocation_protect = protect;
  run.type = MEM_MAPPED;
  if (!starts_reserved) {
    run.state = MEM_COMMIT;
    run.protect = protect;
  }
  AssignRun(table, view_base, view_base + size, run);
  return host;
}

EXTERN_C LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD desired_access, DWORD offset_high,
                                     DWORD offset_low, SIZE_T size) {
  return MapViewOfFileEx(mapping, desired_access, offset_high, offset_low, size, nullptr);
}

EXTERN_C BOOL WINAPI UnmapViewOfFile(LPCVOID base_address) {
  auto& table = Regions();
  std::shared_ptr<FileMapping> keep;  // released after the lock is left
  std::unique_lock lock(table.mutex);
  auto base = reinterpret_cast<uintptr_t>(base_address);
  auto it = table.views.find(base);
  if (it == table.views.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  View view = it->second;
  keep = view.mapping;
  table.views.erase(it);
  auto* host = const_cast<void*>(base_address);
  if (view.placed_in) {
    // Give the pages back to the reservation they were taken from.
    mmap(host, view.size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1,
         0);
    Run run;
    run.allocation_base = view.placed_in;
    run.allocation_protect = table.reservations[view.placed_in].protect;
    AssignRun(table, base, base + view.size, run);
  } else {
    munmap(host, view.size);
    EraseRuns(table, base, base + view.size);
  }
  return TRUE;
}

namespace win32_standin {

int SectionDescriptor(HANDLE mapping) {
  auto section = LookupHandleAs<FileMapping>(mapping);
  return section ? section->fd : -1;
}

}  // namespace win32_standin
