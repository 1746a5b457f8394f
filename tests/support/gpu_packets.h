// Builders for GPU front-end tests: rings of type-0, type-1, type-2 and type-3 packets as the game
// writes them (big-endian dwords), a 512 MB guest physical memory with a guard page above its
// top, and a recorder of what the command processor hands over.
#pragma once

#include <title/fixtures.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "gpu/command_processor.h"

namespace qel::test {

class RingBuilder {
 public:
  // Registers first, first + 1, ... (or all to first with one_register).
  RingBuilder& Type0(uint32_t first, std::initializer_list<uint32_t> values,
                     bool one_register = false);
  RingBuilder& Type0(uint32_t first, const std::vector<uint32_t>& values,
                     bool one_register = false);
  RingBuilder& Type1(uint32_t register_a, uint32_t value_a, uint32_t register_b, uint32_t value_b);
  RingBuilder& Type2();
  RingBuilder& Type3(uint32_t opcode, std::initializer_list<uint32_t> data, bool predicate = false);
  RingBuilder& Type3(uint32_t opcode, const std::vector<uint32_t>& data, bool predicate = false);
  // One dword as it stands (a header whose data is cut off, filler, garbage).
  RingBuilder& Raw(uint32_t dword);

  // The ring as big-endian dwords.
  const std::vector<uint32_t>& be() const { return be_; }
  const uint32_t* data() const { return be_.data(); }
  uint32_t size() const { return static_cast<uint32_t>(be_.size()); }

 private:
  std::vector<uint32_t> be_;
};

// A ring of packets that look plausible: handled opcodes with short or random data, addresses
// anywhere (often near the top of physical memory or in its first 4 MB), register runs of any
// length, and plain garbage. Big-endian dwords.
std::vector<uint32_t> RandomRing(std::mt19937& rng, uint32_t dwords);

// How much of physical memory a test runtime commits: all of it, or only what a game allocates
// (kAllocatedLow and kAllocatedHigh, the ranges these tests place their data in).
enum class Commit { kAll, kAllocatedOnly };
inline constexpr uint32_t kAllocatedLow = 0x00400000;   // [0, 4 MB)
inline constexpr uint32_t kAllocatedHigh = 0x1FF00000;  // [top - 1 MB, top)
// In kAllocatedOnly, nothing is committed at kUnallocated.
inline constexpr uint32_t kUnallocated = 0x08000000;

// A runtime whose 512 MB of guest physical memory are all committed (the GPU may touch any of
// it), or only in part, as the runtime commits what the game allocated; the runtime keeps
// inaccessible space above the top, so a read past it faults the test.
class PhysicalMemory {
 public:
  explicit PhysicalMemory(Commit commit = Commit::kAll);
  PhysicalMemory(const PhysicalMemory&) = delete;
  PhysicalMemory& operator=(const PhysicalMemory&) = delete;

  title::fixtures::GuestEnv& env() { return env_; }

  uint8_t* host(uint32_t physical) const { return base_ + physical; }
  void Store32(uint32_t physical, uint32_t value) const;  // big-endian
  uint32_t Load32(uint32_t physical) const;               // big-endian
  uint32_t LoadLE32(uint32_t physical) const;
  void StoreRing(uint32_t physical, const RingBuilder& ring) const;

 private:
  title::fixtures::GuestEnv env_;
  uint8_t* base_ = nullptr;
};

// What reached the command processor's callables.
struct CpRecorder {
  struct Swap {
    uint32_t front_buffer, width, height;
    bool operator==(const Swap&) const = default;
  };
  struct Query {
    uint32_t address;
    bool is_end;
    bool operator==(const Query&) const = default;
  };
  std::vector<gpu::DrawPacket> draws;
  std::vector<gpu::DrawPacket> resolves;
  std::vector<Swap> swaps;
  std::vector<uint32_t> interrupts;
  std::vector<Query> queries;
  bool take_queries = false;

  void Install(gpu::CommandProcessor& cp);
};

}  // namespace qel::test
