// LZX decoding. The stream is a run of blocks; each starts with a 3-bit type and a 24-bit size of
// its output. Verbatim blocks carry a main tree (literals and match headers), a length tree and
// Huffman-coded matches; aligned blocks add an 8-symbol tree for the low 3 bits of long offsets;
// uncompressed blocks are raw bytes after the three repeated offsets. Tree path lengths are sent
// as differences to the previous block's through a 20-symbol pre-tree. Output comes in 32 KB
// frames; the bit stream restarts at a 16-bit boundary after each frame, and when the stream's
// first bit says so, 0xE8 call targets in each frame are turned back from absolute to relative.
#include "rex/lzx.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kFrameSize = 0x8000;
constexpr int kMinMatch = 2;
constexpr int kNumChars = 256;
constexpr int kPreTreeSize = 20;
constexpr int kLengthTreeSize = 249;
constexpr int kAlignedTreeSize = 8;
constexpr int kMaxMainTree = kNumChars + 8 * 50;
constexpr int kMaxCodeLength = 16;

enum BlockType : uint32_t { kVerbatim = 1, kAligned = 2, kUncompressed = 3 };

struct PositionSlots {
  std::array<uint32_t, 51> base{};
  std::array<uint8_t, 51> extra{};
  constexpr PositionSlots() {
    uint32_t b = 0;
    for (int i = 0; i < 51; ++i) {
      const int e = i < 4 ? 0 : std::min((i - 2) / 2, 17);
      extra[i] = static_cast<uint8_t>(e);
      base[i] = b;
      b += 1u << e;
    }
  }
};
constexpr PositionSlots kSlots;

int SlotCount(uint32_t window_bits) {
  switch (window_bits) {
    case 15:
      return 30;
    case 16:
      return 32;
    case 17:
      return 34;
    case 18:
      return 36;
    case 19:
      return 38;
    case 20:
      return 42;
    case 21:
      return 50;
  }
  return 0;
}

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool failed() const { return failed_; }

  // Keeps at least 17 bits in the buffer while words are left; past the end zero bits come in,
  // and taking one of them marks the stream as cut.
  void Fill() {
    while (count_ <= 32) {
      uint32_t word = 0;
      if (pos_ + 1 < size_) {
        word = data_[pos_] | (uint32_t{data_[pos_ + 1]} << 8);
        pos_ += 2;
        real_ += 16;
      } else if (pos_ < size_) {
        pos_ = size_;  // an odd last byte is no whole word
      }
      buffer_ |= uint64_t{word} << (48 - count_);
      count_ += 16;
    }
  }
  uint32_t Peek(int bits) {
    Fill();
    return static_cast<uint32_t>(buffer_ >> (64 - bits));
  }
  void Skip(int bits) {
    buffer_ <<= bits;
    count_ -= bits;
    real_ -= bits;
    if (real_ < 0)
      failed_ = true;
  }
  uint32_t Read(int bits) {
    if (bits == 0)
      return 0;
    uint32_t v = Peek(bits);
    Skip(bits);
    return v;
  }
  // Drops the bits up to the next 16-bit boundary of the stream.
  void Align() {
    const int partial = real_ & 15;
    if (partial)
      Skip(partial);
  }
  // Switches to bytes after an uncompressed block's head: the stream is aligned, with 1 to 16
  // bits of padding. Returns the byte position that follows.
  size_t BytePosition() {
    const int partial = real_ & 15;
    Skip(partial ? partial : 16);
    // Every buffered real bit belongs to whole words after the padding.
    return pos_ - static_cast<size_t>(std::max(real_, 0) / 8);
  }
  void RestartAt(size_t pos) {
    pos_ = pos;
    buffer_ = 0;
    count_ = 0;
    real_ = 0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint64_t buffer_ = 0;
  int count_ = 0;  // bits in the buffer
  int real_ = 0;   // of them, bits that came from the stream
  bool failed_ = false;
};

