// FXAA and ambient occlusion executed on the rasteriser over small known pictures, against a C++
// reference of their shaders. The pictures are put in place by clears (colour rectangles, depth
// rectangles). Tolerances: FXAA reads bilinearly, and the rasteriser keeps fewer bits of the
// filter weights than float arithmetic, so every channel may differ by 4/255; the occlusion
// passes go through two 8-bit textures and the sample positions depend on sine and cosine, whose
// last bits may move a sample to the neighbouring texel, so 97 % of the pixels agree within
// 0.02 and every pixel within 0.15.
#include <cmath>
#include <vector>

#include "base/shared_state.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/post_effects.h"
#include "gpu/renderer/renderer_neighbours.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer_settings.h"
#include "resolve_fixture.h"

namespace qel::gpu::test {
namespace {

// Runs the renderer's post effects on 64 x 64 pictures, reads the targets back and compares each
// pixel with a calculation on the CPU. A test clears rectangles into a target and keeps the same
// values in memory, then calls PostEffectsResolveHook: a depth resolve applies the occlusion,
// while a colour resolve has to be followed by ApplyFxaa. Finish must run before the bytes are
// read. The references repeat the shaders step by step, so a change to a shader's arithmetic has
// to be made here too.
float Saturate(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// ---- FXAA reference ----

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<float> rgba;  // width * height * 4
  // Coordinates outside the picture read the nearest border texel, as clamp addressing does:
  // At(-1, 70) in a 64 x 64 picture reads texel (0, 63), which starts at float 16128. The pointer
  // is valid while the vector is left alone.
  const float* At(int x, int y) const {
    x = std::clamp(x, 0, static_cast<int>(width) - 1);
    y = std::clamp(y, 0, static_cast<int>(height) - 1);
    return &rgba[(size_t(y) * width + x) * 4];
  }
};

struct Rgba {
  float c[4];
};

struct FxaaReference {
  // Held by reference, so the picture must outlive the reference calculation.
  const Picture& picture;
  float rcpX, rcpY;  // of the copy texture
  float rect[4];

  Rgba Sample(float u, float v) const {
    // Texel centres lie at half coordinates. The centre of texel 10 gives tx = 10 and a weight of
    // 0 for its neighbour, while the border between 10 and 11 gives 10.5, an even mix. floor is
    // needed because tx can be negative, where a plain cast would round towards zero.
    const float tx = u / rcpX - 0.5f, ty = v / rcpY - 0.5f;
    const int x = static_cast<int>(std::floor(tx)), y = static_cast<int>(std::floor(ty));
    const float fx = tx - x, fy = ty - y;
    Rgba out;
    for (int k = 0; k < 4; ++k) {
      const float a = picture.At(x, y)[k] * (1 - fx) + picture.At(x + 1, y)[k] * fx;
      const float b = picture.At(x, y + 1)[k] * (1 - fx) + picture.At(x + 1, y + 1)[k] * fx;
      out.c[k] = a * (1 - fy) + b * fy;
    }
    return out;
  }
  Rgba Tap(float u, float v) const {
    // Limits the position to the centres of the rectangle's outermost texels, so the bilinear read
    // does not mix in texels beyond it. For a 64 wide rectangle the right limit is 63.5 texels,
    // which reads texel 63 alone.
    const float lu = (rect[0] + 0.5f) * rcpX, lv = (rect[1] + 0.5f) * rcpY;
    const float hu = (rect[0] + rect[2] - 0.5f) * rcpX, hv = (rect[1] + rect[3] - 0.5f) * rcpY;
    return Sample(std::clamp(u, lu, hu), std::clamp(v, lv, hv));
  }
  static float Luma(const Rgba& c) { return c.c[0] * 0.299f + c.c[1] * 0.587f + c.c[2] * 0.114f; }
  float LumaAt(float u, float v) const { return Luma(Tap(u, v)); }

