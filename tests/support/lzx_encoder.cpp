/*
 * Compresses a byte string into one LZX bit stream. The encoder optionally rewrites call targets,
 * then cuts the data into blocks. A compressed block takes two passes: the first picks literals
 * and matches as tokens, and the second writes the trees built from their frequencies and then the
 * coded tokens. Three things carry over from block to block and must stay in step with a decoder:
 * the repeated offsets, the previous tree lengths that new lengths are coded against, and the
 * frame last aligned to. Counts of what was written go to a per-thread record that each encode
 * resets.
 */
#include "support/lzx_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <queue>
#include <vector>

namespace qel::test {
namespace {

constexpr uint32_t kFrame = 0x8000;
constexpr int kNumChars = 256;
constexpr int kLengthTree = 249;
constexpr int kMinMatch = 2;
constexpr int kMaxMatch = 257;

thread_local LzxStats stats;

struct Slots {
  uint32_t base[51];
  int extra[51];
  // Slots 0 to 3 cover one value each; from there every pair of slots gets one more extra bit, up
  // to 17. So slots 4 and 5 have 1 bit and bases 4 and 6, slots 6 and 7 have 2 bits and bases 8
  // and 12.
  Slots() {
    uint32_t b = 0;
    for (int i = 0; i < 51; ++i) {
      extra[i] = i < 4 ? 0 : std::min((i - 2) / 2, 17);
      base[i] = b;
      b += 1u << extra[i];
    }
  }
};
const Slots kSlots;

// The slot count fixes the size of the main tree, at 8 symbols per slot: a window of 0x20000 gives
// 34 slots and 256 + 8 * 34 = 528 symbols. Sizes not listed get 50 slots.
int SlotCount(uint32_t window) {
  switch (window) {
    case 0x8000:
      return 30;
    case 0x10000:
      return 32;
    case 0x20000:
      return 34;
    case 0x40000:
      return 36;
    case 0x80000:
      return 38;
    case 0x100000:
      return 42;
    default:
      return 50;
  }
}

class BitWriter {
 public:
  // Bits enter a 16-bit word from the most significant end, and a full word goes out low byte
  // first. With bits = 0 nothing is written, which slots without extra bits rely on.
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      word_ = static_cast<uint16_t>((word_ << 1) | ((value >> i) & 1));
      if (++count_ == 16)
        Flush();
    }
  }
  // Adds nothing when the stream already stands on a 16-bit boundary, unlike PadForBytes, which
  // then writes a whole word.
  void Align() {
    if (count_)
      Put(0, 16 - count_);
  }
  // 1 to 16 bits of padding, as an uncompressed block's head needs.
  void PadForBytes() { Put(0, count_ ? 16 - count_ : 16); }
  // Appends behind the bit buffer's back, so no bits may be pending in word_; PadForBytes must
  // come first.
  void Bytes(const void* data, size_t n) { out_.append(static_cast<const char*>(data), n); }
  std::string& out() { return out_; }

 private:
  void Flush() {
    out_.push_back(static_cast<char>(word_ & 0xFF));
    out_.push_back(static_cast<char>(word_ >> 8));
    word_ = 0;
    count_ = 0;
  }
  std::string out_;
  uint16_t word_ = 0;
  int count_ = 0;
};

