/*
 * Converts between a plain package and its container of big-endian fields: a 16-byte header, one
 * 8-byte table entry for each 128 KB block, then the blocks as runs of frames. Unpacking joins the
 * frames of a block and decompresses each block on its own; storing writes the same layout without
 * compressing anything. Repacking chains the two, and the store setting decides whether the second
 * step runs.
 */
#include "text/ue3_fonts.h"

#include <rex/lzx.h>

#include <algorithm>
#include <cstdint>

#include "base/shared_settings.h"

QEL_CVAR_STRING(qel_ue3_fonts_store, "raw", "Debug",
                "How the rebuilt Startup_int.xxx is stored: raw (an uncompressed package, "
                "Xbox360TOC.txt says so) or lzx (compressed whole like the disc's, LZX blocks of "
                "the uncompressed kind: the loading screens stayed black)");
QEL_CVAR_SHARED(bool, qel_cyrillic_faces_report, false, "Debug",
                "Score every candidate typeface against each UE3 font's Latin letters (slow; the "
                "log lists the best)");

namespace qel::cyrillic {
namespace {

constexpr uint8_t kTag[4] = {0x9E, 0x2A, 0x83, 0xC1};
constexpr uint32_t kBlockSize = 0x20000;
constexpr uint32_t kFrameSize = 0x8000;

uint32_t Word32(const std::string& s, size_t at) {
  return (uint32_t{static_cast<uint8_t>(s[at])} << 24) |
         (uint32_t{static_cast<uint8_t>(s[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[at + 2])} << 8) |
         uint32_t{static_cast<uint8_t>(s[at + 3])};
}

uint32_t Word16(const std::string& s, size_t at) {
  return (uint32_t{static_cast<uint8_t>(s[at])} << 8) | uint32_t{static_cast<uint8_t>(s[at + 1])};
}

void Put32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

}  // namespace

bool UnpackWholePackage(const std::string& container, std::string& out) {
  if (container.size() < 16 ||
      !std::equal(kTag, kTag + 4, container.begin(),
                  [](uint8_t a, char b) { return a == uint8_t(b); }) ||
      Word32(container, 4) != kBlockSize) {
    return false;
  }
  const uint32_t total = Word32(container, 12);
  // The size comes from the file, so it is checked before memory is allocated for it.
  if (total > kMaxPlainPackage)
    return false;
  out.assign(total, '\0');
  // Rounds up, the shift by 17 being a division by the block size: 0x20001 bytes make 2 blocks, 0
  // bytes make none.
  const uint64_t blocks = (uint64_t{total} + kBlockSize - 1) >> 17;
  uint64_t position = 16 + 8 * blocks;
  uint64_t done = 0;
  std::string gathered;
  for (uint64_t i = 0; i < blocks; ++i) {
    const uint64_t entry = 16 + 8 * i;
    if (entry + 8 > container.size())
      return false;
    const uint32_t compressed = Word32(container, entry);
    const uint32_t size = Word32(container, entry + 4);
    // The sums are 64-bit and cannot wrap, so a block can neither read past the container nor
    // write past the announced size.
    if (position + compressed > container.size() || done + size > total)
      return false;
    gathered.clear();
    uint64_t o = 0;
    while (o + 2 <= compressed) {
      uint64_t data;
      uint32_t n;
      // A frame starting with 0xFF has a 5-byte head: the marker, the unpacked length (skipped
      // here) and the packed length. Other frames have the packed length alone.
      if (static_cast<uint8_t>(container[position + o]) == 0xFF) {
        if (o + 5 > compressed)
          break;
        n = Word16(container, position + o + 3);
        data = o + 5;
      } else {
        n = Word16(container, position + o);
        data = o + 2;
      }
      // A zero or overlong length ends the block's frames; what was gathered so far still goes to
      // the decoder.
      if (n == 0 || data + n > compressed)
        break;
      gathered.append(container, position + data, n);
      o = data + n;
    }
    if (lzx_decompress(gathered.data(), gathered.size(), out.data() + done, size, kBlockSize,
                       nullptr, 0) != 0) {
      return false;
    }
    done += size;
    position += compressed;
  }
  return done == total;
}

std::string StoreLzxBlocks(const std::string& plain) {
  const uint64_t n = plain.size();
  const uint64_t blocks = (n + kBlockSize - 1) >> 17;
  std::string body, table;
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t start = b * kBlockSize;
    const uint64_t end = std::min<uint64_t>(start + kBlockSize, n);
    const size_t before = body.size();
    for (uint64_t f = start; f < end; f += kFrameSize) {
      const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kFrameSize, end - f));
      // The LZX block head is a type of 3 bits (3, uncompressed) and a length of 24. The first
      // frame of a block has one more zero bit before them, so it shifts by 4 and the rest by 5: a
      // length of 0x8000 gives 0x30080000, then 0x60100000.
      const uint32_t head = (length + 0x3000000u) << (f == start ? 4 : 5);
      // Counts the 4-byte head, the 12 bytes of repeated offsets, the data and a pad byte that
      // keeps the size even: 5 data bytes give 22. The largest value is 0x8010, so its first byte
      // can never be mistaken for the 0xFF marker.
      const uint32_t m = 16 + length + (length & 1);
      if (end - f < kFrameSize) {
        body.push_back('\xFF');
        Put16(body, length);
      }
      Put16(body, m);
      // LZX reads its bits from little-endian 16-bit words, hence the swapped byte pairs.
      body.push_back(static_cast<char>(head >> 16));
      body.push_back(static_cast<char>(head >> 24));
      body.push_back(static_cast<char>(head));
      body.push_back(static_cast<char>(head >> 8));
      for (int r = 0; r < 3; ++r)
        body.append("\x01\x00\x00\x00", 4);
      body.append(plain, static_cast<size_t>(f), length);
      if (length & 1)
        body.push_back('\0');
    }
    Put32(table, static_cast<uint32_t>(body.size() - before));
    Put32(table, static_cast<uint32_t>(end - start));
  }
  std::string out;
  out.reserve(16 + table.size() + body.size());
  out.append(reinterpret_cast<const char*>(kTag), 4);
  Put32(out, kBlockSize);
  Put32(out, static_cast<uint32_t>(body.size()));
  Put32(out, static_cast<uint32_t>(n));
  out += table;
  out += body;
  return out;
}

bool StoreAsLzx() {
  return FLAGS_qel_ue3_fonts_store_storage_() == "lzx";
}

void RepackEnginePackage(std::string& out, const std::string& disc) {
  out.clear();
  std::string plain;
  // Decoding goes to a local string because a failed unpack leaves partial data behind, and out
  // has to stay empty then.
  if (!UnpackWholePackage(disc, plain))
    return;
  out = StoreAsLzx() ? StoreLzxBlocks(plain) : std::move(plain);
}

}  // namespace qel::cyrillic
