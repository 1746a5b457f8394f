// Page-file backed sections as memfd objects. A section is one shared memory object; every view
// of it, at any address, shows the same pages, which is what lets one physical page appear at
// several guest addresses. Sections are sparse: a page takes memory when it is first touched.
// The commit state of a SEC_RESERVE section is the section's, not a view's: a page committed
// through one view is committed in all of them, and stays so while the section lives.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include <standin/win32_sections.h>

#include "handles.h"
#include "named_objects.h"
#include "regions.h"

namespace win32_internal {

// Implements the Win32 section calls on Linux shared memory: creating a section makes a memfd,
// mapping a view mmaps it shared, and unmapping returns the range to free space or to a
// placeholder. Handles and views share ownership of the section object, so its descriptor closes
// only after the last of them lets go. Named sections are found through a weak table under its own
// mutex, while views, runs and commit bits change under the region table's lock. Mapping, and
// committing pages through a view, both update the host protection and the recorded runs together,
// so the two describe the same state.
struct FileMapping : KernelObject {
  int fd = -1;
  uint64_t size = 0;
  bool reserve = false;             // SEC_RESERVE: pages start reserved
  std::vector<uint64_t> committed;  // SEC_RESERVE: one bit per page, under the region lock
  std::wstring name;
  ~FileMapping() override;

