/*
 * Serializes achievements, strings and images into one big-endian XDBF block. Each table or image
 * first becomes a block of bytes of its own, so that all sizes are known before the header is
 * written. The output is then the header, one entry per block and the block data, and the entries
 * and data must follow the same block order.
 */
#include <standin/rex_xdbf.h>

namespace rex_standin {

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}

// One entry of the file to be: its section, its id and the bytes that go to the data area.
struct Block {
  uint16_t section;
  uint64_t id;
  std::vector<uint8_t> bytes;
};

}  // namespace

std::vector<uint8_t> WriteXdbf(const XdbfContent& content) {
  using namespace rex::system::util;
  std::vector<Block> blocks;
  // The achievement table is written even when empty, so the file has at least one entry.
  Block table{kXdbfSectionMetadata, kXdbfIdAchievements, {}};
  for (const XdbfAchievement& a : content.achievements) {
    // The fields add up to 20 bytes and the zero padding brings each record to 36, the step
    // XdbfWrapper::GetAchievements reads by.
    Put16(table.bytes, a.id);
    Put16(table.bytes, a.label_id);
    Put16(table.bytes, a.description_id);
    Put16(table.bytes, a.unachieved_id);
    Put32(table.bytes, a.image_id);
    Put16(table.bytes, a.gamerscore);
    Put16(table.bytes, 0);
    Put32(table.bytes, a.flags);
    table.bytes.resize(table.bytes.size() + 16, 0);
  }
  blocks.push_back(std::move(table));
  for (const auto& [language, strings] : content.strings) {
    Block b{kXdbfSectionStringTable, static_cast<uint64_t>(language), {}};
    // Same layout as GetStringTableEntry reads: count, then id, byte length and unterminated text
    // for each string.
    Put16(b.bytes, static_cast<uint32_t>(strings.size()));
    for (const auto& [id, text] : strings) {
      Put16(b.bytes, id);
      Put16(b.bytes, static_cast<uint32_t>(text.size()));
      b.bytes.insert(b.bytes.end(), text.begin(), text.end());
    }
    blocks.push_back(std::move(b));
  }
  for (const auto& [id, bytes] : content.images)
    blocks.push_back({kXdbfSectionImage, id, bytes});

  std::vector<uint8_t> out{'X', 'D', 'B', 'S'};
  size_t data_size = 0;
  for (const Block& b : blocks)
    data_size += b.bytes.size();
  Put32(out, 1);
  Put32(out, static_cast<uint32_t>(blocks.size()));
  // Where the data begins. The header here takes 24 bytes and an entry 20, so two blocks put the
  // data at 24 + 40 = 64; the two size constants must agree with what is written.
  Put32(out, static_cast<uint32_t>(kXdbfHeaderSize + kXdbfEntrySize * blocks.size()));
  Put32(out, static_cast<uint32_t>(data_size));
  Put32(out, 0);
  // Offsets count from the start of the data area, not of the file: after a table of two
  // achievements (72 bytes) the next block is at 72.
  size_t offset = 0;
  for (const Block& b : blocks) {
    Put16(out, b.section);
    Put16(out, 0);
    Put32(out, static_cast<uint32_t>(b.id >> 32));
    Put32(out, static_cast<uint32_t>(b.id));
    Put32(out, static_cast<uint32_t>(offset));
    Put32(out, static_cast<uint32_t>(b.bytes.size()));
    offset += b.bytes.size();
  }
  for (const Block& b : blocks)
    out.insert(out.end(), b.bytes.begin(), b.bytes.end());
  return out;
}

}  // namespace rex_standin