  // Must stay the exact opposite of the early return in Pixel, because the debug test paints the
  // pixels for which this is true.
  bool OnEdge(int px, int py) const {
    const float u = (px + 0.5f) * rcpX, v = (py + 0.5f) * rcpY;
    const float m = Luma(Sample(u, v));
    const float n = LumaAt(u, v - rcpY), s = LumaAt(u, v + rcpY);
    const float w = LumaAt(u - rcpX, v), e = LumaAt(u + rcpX, v);
    const float lmax = std::max({n, s, w, e, m}), lmin = std::min({n, s, w, e, m});
    // The contrast has to reach an eighth of the brightest luma and at least 0.0312. The fixed
    // floor decides below a luma of about 0.25; at 0.8 the limit is 0.1.
    return lmax - lmin >= std::max(0.0312f, lmax * 0.125f);
  }

  Rgba Pixel(int px, int py) const {
    const float u = (px + 0.5f) * rcpX, v = (py + 0.5f) * rcpY;
    const Rgba centre = Sample(u, v);
    const float m = Luma(centre);
    const float n = LumaAt(u, v - rcpY), s = LumaAt(u, v + rcpY);
    const float w = LumaAt(u - rcpX, v), e = LumaAt(u + rcpX, v);
    const float lmax = std::max({n, s, w, e, m}), lmin = std::min({n, s, w, e, m});
    const float range = lmax - lmin;
    // Flat areas keep their colour. The test also keeps range at 0.0312 or more for the division
    // below.
    if (range < std::max(0.0312f, lmax * 0.125f))
      return centre;
    const float nw = LumaAt(u - rcpX, v - rcpY), ne = LumaAt(u + rcpX, v - rcpY);
    const float sw = LumaAt(u - rcpX, v + rcpY), se = LumaAt(u + rcpX, v + rcpY);
    // The neighbourhood average counts direct neighbours twice and corners once, hence 12. Its
    // distance from the centre is shaped twice: 0.5 becomes 0.5 in the first step and 0.1875 in
    // the second, and the result cannot exceed 0.75.
    float sub = Saturate(std::fabs((2 * (n + s + w + e) + nw + ne + sw + se) / 12 - m) / range);
    sub = sub * sub * (3 - 2 * sub);
    sub = sub * sub * 0.75f;
    // Adds up second differences taken down the columns, which are large where an edge runs
    // horizontally. The middle column counts twice, and a tie is treated as horizontal.
    const float horizontal =
        std::fabs(nw - 2 * w + sw) + 2 * std::fabs(n - 2 * m + s) + std::fabs(ne - 2 * e + se);
    const float vertical =
        std::fabs(nw - 2 * n + ne) + 2 * std::fabs(w - 2 * m + e) + std::fabs(sw - 2 * s + se);
    const bool isH = horizontal >= vertical;
    const float before = isH ? n : w, after = isH ? s : e;
    const float gb = std::fabs(before - m), ga = std::fabs(after - m);
    // The edge lies towards the neighbour that differs more from the centre; on a tie the upper or
    // left one is taken. The axis vector is then turned to point at it.
    const bool takeBefore = gb >= ga;
    const float chosen = takeBefore ? before : after;
    const float threshold = 0.25f * (takeBefore ? gb : ga);
    float ax = isH ? 0 : rcpX, ay = isH ? rcpY : 0;
    if (takeBefore) {
      ax = -ax;
      ay = -ay;
    }
    const float lx = isH ? rcpX : 0, ly = isH ? 0 : rcpY;
    const float average = 0.5f * (chosen + m);
    // Half a texel towards the chosen neighbour, a bilinear read returns the mean of both rows.
    // Along a straight edge that stays near average, so a deviation marks the edge's end.
    const float sx = u + ax * 0.5f, sy = v + ay * 0.5f;
    float p1x = sx - lx, p1y = sy - ly, p2x = sx + lx, p2y = sy + ly;
    float d1 = LumaAt(p1x, p1y) - average, d2 = LumaAt(p2x, p2y) - average;
    bool done1 = std::fabs(d1) >= threshold, done2 = std::fabs(d2) >= threshold;
    // The steps add up to 25.5 texels, and both ends start one texel out, so the search reaches
    // 26.5 at most. An end that was not found by then counts as lying at its last position.
    static const float kSteps[11] = {1, 1, 1, 1, 1.5f, 2, 2, 2, 2, 4, 8};
    for (float step : kSteps) {
      if (!done1) {
        p1x -= lx * step;
        p1y -= ly * step;
        d1 = LumaAt(p1x, p1y) - average;
        done1 = std::fabs(d1) >= threshold;
      }
      if (!done2) {
        p2x += lx * step;
        p2y += ly * step;
        d2 = LumaAt(p2x, p2y) - average;
        done2 = std::fabs(d2) >= threshold;
      }
    }
    const float dist1 = isH ? u - p1x : v - p1y, dist2 = isH ? p2x - u : p2y - v;
    const float endLuma = dist1 <= dist2 ? d1 : d2;
    // The shift is largest near an end of the edge and zero in its middle: distances of 1 and 3
    // give 0.5 - 1/4 = 0.25, equal distances give 0. Both are at least one texel, so the sum is
    // not zero.
    const float edge = 0.5f - std::min(dist1, dist2) / (dist1 + dist2);
    // The edge shift applies only when the nearer end and the centre lie on opposite sides of the
    // average. Otherwise this pixel is on the side that needs no shift, and just sub remains.
    const bool good = (endLuma < 0) != ((m - average) < 0);
    const float offset = std::max(good ? edge : 0.0f, sub);
    Rgba c = Tap(u + ax * offset, v + ay * offset);
    // The blend must not touch alpha, so it is taken from the unshifted pixel.
    c.c[3] = centre.c[3];
    return c;
  }
};

// The antialiasing callback reads this when it is called, so a test can change it after SetUp.
int32_t g_fxaa = 2;

class PostEffectsExecTest : public ResolveTest {
 protected:
  void SetUp() override {
    // The skip returns before the base SetUp runs, but GoogleTest still calls TearDown, which
    // therefore has to cope with a fixture that was not set up.
    if (!d3d12_standin::DrawsExecute())
      GTEST_SKIP() << "no Vulkan device on this machine: draws are recorded, not executed";
    resolutionScale_ = 1.0;  // host pixels are guest pixels
    ResolveTest::SetUp();
    RendererNeighbours neighbours;
    neighbours.antialiasing = [] { return g_fxaa; };
    neighbours.camera_fov = [] { return 70.0f; };
    SetRendererNeighbours(neighbours);
    qel::shared::SetRenderSize({64, 64});
  }
  void TearDown() override {
    // The callbacks, the render size and the settings belong to the whole process and would
    // otherwise carry over into later tests.
    SetRendererNeighbours({});
    qel::shared::SetRenderSize({});
    FLAGS_qel_ambient_occlusion_storage_().Store(0);
    FLAGS_qel_ambient_occlusion_radius_storage_().Store(60.0);
    FLAGS_qel_fxaa_debug_storage_().Store(false);
    ResolveTest::TearDown();
  }