// Huffman path lengths of at most max_length bits for the frequencies.
std::vector<uint8_t> BuildLengths(std::vector<uint32_t> freq, int max_length) {
  const size_t n = freq.size();
  std::vector<uint8_t> lengths(n, 0);
  // Each round builds a Huffman tree and takes leaf depths as code lengths. If the deepest leaf
  // exceeds max_length, the frequencies are halved, rounding up, and the tree is rebuilt. A count
  // such as 5 goes to 3, 2 and then stays at 1, so no used symbol loses its code while the tree
  // grows flatter.
  for (;;) {
    struct Node {
      uint64_t weight;
      int index;
    };
    std::vector<int> parent;
    auto cmp = [](const Node& a, const Node& b) {
      // Reversed comparison, so the heap's top is the lightest node. Equal weights go by lower
      // index, which makes the lengths reproducible.
      return a.weight != b.weight ? a.weight > b.weight : a.index > b.index;
    };
    std::priority_queue<Node, std::vector<Node>, decltype(cmp)> heap(cmp);
    std::vector<int> leaf_node(n, -1);
    for (size_t i = 0; i < n; ++i) {
      if (freq[i]) {
        leaf_node[i] = static_cast<int>(parent.size());
        parent.push_back(-1);
        heap.push({freq[i], leaf_node[i]});
      }
    }
    if (heap.empty())
      return lengths;
    // A lone leaf would be the root with depth 0, and length 0 means an unused symbol, so it gets
    // one bit.
    if (heap.size() == 1) {
      for (size_t i = 0; i < n; ++i)
        lengths[i] = freq[i] ? 1 : 0;
      return lengths;
    }
    while (heap.size() > 1) {
      Node a = heap.top();
      heap.pop();
      Node b = heap.top();
      heap.pop();
      const int p = static_cast<int>(parent.size());
      parent.push_back(-1);
      parent[a.index] = p;
      parent[b.index] = p;
      heap.push({a.weight + b.weight, p});
    }
    int longest = 0;
    for (size_t i = 0; i < n; ++i) {
      if (leaf_node[i] < 0)
        continue;
      int depth = 0;
      for (int k = leaf_node[i]; parent[k] >= 0; k = parent[k])
        ++depth;
      lengths[i] = static_cast<uint8_t>(std::min(depth, 255));
      longest = std::max(longest, depth);
    }
    if (longest <= max_length)
      return lengths;
    for (uint32_t& f : freq) {
      if (f)
        f = (f + 1) / 2;
    }
  }
}

// Codes of one length are consecutive in symbol order, and shorter codes come first, so the
// lengths alone define them. Lengths 1, 2, 2 give codes 0, 10 and 11 in binary.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  uint32_t count[18] = {};
  for (uint8_t l : lengths)
    ++count[l];
  // Symbols without a code must not shift the first code of length 1.
  count[0] = 0;
  uint32_t next[18] = {};
  uint32_t code = 0;
  for (int len = 1; len <= 17; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i])
      codes[i] = next[lengths[i]]++;
  }
  return codes;
}

struct Code {
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;
  void Put(BitWriter& w, int symbol) const { w.Put(codes[symbol], lengths[symbol]); }
};

Code MakeCode(const std::vector<uint32_t>& freq, int max_length) {
  Code c;
  c.lengths = BuildLengths(freq, max_length);
  c.codes = CanonicalCodes(c.lengths);
  return c;
}

// One entry of the run-length form of a tree's code lengths: a pre-tree symbol, then its raw extra
// bits, then for 19 a second pre-tree symbol.
struct PreSymbol {
  int symbol;
  int extra_bits;
  uint32_t extra;
  int second;  // the value symbol after 19, else -1
};

// Writes lengths[first, last) as differences to previous through a pre-tree of its own.
void WriteLengths(BitWriter& w, const uint8_t* lengths, uint8_t* previous, int first, int last) {
  std::vector<PreSymbol> symbols;
  int i = first;
  while (i < last) {
    int run = 1;
    while (i + run < last && lengths[i + run] == lengths[i])
      ++run;
    // Symbol 18 stands for 20 to 51 zeros and 17 for 4 to 19, with the run's excess in the extra
    // bits. Sixty zeros become 18 with extra 31 (51 zeros), then 17 with extra 5 (9 zeros).
    if (lengths[i] == 0 && run >= 20) {
      run = std::min(run, 51);
      symbols.push_back({18, 5, static_cast<uint32_t>(run - 20), -1});
    } else if (lengths[i] == 0 && run >= 4) {
      run = std::min(run, 19);
      symbols.push_back({17, 4, static_cast<uint32_t>(run - 4), -1});
    } else if (run >= 4) {
      run = std::min(run, 5);
      // The difference is modulo 17 because lengths range from 0 to 16: going from 3 to 5 gives (3
      // + 17 - 5) % 17 = 15. Only the run's first previous length counts; the rest of the run
      // repeats the resulting length.
      const int z = (previous[i] + 17 - lengths[i]) % 17;
      symbols.push_back({19, 1, static_cast<uint32_t>(run - 4), z});
    } else {
      run = 1;
      symbols.push_back({(previous[i] + 17 - lengths[i]) % 17, 0, 0, -1});
    }
    i += run;
  }
  std::vector<uint32_t> freq(20, 0);
  for (const PreSymbol& s : symbols) {
    ++freq[s.symbol];
    if (s.second >= 0)
      ++freq[s.second];
  }
  // The pre-tree's own lengths are stored in 4 bits each, so they are limited to 15.
  const Code pre = MakeCode(freq, 15);
  for (int k = 0; k < 20; ++k)
    w.Put(pre.lengths[k], 4);
  for (const PreSymbol& s : symbols) {
    pre.Put(w, s.symbol);
    if (s.extra_bits)
      w.Put(s.extra, s.extra_bits);
    if (s.second >= 0)
      pre.Put(w, s.second);
  }
  // The next block's differences start from these lengths, so this range has to be updated after
  // it is written.
  std::memcpy(previous + first, lengths + first, static_cast<size_t>(last - first));
}

