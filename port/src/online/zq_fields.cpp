/*
 * Small readers over key/value pairs and text, which report a missing key or malformed number
 * through the caller's fallback instead of an error.
 */
#include "online/zq_fields.h"

namespace qel::zq {

std::string FieldValue(const KeyValueList& list, std::string_view key, std::string_view fallback) {
  for (const auto& [k, v] : list) {
    if (k == key)
      return v;
  }
  return std::string(fallback);
}

uint64_t ParseUnsigned(std::string_view text, uint64_t fallback) {
  if (text.empty())
    return fallback;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return fallback;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checked before multiplying because unsigned overflow wraps silently: at 1844674407370955161
    // a further digit 5 still fits, while 6 lowers the limit to 1844674407370955160 and gives the
    // fallback.
    if (value > (UINT64_MAX - digit) / 10)
      return fallback;
    value = value * 10 + digit;
  }
  return value;
}

bool IsPrivateGame(const KeyValueList& attributes) {
  std::string value = FieldValue(attributes, "B-U-Private", "");
  return value == "true" || value == "TRUE" || value == "True" || value == "1";
}

std::string Base64Decode(std::string_view text) {
  std::string bytes;
  uint32_t bits = 0;
  int pending = 0;
  for (char c : text) {
    int index;
    if (c >= 'A' && c <= 'Z')
      index = c - 'A';
    else if (c >= 'a' && c <= 'z')
      index = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      index = c - '0' + 52;
    else if (c == '+')
      index = 62;
    else if (c == '/')
      index = 63;
    else
      continue;
    bits = (bits << 6) | static_cast<uint32_t>(index);
    pending += 6;
    // At most 6 bits wait here, so one character completes at most one byte: "TW" gathers 12 bits,
    // emits 77 ('M') and keeps 4.
    if (pending >= 8) {
      pending -= 8;
      bytes.push_back(static_cast<char>((bits >> pending) & 0xFF));
    }
    // Drops the bits already emitted, so the next shift starts from the unread remainder alone.
    bits &= (1u << pending) - 1u;
  }
  return bytes;
}

}  // namespace qel::zq