  // A dark background, a bright staircase edge and a grey half-transparent bar: edges in both
  // directions, cleared into the target and kept as the reference's picture.
  Picture DrawFxaaPicture(RenderTarget& target) {
    Picture picture{64, 64, std::vector<float>(64 * 64 * 4)};
    // Clears a rectangle in the target and writes the same colour into the picture; right and
    // bottom are exclusive. Later fills overwrite earlier ones in both, so the order of the calls
    // matters.
    auto fill = [&](D3D12_RECT r, std::array<float, 4> c) {
      ClearTarget(target, c, &r);
      for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
          std::copy(c.begin(), c.end(), &picture.rgba[(size_t(y) * 64 + x) * 4]);
    };
    fill({0, 0, 64, 64}, {16 / 255.0f, 16 / 255.0f, 32 / 255.0f, 1.0f});
    // Each step starts 3 pixels further right and 5 lower: step 0 covers x 8 to 59 and y 8 to 12,
    // step 7 covers x 29 to 59 and y 43 to 47.
    for (int step = 0; step < 8; ++step)
      fill({8 + step * 3, 8 + step * 5, 60, 8 + step * 5 + 5},
           {1.0f, 240 / 255.0f, 200 / 255.0f, 1.0f});
    // The only rectangle whose alpha is not 1, so a pass that wrote alpha would show here.
    fill({4, 50, 40, 54}, {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 128 / 255.0f});
    return picture;
  }