// One literal or match of a block, kept until the trees are known. Literals are looked up by
// position in the data; for a match the footer is -1 when the header alone holds the length.
struct Token {
  uint32_t position;
  uint32_t length;  // 0: a literal
  int slot;
  uint32_t extra;  // the offset's extra bits (formatted offset minus the slot's base)
  int length_header;
  int length_footer;
};

// Turns the relative 32-bit operand after each 0xE8 byte into an absolute one, frame by frame, so
// that calls to one target share the same bytes. At position 100 an operand of 50 becomes 150.
// Operands that would reach translation or beyond wrap to negative values instead, which keeps the
// mapping reversible; those out of range stay as they are. The last 10 bytes of a frame are never
// starting points.
void TranslateCalls(std::string& data, uint32_t translation) {
  for (size_t at = 0; at < data.size() && at < 0x40000000; at += kFrame) {
    const size_t size = std::min<size_t>(kFrame, data.size() - at);
    if (size <= 10)
      continue;
    uint8_t* frame = reinterpret_cast<uint8_t*>(data.data() + at);
    for (size_t i = 0; i < size - 10;) {
      if (frame[i] != 0xE8) {
        ++i;
        continue;
      }
      const int32_t current = static_cast<int32_t>(at + i);
      int32_t rel;
      std::memcpy(&rel, frame + i + 1, 4);
      const int32_t ts = static_cast<int32_t>(translation);
      int32_t abs = rel;
      if (rel >= -current && rel < ts - current)
        abs = rel + current;
      else if (rel >= ts - current && rel < ts)
        abs = rel - ts;
      std::memcpy(frame + i + 1, &abs, 4);
      // Skips the operand too, so a 0xE8 inside it is not taken for another call.
      i += 5;
    }
  }
}

// The source may run into the bytes being matched: with a distance of 1, a run of equal bytes
// matches itself. The limit is the block's end, so no match leaves its block.
uint32_t MatchLength(const std::string& d, size_t pos, size_t from, size_t limit) {
  uint32_t n = 0;
  while (pos + n < limit && n < kMaxMatch && d[from + n] == d[pos + n])
    ++n;
  return n;
}

}  // namespace

LzxStats LastLzxStats() {
  return stats;
}

