// Depth bias, viewport with its NDC transform, and scissor from the guest registers.
#include "gpu/renderer/draw_viewport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace qel::gpu {
namespace {

// Registers hold raw 32-bit words, so a float has to go in as its bit pattern. Assigning the float
// itself would convert its value, and 640.0f would be stored as the integer 640 instead of
// 0x44200000.
uint32_t F(float value) {
  return std::bit_cast<uint32_t>(value);
}

// Each test gets a new register block, so values written by one case never reach the next. A case
// sets just the registers it is about and relies on the fresh state of the others.
std::unique_ptr<GuestRegisters> Registers() {
  return std::make_unique<GuestRegisters>();
}

struct BiasCase {
  const char* name;
  uint32_t mode;
  float front[2];  // scale, offset
  float back[2];
  // False stands for points and lines, which have an enable bit of their own in the mode register.
  bool triangles;
  // Resolution scale in quarters: 4 is scale 1 and 8 is scale 2.
  uint32_t quarters;
  float slope;
  float offset;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// BiasCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const BiasCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr uint32_t kFront = field::kPolyOffsetFront;
constexpr uint32_t kBack = field::kPolyOffsetBack;

// The expected slope is the register scale divided by 16, times quarters / 4: 16 gives 1.0 and 32
// gives 2.0 at scale 1, and 16 gives 2.0 at scale 2. Offsets come through unchanged. The front and
// back values differ in these rows, so the result shows which side was chosen. The front pair
// gives way to the back pair only when both of its values are zero or the front is culled.
const BiasCase kBiasCases[] = {
    {"off", 0, {16, 1}, {32, 2}, true, 4, 0, 0},
    {"front", kFront, {16, 1}, {32, 2}, true, 4, 1.0f, 1},
    {"front culled gives the back values",
     kFront | kBack | field::kCullFront,
     {16, 1},
     {32, 2},
     true,
     4,
     2.0f,
     2},
    {"back culled is not used", kBack | field::kCullBack, {16, 1}, {32, 2}, true, 4, 0, 0},
    {"zero front values give the back values", kFront | kBack, {0, 0}, {32, 2}, true, 4, 2.0f, 2},
    {"a front offset alone keeps the front values", kFront | kBack, {0, 1}, {32, 2}, true, 4, 0, 1},
    {"scale 16 at resolution scale 2", kFront, {16, 0}, {0, 0}, true, 8, 2.0f, 0},
    {"points and lines take the front values",
     field::kPolyOffsetPointsLines,
     {16, 1},
     {32, 2},
     false,
     4,
     1.0f,
     1},
    {"points and lines ignore the triangle bits", kFront | kBack, {16, 1}, {32, 2}, false, 4, 0, 0},
};

class DepthBiasTest : public ::testing::TestWithParam<BiasCase> {};

TEST_P(DepthBiasTest, FromPolygonOffset) {
  const BiasCase& c = GetParam();
  auto r = Registers();
  (*r)[reg::PA_SU_SC_MODE_CNTL] = c.mode;
  (*r)[reg::PA_SU_POLY_OFFSET_FRONT_SCALE] = F(c.front[0]);
  (*r)[reg::PA_SU_POLY_OFFSET_FRONT_OFFSET] = F(c.front[1]);
  (*r)[reg::PA_SU_POLY_OFFSET_BACK_SCALE] = F(c.back[0]);
  (*r)[reg::PA_SU_POLY_OFFSET_BACK_OFFSET] = F(c.back[1]);
  // All four offset registers are filled in every case, even for disabled sides, so a result of 0
  // proves that the mode bits were obeyed and not that the registers were empty.
  const DepthBias bias = ComputeDepthBias(*r, c.triangles, c.quarters);
  EXPECT_FLOAT_EQ(bias.slope_factor, c.slope);
  EXPECT_FLOAT_EQ(bias.constant_offset, c.offset);
}

INSTANTIATE_TEST_SUITE_P(Cases, DepthBiasTest, ::testing::ValuesIn(kBiasCases));

// Written by the cases that set viewport scales and offsets. The scissor cases leave that register
// alone.
constexpr uint32_t kAllVte = 0x3F;

struct ViewportCase {
  const char* name;
  // Writes the guest registers of the case, before the computation runs.
  std::function<void(GuestRegisters&)> fill;
  uint32_t pitch;
  uint32_t height;
  bool writesDepth;
  // Checks only the fields the case is about; the other outputs are not compared.
  std::function<void(const DrawViewport&)> expect;
};

void PrintTo(const ViewportCase& c, std::ostream* os) {
  *os << c.name;
}

const ViewportCase kViewportCases[] = {
    {"x footprint clamped to the pitch",
     [](GuestRegisters& r) {
       r[reg::PA_CL_VTE_CNTL] = kAllVte;
       // The footprint is offset minus scale to offset plus scale, here 640 - 640 = 0 to 640 + 640
       // = 1280. The pixel centre bit is not set, so half a pixel is added and the right edge
       // would pass the pitch without the clamp.
       r[reg::PA_CL_VPORT_XSCALE] = F(640);
       r[reg::PA_CL_VPORT_XOFFSET] = F(640);
       r[reg::PA_CL_VPORT_YSCALE] = F(-360);
       r[reg::PA_CL_VPORT_YOFFSET] = F(360);
     },
     1280, 720, false,
     [](const DrawViewport& v) {
       EXPECT_EQ(v.x, 0);
       EXPECT_EQ(v.width, 1280);
       EXPECT_FLOAT_EQ(v.ndc_scale[0], 1.0f);
       // The half pixel is not lost in the clamp: it moves into the transform, where one pixel is
       // 2 / 1280 of the NDC range.
       EXPECT_FLOAT_EQ(v.ndc_offset[0], 0.5f * 2 / 1280);
       EXPECT_EQ(v.y, 0);
       EXPECT_EQ(v.height, 720);
       EXPECT_FLOAT_EQ(v.ndc_scale[1], 1.0f);  // -(2 * -360 / 720)
       // Y is negated between guest and host, so the same half pixel appears with the opposite
       // sign.
       EXPECT_FLOAT_EQ(v.ndc_offset[1], -(0.5f * 2 / 720));
     }},
    {"pixel centre bit and window offset",
     [](GuestRegisters& r) {
       r[reg::PA_CL_VTE_CNTL] = kAllVte;
       r[reg::PA_CL_VPORT_XSCALE] = F(100);
       r[reg::PA_CL_VPORT_XOFFSET] = F(100);
       r[reg::PA_CL_VPORT_YSCALE] = F(50);
       r[reg::PA_CL_VPORT_YOFFSET] = F(50);
       r[reg::PA_SU_VTX_CNTL] = field::kPixelCenter;
       r[reg::PA_SU_SC_MODE_CNTL] = field::kWindowOffsetEnable;
       // The x offset is in the low half and the y offset in the high half, giving (10, 20).
       r[reg::PA_SC_WINDOW_OFFSET] = 10u | (20u << 16);
     },
     1280, 720, false,
     [](const DrawViewport& v) {
       // 100 - 100 + 10 = 10 on the left, and twice the scale, 200, as the width. The rectangle
       // itself moves with the window offset, so the NDC offsets below stay 0.
       EXPECT_EQ(v.x, 10);
       EXPECT_EQ(v.width, 200);
       EXPECT_EQ(v.y, 20);
       EXPECT_EQ(v.height, 100);
       EXPECT_FLOAT_EQ(v.ndc_scale[0], 1.0f);
       EXPECT_FLOAT_EQ(v.ndc_offset[0], 0.0f);
       EXPECT_FLOAT_EQ(v.ndc_scale[1], -1.0f);
       EXPECT_FLOAT_EQ(v.ndc_offset[1], 0.0f);
     }},
    {"zero-sized viewport gives scale 1 and -1",
     [](GuestRegisters& r) {
       r[reg::PA_CL_VTE_CNTL] = kAllVte;
       r[reg::PA_CL_VPORT_XSCALE] = F(0);
       r[reg::PA_CL_VPORT_YSCALE] = F(0);
       r[reg::PA_SU_VTX_CNTL] = field::kPixelCenter;
     },
     1280, 720, false,
     [](const DrawViewport& v) {
       EXPECT_EQ(v.width, 0);
       EXPECT_EQ(v.height, 0);
       // With a width of 0 there is nothing to divide by, so fixed values are expected in place of
       // 2 * scale / width.
       EXPECT_EQ(v.ndc_scale[0], 1.0f);
       EXPECT_EQ(v.ndc_offset[0], 0.0f);
       EXPECT_EQ(v.ndc_scale[1], -1.0f);
       EXPECT_EQ(v.ndc_offset[1], 0.0f);
       // Negative zero compares equal to 0.0f, so the check above would accept it. Since y is
       // negated, the sign bit needs a test of its own.
       EXPECT_FALSE(std::signbit(v.ndc_offset[1]));
     }},
    {"non-finite scale and offset give the empty viewport",
     [](GuestRegisters& r) {
       r[reg::PA_CL_VTE_CNTL] = kAllVte;
       // Each axis has one bad value and one finite one: NaN as the x scale, infinity as the y
       // offset. One bad value is enough to empty its axis.
       r[reg::PA_CL_VPORT_XSCALE] = F(std::numeric_limits<float>::quiet_NaN());
       r[reg::PA_CL_VPORT_XOFFSET] = F(640);
       r[reg::PA_CL_VPORT_YSCALE] = F(360);
       r[reg::PA_CL_VPORT_YOFFSET] = F(std::numeric_limits<float>::infinity());
     },
     1280, 720, false,
     [](const DrawViewport& v) {
       EXPECT_EQ(v.x, 0);
       EXPECT_EQ(v.width, 0);
       EXPECT_EQ(v.y, 0);
       EXPECT_EQ(v.height, 0);
       EXPECT_EQ(v.ndc_scale[0], 1.0f);
       EXPECT_EQ(v.ndc_offset[0], 0.0f);
       EXPECT_EQ(v.ndc_scale[1], -1.0f);
       EXPECT_EQ(v.ndc_offset[1], 0.0f);
     }},
    {"z in -1..1 space",
     [](GuestRegisters& r) {
       r[reg::PA_CL_VTE_CNTL] = kAllVte;
       r[reg::PA_CL_VPORT_ZSCALE] = F(0.5f);
       r[reg::PA_CL_VPORT_ZOFFSET] = F(0.5f);
     },
     1280, 720, false,
     [](const DrawViewport& v) {
       EXPECT_EQ(v.min_depth, 0.0f);
       EXPECT_EQ(v.max_depth, 1.0f);
       // Guest z from -1 to 1 becomes 0.5 * z + 0.5, that is 0 to 1, so the transform brings it
       // into the host clip range.
       EXPECT_FLOAT_EQ(v.ndc_scale[2], 0.5f);
       EXPECT_FLOAT_EQ(v.ndc_offset[2], 0.5f);
     }},
    {"reversed z in 0..1 space",
     [](GuestRegisters& r) {
       r[reg::PA_CL_VTE_CNTL] = kAllVte;
       r[reg::PA_CL_VPORT_ZSCALE] = F(-1);
       r[reg::PA_CL_VPORT_ZOFFSET] = F(1);
       r[reg::PA_CL_CLIP_CNTL] = field::kClipSpaceZeroToOne;
     },
     1280, 720, false,
     [](const DrawViewport& v) {
       EXPECT_EQ(v.min_depth, 0.0f);
       EXPECT_EQ(v.max_depth, 1.0f);
       // The depth range stays ordered at 0 to 1 and the transform carries the reversal: z = 0
       // gives 1 and z = 1 gives 0.
       EXPECT_FLOAT_EQ(v.ndc_scale[2], -1.0f);
       EXPECT_FLOAT_EQ(v.ndc_offset[2], 1.0f);
     }},
    {"shader-written depth moves the range into the transform",
     [](GuestRegisters& r) {
       r[reg::PA_CL_VTE_CNTL] = kAllVte;
       r[reg::PA_CL_VPORT_ZSCALE] = F(0.5f);
       r[reg::PA_CL_VPORT_ZOFFSET] = F(0.25f);
       r[reg::PA_CL_CLIP_CNTL] = field::kClipSpaceZeroToOne;
     },
     1280, 720, true,
     [](const DrawViewport& v) {
       // The guest range is 0.25 to 0.75, but with writesDepth set the host range stays at the
       // full 0 to 1, and the scale and offset of the guest go into the transform.
       EXPECT_EQ(v.min_depth, 0.0f);
       EXPECT_EQ(v.max_depth, 1.0f);
       EXPECT_FLOAT_EQ(v.ndc_scale[2], 0.5f);
       EXPECT_FLOAT_EQ(v.ndc_offset[2], 0.25f);
     }},
    {"clipping disabled maps the transform to the whole surface",
     [](GuestRegisters& r) {
       r[reg::PA_CL_VTE_CNTL] = kAllVte;
       r[reg::PA_CL_VPORT_XSCALE] = F(320);
       r[reg::PA_CL_VPORT_XOFFSET] = F(320);
       r[reg::PA_CL_VPORT_YSCALE] = F(-180);
       r[reg::PA_CL_VPORT_YOFFSET] = F(180);
       r[reg::PA_CL_VPORT_ZSCALE] = F(0.5f);
       r[reg::PA_CL_VPORT_ZOFFSET] = F(0.5f);
       r[reg::PA_CL_CLIP_CNTL] = field::kClipDisable;
       r[reg::PA_SU_VTX_CNTL] = field::kPixelCenter;
     },
     1280, 720, false,
     [](const DrawViewport& v) {
       EXPECT_EQ(v.width, 1280);
       EXPECT_EQ(v.height, 720);
       EXPECT_EQ(v.min_depth, 0.0f);
       EXPECT_EQ(v.max_depth, 1.0f);
       // The guest viewport covers 640 by 360 of a 1280 by 720 surface: 2 * 320 / 1280 = 0.5, and
       // the centre at 320 lies at (320 - 640) / 640 = -0.5. NDC x = 1 then lands on 0, which is
       // pixel 640 as the guest asked. For y both terms are negated, giving 0.5 and 0.5.
       EXPECT_FLOAT_EQ(v.ndc_scale[0], 0.5f);
       EXPECT_FLOAT_EQ(v.ndc_offset[0], -0.5f);
       EXPECT_FLOAT_EQ(v.ndc_scale[1], 0.5f);
       EXPECT_FLOAT_EQ(v.ndc_offset[1], 0.5f);
       EXPECT_FLOAT_EQ(v.ndc_scale[2], 0.5f);
       EXPECT_FLOAT_EQ(v.ndc_offset[2], 0.5f);
     }},
    {"inverted scissor collapses at its top left",
     [](GuestRegisters& r) {
       r[reg::PA_SC_WINDOW_SCISSOR_TL] = 10u | (10u << 16);
       r[reg::PA_SC_WINDOW_SCISSOR_BR] = 5u | (5u << 16);
     },
     1280, 720, false,
     [](const DrawViewport& v) {
       EXPECT_EQ(v.scissor_left, 10);
       EXPECT_EQ(v.scissor_top, 10);
       // Right and bottom are raised from 5 to the left and top value of 10, so the rectangle is
       // empty but never has a negative size.
       EXPECT_EQ(v.scissor_right, 10);
       EXPECT_EQ(v.scissor_bottom, 10);
     }},
    {"scissor takes a negative window offset even when the viewport does not",
     [](GuestRegisters& r) {
       r[reg::PA_SC_WINDOW_SCISSOR_TL] = 100u | (50u << 16);
       r[reg::PA_SC_WINDOW_SCISSOR_BR] = 2000u | (800u << 16);
       // Each half is a 15-bit two's complement number, so 0x8000 - 200 reads as -200 and 0x8000 -
       // 20 as -20. The enable bit that the viewport needs is left unset here.
       r[reg::PA_SC_WINDOW_OFFSET] = (0x8000u - 200u) | ((0x8000u - 20u) << 16);
     },
     1280, 720, false,
     [](const DrawViewport& v) {
       // 100 - 200 = -100 is clamped to 0 and 50 - 20 = 30 is kept. On the far side 2000 - 200 =
       // 1800 is clamped to 1280 and 800 - 20 = 780 to 720.
       EXPECT_EQ(v.scissor_left, 0);
       EXPECT_EQ(v.scissor_top, 30);
       EXPECT_EQ(v.scissor_right, 1280);
       EXPECT_EQ(v.scissor_bottom, 720);
     }},
    {"scissor bit 31 disables the window offset",
     [](GuestRegisters& r) {
       // The bit is set in the top left register alone, yet it keeps the offset of 10 away from
       // both corners.
       r[reg::PA_SC_WINDOW_SCISSOR_TL] = 100u | (50u << 16) | field::kScissorWindowOffsetDisable;
       r[reg::PA_SC_WINDOW_SCISSOR_BR] = 200u | (60u << 16);
       r[reg::PA_SC_WINDOW_OFFSET] = 10u | (10u << 16);
     },
     1280, 720, false,
     [](const DrawViewport& v) {
       EXPECT_EQ(v.scissor_left, 100);
       EXPECT_EQ(v.scissor_top, 50);
       EXPECT_EQ(v.scissor_right, 200);
       EXPECT_EQ(v.scissor_bottom, 60);
     }},
};

class ViewportTest : public ::testing::TestWithParam<ViewportCase> {};

TEST_P(ViewportTest, FromRegisters) {
  auto r = Registers();
  GetParam().fill(*r);
  DrawViewport viewport;
  // No scissor case expects 77, so a value left over from before the call would fail them.
  viewport.scissor_left = 77;  // every field is written
  ComputeViewport(*r, GetParam().pitch, GetParam().height, GetParam().writesDepth, viewport);
  GetParam().expect(viewport);
}

INSTANTIATE_TEST_SUITE_P(Cases, ViewportTest, ::testing::ValuesIn(kViewportCases));

TEST(WindowOffset, SignedFifteenBitHalves) {
  // Bit 14 of each half is the sign: 0x7FFF is -1, 0x4000 is the lowest value, -16384, and 0x3FFF
  // the highest, 16383.
  const WindowOffset o = DecodeWindowOffset(0x7FFFu | (0x4000u << 16));
  EXPECT_EQ(o.x, -1);
  EXPECT_EQ(o.y, -16384);
  EXPECT_EQ(DecodeWindowOffset(0x3FFFu).x, 16383);
}

}  // namespace
}  // namespace qel::gpu
