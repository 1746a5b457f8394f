/*
 * Reads a big-endian XDBF block in memory. The constructor checks the header and collects the
 * entries whose data lies inside the block, and the lookups then search that list by section and
 * id. Entries point into the caller's bytes without copying them, so those bytes must outlive the
 * wrapper and the blocks it returns.
 */
#include "rex/system/xdbf.h"

#include <cstring>

namespace rex::system::util {

namespace {

uint16_t Be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
uint64_t Be64(const uint8_t* p) {
  return (static_cast<uint64_t>(Be32(p)) << 32) | Be32(p + 4);
}

}  // namespace

// A wrong magic, version or size leaves the wrapper invalid. A good header with a table or data
// range that does not fit leaves it valid with no entries.
XdbfWrapper::XdbfWrapper(const uint8_t* data, size_t size) {
  if (!data || size < kXdbfHeaderSize || std::memcmp(data, "XDBS", 4) != 0 || Be32(data + 4) != 1)
    return;
  valid_ = true;
  // The header numbers are widened to 64 bits so that a count near 2^32 times the entry size
  // cannot wrap and pass the check.
  const uint64_t count = Be32(data + 8);
  const uint64_t data_offset = Be32(data + 12);
  const uint64_t data_size = Be32(data + 16);
  if (kXdbfHeaderSize + count * kXdbfEntrySize > size || data_offset > size ||
      data_size > size - data_offset)
    return;  // a header without a readable table: valid but empty
  const uint8_t* base = data + data_offset;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = data + kXdbfHeaderSize + i * kXdbfEntrySize;
    const uint64_t offset = Be32(e + 12);
    const uint64_t length = Be32(e + 16);
    // Comparing with the space left avoids adding offset and length. With 100 data bytes, offset
    // 90 and length 20 are refused as 20 > 10. Only this entry is dropped.
    if (offset > data_size || length > data_size - offset)
      continue;
    entries_.push_back({Be16(e), Be64(e + 4), base + offset, static_cast<size_t>(length)});
  }
}

// The first match wins among duplicates. An entry not found gives a default block, whose buffer
// the callers test for null.
XdbfBlock XdbfWrapper::GetEntry(uint16_t section, uint64_t id) const {
  for (const Entry& e : entries_) {
    if (e.section == section && e.id == id)
      return {e.data, e.size};
  }
  return {};
}

// The table is a 16-bit count followed by records of id, length and text without a terminator.
// They vary in size, so the search has to step through them in turn.
std::string XdbfWrapper::GetStringTableEntry(XLanguage language, uint16_t string_id) const {
  const XdbfBlock table = GetEntry(kXdbfSectionStringTable, static_cast<uint64_t>(language));
  if (!table.buffer || table.size < 2)
    return {};
  const size_t count = Be16(table.buffer);
  size_t at = 2;
  // The count is not relied on alone: the loop also ends when no complete 4-byte record head is
  // left.
  for (size_t i = 0; i < count && at + 4 <= table.size; ++i) {
    const uint16_t id = Be16(table.buffer + at);
    const size_t length = Be16(table.buffer + at + 2);
    at += 4;
    // A text that runs past the table ends the search, since the next record cannot be found.
    if (length > table.size - at)
      return {};
    if (id == string_id)
      return std::string(reinterpret_cast<const char*>(table.buffer + at), length);
    at += length;
  }
  return {};
}

std::vector<XdbfAchievementTableEntry> XdbfWrapper::GetAchievements() const {
  std::vector<XdbfAchievementTableEntry> out;
  const XdbfBlock table = GetEntry(kXdbfSectionMetadata, kXdbfIdAchievements);
  // Records are 36 bytes each, and a shorter rest is ignored: 80 bytes give two records. They are
  // copied raw, still in big-endian order.
  for (size_t at = 0; table.buffer && at + 36 <= table.size; at += 36) {
    XdbfAchievementTableEntry entry;
    std::memcpy(entry.bytes, table.buffer + at, 36);
    out.push_back(entry);
  }
  return out;
}

// Prefers the asked language, then English, then the first string table in the file. With no
// string table at all the asked language comes back, so the result does not prove that a table
// exists.
XLanguage XdbfWrapper::GetExistingLanguage(XLanguage language) const {
  if (GetEntry(kXdbfSectionStringTable, static_cast<uint64_t>(language)).buffer)
    return language;
  if (GetEntry(kXdbfSectionStringTable, static_cast<uint64_t>(XLanguage::kEnglish)).buffer)
    return XLanguage::kEnglish;
  for (const Entry& e : entries_) {
    if (e.section == kXdbfSectionStringTable)
      return static_cast<XLanguage>(e.id);
  }
  return language;
}

}  // namespace rex::system::util
