// The upload ring's bump allocation, the float-constant cache, the xe_system record built from
// fabricated registers, and the host draw call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/upload_ring.h"
#include "renderer_fixture.h"

namespace qel::gpu::test {
namespace {

// Data that the shaders read is placed in upload memory and checked by address, offset and
// content. The first fixture starts a device and works on the current frame slot, where plain
// allocations and float constants advance one shared offset until the slot is completed. The
// second needs no device: it fills a register block with recognisable values, lets
// BuildSystemConstants write a record into ordinary memory and compares its fields and raw bytes.
// Records are filled with a known pattern beforehand, so a field the builder skips doesn't pass as
// zero.
class UploadRingTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    ASSERT_TRUE(InitDevice());
    CompleteFrameSlot();
  }
  // Looked up through currentSlot on each call and not kept, so that Slot and Base follow the slot
  // in use.
  FrameSlot& Slot() { return State().frameSlots[State().currentSlot]; }
  uint64_t Base() { return Slot().uploadBuffer->GetGPUVirtualAddress(); }
};

TEST_F(UploadRingTest, AllocationFitsExactlyOrNotAtAll) {
  EXPECT_EQ(Slot().uploadOffset, 1024u) << "the gamma ramp's bytes are never handed out";
  const uint32_t bytes[3] = {1, 2, 3};
  uint8_t* cpu = nullptr;
  // 1024 is already a multiple of 256, so nothing is skipped, and 12 bytes move the offset to
  // 1036. The alignment applies to the start of a request, not its end: the next one rounds 1036
  // up to 1280.
  EXPECT_EQ(AllocateUpload(bytes, sizeof(bytes), 256, &cpu), Base() + 1024);
  EXPECT_EQ(std::memcmp(cpu, bytes, sizeof(bytes)), 0);
  EXPECT_EQ(Slot().uploadOffset, 1036u);
  EXPECT_EQ(AllocateUpload(nullptr, 4, 256), Base() + 1280);

  // An alignment of 1 adds no padding, so rest is exactly what remains. One byte more returns 0,
  // the failure value, and the ring doesn't wrap to its start.
  const uint64_t rest = kUploadRingSize - Slot().uploadOffset;
  const uint64_t offset = Slot().uploadOffset;
  EXPECT_EQ(AllocateUpload(nullptr, rest + 1, 1), 0u);
  EXPECT_EQ(Slot().uploadOffset, offset) << "a failed allocation changes nothing";
  EXPECT_EQ(AllocateUpload(nullptr, rest, 1), Base() + offset);
  EXPECT_EQ(Slot().uploadOffset, kUploadRingSize);
}

TEST_F(UploadRingTest, FloatConstantsAreUploadedOncePerGenerationAndChange) {
  static GuestRegisters registers{};
  // Each register holds its own index, so the first word of a copy tells where it began: constant
  // 256 starts with 1024.
  for (uint32_t i = 0; i < 512 * 4; ++i)
    registers[reg::SHADER_CONSTANT_000_X + i] = i;
  registers[reg::SQ_PS_CONST] = 0x100;  // bit 8: the upper half of the constants
  FloatConstantCounters counters = {{5, 7}};
  const uint64_t pixel = UploadFloatConstants(registers, counters, 1);
  ASSERT_NE(pixel, 0u);
  EXPECT_EQ(pixel % 256, 0u);
  // The mapped memory and the GPU address share one offset, so the difference from Base finds the
  // same bytes for the CPU.
  const uint8_t* cpu = Slot().uploadCpu + (pixel - Base());
  uint32_t first = 0;
  std::memcpy(&first, cpu, 4);
  EXPECT_EQ(first, 256u * 4) << "constants 256..511";

  EXPECT_EQ(UploadFloatConstants(registers, counters, 1), pixel) << "cache hit";
  // The registers stay as they were: a new counter value alone is enough to force another copy.
  counters.values[1] = 8;
  const uint64_t changed = UploadFloatConstants(registers, counters, 1);
  EXPECT_NE(changed, pixel);

  // A completed slot invalidates the cache even when nothing changed.
  uint64_t flushes = 0;
  FlushGpu(flushes);
  EXPECT_EQ(flushes, 1u);
  const uint64_t offset = Slot().uploadOffset;
  UploadFloatConstants(registers, counters, 1);
  // 256 constants of 16 bytes make 4096. The padding brings the offset to a multiple of 256: an
  // offset of 1036 would need 244, and the outer modulo turns 256 into 0 when it is already
  // aligned.
  EXPECT_EQ(Slot().uploadOffset, offset + 4096 + (256 - offset % 256) % 256);
}

