// The present shader's inputs: the stored ramp and its log line, the blit constants, and a C++
// model of the pixel stage that holds the picture adjustments' edge cases.
#include <algorithm>
#include <array>
#include <cmath>

#include "gpu/renderer/present_shader.h"
#include "renderer_fixture.h"

namespace qel::gpu::test {
namespace {

struct Rgb {
  float r, g, b;
};

// The clamp matters because contrast and saturation can push a channel outside 0 to 1, and the
// ramp index is later built from the result.
float Saturate(float x) {
  return std::clamp(x, 0.0f, 1.0f);
}

float Lerp(float a, float b, float t) {
  return a + (b - a) * t;
}

// The pixel stage without sharpening (which needs the neighbours): channel swap, contrast,
// saturation, brightness, and the guest ramp interpolated between neighbouring entries.
Rgb PresentPixel(Rgb c, const PresentConstants& k, const std::array<uint32_t, 256>& ramp) {
  float v[3] = {c.r, c.g, c.b};
  // The swap comes first, so the luma weights below apply to the channels after the exchange, not
  // to the order of the input.
  if (k.swapRedBlue)
    std::swap(v[0], v[2]);
  // Contrast pivots on 0.5, so mid grey stays put: at 1.5, 0.9 becomes 1.1 and is clamped to 1,
  // while 0.5 stays 0.5.
  for (float& x : v)
    x = Saturate((Saturate(x) - 0.5f) * k.contrast + 0.5f);
  // The three weights add up to 1, so a grey input keeps its value at any saturation.
  const float luma = v[0] * 0.2126f + v[1] * 0.7152f + v[2] * 0.0722f;
  for (float& x : v)
    x = Saturate(Lerp(luma, x, k.saturation));
  float out[3];
  for (int ch = 0; ch < 3; ++ch) {
    const float x = std::pow(v[ch], k.inv_gamma) * 255.0f;
    // Stopping at 254 keeps i0 + 1 inside the ramp. A full channel gives x = 255, so i0 is 254 and
    // the fraction is 1, which lands on entry 255.
    const uint32_t i0 = std::min(static_cast<uint32_t>(x), 254u);
    // Red sits in bits 20 to 29, green in 10 to 19 and blue in 0 to 9, so channels 0, 1 and 2
    // shift by 20, 10 and 0.
    const uint32_t shift = (2 - ch) * 10;
    auto entry = [&](uint32_t i) { return ((ramp[i] >> shift) & 0x3FF) * (1.0f / 1023.0f); };
    out[ch] = Lerp(entry(i0), entry(i0 + 1), x - i0);
  }
  return {out[0], out[1], out[2]};
}

std::array<uint32_t, 256> IdentityRamp() {
  std::array<uint32_t, 256> ramp;
  for (uint32_t i = 0; i < 256; ++i) {
    // Adding 127 rounds to the nearest step: entry 64 is (65472 + 127) / 255 = 257, and entry 255
    // is exactly 1023.
    const uint32_t v = (i * 1023 + 127) / 255;
    ramp[i] = (v << 20) | (v << 10) | v;
  }
  return ramp;
}

// The scale argument counts quarters: 4 is 1.0, and the 5 used further down is 1.25.
PresentConstants Defaults() {
  return MakePresentConstants(1280, 720, 4, false, 1280, 720, PictureSettings{});
}

TEST(PresentPixel, IdentityRampAtDefaultsGivesTheInputBack) {
  const auto ramp = IdentityRamp();
  for (float x : {0.0f, 0.1f, 0.25f, 0.5f, 0.73f, 0.999f, 1.0f}) {
    const Rgb out = PresentPixel({x, x, x}, Defaults(), ramp);
    EXPECT_NEAR(out.r, x, 1.0 / 1023) << x;
    EXPECT_NEAR(out.g, x, 1.0 / 1023) << x;
    EXPECT_NEAR(out.b, x, 1.0 / 1023) << x;
  }
}

TEST(PresentPixel, FullIntensityReadsTheLastEntryExactly) {
  std::array<uint32_t, 256> ramp{};
  // Entries 254 and 255 differ widely, so stopping short of the last one would show in every
  // channel.
  ramp[254] = (100u << 20) | (200u << 10) | 300u;
  ramp[255] = (1000u << 20) | (900u << 10) | 800u;
  const Rgb out = PresentPixel({1.0f, 1.0f, 1.0f}, Defaults(), ramp);
  EXPECT_FLOAT_EQ(out.r, 1000.0f / 1023);
  EXPECT_FLOAT_EQ(out.g, 900.0f / 1023);
  EXPECT_FLOAT_EQ(out.b, 800.0f / 1023);
}

TEST(PresentPixel, SaturationZeroGivesTheLumaAndTheSwapExchangesRedAndBlue) {
  const auto ramp = IdentityRamp();
  PictureSettings grey;
  grey.saturation = 0.0;
  const PresentConstants k = MakePresentConstants(1280, 720, 4, false, 1280, 720, grey);
  // Pure red has a luma of 0.2126, which saturation 0 spreads to all three channels.
  const Rgb out = PresentPixel({1.0f, 0.0f, 0.0f}, k, ramp);
  EXPECT_NEAR(out.r, 0.2126, 1.0 / 1023);
  EXPECT_NEAR(out.g, 0.2126, 1.0 / 1023);
  EXPECT_NEAR(out.b, 0.2126, 1.0 / 1023);
  const PresentConstants swap = MakePresentConstants(1280, 720, 4, true, 1280, 720, {});
  const Rgb swapped = PresentPixel({1.0f, 0.5f, 0.0f}, swap, ramp);
  EXPECT_NEAR(swapped.r, 0.0, 1.0 / 1023);
  EXPECT_NEAR(swapped.b, 1.0, 1.0 / 1023);
}

TEST(PresentConstants, SettingsAreClampedAndTheUvScaleStaysInsideTheTexture) {
  struct Case {
    PictureSettings settings;
    float inv_gamma, contrast, saturation, sharpen;
  };
  // The second and third rows lie outside the limits on both sides. Gamma is expected as its
  // inverse, so the large 5.0 ends at the small 0.5 and 0.1 ends at 2.0.
  const Case cases[] = {
      {{1.0, 1.0, 1.0, 0.0}, 1.0f, 1.0f, 1.0f, 0.0f},
      {{5.0, 3.0, 9.0, 4.0}, 0.5f, 1.5f, 2.0f, 1.0f},
      {{0.1, 0.1, -1.0, -1.0}, 2.0f, 0.5f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const PresentConstants k = MakePresentConstants(1280, 720, 4, false, 1280, 720, c.settings);
    EXPECT_FLOAT_EQ(k.inv_gamma, c.inv_gamma);
    EXPECT_FLOAT_EQ(k.contrast, c.contrast);
    EXPECT_FLOAT_EQ(k.saturation, c.saturation);
    EXPECT_FLOAT_EQ(k.sharpen, c.sharpen);
    EXPECT_EQ(k.pad0, 0.0f);
  }
  // 1280 x 720 at scale 1.25: a host texture of 1600 x 900; the render area of 1024 x 576.
  const PresentConstants part = MakePresentConstants(1280, 720, 5, true, 1024, 576, {});
  // 1024 x 1.25 = 1280 host pixels out of 1600 gives 0.8, and 720 out of 900 gives the same.
  EXPECT_FLOAT_EQ(part.uv_scale[0], 0.8f);
  EXPECT_FLOAT_EQ(part.uv_scale[1], 0.8f);
  EXPECT_FLOAT_EQ(part.texel[0], 1.0f / 1600);
  EXPECT_FLOAT_EQ(part.texel[1], 1.0f / 900);
  EXPECT_EQ(part.swapRedBlue, 1u);
  // An odd guest size at scale 1.25 rounds the host size up: the uv scale never passes 1.
  const PresentConstants odd = MakePresentConstants(1279, 719, 5, false, 1279, 719, {});
  // 1279 x 1.25 is 1598.75. Over a width cut to 1598 the scale would be about 1.0005 and sample
  // past the edge.
  EXPECT_LE(odd.uv_scale[0], 1.0f);
  EXPECT_LE(odd.uv_scale[1], 1.0f);
}

TEST_F(RendererTest, SameRampTwiceLogsOnce) {
  std::array<std::array<uint32_t, 3>, 128> pwl{};
  pwl[0][0] = 0x11;
  pwl[64][0] = 0x22;
  pwl[127][0] = 0x33;
  const auto ramp = IdentityRamp();
  UpdateNativeGammaRamp(ramp, pwl, 0xABC);
  UpdateNativeGammaRamp(ramp, pwl, 0xABC);
  const std::string line =
      "gamma ramp (DC_LUTA_CONTROL 00000ABC) r/g/b at 0:0/0/0 16:64/64/64 32:128/128/128 "
      "64:257/257/257 96:385/385/385 128:514/514/514 160:642/642/642 192:770/770/770 "
      "224:899/899/899 255:1023/1023/1023 | pwl[0] 00000011 pwl[64] 00000022 pwl[127] "
      "00000033\n";
  const std::string log = Log();
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // The first and last match being the same position means that the line occurs once.
  EXPECT_EQ(log.find("gamma ramp"), log.rfind("gamma ramp"));
  EXPECT_EQ(State().gamma_ramp, ramp);
  auto changed = ramp;
  // Entry 3 is not among the printed samples, so the new log line shows that the comparison covers
  // more than what is logged.
  changed[3] ^= 1;
  UpdateNativeGammaRamp(changed, pwl, 0xABC);
  EXPECT_NE(Log().find("gamma ramp"), Log().rfind("gamma ramp"));
}

}  // namespace
}  // namespace qel::gpu::test