  // Runs the recorded work and waits for it.
  void Finish() {
    uint64_t flushes = 0;
    FlushGpu(flushes);
  }
};

TEST_F(PostEffectsExecTest, FxaaMatchesItsReference) {
  RenderTarget* target = GetOrCreateRenderTarget(0, 0, false, 64, 0);
  ASSERT_NE(target, nullptr);
  const Picture picture = DrawFxaaPicture(*target);
  GuestRegisters g{};
  g[reg::RB_SURFACE_INFO] = 64;
  // Comes before ApplyFxaa, since it hands over the colour target and the rectangle to be
  // smoothed.
  PostEffectsResolveHook(g, *target, false, {0, 0, 64, 64});
  ASSERT_TRUE(ApplyFxaa(kFinalPostProcessShader));
  Finish();

  // The texel size comes from the real texture, which need not be 64 x 64; the rectangle stays the
  // picture's.
  const D3D12_RESOURCE_DESC desc = DescOf(target->resource.Get());
  FxaaReference reference{picture,
                          1.0f / static_cast<float>(desc.Width),
                          1.0f / static_cast<float>(desc.Height),
                          {0, 0, 64, 64}};
  d3d12_standin::SubresourceBytes bytes;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(target->resource.Get(), 0, &bytes));
  int changed = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Rows are rowPitch bytes apart, which may be more than 64 * 4.
      const uint8_t* got = bytes.data + y * bytes.rowPitch + x * 4;
      const Rgba want = reference.Pixel(x, y);
      for (int k = 0; k < 4; ++k) {
        ASSERT_NEAR(got[k], want.c[k] * 255.0f, 4.0f) << x << "," << y << " channel " << k;
        if (std::fabs(picture.At(x, y)[k] - want.c[k]) > 1 / 255.0f)
          ++changed;
      }
    }
  }
  // Counts channels, not pixels, and compares the reference with the source picture. It makes sure
  // that the picture has edges to smooth, so the match above is not just that of an untouched
  // copy.
  EXPECT_GT(changed, 20);  // the edges were smoothed
}

TEST_F(PostEffectsExecTest, FxaaDebugPaintsTheEdgesRedAndKeepsTheRest) {
  FLAGS_qel_fxaa_debug_storage_().Store(true);
  RenderTarget* target = GetOrCreateRenderTarget(0, 0, false, 64, 0);
  ASSERT_NE(target, nullptr);
  const Picture picture = DrawFxaaPicture(*target);
  GuestRegisters g{};
  g[reg::RB_SURFACE_INFO] = 64;
  PostEffectsResolveHook(g, *target, false, {0, 0, 64, 64});
  ASSERT_TRUE(ApplyFxaa(kFinalPostProcessShader));
  Finish();
  FLAGS_qel_fxaa_debug_storage_().Store(false);

  const D3D12_RESOURCE_DESC desc = DescOf(target->resource.Get());
  FxaaReference reference{picture,
                          1.0f / static_cast<float>(desc.Width),
                          1.0f / static_cast<float>(desc.Height),
                          {0, 0, 64, 64}};
  d3d12_standin::SubresourceBytes bytes;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(target->resource.Get(), 0, &bytes));
  int red = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const uint8_t* got = bytes.data + y * bytes.rowPitch + x * 4;
      const float* was = picture.At(x, y);
      const bool edge = reference.OnEdge(x, y);
      red += edge ? 1 : 0;
      // An edge pixel becomes pure red, any other keeps its colour, and alpha stays in both cases.
      // No filtered colour is written, so a tolerance of 1 is enough here.
      const float want[4] = {edge ? 1.0f : was[0], edge ? 0.0f : was[1], edge ? 0.0f : was[2],
                             was[3]};
      for (int k = 0; k < 4; ++k)
        ASSERT_NEAR(got[k], want[k] * 255.0f, 1.0f) << x << "," << y << " channel " << k;
    }
  }
  EXPECT_GT(red, 20);
}