TEST_F(UploadRingTest, HostDrawIsIndexedOnlyWithAnIndexList) {
  IssueHostDraw(State().commandList.Get(), 6, {});
  // The list has 8 entries, and its length becomes the draw's count in place of the 6 passed
  // beside it.
  IssueHostDraw(State().commandList.Get(), 6, {0, 1, 2, 2, 1, 3, 4, 5});
  const auto draws = d3d12_standin::RecordedDraws(State().commandList.Get());
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_FALSE(draws[0].indexed);
  EXPECT_EQ(draws[0].countPerInstance, 6u);
  EXPECT_EQ(draws[0].instanceCount, 1u);
  EXPECT_TRUE(draws[1].indexed);
  EXPECT_EQ(draws[1].countPerInstance, 8u);
}

uint32_t FloatBits(float f) {
  uint32_t b;
  // Copies the bit pattern and converts nothing, as registers hold floats as raw words: 0.25 gives
  // 0x3E800000.
  std::memcpy(&b, &f, 4);
  return b;
}

class SystemConstantsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every word differs from its neighbours, so a shifted copy shows. The 40 words here fill 10
    // rows of four, the 192 fetch words 48 rows, and the 24 floats six planes.
    for (uint32_t i = 0; i < 40; ++i)
      r_[reg::SHADER_CONSTANT_BOOL_000_031 + i] = 0xB000 + i;
    for (uint32_t i = 0; i < 192; ++i)
      r_[reg::SHADER_CONSTANT_FETCH_00_0 + i] = 0xF000 + i;
    for (uint32_t i = 0; i < 24; ++i)
      r_[reg::PA_CL_UCP_0_X + i] = FloatBits(static_cast<float>(i));
    r_[reg::VGT_INDX_OFFSET] = 17;
    r_[reg::RB_ALPHA_REF] = FloatBits(0.25f);
    r_[reg::RB_COLORCONTROL] = 0x8 | 5;  // alpha test on, function 5
    r_[reg::VGT_MIN_VTX_INDX] = 3;
    r_[reg::VGT_MAX_VTX_INDX] = 900;
    // The four targets have exponents 0, -1, -3 and -2, so their factors are 1, 0.5, 0.125 and
    // 0.25.
    r_[reg::RB_COLOR_INFO] = 0;
    r_[reg::RB_COLOR1_INFO] = 0x3F << 20;            // exponent -1
    r_[reg::RB_COLOR2_INFO] = (2u << 20) | 0x40000;  // 16_16: 2 - 5
    r_[reg::RB_COLOR3_INFO] = (3u << 20) | 0x50000;  // 16_16_16_16: 3 - 5
  }
  XeSystemConstants Build(const IndexBufferInfo* index = nullptr) {
    // These tables end with this call, so the record has to hold copies. Each has one marked entry
    // that a test can look for.
    uint32_t info[16][4] = {};
    float size[16][4] = {};
    info[2][1] = 0x1234;
    size[15][3] = 7.0f;
    XeSystemConstants out;
    std::memset(&out, 0xCD, sizeof(out));
    const NdcTransform ndc = {{1.0f, -1.0f, 0.5f}, {0.25f, 0.75f, 0.5f}};
    BuildSystemConstants(r_, ndc, info, size, index, 6, &out);
    return out;
  }
  GuestRegisters r_{};
};