std::string LzxEncode(std::string_view input, const LzxOptions& options) {
  stats = {};
  std::string data(input);
  if (options.call_translation)
    TranslateCalls(data, options.translation_size);
  const int slots = SlotCount(options.window_size);
  const int main_size = kNumChars + 8 * slots;
  const uint32_t max_offset = options.window_size - 3;
  // A block size of 0 would never advance the main loop.
  const uint32_t block_size = std::max<uint32_t>(options.block_size, 1);

  BitWriter w;
  w.Put(options.call_translation ? 1 : 0, 1);
  if (options.call_translation) {
    w.Put(options.translation_size >> 16, 16);
    w.Put(options.translation_size & 0xFFFF, 16);
  }
  std::vector<uint8_t> main_previous(static_cast<size_t>(main_size), 0);
  std::vector<uint8_t> length_previous(kLengthTree, 0);
  uint32_t r[3] = {1, 1, 1};
  size_t aligned_frame = 0;
  // Pads once for each newly entered frame, judged by where a block or token starts. A match of 4
  // bytes from 0x7FFF crosses the boundary unpadded, and the padding comes before the token at
  // 0x8003.
  auto maybe_align = [&](size_t pos) {
    if (pos / kFrame != aligned_frame) {
      aligned_frame = pos / kFrame;
      w.Align();
    }
  };
  // The last place each 3-byte hash was seen, and the chain behind it.
  std::vector<int64_t> head(1 << 16, -1), chain(data.size(), -1);
  auto hash_at = [&](size_t p) {
    return ((uint8_t(data[p]) << 8) ^ (uint8_t(data[p + 1]) << 4) ^ uint8_t(data[p + 2])) & 0xFFFF;
  };
  // Hashing reads three bytes, so the last two positions of the data are not entered.
  auto insert = [&](size_t p) {
    if (p + 2 < data.size()) {
      const uint32_t h = hash_at(p);
      chain[p] = head[h];
      head[h] = static_cast<int64_t>(p);
    }
  };

  size_t pos = 0;
  int block_index = 0;
  while (pos < data.size()) {
    const size_t end = std::min<size_t>(pos + block_size, data.size());
    uint32_t type = 1;
    switch (options.blocks) {
      case LzxBlocks::kVerbatim:
        type = 1;
        break;
      case LzxBlocks::kAligned:
        type = 2;
        break;
      case LzxBlocks::kUncompressed:
        type = 3;
        break;
      case LzxBlocks::kMixed:
        type = static_cast<uint32_t>(block_index % 3) + 1;
        break;
    }
    ++block_index;
    ++stats.blocks[type];
    maybe_align(pos);
    w.Put(type, 3);
    w.Put(static_cast<uint32_t>(end - pos), 24);
    // The padding leaves the stream on a byte position, where the three repeated offsets follow as
    // little-endian 32-bit values and then the raw data. An odd size gets one zero byte to restore
    // 16-bit alignment.
    if (type == 3) {
      w.PadForBytes();
      for (uint32_t v : r) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        w.Bytes(b, 4);
      }
      w.Bytes(data.data() + pos, end - pos);
      if ((end - pos) & 1)
        w.Bytes("\0", 1);
      // Later blocks may match into this one, so its positions go into the chains as well.
      for (size_t p = pos; p < end; ++p)
        insert(p);
      pos = end;
      aligned_frame = pos / kFrame;
      continue;
    }
    // Matches of the block, greedy, preferring the repeated offsets.
    std::vector<Token> tokens;
    uint32_t rr[3] = {r[0], r[1], r[2]};
    size_t p = pos;
    while (p < end) {
      uint32_t best_length = 0, best_offset = 0;
      int best_repeat = -1;
      for (int k = 0; k < 3; ++k) {
        // An offset larger than the current position would point before the start of the data.
        if (rr[k] == 0 || rr[k] > p)
          continue;
        const uint32_t n = MatchLength(data, p, p - rr[k], end);
        if (n >= kMinMatch && n > best_length) {
          best_length = n;
          best_offset = rr[k];
          best_repeat = k;
        }
      }
      if (p + 2 < end) {
        int tries = 64;
        // The chain leads to ever older positions, so the offsets only grow and the first one too
        // large ends the search. At most 64 candidates are tried.
        for (int64_t c = head[hash_at(p)]; c >= 0 && tries-- > 0; c = chain[c]) {
          const uint32_t offset = static_cast<uint32_t>(p - static_cast<size_t>(c));
          if (offset > max_offset)
            break;
          const uint32_t n = MatchLength(data, p, static_cast<size_t>(c), end);
          // A new offset costs more bits than a repeated one, so it must beat the best so far by
          // at least 2: a repeated match of 4 bytes gives way only to 6 or more.
          if (n >= 3 && n > best_length + 1) {
            best_length = n;
            best_offset = offset;
            best_repeat = -1;
          }
        }
      }
      Token t{static_cast<uint32_t>(p), 0, 0, 0, 0, 0};
      if (best_length >= kMinMatch) {
        t.length = best_length;
        if (best_repeat >= 0) {
          t.slot = best_repeat;
          ++stats.repeats[best_repeat];
          // The used offset trades places with the first one; the third stays put. A new offset
          // below instead pushes the others down and drops the last.
          std::swap(rr[0], rr[best_repeat]);
        } else {
          // Values 0 to 2 are taken by the repeated offsets, so real offsets are shifted by 2.
          // Offset 100 becomes 102, which falls into slot 13 with base 96 and leaves 6 for its 5
          // extra bits.
          const uint32_t formatted = best_offset + 2;
          int slot = 3;
          while (slot + 1 < slots && kSlots.base[slot + 1] <= formatted)
            ++slot;
          t.slot = slot;
          t.extra = formatted - kSlots.base[slot];
          rr[2] = rr[1];
          rr[1] = rr[0];
          rr[0] = best_offset;
        }
        // The main symbol holds lengths 2 to 8 directly; header 7 sends the rest to the length
        // tree. Length 12 gives header 7 and footer 3, and the maximum of 257 gives footer 248,
        // the tree's last symbol.
        const uint32_t l = best_length - kMinMatch;
        t.length_header = static_cast<int>(std::min<uint32_t>(l, 7));
        t.length_footer = l >= 7 ? static_cast<int>(l - 7) : -1;
        if (p / kFrame != (p + best_length - 1) / kFrame)
          ++stats.matches_across_frames;
        for (uint32_t k = 0; k < best_length; ++k)
          insert(p + k);
        p += best_length;
      } else {
        insert(p);
        ++p;
      }
      tokens.push_back(t);
    }
    // The trees of the block.
    std::vector<uint32_t> main_freq(static_cast<size_t>(main_size), 0), length_freq(kLengthTree, 0),
        aligned_freq(8, 0);
    const bool aligned = type == 2;
    for (const Token& t : tokens) {
      if (!t.length) {
        ++main_freq[static_cast<uint8_t>(data[t.position])];
        continue;
      }
      ++main_freq[kNumChars + t.slot * 8 + t.length_header];
      if (t.length_footer >= 0)
        ++length_freq[t.length_footer];
      // This condition has to agree with the one used when writing offsets, or a symbol could be
      // written that has no code.
      if (aligned && t.slot >= 3 && kSlots.extra[t.slot] >= 3)
        ++aligned_freq[t.extra & 7];
    }
    Code aligned_code;
    if (aligned) {
      aligned_code = MakeCode(aligned_freq, 7);
      for (int k = 0; k < 8; ++k)
        w.Put(aligned_code.lengths[k], 3);
    }
    const Code main_code = MakeCode(main_freq, 16);
    const Code length_code = MakeCode(length_freq, 16);
    // Literals and match symbols of the main tree are sent as two parts, each with its own
    // pre-tree. A length tree without any use is still sent, as all zeros.
    WriteLengths(w, main_code.lengths.data(), main_previous.data(), 0, kNumChars);
    WriteLengths(w, main_code.lengths.data(), main_previous.data(), kNumChars, main_size);
    WriteLengths(w, length_code.lengths.data(), length_previous.data(), 0, kLengthTree);
    for (const Token& t : tokens) {
      maybe_align(t.position);
      if (!t.length) {
        main_code.Put(w, static_cast<uint8_t>(data[t.position]));
        ++stats.literals;
        continue;
      }
      ++stats.matches;
      main_code.Put(w, kNumChars + t.slot * 8 + t.length_header);
      if (t.length_footer >= 0) {
        length_code.Put(w, t.length_footer);
        ++stats.long_lengths;
      }
      if (t.slot >= 3) {
        const int extra = kSlots.extra[t.slot];
        if (aligned && extra >= 3) {
          w.Put(t.extra >> 3, extra - 3);
          aligned_code.Put(w, static_cast<int>(t.extra & 7));
          ++stats.aligned_offsets;
        } else {
          w.Put(t.extra, extra);
        }
      }
    }
    // The next block, whether compressed or not, starts from the offsets this one ended with.
    std::copy(rr, rr + 3, r);
    pos = end;
  }
  // Bits still waiting in word_ reach the output only when the word is full.
  w.Align();
  return w.out();
}

}  // namespace qel::test