// ---- Ambient occlusion reference (the half-resolution path) ----

struct OcclusionReference {
  // Filled by the renderer's own FillOcclusionConstants, so these tests check the passes that use
  // the constants, not how they are derived.
  PostConstants k;
  std::vector<float> depth;  // 64 x 64
  int w = 64, h = 64;

  int ClampX(int x) const { return std::clamp(x, int(k.rect[0]), int(k.rect[0] + k.rect[2]) - 1); }
  int ClampY(int y) const { return std::clamp(y, int(k.rect[1]), int(k.rect[1] + k.rect[3]) - 1); }
  float Raw(int x, int y) const { return depth[size_t(ClampY(y)) * w + ClampX(x)]; }
  // Stored depth is the near distance divided by the view distance: with a near distance of 10,
  // 0.01 means 1000 and larger values are nearer. The lower bound turns an empty 0 into a very far
  // point instead of a division by zero.
  float View(float d) const { return k.near_z / std::max(d, 1e-7f); }
  void Point(int x, int y, float p[3]) const {
    x = ClampX(x);
    y = ClampY(y);
    const float z = View(depth[size_t(y) * w + x]);
    const float nx = (x + 0.5f - k.rect[0]) / k.rect[2] * 2 - 1;
    const float ny = (y + 0.5f - k.rect[1]) / k.rect[3] * 2 - 1;
    p[0] = nx * k.tan_half[0] * z;
    // Pixel rows count downwards while the view's y axis points up, hence the minus sign.
    p[1] = -ny * k.tan_half[1] * z;
    p[2] = z;
  }
  static float Noise(int x, int y) {
    static const float b[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
    // A 4 x 4 pattern of sixteen different values from 0.03125 to 0.96875. The blurs below average
    // 4 x 4 texels, so away from the borders each window holds every value once.
    return (b[(y & 3) * 4 + (x & 3)] + 0.5f) / 16.0f;
  }
  float Occlusion(int x, int y, float noise, bool rotated) const {
    if (Raw(x, y) <= 1e-7f)
      return 1.0f;
    float p[3], l[3], r[3], u[3], d[3];
    Point(x, y, p);
    Point(x - 1, y, l);
    Point(x + 1, y, r);
    Point(x, y - 1, u);
    Point(x, y + 1, d);
    float tx[3], ty[3];
    // Takes the side with the smaller depth change, so the tangent does not run across an outline.
    // Beside the box one side differs by 100 and the other by 0, and the flat side is used.
    const bool right = std::fabs(r[2] - p[2]) <= std::fabs(p[2] - l[2]);
    const bool down = std::fabs(d[2] - p[2]) <= std::fabs(p[2] - u[2]);
    for (int i = 0; i < 3; ++i) {
      tx[i] = right ? r[i] - p[i] : p[i] - l[i];
      ty[i] = down ? d[i] - p[i] : p[i] - u[i];
    }
    float n[3] = {tx[1] * ty[2] - tx[2] * ty[1], tx[2] * ty[0] - tx[0] * ty[2],
                  tx[0] * ty[1] - tx[1] * ty[0]};
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (float& c : n)
      c /= len;
    // The point itself is the direction from the eye, so a positive product means that the normal
    // faces away and has to be turned round.
    if (n[0] * p[0] + n[1] * p[1] + n[2] * p[2] > 0)
      for (float& c : n)
        c = -c;
    // Projects the world radius to pixels at this depth and caps it at 12 % of the height, 7.68
    // for 64 rows. Below 2 pixels the result is no occlusion at all.
    const float radiusPx =
        std::min(k.radius * (k.rect[3] * 0.5f / k.tan_half[1] / p[2]), k.rect[3] * 0.12f);
    if (radiusPx < 2)
      return 1.0f;
    const float turnC = std::cos(noise * 2.3999632f), turnS = std::sin(noise * 2.3999632f);
    float occlusion = 0;
    for (int i = 0; i < 12; ++i) {
      const float fx = std::cos(i * 2.3999632f), fy = std::sin(i * 2.3999632f);
      float dx = fx * turnC - fy * turnS, dy = fx * turnS + fy * turnC;
      // Both branches describe the same angle, the golden angle times i + noise. The
      // half-resolution pass rotates a fixed direction and the full one takes sine and cosine
      // directly, and the last bits can differ.
      if (!rotated) {
        dx = std::cos((i + noise) * 2.3999632f);
        dy = std::sin((i + noise) * 2.3999632f);
      }
      // Samples spiral outwards but stay at least one pixel away: with a radius of 7.68 and the
      // smallest noise, sample 0 would lie at 0.34 and is moved to 1.
      const float dist = std::max(radiusPx * (i + noise + 0.5f) / 12.0f, 1.0f);
      const int sx = static_cast<int>(std::floor(x + 0.5f + dx * dist));
      const int sy = static_cast<int>(std::floor(y + 0.5f + dy * dist));
      float sp[3];
      Point(sx, sy, sp);
      const float v[3] = {sp[0] - p[0], sp[1] - p[1], sp[2] - p[2]};
      const float vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
      // A sample counts by how far it rises above the surface, less 0.15, and fades to nothing at
      // the radius. Keep 0 as the first argument of max: in the last column and row the clamped
      // neighbour is the pixel itself, the normal becomes NaN, and std::max then returns its first
      // argument.
      occlusion += std::max(0.0f, (v[0] * n[0] + v[1] * n[1] + v[2] * n[2]) /
                                          std::sqrt(std::max(vv, 1e-4f)) -
                                      0.15f) *
                   Saturate(1 - vv / (k.radius * k.radius));
    }
    const float result = Saturate(1 - occlusion * 2 / 12);
    // Occlusion fades out between view depths 4000 and 6000: at 5000 a result of 0.4 becomes 0.7.
    // The test's floor and box lie nearer and are not faded.
    const float t = Saturate((p[2] - 4000) / 2000);
    return result + (1 - result) * t;
  }
  static float Unorm8(float v) { return std::round(Saturate(v) * 255.0f) / 255.0f; }
  float Weight(float z, float z0) const {
    // Neighbours count less as their depth departs from z0 and reach the minimum at 5 %. From the
    // floor at 1000 the box at 900 gets just 0.001, so the blur does not cross the outline. That
    // minimum keeps the sum of weights above zero.
    return Saturate(1 - std::fabs(z - z0) / (0.05f * z0)) + 0.001f;
  }

  // The full-resolution path: "ao" into an 8-bit texture, then "ao_apply".
  std::vector<float> RunFull() const {
    std::vector<float> a(size_t(w) * h, 1.0f), out(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        a[size_t(y) * w + x] = Unorm8(Occlusion(x, y, Noise(x, y), false));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const float z0 = View(Raw(x, y));
        float sum = 0, weights = 0;
        for (int oy = -2; oy <= 1; ++oy) {
          for (int ox = -2; ox <= 1; ++ox) {
            const int ax = ClampX(x + ox), ay = ClampY(y + oy);
            const float weight = Weight(View(Raw(ax, ay)), z0);
            sum += a[size_t(ay) * w + ax] * weight;
            weights += weight;
          }
        }
        // The power is applied after the blur, and the result is not rounded to 8 bits because the
        // colour target holds 16-bit floats.
        out[size_t(y) * w + x] = std::pow(Saturate(sum / weights), k.intensity);
      }
    }
    return out;
  }