// A canonical Huffman code of path lengths: codes of one length are consecutive, in symbol order.
class Tree {
 public:
  // False when the lengths over-subscribe the code space. An empty code is valid (never read).
  bool Build(const uint8_t* lengths, int count) {
    counts_.fill(0);
    for (int i = 0; i < count; ++i)
      ++counts_[lengths[i]];
    counts_[0] = 0;
    int32_t left = 1;
    for (int len = 1; len <= kMaxCodeLength; ++len) {
      left = left * 2 - counts_[len];
      if (left < 0)
        return false;
    }
    std::array<uint16_t, kMaxCodeLength + 2> offsets{};
    for (int len = 1; len <= kMaxCodeLength; ++len)
      offsets[len + 1] = static_cast<uint16_t>(offsets[len] + counts_[len]);
    symbols_.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      if (lengths[i])
        symbols_[offsets[lengths[i]]++] = static_cast<uint16_t>(i);
    }
    // The fast table: every code of up to kFastBits bits, replicated over the bits after it.
    fast_.fill(0xFFFF);
    uint32_t code = 0;
    int index = 0;
    for (int len = 1; len <= kFastBits; ++len) {
      for (int k = 0; k < counts_[len]; ++k, ++code, ++index) {
        const uint32_t first = code << (kFastBits - len);
        for (uint32_t j = 0; j < (1u << (kFastBits - len)); ++j)
          fast_[first + j] = static_cast<uint16_t>((symbols_[index] << 5) | len);
      }
      code <<= 1;
    }
    return true;
  }

  // The next symbol; -1 for a code that the tree does not hold.
  int Decode(BitReader& bits) const {
    const uint32_t window = bits.Peek(kMaxCodeLength);
    const uint16_t entry = fast_[window >> (kMaxCodeLength - kFastBits)];
    if (entry != 0xFFFF) {
      bits.Skip(entry & 31);
      return entry >> 5;
    }
    uint32_t code = 0, first = 0;
    int index = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len) {
      code |= (window >> (kMaxCodeLength - len)) & 1;
      const uint32_t n = counts_[len];
      if (code - first < n) {
        bits.Skip(len);
        return symbols_[index + (code - first)];
      }
      index += static_cast<int>(n);
      first = (first + n) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  static constexpr int kFastBits = 10;
  std::array<uint16_t, kMaxCodeLength + 1> counts_{};
  std::vector<uint16_t> symbols_;
  std::array<uint16_t, 1u << kFastBits> fast_{};
};

class Decoder {
 public:
  Decoder(const uint8_t* src, size_t src_len, uint8_t* out, size_t out_len, size_t history,
          int slots)
      : bits_(src, src_len),
        src_(src),
        src_len_(src_len),
        out_(out),
        out_len_(out_len),
        pos_(history),
        start_(history),
        main_size_(kNumChars + 8 * slots) {}

  bool Run();
  bool translate() const { return translate_; }
  uint32_t translation_size() const { return translation_size_; }

 private:
  bool ReadLengths(uint8_t* lengths, uint8_t* previous, int first, int last);
  bool DecodeCompressed(size_t end, bool aligned, bool cut);
  bool CopyUncompressed(size_t end);
  void MaybeAlign() {
    const size_t frame = (pos_ - start_) / kFrameSize;
    if (frame != aligned_frame_) {
      aligned_frame_ = frame;
      bits_.Align();
    }
  }

  BitReader bits_;
  const uint8_t* src_;
  size_t src_len_;
  uint8_t* out_;
  size_t out_len_;  // history plus the asked bytes
  size_t pos_;
  size_t start_;
  size_t aligned_frame_ = 0;
  int main_size_;
  bool translate_ = false;
  uint32_t translation_size_ = 0;
  uint32_t r_[3] = {1, 1, 1};
  std::array<uint8_t, kMaxMainTree> main_lengths_{};
  std::array<uint8_t, kLengthTreeSize> length_lengths_{};
  Tree main_tree_, length_tree_, aligned_tree_;
};

