// Vertex and index pages in mirror mode: the stale pages a draw reads are copied, marked current
// and watched again, and a CPU write makes them stale once more.
#include "gpu/renderer/vertex_pages.h"

#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <algorithm>
#include <cstring>

#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/shaders/shader_cache.h"
#include "renderer_fixture.h"
#include "support/shader_corpus.h"

namespace qel::gpu::test {
namespace {

class VertexPagesTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    // Without ID3D12Device3 the renderer cannot open guest memory as a heap: the mirror.
    d3d12_standin::RefuseInterface(__uuidof(ID3D12Device3));
    ASSERT_TRUE(InitDevice());
    d3d12_standin::AllowInterface(__uuidof(ID3D12Device3));
    ASSERT_EQ(State().mirrorMode, 1);
    CompleteFrameSlot();
    virtual_ = env_.AllocPhysical(0x10000);
    ASSERT_NE(virtual_, 0u);
    physical_ = virtual_ & 0x1FFFFFFFu;
    for (uint32_t i = 0; i < 0x10000; ++i)
      env_.memory().HostAddressOfPhysical(physical_)[i] = static_cast<uint8_t>(i * 7 + 1);
  }

  bool Current(uint32_t address) const {
    const uint32_t page = address >> 12;
    return (State().mirrorCurrentBits[page >> 6].load() >> (page & 63)) & 1;
  }

  size_t Calls(const char* name) const {
    const auto calls = d3d12_standin::RecordedCalls(State().commandList.Get());
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
  }

  // Executes the recorded list and waits for it; the mirror's bytes at a guest address.
  const uint8_t* MirrorAfterSubmit(uint32_t address) {
    EXPECT_TRUE(SubmitFrame());
    FlushGpu(flushes_);
    d3d12_standin::SubresourceBytes bytes;
    EXPECT_TRUE(d3d12_standin::GetSubresourceBytes(State().guestMemoryBuffer.Get(), 0, &bytes));
    return bytes.data + address;
  }

  const uint8_t* Guest(uint32_t address) { return env_.memory().HostAddressOfPhysical(address); }

  GuestRegisters registers_{};
  uint32_t virtual_ = 0;
  uint32_t physical_ = 0;
  uint64_t flushes_ = 0;
};

TEST_F(VertexPagesTest, AStraddlingStreamCopiesBothStalePagesAndWatchesThem) {
  const uint32_t start = physical_ + 0x1000 - 4;
  UploadVertexPages(nullptr, registers_, start, 8);
  EXPECT_TRUE(Current(start));
  EXPECT_TRUE(Current(start + 4));
  EXPECT_FALSE(Current(start + 0x1004));
  EXPECT_EQ(State().uploaded_bytes, 0x2000u);
  EXPECT_EQ(Calls("CopyBufferRegion"), 1u);
  EXPECT_EQ(State().guestMemoryState, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);

  // The watch is armed again: a CPU write near the pages makes them stale (the runtime reports
  // such writes for the block around the page).
  env_.base()[virtual_ + 0x10] = 0x5A;
  EXPECT_FALSE(Current(start));
  EXPECT_FALSE(Current(start + 4));
  UploadVertexPages(nullptr, registers_, start, 8);
  EXPECT_TRUE(Current(start));
  EXPECT_TRUE(Current(start + 4));
  EXPECT_EQ(State().uploaded_bytes, 0x4000u);
  EXPECT_EQ(Calls("CopyBufferRegion"), 2u);

  const uint8_t* mirror = MirrorAfterSubmit(physical_);
  EXPECT_EQ(std::memcmp(mirror, Guest(physical_), 0x2000), 0);
  const uint8_t zeros[0x1000] = {};
  EXPECT_EQ(std::memcmp(mirror + 0x2000, zeros, sizeof(zeros)), 0);  // never read, never copied
}

TEST_F(VertexPagesTest, CurrentPagesRecordNothingOnceTheMirrorIsReadable) {
  UploadVertexPages(nullptr, registers_, physical_, 0x3000);
  const size_t copies = Calls("CopyBufferRegion");
  const size_t barriers = Calls("ResourceBarrier");
  EXPECT_EQ(copies, 1u);  // three stale pages, one copy
  UploadVertexPages(nullptr, registers_, physical_ + 0x100, 0x2000);
  EXPECT_EQ(Calls("CopyBufferRegion"), copies);
  EXPECT_EQ(Calls("ResourceBarrier"), barriers);
  EXPECT_EQ(State().uploaded_bytes, 0x3000u);
}

