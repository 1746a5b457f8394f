// The port's one way to read and write whole files: an owning file handle, a bounded reader of
// regular files, and a write through a temporary file that is moved over the target. Callers get
// a status they can log; nothing here logs or shows anything itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qel::fileio {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept;
};
// An open C stream, closed when the holder goes away.
using File = std::unique_ptr<std::FILE, FileCloser>;

// The path as a WCHAR text for the Windows calls, through its UTF-8 form; empty when it does not
// convert. (The standard library's own wide form depends on the locale on some hosts.)
std::wstring WideName(const std::filesystem::path& path);

// Opens the path with the fopen mode; empty when it cannot be opened. Wide names on Windows.
File Open(const std::filesystem::path& path, const char* mode);

enum class ReadStatus {
  kRead,
  kMissing,     // nothing at the path
  kNotRegular,  // a folder, a pipe, a device, ...
  kTooLarge,    // larger than the caller's limit
  kFailed,      // could not be opened or read
};

// A name for the status, for log lines.
const char* DescribeReadStatus(ReadStatus status);

// What ReadWholeFile would find at the path without reading it: kRead for a regular file of at
// most max_bytes, or why it would not be read.
ReadStatus ProbeRegularFile(const std::filesystem::path& path, size_t max_bytes);

// Reads a whole regular file of at most max_bytes into bytes (emptied first). Special files are
// never opened, so a named pipe cannot hold the caller up and a device cannot grow memory.
ReadStatus ReadWholeFile(const std::filesystem::path& path, size_t max_bytes, std::string& bytes);

// The UTF-8 byte-order mark that some editors put at the start of a text file.
inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The text without a UTF-8 byte-order mark at its start; the text itself when it has none.
std::string_view SkipUtf8Mark(std::string_view text);

enum class WriteStatus {
  kWritten,
  kTemporaryFailed,  // the temporary file could not be created or fully written
  kReplaceFailed,    // the target could not be replaced (read-only, in use, a folder, ...)
};

const char* DescribeWriteStatus(WriteStatus status);

// Writes bytes to path + temporary_suffix, then moves it over path. On any failure the target is
// as it was and the temporary file is removed. Windows refuses the move (kReplaceFailed) over a
// read-only file, a folder, or a file that a handle holds open without FILE_SHARE_DELETE.
WriteStatus WriteThroughTemporary(const std::filesystem::path& path, std::string_view bytes,
                                  std::string_view temporary_suffix = ".tmp");

// Writes bytes to path unless the file already holds exactly them (then it is left untouched,
// its write time included). The missing parent folders are created; the write goes through a
// temporary file beside the target, so a write that fails half-way leaves the earlier file whole.
// True when the file holds the bytes afterwards. Files larger than max_bytes are never compared
// (they are rewritten).
bool WriteFileIfChanged(const std::filesystem::path& path, std::string_view bytes,
                        size_t max_bytes = size_t{1} << 30);

// The stamp of a file: its size in bytes, a colon and its last-write time as 100-nanosecond ticks
// since 1601-01-01 00:00 UTC (the same count on every host). A size that cannot be read is
// 18446744073709551615, a time -9223372036854775808.
std::string FileStamp(const std::filesystem::path& path);

// The file's last-write time as ticks since 1601-01-01 UTC; INT64_MIN when it cannot be read.
int64_t WriteTimeTicks(const std::filesystem::path& path);

}  // namespace qel::fileio