bool Decoder::ReadLengths(uint8_t* lengths, uint8_t* previous, int first, int last) {
  std::array<uint8_t, kPreTreeSize> pre_lengths{};
  for (auto& l : pre_lengths)
    l = static_cast<uint8_t>(bits_.Read(4));
  Tree pre;
  if (!pre.Build(pre_lengths.data(), kPreTreeSize))
    return false;
  int i = first;
  while (i < last) {
    const int code = pre.Decode(bits_);
    if (code < 0 || bits_.failed())
      return false;
    if (code <= 16) {
      lengths[i] = static_cast<uint8_t>((previous[i] + 17 - code) % 17);
      ++i;
      continue;
    }
    int run = 0;
    uint8_t value = 0;
    if (code == 17) {
      run = 4 + static_cast<int>(bits_.Read(4));
    } else if (code == 18) {
      run = 20 + static_cast<int>(bits_.Read(5));
    } else {
      run = 4 + static_cast<int>(bits_.Read(1));
      const int z = pre.Decode(bits_);
      if (z < 0 || z > 16)
        return false;
      value = static_cast<uint8_t>((previous[i] + 17 - z) % 17);
    }
    if (i + run > last)
      return false;
    std::memset(lengths + i, value, static_cast<size_t>(run));
    i += run;
  }
  std::memcpy(previous + first, lengths + first, static_cast<size_t>(last - first));
  return !bits_.failed();
}

// cut: the block goes on past the asked length, so a match that runs past it ends there.
bool Decoder::DecodeCompressed(size_t end, bool aligned, bool cut) {
  while (pos_ < end) {
    MaybeAlign();
    const int symbol = main_tree_.Decode(bits_);
    if (symbol < 0 || bits_.failed())
      return false;
    if (symbol < kNumChars) {
      out_[pos_++] = static_cast<uint8_t>(symbol);
      continue;
    }
    const int header = symbol - kNumChars;
    uint32_t length = static_cast<uint32_t>(header & 7);
    if (length == 7) {
      const int footer = length_tree_.Decode(bits_);
      if (footer < 0)
        return false;
      length += static_cast<uint32_t>(footer);
    }
    length += kMinMatch;
    const int slot = header >> 3;
    uint32_t offset;
    if (slot == 0) {
      offset = r_[0];
    } else if (slot == 1) {
      offset = r_[1];
      r_[1] = r_[0];
      r_[0] = offset;
    } else if (slot == 2) {
      offset = r_[2];
      r_[2] = r_[0];
      r_[0] = offset;
    } else {
      const int extra = kSlots.extra[slot];
      uint32_t formatted = kSlots.base[slot];
      if (aligned && extra >= 3) {
        formatted += bits_.Read(extra - 3) << 3;
        const int low = aligned_tree_.Decode(bits_);
        if (low < 0)
          return false;
        formatted += static_cast<uint32_t>(low);
      } else {
        formatted += bits_.Read(extra);
      }
      offset = formatted - 2;
      r_[2] = r_[1];
      r_[1] = r_[0];
      r_[0] = offset;
    }
    if (bits_.failed() || offset == 0 || offset > pos_)
      return false;
    if (length > end - pos_) {
      if (!cut)
        return false;
      length = static_cast<uint32_t>(end - pos_);
    }
    uint8_t* to = out_ + pos_;
    const uint8_t* from = to - offset;
    if (offset >= length) {
      std::memcpy(to, from, length);
    } else {
      for (uint32_t k = 0; k < length; ++k)
        to[k] = from[k];
    }
    pos_ += length;
  }
  return true;
}

bool Decoder::CopyUncompressed(size_t end) {
  size_t at = bits_.BytePosition();
  if (bits_.failed() || at > src_len_ || src_len_ - at < 12)
    return false;
  for (uint32_t& r : r_) {
    r = src_[at] | (uint32_t{src_[at + 1]} << 8) | (uint32_t{src_[at + 2]} << 16) |
        (uint32_t{src_[at + 3]} << 24);
    at += 4;
  }
  const size_t n = end - pos_;
  if (src_len_ - at < n)
    return false;
  std::memcpy(out_ + pos_, src_ + at, n);
  pos_ += n;
  at += n;
  if (n & 1)
    ++at;  // the pad byte that keeps the stream on 16-bit words
  bits_.RestartAt(std::min(at, src_len_));
  aligned_frame_ = (pos_ - start_) / kFrameSize;
  return true;
}

