/*
 * Sets one variable in a guest movie by laying out the value record, an optional text and the path
 * in scratch memory below the guest stack pointer, then calling the movie's own function. The room
 * is checked before anything is written, and a refusal is logged once per path.
 */
#include "menus/movie_write.h"

#include <mutex>
#include <set>

#include "base/core_log.h"
#include "guest/guest_call.h"
#include "guest/guest_memory.h"

namespace qel::menumouse {

namespace {

// The paths already refused, so that a poll that asks again does not fill the log.
constexpr size_t kRefusedPathsKept = 64;
std::mutex refused_mutex;
std::set<std::string, std::less<>> refused_paths;

void ReportRefused(std::string_view path, size_t bytes) {
  std::lock_guard lock(refused_mutex);
  // Once 64 paths are kept, further new ones are refused without a log line.
  if (refused_paths.size() >= kRefusedPathsKept || !refused_paths.emplace(path).second)
    return;
  QEL_WARN("menumouse: setting {} needs {} bytes of the call's {}: not set", path, bytes,
           kWriteDataBelowTop);
}

void Fill(uint8_t* base, uint32_t at, std::string_view text) {
  for (uint32_t i = 0; i <= text.size(); ++i)
    guest::Write8(base, at + i, 0);
  for (size_t i = 0; i < text.size(); ++i)
    guest::Write8(base, at + static_cast<uint32_t>(i), static_cast<uint8_t>(text[i]));
}

}  // namespace

bool WriteMovieVariable(PPCContext& ctx, uint8_t* base, uint32_t movie, std::string_view path,
                        const MovieValue& value) {
  const uint32_t top = guest::ScratchTop(ctx);
  const uint32_t record = top - kWriteRecordBelowTop;
  const uint32_t data = top - kWriteDataBelowTop;
  const std::string* text = std::get_if<std::string>(&value);
  // The text (when there is one) from S - 0x2F0, then the path from the next 16-byte boundary
  // past the text's zero; both must end below S.
  const uint64_t path_offset =
      text ? kWriteDataBelowTop - 0x10 - (text->size() & ~size_t{15}) : kWriteDataBelowTop;
  if (text && text->size() + 1 > kWriteDataBelowTop) {
    ReportRefused(path, text->size() + 1 + path.size() + 1);
    return false;
  }
  // A text that uses up all the room leaves an offset of 0, and even an empty path needs one byte
  // for its zero.
  if (path_offset > kWriteDataBelowTop || path.size() + 1 > path_offset) {
    ReportRefused(path, (text ? text->size() + 1 : 0) + path.size() + 1);
    return false;
  }
  const uint32_t path_address = top - static_cast<uint32_t>(path_offset);

  guest::Write32(base, record + 4, 0);
  guest::Write64(base, record + 8, 0);
  if (const bool* flag = std::get_if<bool>(&value)) {
    guest::Write32(base, record, kGuestValueBool);
    guest::Write8(base, record + 8, *flag ? 1 : 0);
  } else if (const double* number = std::get_if<double>(&value)) {
    guest::Write32(base, record, kGuestValueNumber);
    guest::WriteDouble(base, record + 8, *number);
  } else {
    guest::Write32(base, record, kGuestValueText);
    Fill(base, data, *text);
    guest::Write32(base, record + 8, data);
  }
  Fill(base, path_address, path);

  const uint32_t table = movie ? guest::Read32(base, movie) : 0;
  const uint32_t function = table ? guest::Read32(base, table + kSetVariableSlot) : 0;
  // A null movie ends here as well, since its table was taken as 0.
  if (!function)
    return false;
  guest::CallResult result =
      guest::CallGuest(ctx, base, function, {movie, path_address, record, 0, 0});
  return result.called && result.r3 != 0;
}

}  // namespace qel::menumouse
