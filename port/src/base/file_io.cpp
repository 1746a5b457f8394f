/*
 * Probes, reads and replaces whole files and answers with status values. Reading starts with
 * Probe, which turns away missing, special and oversized paths before Open touches them; the limit
 * is then checked again against what the stream delivers. Writing fills a temporary file, closes
 * it and only then moves it over the target, an order that must stay. WriteFileIfChanged joins
 * both halves.
 */
#include "base/file_io.h"

#include <rex/filesystem.h>
#include <windows.h>

#include <chrono>
#include <limits>
#include <system_error>

namespace qel::fileio {
// The result of fclose is dropped here, which is why WriteThroughTemporary closes its stream
// itself.
void FileCloser::operator()(std::FILE* file) const noexcept {
  if (file)
    std::fclose(file);
}

// Converts in two passes: the first counts the wide units, the second fills a string of that size.
// The explicit length keeps a terminator out of the count, so "é.txt", 6 bytes in UTF-8, gives 5
// units. Invalid UTF-8 fails instead of becoming replacement characters.
std::wstring WideName(const std::filesystem::path& path) {
  std::string utf8 = rex::path_to_utf8(path);
  if (utf8.empty())
    return {};
  int length = static_cast<int>(utf8.size());
  int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  if (needed <= 0)
    return {};
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(),
                          needed) != needed) {
    return {};
  }
  return wide;
}

File Open(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return File(_wfopen(path.c_str(), wide_mode.c_str()));
#else
  return File(std::fopen(path.c_str(), mode));
#endif
}

const char* DescribeReadStatus(ReadStatus status) {
  switch (status) {
    case ReadStatus::kRead:
      return "read";
    case ReadStatus::kMissing:
      return "missing";
    case ReadStatus::kNotRegular:
      return "not a regular file";
    case ReadStatus::kTooLarge:
      return "too large";
    case ReadStatus::kFailed:
      return "could not be read";
  }
  return "unknown";
}

const char* DescribeWriteStatus(WriteStatus status) {
  switch (status) {
    case WriteStatus::kWritten:
      return "written";
    case WriteStatus::kTemporaryFailed:
      return "the temporary file could not be written";
    case WriteStatus::kReplaceFailed:
      return "the file could not be replaced";
  }
  return "unknown";
}

namespace {

ReadStatus Probe(const std::filesystem::path& path, size_t max_bytes, uintmax_t& size) {
  size = 0;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  // Tested ahead of ec, because a standard library may set ec for a missing path too, which would
  // then come out as kFailed.
  if (status.type() == std::filesystem::file_type::not_found)
    return ReadStatus::kMissing;
  if (ec)
    return ReadStatus::kFailed;
  if (status.type() != std::filesystem::file_type::regular)
    return ReadStatus::kNotRegular;
  size = std::filesystem::file_size(path, ec);
  if (ec)
    return ReadStatus::kFailed;
  if (size > max_bytes)
    return ReadStatus::kTooLarge;
  return ReadStatus::kRead;
}

}  // namespace

ReadStatus ProbeRegularFile(const std::filesystem::path& path, size_t max_bytes) {
  uintmax_t size;
  return Probe(path, max_bytes, size);
}

ReadStatus ReadWholeFile(const std::filesystem::path& path, size_t max_bytes, std::string& bytes) {
  bytes.clear();
  uintmax_t size;
  if (const ReadStatus probed = Probe(path, max_bytes, size); probed != ReadStatus::kRead)
    return probed;

  File file = Open(path, "rb");
  if (!file)
    return ReadStatus::kFailed;
  // The size may change while we read: read up to one byte past the limit and judge by that.
  bytes.resize(static_cast<size_t>(size));
  size_t total = std::fread(bytes.data(), 1, bytes.size(), file.get());
  // After a full first read the file may have grown, so reading goes on to its end: with a limit
  // of 10 and a probed size of 8, 3 further bytes make 11 and give kTooLarge. A short read cuts
  // the string to what arrived.
  if (total == bytes.size()) {
    char extra[4096];
    size_t n;
    while ((n = std::fread(extra, 1, sizeof(extra), file.get())) > 0) {
      if (bytes.size() + n > max_bytes) {
        bytes.clear();
        return ReadStatus::kTooLarge;
      }
      bytes.append(extra, n);
    }
  } else {
    bytes.resize(total);
  }
  if (std::ferror(file.get())) {
    bytes.clear();
    return ReadStatus::kFailed;
  }
  return ReadStatus::kRead;
}

WriteStatus WriteThroughTemporary(const std::filesystem::path& path, std::string_view bytes,
                                  std::string_view temporary_suffix) {
  std::filesystem::path temporary = path;
  // "a.txt" gives "a.txt.tmp" in the same folder, so the move needs no copy between volumes, which
  // MoveFileExW refuses without MOVEFILE_COPY_ALLOWED.
  temporary += std::string(temporary_suffix);
  // The wide names for the move, taken before anything is written: a path that does not convert
  // ends the write here.
  const std::wstring temporary_name = WideName(temporary), target_name = WideName(path);
  if (temporary_name.empty() || target_name.empty())
    return WriteStatus::kTemporaryFailed;
  std::error_code ec;
  {
    File file = Open(temporary, "wb");
    if (!file)
      return WriteStatus::kTemporaryFailed;
    bool ok =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // release() keeps the holder from closing the stream twice. Closing flushes buffered bytes, so
    // a full disk may show only here; fclose stands left of && so that it runs even after a short
    // write.
    ok = std::fclose(file.release()) == 0 && ok;
    if (!ok) {
      std::filesystem::remove(temporary, ec);
      return WriteStatus::kTemporaryFailed;
    }
  }
  if (!MoveFileExW(temporary_name.c_str(), target_name.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    std::filesystem::remove(temporary, ec);
    return WriteStatus::kReplaceFailed;
  }
  return WriteStatus::kWritten;
}

bool WriteFileIfChanged(const std::filesystem::path& path, std::string_view bytes,
                        size_t max_bytes) {
  std::string current;
  if (ReadWholeFile(path, max_bytes, current) == ReadStatus::kRead && current == bytes)
    return true;
  std::error_code ec;
  // A bare file name has no parent to create. The error is not looked at, since a folder that is
  // still missing makes opening the temporary file fail.
  if (path.has_parent_path())
    std::filesystem::create_directories(path.parent_path(), ec);
  return WriteThroughTemporary(path, bytes, ".tmp") == WriteStatus::kWritten;
}

int64_t WriteTimeTicks(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_time_type time = std::filesystem::last_write_time(path, ec);
  if (ec)
    return std::numeric_limits<int64_t>::min();
  // The file clock's epoch differs between hosts; the system clock counts from 1970 everywhere.
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  // One second after the start of 1970 is 10000000 ticks, so the result is 116444736010000000.
  constexpr int64_t kTicks1601To1970 = 116444736000000000;
  const auto since_1970 =
      std::chrono::duration_cast<Ticks>(std::chrono::file_clock::to_sys(time).time_since_epoch());
  return since_1970.count() + kTicks1601To1970;
}

std::string_view SkipUtf8Mark(std::string_view text) {
  return text.starts_with(kUtf8Mark) ? text.substr(kUtf8Mark.size()) : text;
}

std::string FileStamp(const std::filesystem::path& path) {
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec)
    size = std::numeric_limits<uint64_t>::max();
  return std::to_string(static_cast<uint64_t>(size)) + ":" + std::to_string(WriteTimeTicks(path));
}

}  // namespace qel::fileio