bool Decoder::Run() {
  if (pos_ == out_len_ && src_len_ == 0)
    return true;
  translate_ = bits_.Read(1) != 0;
  if (translate_) {
    translation_size_ = bits_.Read(16) << 16;
    translation_size_ |= bits_.Read(16);
  }
  while (pos_ < out_len_) {
    MaybeAlign();
    const uint32_t type = bits_.Read(3);
    const uint32_t size = bits_.Read(24);
    if (bits_.failed() || size == 0)
      return false;
    const size_t end = pos_ + std::min<size_t>(size, out_len_ - pos_);
    switch (type) {
      case kAligned: {
        std::array<uint8_t, kAlignedTreeSize> aligned_lengths{};
        for (auto& l : aligned_lengths)
          l = static_cast<uint8_t>(bits_.Read(3));
        if (!aligned_tree_.Build(aligned_lengths.data(), kAlignedTreeSize))
          return false;
      }
        [[fallthrough]];
      case kVerbatim: {
        std::array<uint8_t, kMaxMainTree> main{};
        std::array<uint8_t, kLengthTreeSize> lengths{};
        if (!ReadLengths(main.data(), main_lengths_.data(), 0, kNumChars) ||
            !ReadLengths(main.data(), main_lengths_.data(), kNumChars, main_size_) ||
            !ReadLengths(lengths.data(), length_lengths_.data(), 0, kLengthTreeSize) ||
            !main_tree_.Build(main.data(), main_size_) ||
            !length_tree_.Build(lengths.data(), kLengthTreeSize)) {
          return false;
        }
        if (!DecodeCompressed(end, type == kAligned, size > out_len_ - pos_))
          return false;
        break;
      }
      case kUncompressed:
        if (!CopyUncompressed(end))
          return false;
        break;
      default:
        return false;
    }
  }
  return !bits_.failed();
}

// Turns the absolute call targets of one frame back into relative ones.
void UntranslateFrame(uint8_t* frame, size_t size, uint32_t frame_offset, uint32_t translation) {
  if (size <= 10)
    return;
  for (size_t i = 0; i < size - 10;) {
    if (frame[i] != 0xE8) {
      ++i;
      continue;
    }
    const int32_t current = static_cast<int32_t>(frame_offset + i);
    int32_t value;
    std::memcpy(&value, frame + i + 1, 4);  // little-endian on every host we build for
    if (value >= -current && value < static_cast<int32_t>(translation)) {
      const int32_t relative =
          value >= 0 ? value - current : value + static_cast<int32_t>(translation);
      std::memcpy(frame + i + 1, &relative, 4);
    }
    i += 5;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t lzx_decompress(
    const void* src, uint64_t src_len, void* dst, uint64_t dst_len, uint32_t window_size,
    const void* window_data, uint64_t window_data_len) {
  uint32_t window_bits = 0;
  while (window_bits < 31 && (1u << window_bits) < window_size)
    ++window_bits;
  const int slots = (1u << window_bits) == window_size ? SlotCount(window_bits) : 0;
  if (!slots || (!src && src_len) || (!dst && dst_len) || (!window_data && window_data_len) ||
      window_data_len > window_size || dst_len > (uint64_t{1} << 40)) {
    return 1;
  }
  // History first, then the output: matches reach back into the history as into earlier output.
  // Without history the output itself is the window.
  const size_t history = static_cast<size_t>(window_data_len);
  std::vector<uint8_t> work;
  uint8_t* window = static_cast<uint8_t*>(dst);
  if (history) {
    work.resize(history + static_cast<size_t>(dst_len));
    std::memcpy(work.data(), window_data, history);
    window = work.data();
  }
  Decoder decoder(static_cast<const uint8_t*>(src), static_cast<size_t>(src_len), window,
                  history + static_cast<size_t>(dst_len), history, slots);
  if (!decoder.Run())
    return 2;
  if (history && dst_len)
    std::memcpy(dst, work.data() + history, static_cast<size_t>(dst_len));
  // The call targets are turned back once every match has been copied from the window.
  uint8_t* out = static_cast<uint8_t*>(dst);
  if (decoder.translate() && decoder.translation_size()) {
    for (uint64_t at = 0; at < dst_len && at < 0x40000000; at += kFrameSize) {
      UntranslateFrame(out + at, static_cast<size_t>(std::min<uint64_t>(kFrameSize, dst_len - at)),
                       static_cast<uint32_t>(at), decoder.translation_size());
    }
  }
  return 0;
}
