/*
 * Rebuilds the text of the game's debug prints on the host and collects guest and host call stacks
 * for the log. RenderDebugPrint reads the guest format string, splits it into conversions, fetches
 * one guest argument for each it knows, and hands a rebuilt format to snprintf. Guest memory is
 * tested for readability before it is touched, so a bad pointer shortens the text or leaves a note
 * in it. The functions keep no state between calls.
 */
#include "sim/debug_print.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "guest/guest_memory.h"
#include "guest/guest_probe.h"

namespace qel::coopdebug {

namespace {

constexpr uint32_t kPage = 0x1000;
constexpr int kFirstStackArgument = 8;
constexpr int kLastRegisterArgument = 7;  // r10
constexpr uint32_t kCallerSteps = 24;
constexpr uint32_t kStackLow = 0x70000000u;
constexpr uint32_t kStackHigh = 0x7EFFFFFFu;
constexpr uint32_t kHostFrames = 32;
constexpr size_t kHostStackText = 384;
constexpr uint64_t kImageSpan = 0x0FFFFFFF;

bool AddressIsNull(uint64_t address) {
  // Looks at bits 16 to 31 only: 0x0000FFFF counts as null, 0x00010000 does not, and the upper
  // half of the 64-bit word is ignored.
  return ((address >> 16) & 0xFFFF) == 0;
}

bool IsFlag(char c) {
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsLengthLetter(char c) {
  return c == 'h' || c == 'l' || c == 'L' || c == 'z' || c == 'j' || c == 't';
}

bool IsSpecificationChar(char c) {
  return IsFlag(c) || IsDigit(c) || c == '.' || IsLengthLetter(c);
}

// A collected specification taken apart: flags, then a width, then a precision, then length
// letters, in that order, as the host formatter reads them.
struct Specification {
  std::string flags;
  int width = -1;
  int precision = -1;
  bool wide = false;  // "ll" or "I64": the whole 64-bit word
  // False when characters are left over after parsing. In "%5-d" the width 5 is read, the '-'
  // cannot follow it, and the conversion is then printed as plain text.
  bool ordered = true;
};

// Width and precision beyond what a conversion may print change nothing that is kept, and keep
// the host formatter from padding a billion characters.
int ClampedNumber(std::string_view digits) {
  int value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    // Tested after each digit, so a long run of digits stops at the limit and does not overflow
    // the int.
    if (value > static_cast<int>(kMaxConversionText))
      return static_cast<int>(kMaxConversionText);
  }
  return value;
}

Specification Parse(std::string_view spec, bool i64) {
  Specification out;
  out.wide = i64 || spec.find("ll") != std::string_view::npos;
  size_t i = 0;
  while (i < spec.size() && IsFlag(spec[i]))
    out.flags.push_back(spec[i++]);
  size_t start = i;
  while (i < spec.size() && IsDigit(spec[i]))
    ++i;
  if (i > start)
    out.width = ClampedNumber(spec.substr(start, i - start));
  if (i < spec.size() && spec[i] == '.') {
    start = ++i;
    while (i < spec.size() && IsDigit(spec[i]))
      ++i;
    // A point without digits gives precision 0, as in C; -1 is kept for no point at all.
    out.precision = ClampedNumber(spec.substr(start, i - start));
  }
  while (i < spec.size() && IsLengthLetter(spec[i]))
    ++i;
  out.ordered = i == spec.size();
  return out;
}

// The host format of one conversion: the flags, width and precision, then length and letter.
std::string HostFormat(const Specification& spec, const char* length, char letter) {
  std::string format = "%" + spec.flags;
  if (spec.width >= 0)
    format += std::to_string(spec.width);
  if (spec.precision >= 0)
    format += "." + std::to_string(spec.precision);
  format += length;
  format.push_back(letter);
  return format;
}

template <typename T>
void AppendFormatted(std::string& out, const std::string& format, T value) {
  char buffer[kMaxConversionText + 1];
  // snprintf returns the length the full text would have had, which can exceed the buffer, so the
  // append below is capped at what was really written.
  int n = std::snprintf(buffer, sizeof(buffer), format.c_str(), value);
  if (n > 0)
    out.append(buffer, std::min<size_t>(static_cast<size_t>(n), kMaxConversionText));
}

// Argument n, counting r3 as 0: r6..r10 for 3..7, the guest stack from 8 on; 0 where the stack
// word cannot be read.
uint64_t ArgumentWord(const uint8_t* base, const PPCContext& ctx, int n) {
  switch (n) {
    case 3:
      return ctx.r6.u64;
    case 4:
      return ctx.r7.u64;
    case 5:
      return ctx.r8.u64;
    case 6:
      return ctx.r9.u64;
    case 7:
      return ctx.r10.u64;
    default:
      break;
  }
  // Argument 8 lies at r1 + 80, argument 9 at r1 + 88. The sum is made in 64 bits so that it
  // cannot wrap, and 0xFFFFFFF8 is the last address with eight bytes left.
  const uint64_t address = uint64_t{ctx.r1.u32} + 16 + 8 * static_cast<uint64_t>(n);
  if (address > 0xFFFFFFF8u ||
      !probe::IsGuestRangeReadable(base, static_cast<uint32_t>(address), 8))
    return 0;
  return guest::Read64(base, static_cast<uint32_t>(address));
}

void Blank(char& c) {
  if (c == '\r' || c == '\n')
    c = ' ';
}

}  // namespace

std::string ReadPrintText(const uint8_t* base, uint64_t address, size_t max) {
  if (AddressIsNull(address))
    return "(null)";
  const uint32_t start = static_cast<uint32_t>(address);
  std::string text;
  while (text.size() < max) {
    const uint64_t at = uint64_t{start} + text.size();
    if (at > 0xFFFFFFFFu)
      break;
    const uint32_t a = static_cast<uint32_t>(at);
    // A chunk never crosses a page: from 0x1FF0 the first is at most 16 bytes, the next starts at
    // 0x2000. A string that ends just before an unreadable page is therefore still read whole.
    const uint32_t chunk =
        static_cast<uint32_t>(std::min<uint64_t>(max - text.size(), kPage - (a & (kPage - 1))));
    if (!probe::IsGuestRangeReadable(base, a, chunk)) {
      // The note appears only if not one character was read; otherwise the part already collected
      // is returned.
      if (text.empty()) {
        char note[32];
        std::snprintf(note, sizeof(note), "(unreadable %08X)", start);
        return note;
      }
      break;
    }
    for (uint32_t i = 0; i < chunk; ++i) {
      char c = static_cast<char>(guest::Read8(base, a + i));
      if (!c)
        return text;
      Blank(c);
      text.push_back(c);
    }
  }
  return text;
}

std::string RenderDebugPrint(const uint8_t* base, const PPCContext& ctx) {
  const std::string format = ReadPrintText(base, ctx.r5.u64, kMaxFormatText);
  std::string out;
  // The format sits in r5, argument 2 counting from r3, so its first value is argument 3 in r6.
  int argument = 3;
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    const size_t spec_start = i + 1;
    size_t j = spec_start;
    while (j < format.size() && IsSpecificationChar(format[j]))
      ++j;
    const std::string_view spec(format.data() + spec_start, j - spec_start);
    bool i64 = false;
    // The 'I' is not a specification character, so the scan above stops in front of this prefix
    // and it is matched separately.
    if (format.compare(j, 3, "I64") == 0) {
      i64 = true;
      j += 3;
    }
    if (j >= format.size())
      break;  // cut off by the end of the text: dropped
    const char letter = format[j];
    const std::string_view whole(format.data() + i, j + 1 - i);
    i = j + 1;
    if (letter == '%' && spec.empty() && !i64) {
      out.push_back('%');
      continue;
    }
    const Specification parsed = Parse(spec, i64);
    const bool known = std::string_view("cdisefgEGouxXp").find(letter) != std::string_view::npos;
    // Copied as it stands and without taking an argument, so later conversions keep their place in
    // the argument list.
    if (!known || !parsed.ordered) {
      out.append(whole);
      continue;
    }
    // Each conversion takes one 64-bit word, whatever its type, so the index moves by one for
    // doubles too.
    const uint64_t word = ArgumentWord(base, ctx, argument++);
    switch (letter) {
      case 'c': {
        char ch = static_cast<char>(word & 0xFF);
        // Flags and width are ignored for a character, a line break becomes a space, and a zero
        // character prints nothing, since it would end the log line early.
        Blank(ch);
        if (ch)
          out.push_back(ch);
        break;
      }
      case 'd':
      case 'i': {
        // Without "ll" or "I64" the low 32 bits are sign-extended: the word 0x00000000FFFFFFFF
        // prints -1, but as a wide value 4294967295.
        const long long value = parsed.wide ? static_cast<long long>(word)
                                            : static_cast<long long>(static_cast<int32_t>(word));
        AppendFormatted(out, HostFormat(parsed, "ll", 'd'), value);
        break;
      }
      case 'e':
      case 'f':
      case 'g':
      case 'E':
      case 'G': {
        double value;
        static_assert(sizeof(value) == sizeof(word));
        // The word holds the bits of a double, so they are copied; a cast would convert the
        // integer value instead.
        std::memcpy(&value, &word, sizeof(value));
        AppendFormatted(out, HostFormat(parsed, "", letter), value);
        break;
      }
      case 's':
        AppendFormatted(out, HostFormat(parsed, "", 's'),
                        ReadPrintText(base, word, kMaxArgumentText).c_str());
        break;
      default: {
        // The upper half is masked off unless the conversion is wide, so sign-extended register
        // bits do not show: all ones prints 4294967295 with "%u". Pointers print as plain
        // hexadecimal.
        const unsigned long long value =
            parsed.wide ? word : static_cast<unsigned long long>(word & 0xFFFFFFFFu);
        AppendFormatted(out, HostFormat(parsed, "ll", letter == 'p' ? 'x' : letter), value);
        break;
      }
    }
  }
  // Line breaks in the format were turned into spaces on reading, so the usual closing newline is
  // removed here.
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

bool WantsGuestCallers(const std::string& text) {
  // The search respects case, hence both spellings of two of the words.
  for (const char* word : {"EndGame", "leave", "Leave", "timeout", "Timeout"}) {
    if (text.find(word) != std::string::npos)
      return true;
  }
  return false;
}

std::string GuestCallers(const uint8_t* base, uint32_t stack_pointer) {
  std::string out;
  uint32_t a = stack_pointer;
  for (uint32_t step = 0; step < kCallerSteps; ++step) {
    // Follows the guest's chain of stack frames, where the first word of each frame is the address
    // of its caller's frame. The walk ends at the first address outside the stack range or
    // unreadable, or after 24 steps.
    if (a < kStackLow || a > kStackHigh || !probe::IsGuestRangeReadable(base, a, 4))
      break;
    if (guest::Read8(base, a) > 0x7E)
      break;
    const uint32_t f = guest::Read32(base, a);
    // The caller's frame must lie higher, so a damaged chain cannot make the walk loop. The return
    // address is taken from the word 8 bytes below that frame.
    if (f <= a || !probe::IsGuestRangeReadable(base, f - 8, 4))
      break;
    char entry[16];
    std::snprintf(entry, sizeof(entry), " %08X", guest::Read32(base, f - 8));
    out += entry;
    a = f;
  }
  return out;
}

std::string HostStack(uint32_t skip) {
  void* frames[kHostFrames] = {};
  // One more for this function's own frame.
  const USHORT count = RtlCaptureStackBackTrace(skip + 1, kHostFrames, frames, nullptr);
  const auto image = reinterpret_cast<uint64_t>(GetModuleHandleW(nullptr));
  std::string out;
  for (USHORT i = 0; i < count; ++i) {
    const auto address = reinterpret_cast<uint64_t>(frames[i]);
    // Frames outside the program's own module, such as those in system libraries, are left out.
    // The rest are logged as offsets from the image base, which stay comparable when the module
    // loads elsewhere.
    if (address <= image || address - image > kImageSpan)
      continue;
    // An offset up to 0x0FFFFFFF has at most seven digits, so with its space an entry fits the 12
    // characters reserved and the text stays below 384.
    if (out.size() + 12 >= kHostStackText)
      break;
    char entry[24];
    std::snprintf(entry, sizeof(entry), " %llX", static_cast<unsigned long long>(address - image));
    out += entry;
  }
  return out;
}

}  // namespace qel::coopdebug