TEST_F(SystemConstantsTest, RecordFollowsTheRegisters) {
  r_[reg::PA_CL_VTE_CNTL] = 0x500;  // bits 8 and 10
  r_[reg::PA_CL_CLIP_CNTL] = 0x05;  // planes 0 and 2
  const IndexBufferInfo index = {0xA0012340u, true, 2};
  const XeSystemConstants c = Build(&index);
  // Planes 0 and 2 are 0x05, which moved up four bits gives 0x50. With the three lower bits the
  // word is 0x5B.
  EXPECT_EQ(c.flags, 0x1u | 0x2u | 0x8u | (0x05u << 4));
  EXPECT_EQ(c.vertex_index_offset, 17u);
  EXPECT_EQ(c.alpha_func, 5u);
  EXPECT_EQ(c.alpha_ref, 0.25f);
  EXPECT_EQ(c.ndc_scale[1], -1.0f);
  EXPECT_EQ(c.ndc_scale[3], 0.0f);
  EXPECT_EQ(c.ndc_offset[0], 0.25f);
  EXPECT_EQ(c.ndc_offset[3], 0.0f);
  EXPECT_EQ(c.color_exp_bias[0], 1.0f);
  EXPECT_EQ(c.color_exp_bias[1], 0.5f);
  EXPECT_EQ(c.color_exp_bias[2], 0.125f);
  EXPECT_EQ(c.color_exp_bias[3], 0.25f) << "formats 4 and 5 both hold values divided by 32";
  EXPECT_EQ(c.vertex_index_range[0], 3u);
  EXPECT_EQ(c.vertex_index_range[1], 900u);
  // The leading 0xA of the index buffer's address is dropped.
  EXPECT_EQ(c.vertex_index_range[2], 0x00012340u);
  EXPECT_EQ(c.vertex_index_range[3], 1u + 2u + 8u);
  // The 6 that Build passes gives 6 / 4, 4 / 6 and 6 itself.
  EXPECT_EQ(c.resolution_scale[0], 1.5f);
  EXPECT_EQ(c.resolution_scale[1], 4.0f / 6.0f);
  EXPECT_EQ(c.resolution_scale[2], 6.0f);
  EXPECT_EQ(c.resolution_scale[3], 0.0f);
  EXPECT_EQ(c.bool_loop[0][0], 0xB000u);
  EXPECT_EQ(c.bool_loop[9][3], 0xB000u + 39);
  EXPECT_EQ(c.tex_info[2][1], 0x1234u);
  EXPECT_EQ(c.vfetch[0][0], 0xF000u);
  EXPECT_EQ(c.vfetch[47][3], 0xF000u + 191);
  EXPECT_EQ(c.user_clip_plane[5][3], 23.0f);
  EXPECT_EQ(c.tex_size[15][3], 7.0f);
  // The record's bytes at the offsets the shaders read.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&c);
  uint32_t word = 0;
  // The checks by name would still pass if members were reordered, but these would not. Row 15,
  // column 3 of the last table lies at 1376 + 240 + 12 = 1628.
  std::memcpy(&word, bytes + 512, 4);
  EXPECT_EQ(word, 0xF000u);
  std::memcpy(&word, bytes + 1376 + 15 * 16 + 12, 4);
  EXPECT_EQ(word, FloatBits(7.0f));
}

TEST_F(SystemConstantsTest, DisabledClippingKeepsPlanesAndFlagsClear) {
  // All six plane bits are set together with bit 16, which must win over them. SetUp gave the
  // planes values up to 23 and Build fills the record with 0xCD, so the zeroes below must have
  // been written.
  r_[reg::PA_CL_CLIP_CNTL] = 0x1003F;
  const XeSystemConstants c = Build();
  EXPECT_EQ(c.flags & 0x3F0u, 0u);
  for (const auto& plane : c.user_clip_plane)
    for (float f : plane)
      EXPECT_EQ(f, 0.0f);
  EXPECT_EQ(c.vertex_index_range[2], 0u) << "no index buffer";
  EXPECT_EQ(c.vertex_index_range[3], 0u);
}