  // The half-resolution path: "ao_half", "ao_blur" (both into 8-bit textures), "ao_upsample".
  std::vector<float> Run() const {
    // Rounded up, so an odd last column or row still has a half-size texel. Each of these stands
    // for the top left pixel of its 2 x 2 block, in halfDepth as in the occlusion pass.
    const int hw = (int(k.rect[2]) + 1) / 2, hh = (int(k.rect[3]) + 1) / 2;
    auto halfDepth = [&](int hx, int hy) {
      return View(Raw(int(k.rect[0]) + 2 * hx, int(k.rect[1]) + 2 * hy));
    };
    std::vector<float> a(size_t(hw) * hh), b(size_t(hw) * hh), out(size_t(w) * h);
    for (int y = 0; y < hh; ++y)
      for (int x = 0; x < hw; ++x)
        a[size_t(y) * hw + x] =
            Unorm8(Occlusion(int(k.rect[0]) + 2 * x, int(k.rect[1]) + 2 * y, Noise(x, y), true));
    for (int y = 0; y < hh; ++y) {
      for (int x = 0; x < hw; ++x) {
        const float z0 = halfDepth(x, y);
        float sum = 0, weights = 0;
        for (int oy = -2; oy <= 1; ++oy) {
          for (int ox = -2; ox <= 1; ++ox) {
            const int ax = std::clamp(x + ox, 0, hw - 1), ay = std::clamp(y + oy, 0, hh - 1);
            const float weight = Weight(halfDepth(ax, ay), z0);
            sum += a[size_t(ay) * hw + ax] * weight;
            weights += weight;
          }
        }
        b[size_t(y) * hw + x] = Unorm8(sum / weights);
      }
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const float z0 = View(Raw(x, y));
        // Even pixels fall exactly on a half-size texel and odd ones halfway between two: x = 5
        // gives 2.5, an even mix of texels 2 and 3 before the depth weights.
        const float ux = (x - k.rect[0]) * 0.5f, uy = (y - k.rect[1]) * 0.5f;
        const float bx = std::floor(ux), by = std::floor(uy);
        const float fx = ux - bx, fy = uy - by;
        float sum = 0, weights = 0;
        for (int oy = 0; oy <= 1; ++oy) {
          for (int ox = 0; ox <= 1; ++ox) {
            const int ax = std::clamp(int(bx) + ox, 0, hw - 1);
            const int ay = std::clamp(int(by) + oy, 0, hh - 1);
            const float bilinear = (ox == 0 ? 1 - fx : fx) * (oy == 0 ? 1 - fy : fy);
            const float weight = bilinear * Weight(halfDepth(ax, ay), z0);
            sum += b[size_t(ay) * hw + ax] * weight;
            weights += weight;
          }
        }
        out[size_t(y) * w + x] = std::pow(Saturate(sum / std::max(weights, 1e-6f)), k.intensity);
      }
    }
    return out;
  }
};

