// The movie-variable write: a menu movie's ActionScript variable set through the movie's own
// set-variable function (the guest function at its virtual table's +0x2C), with the value passed
// as a 16-byte GuestValue record in guest memory.
//
// GuestValue, big-endian: +0 the type (2 bool, 3 number, 4 text; in an answer 0 is nothing and
// bit 0x10 is not part of the type), +4 zero, +8 the value: a bool in the byte at +8, a number as
// a double, a text as the 32-bit address of a zero-terminated text with zero at +0xC.
//
// The call's scratch lies below S, the guest stack pointer rounded down to 16: the record at
// S - 0x300, then the path (a bool or a number) or the text and after it the path, each from a
// 16-byte boundary; everything must fit below S, else nothing is called.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace qel::menumouse {

inline constexpr uint32_t kSetVariableSlot = 0x2C;
inline constexpr uint32_t kGuestValueSize = 16;
inline constexpr uint32_t kGuestValueBool = 2;
inline constexpr uint32_t kGuestValueNumber = 3;
inline constexpr uint32_t kGuestValueText = 4;
inline constexpr uint32_t kWriteRecordBelowTop = 0x300;
inline constexpr uint32_t kWriteDataBelowTop = 0x2F0;

using MovieValue = std::variant<bool, double, std::string>;

// Whether the game set the variable (its function answered a non-zero r3). False without a call
// when the path and the text do not fit below S or the movie has no set-variable function.
bool WriteMovieVariable(PPCContext& ctx, uint8_t* base, uint32_t movie, std::string_view path,
                        const MovieValue& value);

}  // namespace qel::menumouse