TEST_F(SystemConstantsTest, EveryByteIsWrittenOverWhatTheMemoryHeld) {
  // The record is built in place in the ring, over the bytes of earlier frames.
  XeSystemConstants c;
  std::memset(&c, 0xCD, sizeof(c));
  r_[reg::PA_CL_CLIP_CNTL] = 0;
  const NdcTransform ndc = {{1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};
  BuildSystemConstants(r_, ndc, nullptr, nullptr, nullptr, 4, &c);
  EXPECT_EQ(c.ndc_scale[3], 0.0f);
  EXPECT_EQ(c.vertex_index_range[2], 0u);
  EXPECT_EQ(c.resolution_scale[3], 0.0f);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&c);
  // 96 bytes are all six planes, and the first six rows of each of the two tables passed as null.
  for (size_t offset :
       {offsetof(XeSystemConstants, tex_info), offsetof(XeSystemConstants, user_clip_plane),
        offsetof(XeSystemConstants, tex_size)}) {
    for (size_t i = offset; i < offset + 96; ++i)
      ASSERT_EQ(bytes[i], 0) << "byte " << i;
  }
}

TEST_F(SystemConstantsTest, TheRecordDoesNotDependOnWhatTheMemoryHeld) {
  // Built over zeroes and over ones, with and without the optional parts: the same bytes.
  uint32_t info[16][4] = {};
  float size[16][4] = {};
  info[3][0] = 0x77;
  size[1][2] = 2.0f;
  const IndexBufferInfo index = {0x12340u, false, 1};
  const NdcTransform ndc = {{1.0f, -1.0f, 0.5f}, {0.25f, 0.75f, 0.5f}};
  for (uint32_t clip : {0x0u, 0x3Fu}) {
    for (bool tables : {false, true}) {
      for (bool indexed : {false, true}) {
        r_[reg::PA_CL_CLIP_CNTL] = clip;
        XeSystemConstants zeroes;
        XeSystemConstants ones;
        std::memset(&zeroes, 0, sizeof(zeroes));
        std::memset(&ones, 0xFF, sizeof(ones));
        // A byte that the builder leaves alone stays 00 in one record and FF in the other, so
        // comparing the whole objects finds it in each of the eight combinations.
        for (XeSystemConstants* out : {&zeroes, &ones})
          BuildSystemConstants(r_, ndc, tables ? info : nullptr, tables ? size : nullptr,
                               indexed ? &index : nullptr, 4, out);
        EXPECT_EQ(std::memcmp(&zeroes, &ones, sizeof(zeroes)), 0)
            << "clip " << clip << " tables " << tables << " indexed " << indexed;
      }
    }
  }
}

TEST_F(SystemConstantsTest, ColourExponentBiasIsTwoToTheSignedField) {
  for (uint32_t field = 0; field < 64; ++field) {
    for (uint32_t format : {0x0u, 0x4u, 0x5u, 0x6u}) {
      r_[reg::RB_COLOR_INFO] = (field << 20) | (format << 16);
      // The field is six bits in two's complement: 63 means -1 and 32 means -32. Formats 4 and 5
      // take off 5 more, so the lowest exponent is -37, still exact in a float, and the values can
      // be compared for equality.
      const int e = static_cast<int>(field >= 32 ? field - 64 : field) - (format >> 1 == 2 ? 5 : 0);
      EXPECT_EQ(Build().color_exp_bias[0], std::ldexp(1.0f, e))
          << "field " << field << " format " << format;
    }
  }
}

TEST_F(SystemConstantsTest, InvertedIndexRangeMeansEveryIndex) {
  // No index lies between 10 and 9. The record then gets the full 24-bit range, not the two limits
  // exchanged.
  r_[reg::VGT_MIN_VTX_INDX] = 10;
  r_[reg::VGT_MAX_VTX_INDX] = 9;
  const XeSystemConstants c = Build();
  EXPECT_EQ(c.vertex_index_range[0], 0u);
  EXPECT_EQ(c.vertex_index_range[1], 0xFFFFFFu);
  EXPECT_EQ(c.flags & 7u, 0u) << "no VTE bit set";
}

}  // namespace
}  // namespace qel::gpu::test