float HalfToFloat(uint16_t h) {
  const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 31, mantissa = h & 1023;
  float v;
  if (exponent == 0)
    v = std::ldexp(static_cast<float>(mantissa), -24);
  else if (exponent == 31)
    v = mantissa ? NAN : INFINITY;
  else
    v = std::ldexp(static_cast<float>(mantissa | 1024), static_cast<int>(exponent) - 25);
  return sign ? -v : v;
}

// Both occlusion paths over one depth picture: the colour target (1.0, alpha 0.5) ends up holding
// the occlusion in its colour and its alpha unchanged.
class OcclusionExecTest : public PostEffectsExecTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OcclusionExecTest, OcclusionMatchesItsReference) {
  const bool half = GetParam();
  FLAGS_qel_ambient_occlusion_storage_().Store(1);
  FLAGS_qel_ambient_occlusion_half_storage_().Store(half);
  // Must equal the radius given to FillOcclusionConstants below. It exceeds the step of 100
  // between floor and box, so the box can darken the floor beside it.
  FLAGS_qel_ambient_occlusion_radius_storage_().Store(200.0);
  g_fxaa = 1;
  RenderTarget* depth = GetOrCreateRenderTarget(0, 1, true, 64, 0);
  RenderTarget* color = GetOrCreateRenderTarget(0, 3, false, 64, 0);
  ASSERT_NE(depth, nullptr);
  ASSERT_NE(color, nullptr);
  // White makes the darkened colour equal to the occlusion itself, and the alpha of 0.5 would
  // reveal a pass that writes alpha.
  ClearTarget(*color, {1.0f, 1.0f, 1.0f, 0.5f}, nullptr);

