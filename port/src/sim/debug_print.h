// The game's debug print rendered on the host for the co-op debug log: the guest's printf-style
// format and its argument words, the guest callers of a print, and the host call stack of a
// service event. Guest texts and stack words are read only where the guest probe finds them
// readable; nothing here writes guest memory or hands a guest text to the host formatter as a
// format.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <string>

namespace qel::coopdebug {

inline constexpr size_t kMaxFormatText = 512;
inline constexpr size_t kMaxArgumentText = 256;
inline constexpr size_t kMaxConversionText = 512;

// The guest text at address, at most max characters, each carriage return or line feed a blank;
// it ends at its NUL, at max, or where guest memory stops being readable. Address bits 16 to 31
// all 0 give "(null)"; a text whose first byte cannot be read gives "(unreadable XXXXXXXX)".
std::string ReadPrintText(const uint8_t* base, uint64_t address, size_t max);

// The debug print's text: the format at r5 with the arguments r6..r10 and then the 64-bit
// big-endian words at r1 + 16 + 8n (argument n counted from r3 as 0), trailing blanks cut.
// Conversions c, d, i, s, e, f, g, E, G, o, u, x, X and p (as x) are formatted; any other
// specification, or one whose flags, width, precision and length are out of order, is copied as
// text.
std::string RenderDebugPrint(const uint8_t* base, const PPCContext& ctx);

// Whether a rendered print is one whose guest callers are logged (a session ending, leaving or
// timing out).
bool WantsGuestCallers(const std::string& text);

// The guest return addresses along the back chain from r1, each " %08X", at most 24.
std::string GuestCallers(const uint8_t* base, uint32_t stack_pointer);

// The host return addresses of the caller's stack inside the program's image, each " %llX" as
// the distance from the image's load address, skip frames left out above the caller's own.
std::string HostStack(uint32_t skip);

}  // namespace qel::coopdebug
