// The payload of the service packets and the small readers every service uses on it: the first
// value of a key, unsigned numbers, the private-game flag and base64.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel::zq {

// Ordered key/value pairs as read or as built; a key may occur more than once.
using KeyValueList = std::vector<std::pair<std::string, std::string>>;

// The value of the first pair whose key equals key exactly, else the fallback.
std::string FieldValue(const KeyValueList& list, std::string_view key, std::string_view fallback);

// The text as a base-10 unsigned number when all of it is one that fits in 64 bits, else the
// fallback (also for an empty text).
uint64_t ParseUnsigned(std::string_view text, uint64_t fallback);

// A game's attribute "B-U-Private" is "true", "TRUE", "True" or "1".
bool IsPrivateGame(const KeyValueList& attributes);

// Standard base64 to bytes: characters outside the alphabet, NUL and "=" are skipped, leftover
// bits at the end are dropped.
std::string Base64Decode(std::string_view text);

}  // namespace qel::zq