  // Pages are numbered from the start of the section, not of a view. Page 70 is bit 6 of word 1.
  // Without SEC_RESERVE the vector stays empty and the first test answers before it is indexed.
  bool PageCommitted(uint64_t page) const {
    return !reserve || (committed[page >> 6] >> (page & 63)) & 1;
  }
  // Valid only for a SEC_RESERVE section, since the vector is empty otherwise; call it after
  // PageCommitted has returned false, which implies that.
  void CommitPage(uint64_t page) { committed[page >> 6] |= uint64_t{1} << (page & 63); }
};

namespace {

struct NameTable {
  std::mutex mutex;
  // Weak references, so that a name alone does not keep a section alive. An expired entry counts
  // as a free name until it is erased or overwritten.
  std::unordered_map<std::wstring, std::weak_ptr<FileMapping>> names;
};

NameTable& Names() {
  // Allocated once and never destroyed, so a section released during process exit can still lock
  // the table in its destructor.
  static auto* names = new NameTable();
  return *names;
}

std::string DebugName(const std::wstring& name) {
  std::string out = "section";
  if (!name.empty())
    out = "section:";
  // Characters outside printable ASCII, and the space, become "_", so "My Map" gives
  // "section:My_Map". The cut to 200 keeps the result under memfd_create's limit of 249 bytes. The
  // label need not be unique, because lookups use the name table.
  for (wchar_t c : name)
    out.push_back(c > 0x20 && c < 0x7F ? static_cast<char>(c) : '_');
  return out.substr(0, 200);
}

}  // namespace

// Takes the name lock itself, so it must not be called with that lock held: std::mutex is not
// recursive.
bool FileMappingNameInUse(const std::wstring& name) {
  auto& names = Names();
  std::lock_guard lock(names.mutex);
  auto it = names.names.find(name);
  return it != names.names.end() && !it->second.expired();
}

FileMapping::~FileMapping() {
  if (fd >= 0)
    close(fd);
  if (name.empty())
    return;
  auto& names = Names();
  std::lock_guard lock(names.mutex);
  auto it = names.names.find(name);
  // Between the last reference going away and this lock, another thread may have created a new
  // section of the same name. The entry is then live and belongs to that section, so only an
  // expired one is erased.
  if (it != names.names.end() && it->second.expired())
    names.names.erase(it);
}

namespace {

Run ViewRun(uintptr_t view_base, const View& view, bool committed, DWORD protect) {
  Run run;
  run.allocation_base = view_base;
  run.allocation_protect = view.protect;
  run.type = MEM_MAPPED;
  // For reserved pages, state and protect keep the defaults of Run; only the allocation fields and
  // the type are filled in.
  if (committed) {
    run.state = MEM_COMMIT;
    run.protect = protect;
  }
  return run;
}

int ViewProtection(const View& view) {
  return view.protect == PAGE_READWRITE ? PROT_READ | PROT_WRITE : PROT_READ;
}

// Shows the section's committed pages in [first_page, end_page) in the view, with the view's own
// access; the others stay reserved and inaccessible.
void ShowCommittedPages(RegionTable& table, uintptr_t view_base, const View& view,
                        uint64_t first_page, uint64_t end_page) {
  const FileMapping& mapping = *view.mapping;
  // Section page numbers become view addresses by subtracting the view's first page. With
  // 4096-byte pages, a view at offset 0x10000 starts at page 16, so section page 18 lies two pages
  // above view_base.
  uint64_t view_first = view.offset / kPageSize;
  uint64_t page = first_page;
  while (page < end_page) {
    bool committed = mapping.PageCommitted(page);
    uint64_t run_end = page + 1;
    // Neighbouring pages in the same state are handled as one run: states 1, 1, 0, 1 take three
    // mprotect calls rather than four.
    while (run_end < end_page && mapping.PageCommitted(run_end) == committed)
      ++run_end;
    uintptr_t start = view_base + (page - view_first) * kPageSize;
    uintptr_t end = view_base + (run_end - view_first) * kPageSize;
    mprotect(reinterpret_cast<void*>(start), end - start,
             committed ? ViewProtection(view) : PROT_NONE);
    AssignRun(table, start, end, ViewRun(view_base, view, committed, view.protect));
    page = run_end;
  }
}

}  // namespace

// Commits [start, end) of one view with the given protection. view_base must be the base of a
// recorded view, since operator[] would otherwise insert an empty one, and the range must be page
// aligned and inside that view. The caller holds the region lock, which guards the commit bits.
bool CommitViewPages(RegionTable& table, uintptr_t view_base, uintptr_t start, uintptr_t end,
                     DWORD protect) {
  View& view = table.views[view_base];
  int prot;
  if (!HostProtection(protect, &prot)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Tests the host protection rather than the Windows constant, so each protection that translates
  // to a writable one is covered.
  if ((prot & PROT_WRITE) && view.protect != PAGE_READWRITE) {
    SetLastError(ERROR_ACCESS_DENIED);  // a read-only view cannot be made writable
    return false;
  }
  FileMapping& mapping = *view.mapping;
  // With 4096-byte pages, a view at offset 0x10000 and a start 0x3000 above its base give section
  // page 16 + 3 = 19.
  uint64_t first_page = (view.offset + (start - view_base)) / kPageSize;
  uint64_t end_page = first_page + (end - start) / kPageSize;
  bool newly_committed = false;
  for (uint64_t page = first_page; page < end_page; ++page) {
    if (!mapping.PageCommitted(page)) {
      // The bits are set before the other views are refreshed, because ShowCommittedPages reads
      // them to choose the protection.
      mapping.CommitPage(page);
      newly_committed = true;
    }
  }
  // The other views of these pages see them committed now.
  if (newly_committed) {
    for (auto& [other_base, other] : table.views) {
      // This view is left out because it gets the caller's protection below, whereas the others
      // get their own view-wide access.
      if (other_base == view_base || other.mapping.get() != &mapping)
        continue;
      uint64_t other_first = other.offset / kPageSize;
      uint64_t other_end = other_first + other.size / kPageSize;
      // Only the overlap is refreshed. Committing pages 10 to 20 (end excluded) beside a view of
      // pages 16 to 32 touches 16 to 20; views that do not meet give from >= to.
      uint64_t from = std::max(first_page, other_first), to = std::min(end_page, other_end);
      if (from < to)
        ShowCommittedPages(table, other_base, other, from, to);
    }
  }
  if (mprotect(reinterpret_cast<void*>(start), end - start, prot) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // The run records the requested protection, while its allocation_protect stays that of the view.
  AssignRun(table, start, end, ViewRun(view_base, view, true, protect));
  return true;
}

}  // namespace win32_internal

using namespace win32_internal;

EXTERN_C HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES /*attributes*/,
                                          DWORD protect, DWORD size_high, DWORD size_low,
                                          LPCWSTR name) {
  uint64_t size = (uint64_t{size_high} << 32) | size_low;
  // The low byte holds the page protection; section flags such as SEC_RESERVE lie above it and are
  // read separately below.
  DWORD page_protect = protect & 0xFFu;
  if (file != INVALID_HANDLE_VALUE || size == 0 ||
      (page_protect != PAGE_READWRITE && page_protect != PAGE_READONLY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& names = Names();
  // Held from the lookup to the insertion, so two threads creating the same name cannot both make
  // a new section.
  std::lock_guard lock(names.mutex);
  std::wstring key = ObjectName(name);
  // Sections and mutexes share one name space, so a name held by a mutex cannot name a section.
  if (!key.empty() && MutexNameInUse(key)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!key.empty()) {
    auto it = names.names.find(key);
    if (it != names.names.end()) {
      // A live section is returned as it is, and the requested size and protection do not change
      // it. If its last reference has gone, lock() gives null and a new section is made.
      if (auto existing = it->second.lock()) {
        HANDLE handle = AddHandle(existing);
        if (handle)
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
  // Rounds up twice, bytes to pages and then pages to 64-bit words: 300 pages need (300 + 63) / 64
  // = 5 words. All bits start clear, so each page starts reserved.
  if (mapping->reserve)
    mapping->committed.assign(((size + kPageSize - 1) / kPageSize + 63) / 64, 0);
  mapping->name = key;
  if (!key.empty())
    names.names[key] = mapping;
  HANDLE handle = AddHandle(mapping);
  // Clears the last error, so a caller can tell a new section from an existing one, which also
  // returns a handle but sets ERROR_ALREADY_EXISTS.
  if (handle)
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
  std::wstring key = ObjectName(name);
  auto it = names.names.find(key);
  auto mapping = it == names.names.end() ? nullptr : it->second.lock();
  if (!mapping) {
    // A name that belongs to a mutex exists but is of the wrong kind, which is a different error
    // from a name nobody holds.
    SetLastError(MutexNameInUse(key) ? ERROR_INVALID_HANDLE : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return AddHandle(mapping);
}

namespace {

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// The result type is a parameter so that one helper serves pointers and BOOL. Pointer callers name
// PVOID, because nullptr alone would deduce nullptr_t.
template <typename T>
T Fail(DWORD error, T result) {
  SetLastError(error);
  return result;
}

PVOID MapView(HANDLE handle, bool writable, uint64_t offset, SIZE_T size, PVOID base_address,
              bool replace_placeholder) {
  auto mapping = LookupHandleAs<FileMapping>(handle);
  if (!mapping)
    return Fail<PVOID>(ERROR_INVALID_HANDLE, nullptr);
  // Size 0 means the rest of the section. With an offset at or past the end it stays 0 and is
  // refused below.
  if (size == 0 && offset < mapping->size)
    size = mapping->size - offset;
  auto base = reinterpret_cast<uintptr_t>(base_address);
  if (offset % kAllocationGranularity != 0 || base % kAllocationGranularity != 0 || size == 0 ||
      offset + size > mapping->size || (replace_placeholder && !base)) {
    return Fail<PVOID>(ERROR_INVALID_PARAMETER, nullptr);
  }
  // Rounded only after the bounds check, so a section of 5000 bytes can be mapped whole, as two
  // pages of 4096.
  size = (size + kPageSize - 1) & ~(kPageSize - 1);
  DWORD protect = writable ? PAGE_READWRITE : PAGE_READONLY;

  auto& table = Regions();
  // Held from the placeholder or overlap check until the view is recorded, so no other user of the
  // table can claim the range in between.
  std::unique_lock lock(table.mutex);
  int flags = MAP_SHARED | MAP_NORESERVE;
  if (replace_placeholder) {
    // The view takes the place of a whole placeholder, and of nothing else.
    auto it = table.reservations.find(base);
    if (it == table.reservations.end() || !it->second.placeholder)
      return Fail<PVOID>(ERROR_INVALID_ADDRESS, nullptr);
    if (it->second.size != size)
      return Fail<PVOID>(ERROR_INVALID_PARAMETER, nullptr);
    // MAP_FIXED replaces the placeholder's host mapping in one step, leaving no moment when the
    // range is free for another mmap.
    flags |= MAP_FIXED;
  } else if (base) {
    // Reserved address space is not free: only a placeholder can be replaced by a view.
    if (Overlaps(table, base, base + size))
      return Fail<PVOID>(ERROR_INVALID_ADDRESS, nullptr);
    // Fails instead of overwriting host mappings that the region table does not know about.
    flags |= MAP_FIXED_NOREPLACE;
  }
  // A reserve section starts inaccessible; ShowCommittedPages then opens the pages already
  // committed through other views.
  int prot = mapping->reserve ? PROT_NONE : (writable ? PROT_READ | PROT_WRITE : PROT_READ);
  void* host = mmap(base_address, size, prot, flags, mapping->fd, static_cast<off_t>(offset));
  // Kernels that do not know MAP_FIXED_NOREPLACE treat the address as a hint and may map
  // elsewhere, so a view at another address is undone and reported as a failure.
  if (host == MAP_FAILED || (base && reinterpret_cast<uintptr_t>(host) != base)) {
    if (host != MAP_FAILED)
      munmap(host, size);
    return Fail<PVOID>(base ? ERROR_INVALID_ADDRESS : ERROR_NOT_ENOUGH_MEMORY, nullptr);
  }
  auto view_base = reinterpret_cast<uintptr_t>(host);
  if (replace_placeholder) {
    table.reservations.erase(view_base);
    EraseRuns(table, view_base, view_base + size);
  }
  View& view = table.views[view_base];
  // The view holds its own reference to the section, so the memory outlives the closing of the
  // section's handle.
  view = {size, mapping, offset, protect, replace_placeholder};
  ShowCommittedPages(table, view_base, view, offset / kPageSize, (offset + size) / kPageSize);
  return host;
}

BOOL Unmap(PVOID base_address, bool preserve_placeholder) {
  auto& table = Regions();
  // Declared before the lock, so it is destroyed after it. If this was the last reference, the
  // destructor takes the name lock without the region lock being held.
  std::shared_ptr<FileMapping> keep;  // released after the lock is left
  std::unique_lock lock(table.mutex);
  auto base = reinterpret_cast<uintptr_t>(base_address);
  auto it = table.views.find(base);
  if (it == table.views.end())
    return Fail(ERROR_INVALID_ADDRESS, FALSE);
  if (preserve_placeholder && !it->second.replaced_placeholder)
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // Copied because erasing the entry would destroy the size and reference still needed below.
  View view = it->second;
  keep = view.mapping;
  table.views.erase(it);
  EraseRuns(table, base, base + view.size);
  // The range is reserved again on the host before it is recorded as a placeholder; otherwise it
  // is unmapped.
  if (preserve_placeholder && MapReserved(base, view.size)) {
    AddPlaceholder(table, base, view.size);
  } else {
    munmap(base_address, view.size);
  }
  return TRUE;
}

}  // namespace

EXTERN_C LPVOID WINAPI MapViewOfFileEx(HANDLE handle, DWORD desired_access, DWORD offset_high,
                                       DWORD offset_low, SIZE_T size, LPVOID base_address) {
  uint64_t offset = (uint64_t{offset_high} << 32) | offset_low;
  return MapView(handle, (desired_access & FILE_MAP_WRITE) != 0, offset, size, base_address, false);
}

EXTERN_C LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD desired_access, DWORD offset_high,
                                     DWORD offset_low, SIZE_T size) {
  return MapViewOfFileEx(mapping, desired_access, offset_high, offset_low, size, nullptr);
}

EXTERN_C PVOID WINAPI MapViewOfFile3(HANDLE mapping, HANDLE process, PVOID base_address,
                                     ULONG64 offset, SIZE_T view_size, ULONG allocation_type,
                                     ULONG page_protection,
                                     MEM_EXTENDED_PARAMETER* extended_parameters,
                                     ULONG parameter_count) {
  // Null and the current-process pseudo handle both mean this process; views in other processes
  // are refused.
  if (process && process != kCurrentProcess)
    return Fail<PVOID>(ERROR_INVALID_HANDLE, nullptr);
  if (extended_parameters || parameter_count ||
      (allocation_type != 0 && allocation_type != MEM_REPLACE_PLACEHOLDER) ||
      (page_protection != PAGE_READWRITE && page_protection != PAGE_READONLY)) {
    return Fail<PVOID>(ERROR_INVALID_PARAMETER, nullptr);
  }
  return MapView(mapping, page_protection == PAGE_READWRITE, offset, view_size, base_address,
                 allocation_type == MEM_REPLACE_PLACEHOLDER);
}

EXTERN_C BOOL WINAPI UnmapViewOfFile(LPCVOID base_address) {
  return Unmap(const_cast<PVOID>(base_address), false);
}

EXTERN_C BOOL WINAPI UnmapViewOfFile2(HANDLE process, PVOID base_address, ULONG unmap_flags) {
  if (process && process != kCurrentProcess)
    return Fail(ERROR_INVALID_HANDLE, FALSE);
  // The transient boost flag is accepted but has no effect; other unknown bits are refused.
  if (unmap_flags & ~(MEM_PRESERVE_PLACEHOLDER | MEM_UNMAP_WITH_TRANSIENT_BOOST))
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  return Unmap(base_address, (unmap_flags & MEM_PRESERVE_PLACEHOLDER) != 0);
}

EXTERN_C BOOL WINAPI UnmapViewOfFileEx(PVOID base_address, ULONG unmap_flags) {
  return UnmapViewOfFile2(kCurrentProcess, base_address, unmap_flags);
}

namespace win32_standin {

// The descriptor is lent, not duplicated: the section still owns and closes it, so callers must
// not close it or use it after the section is gone. A handle that is not a section gives -1.
int SectionDescriptor(HANDLE mapping) {
  auto section = LookupHandleAs<FileMapping>(mapping);
  return section ? section->fd : -1;
}

}  // namespace win32_standin
