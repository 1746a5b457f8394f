/*
 * Turns a request into a guest call through a slot of the movie object's table and copies the
 * answer back. Both kinds of request clear the value record below ScratchTop, place their texts
 * behind it and give up before the call if one did not fit. The record is read only when the call
 * was made and r3 is not zero, and the answer leaves as a host copy, since the scratch area can be
 * reused by the next request.
 */
#include "guest/movie_bridge.h"

#include <rex/function_dispatcher.h>

#include <cstdio>
#include <cstring>

#include "base/core_log.h"
#include "guest/guest_call.h"
#include "guest/guest_memory.h"

namespace qel::menumouse {

namespace {

// Slots of the movie object's virtual table (byte offsets).
constexpr uint32_t kSlotGetVariable = 48;
constexpr uint32_t kSlotInvoke = 68;

// Layout of the call's scratch area below its top S: the 16-byte value record at S - 768, the
// path at S - 752, then each further text 16-aligned after the previous one, up to S.
constexpr uint32_t kRecordOffset = 768;
constexpr uint32_t kPathOffset = 752;
// Bit 0x10 asks for conversion to the type in the other bits: a request for text is written as
// 0x14, and this mask brings 0x14 back to 4.
constexpr uint32_t kValueTypeMask = ~0x10u;
constexpr uint32_t kConvertFlag = 0x10;

// A failed Place leaves next where it was, so a shorter text may still be written later. fits
// stays false, which lets callers test it once after their last text.
struct Scratch {
  uint8_t* base;
  uint32_t top;   // S
  uint32_t next;  // where the next text goes
  bool fits = true;

  // Writes the text NUL-terminated at the next position; 0 when it would pass S.
  uint32_t Place(std::string_view text) {
    uint32_t at = next;
    // The sum is 64-bit so that it cannot wrap below the limit; the 1 is for the NUL.
    if (uint64_t{at} + text.size() + 1 > top) {
      fits = false;
      return 0;
    }
    for (size_t i = 0; i < text.size(); ++i)
      guest::Write8(base, at + static_cast<uint32_t>(i), static_cast<uint8_t>(text[i]));
    guest::Write8(base, at + static_cast<uint32_t>(text.size()), 0);
    // Rounds the text with its NUL up to 16 bytes: 15 characters advance by 16, 16 characters by
    // 32.
    next = at + (static_cast<uint32_t>(text.size()) & ~15u) + 16;
    return at;
  }
};

void ClearRecord(uint8_t* base, uint32_t record, uint32_t type_word) {
  guest::Write32(base, record, type_word);
  guest::Write32(base, record + 4, 0);
  guest::Write64(base, record + 8, 0);
}

GfxValue ReadRecord(const uint8_t* base, uint32_t record) {
  GfxValue value;
  value.taken = true;
  value.type = static_cast<int32_t>(guest::Read32(base, record) & kValueTypeMask);
  switch (value.type) {
    case kGfxNumber:
      value.number = guest::ReadDouble(base, record + 8);
      break;
    case kGfxBool:
      value.flag = guest::Read8(base, record + 8) != 0;
      break;
    case kGfxText:
      // The record holds only the text's guest address, so the characters are copied out now.
      value.text = guest::ReadText(base, guest::Read32(base, record + 8), kGfxTextMax);
      break;
    default:
      break;
  }
  return value;
}

// The table's address is the first word of the movie object. A null movie, table or slot gives 0,
// and callers then make no call.
uint32_t SlotFunction(const uint8_t* base, uint32_t movie, uint32_t slot) {
  uint32_t table = movie ? guest::Read32(base, movie) : 0;
  return table ? guest::Read32(base, table + slot) : 0;
}

}  // namespace

GfxValue CallMovieMethod(PPCContext& ctx, uint8_t* base, uint32_t movie, std::string_view path,
                         const std::vector<MovieArg>& args) {
  if (args.size() > kMaxMovieArgs) {
    QEL_WARN("menumouse: {} takes at most {} arguments, {} given", path, kMaxMovieArgs,
             args.size());
    return {};
  }
  uint32_t top = guest::ScratchTop(ctx);
  uint32_t record = top - kRecordOffset;
  ClearRecord(base, record, 0);
  Scratch scratch{base, top, top - kPathOffset};
  uint32_t path_address = scratch.Place(path);

  // One specifier per argument, split by spaces: a text followed by a number gives "%s %d".
  std::string format;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i)
      format += ' ';
    format += args[i].text ? "%s" : "%d";
  }
  uint32_t format_address = scratch.Place(format);
  uint64_t registers[kMaxMovieArgs] = {};
  for (size_t i = 0; i < args.size(); ++i) {
    registers[i] = args[i].text ? guest::RegisterFromU32(scratch.Place(*args[i].text))
                                : guest::RegisterFromS32(args[i].number);
  }
  if (!scratch.fits) {
    QEL_WARN("menumouse: {}: the path and the arguments do not fit the call", path);
    return {};
  }
  uint32_t function = SlotFunction(base, movie, kSlotInvoke);
  if (!function)
    return {};
  guest::CallResult result =
      guest::CallGuest(ctx, base, function,
                       {movie, path_address, record, format_address, registers[0], registers[1],
                        registers[2], registers[3]});
  if (!result.called || result.r3 == 0)
    return {};
  return ReadRecord(base, record);
}

GfxValue GetMovieVariable(PPCContext& ctx, uint8_t* base, uint32_t movie, std::string_view path,
                          int32_t requested_type) {
  uint32_t top = guest::ScratchTop(ctx);
  uint32_t record = top - kRecordOffset;
  ClearRecord(base, record,
              requested_type ? static_cast<uint32_t>(requested_type) | kConvertFlag : 0);
  Scratch scratch{base, top, top - kPathOffset};
  uint32_t path_address = scratch.Place(path);
  if (!scratch.fits) {
    QEL_WARN("menumouse: {}: the path does not fit the call", path);
    return {};
  }
  uint32_t function = SlotFunction(base, movie, kSlotGetVariable);
  if (!function)
    return {};
  // This function takes the record before the path, the reverse of the invoke call.
  guest::CallResult result =
      guest::CallGuest(ctx, base, function, {movie, record, path_address, 0, 0});
  if (!result.called || result.r3 == 0)
    return {};
  return ReadRecord(base, record);
}

// No conversion is requested, so a text holding digits gives the default and not its value.
double GetMovieNumber(PPCContext& ctx, uint8_t* base, uint32_t movie, std::string_view path,
                      double default_value) {
  GfxValue value = GetMovieVariable(ctx, base, movie, path, kGfxNone);
  return value.type == kGfxNumber ? value.number : default_value;
}

int32_t TruncateMovieNumber(double value, int32_t fallback) {
  // The exclusive bounds lie one past the range, so -2147483648.5 still truncates to -2147483648.
  // The negated test also sends a NaN to the fallback.
  if (!(value > -2147483649.0 && value < 2147483648.0))
    return fallback;
  return static_cast<int32_t>(value);
}

std::string DescribeGfxValue(const GfxValue& value) {
  switch (value.type) {
    case kGfxText:
      return "\"" + value.text + "\"";
    case kGfxNumber: {
      char text[64];
      std::snprintf(text, sizeof(text), "%f", value.number);
      return text;
    }
    case kGfxBool:
      return value.flag ? "true" : "false";
    default:
      return "type " + std::to_string(value.type);
  }
}

}  // namespace qel::menumouse