TEST_F(VertexPagesTest, OnlyTheStaleRunsAroundACurrentPageAreCopied) {
  UploadVertexPages(nullptr, registers_, physical_ + 0x1000, 0x1000);
  ASSERT_EQ(Calls("CopyBufferRegion"), 1u);
  UploadVertexPages(nullptr, registers_, physical_, 0x3000);
  EXPECT_EQ(Calls("CopyBufferRegion"), 3u);  // page 0 and page 2, each a run of its own
  EXPECT_EQ(State().uploaded_bytes, 0x3000u);
  for (uint32_t page = 0; page < 3; ++page)
    EXPECT_TRUE(Current(physical_ + page * 0x1000)) << page;
  const uint8_t* mirror = MirrorAfterSubmit(physical_);
  EXPECT_EQ(std::memcmp(mirror, Guest(physical_), 0x3000), 0);
}

TEST_F(VertexPagesTest, AFailedUploadLeavesThePagesStale) {
  FrameSlot& slot = State().frameSlots[State().currentSlot];
  const uint64_t offset = slot.uploadOffset;
  slot.uploadOffset = kUploadRingSize - 0x800;  // no room for a page
  UploadVertexPages(nullptr, registers_, physical_, 0x1000);
  EXPECT_FALSE(Current(physical_));
  EXPECT_EQ(Calls("CopyBufferRegion"), 0u);
  slot.uploadOffset = offset;
  UploadVertexPages(nullptr, registers_, physical_, 0x1000);
  EXPECT_TRUE(Current(physical_));
  EXPECT_EQ(Calls("CopyBufferRegion"), 1u);
}

TEST_F(VertexPagesTest, DebugSettingUploadsEveryPageAtEveryDraw) {
  rex::cvar::SetFlagByName("qel_native_gpu_debug_upload_vertices", "true");
  UploadVertexPages(nullptr, registers_, physical_ + 0x800, 0x1000);
  UploadVertexPages(nullptr, registers_, physical_ + 0x800, 0x1000);
  EXPECT_EQ(Calls("CopyBufferRegion"), 2u);
  EXPECT_EQ(State().uploaded_bytes, 0x4000u);
}

TEST_F(VertexPagesTest, EmptyAndOutOfRangeStreamsArePassedOver) {
  UploadVertexPages(nullptr, registers_, physical_, 0);
  UploadVertexPages(nullptr, registers_, 0x1FFFF000u, 0x2000);
  EXPECT_EQ(Calls("CopyBufferRegion"), 0u);
  EXPECT_EQ(State().uploaded_bytes, 0u);
}

TEST_F(VertexPagesTest, EveryVertexStreamOfTheShaderIsBroughtUpToDate) {
  // A corpus vertex shader that fetches vertices through at least one fetch constant.
  std::unique_ptr<rex::graphics::Shader> guest;
  for (const auto& s : qel::test::ShaderCorpus()) {
    if (s.type != rex::graphics::ShaderType::kVertex)
      continue;
    auto shader =
        std::make_unique<rex::graphics::Shader>(s.type, 1, s.words.data(), s.words.size(), false);
    rex::string::StringBuffer text;
    shader->AnalyzeUcode(text);
    if (!shader->vertex_bindings().empty()) {
      guest = std::move(shader);
      break;
    }
  }
  ASSERT_NE(guest, nullptr);
  HostShader host;
  host.shader = guest.get();
  // Stream k at page k % 14 of the allocation, one page long.
  uint32_t k = 0;
  for (const auto& binding : guest->vertex_bindings()) {
    registers_[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * binding.fetch_constant] =
        (physical_ + (k % 14) * 0x1000) | 3;
    registers_[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * binding.fetch_constant + 1] = 0x1000 | 2;
    ++k;
  }
  UploadVertexPages(&host, registers_, physical_ + 15 * 0x1000, 16);
  for (uint32_t page = 0; page < std::min(k, 14u); ++page)
    EXPECT_TRUE(Current(physical_ + page * 0x1000)) << page;
  EXPECT_TRUE(Current(physical_ + 15 * 0x1000));  // the index range
  EXPECT_FALSE(Current(physical_ + 14 * 0x1000));
}

TEST_F(VertexPagesTest, VertexFetchConstantFields) {
  registers_[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * 5] = 0xE0001003u;
  registers_[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * 5 + 1] = 0xFC000086u;
  const VertexFetch fetch = ReadVertexFetch(registers_, 5);
  EXPECT_EQ(fetch.address, 0x00001000u);
  EXPECT_EQ(fetch.size, 0x84u);
  EXPECT_EQ(fetch.endian, 2u);
}

TEST_F(VertexPagesTest, SharedHeapModeDoesNothing) {
  State().mirrorMode = 0;
  UploadVertexPages(nullptr, registers_, physical_, 0x1000);
  EXPECT_EQ(Calls("CopyBufferRegion"), 0u);
  EXPECT_FALSE(Current(physical_));
}

}  // namespace
}  // namespace qel::gpu::test