  // A floor at view depth 1000, a box nearer (900) and a patch of sky (nothing drawn).
  constexpr float kFloor = 10.0f / 1000.0f;
  // The 10 is the near distance also given to FillOcclusionConstants; the nearer box has the
  // larger depth value.
  constexpr float kBox = 10.0f / 900.0f;
  std::vector<float> picture(64 * 64, kFloor);
  auto fill = [&](D3D12_RECT r, float d) {
    // The texture must be in the depth-write state before the clear is recorded.
    TransitionResource(depth->resource.Get(), depth->state, D3D12_RESOURCE_STATE_DEPTH_WRITE);
    State().commandList->ClearDepthStencilView(depth->rtv, D3D12_CLEAR_FLAG_DEPTH, d, 0, 1, &r);
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        picture[size_t(y) * 64 + x] = d;
  };
  fill({0, 0, 64, 64}, kFloor);
  fill({20, 18, 44, 40}, kBox);
  fill({0, 0, 12, 8}, 0.0f);

  GuestRegisters g{};
  g[reg::RB_SURFACE_INFO] = 64;
  // The 3 is the same format number that the colour target was created with, so the registers
  // describe that target to the hook.
  g[reg::RB_COLOR_INFO] = 3u << 16;
  PostEffectsResolveHook(g, *depth, true, {0, 0, 64, 64});
  ASSERT_EQ(OcclusionCountThisFrame(), 1u);
  Finish();

  OcclusionReference reference;
  reference.k =
      FillOcclusionConstants({0, 0, 64, 64}, {0, 0, 64, 64}, 70.0f, 1, 10.0, 200.0, false);
  reference.depth = picture;
  const std::vector<float> want = half ? reference.Run() : reference.RunFull();

  d3d12_standin::SubresourceBytes bytes;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(color->resource.Get(), 0, &bytes));
  int close = 0, occluded = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // A pixel is four 16-bit floats, 8 bytes in all, and rowPitch counts bytes.
      const uint16_t* px =
          reinterpret_cast<const uint16_t*>(bytes.data + y * bytes.rowPitch + x * 8);
      const float got = HalfToFloat(px[0]);
      const float expected = want[size_t(y) * 64 + x];
      ASSERT_NEAR(got, expected, 0.15f) << x << "," << y;
      EXPECT_FLOAT_EQ(HalfToFloat(px[1]), got) << x << "," << y;
      EXPECT_EQ(HalfToFloat(px[3]), 0.5f) << x << "," << y;  // alpha kept
      if (std::fabs(got - expected) <= 0.02f)
        ++close;
      if (expected < 0.9f)
        ++occluded;
    }
  }
  // Integer division makes this 3973 of 4096, so up to 123 pixels may lie outside the narrow
  // tolerance.
  EXPECT_GE(close, 64 * 64 * 97 / 100) << close << " of " << 64 * 64 << " within 0.02";
  // Counted from the reference, so it proves that the picture produces occlusion at all.
  EXPECT_GT(occluded, 10);  // the floor around the box is darkened
  EXPECT_EQ(HalfToFloat(reinterpret_cast<const uint16_t*>(bytes.data)[0]), 1.0f);  // sky
}

INSTANTIATE_TEST_SUITE_P(Paths, OcclusionExecTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "HalfResolution" : "FullResolution";
                         });

}  // namespace
}  // namespace qel::gpu::test
