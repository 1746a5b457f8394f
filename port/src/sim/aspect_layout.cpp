// The game's layouts, made for a 1280x720 picture at 16:9, adapted to the render size: screen
// elements drawn inside a scaling transform on pictures wider than 16:9, movie viewport records
// refitted, a float query scaled, game code that needs the console's size run inside a 1280x720
// scope, and the layout function's three mid-function hooks.
#include <tarnrecomp_pch.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "guest/guest_call.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "sim/aspect_ratio.h"
#include "sim/game_session.h"
#include "sim/mid_hooks.h"

namespace qel::aspect {

namespace {

constexpr uint32_t kElementCaller = 0x82DA600Cu;
constexpr uint32_t kPushTransform = 0x82916720u;
constexpr uint32_t kPopTransform = 0x82923180u;
constexpr uint32_t kTransformBelowTop = 768;
constexpr uint32_t kMovieRecordCaller = 0x82E38C1Cu;
constexpr uint32_t kMovieRecordWords = 13;
constexpr uint32_t kMovieRecordCopyBelowStack = 64;
constexpr uint32_t kMovieRecordFrame = 128;
constexpr uint32_t kWidthQueryKey = 0x8203CDC4u;
constexpr uint32_t kHeightQueryKey = 0x8203CDA4u;

thread_local bool session_during_layout = false;

bool WiderThan169(shared::RenderSize size) {
  return uint64_t{size.width} * 9 > uint64_t{size.height} * 16;
}

// Where a screen element scaled by x keeps its anchor: the two translation terms.
enum class Anchor { kCorner, kTopCentre, kBottomCentre };

// Runs the translated drawing of a screen element (canvas object in r4) scaled by the picture's
// 16:9 share about its anchor, when called from the element drawing on a picture wider than
// 16:9.
void DrawScaledElement(PPCContext& ctx, uint8_t* base, Anchor anchor,
                       void (*translated)(PPCContext&, uint8_t*)) {
  const shared::RenderSize size = shared::GetRenderSize();
  const uint32_t canvas = ctx.r4.u32;
  if (static_cast<uint32_t>(ctx.lr) != kElementCaller || !WiderThan169(size) ||
      !probe::IsGuestRangeReadable(base, canvas + 108, 12)) {
    translated(ctx, base);
    return;
  }
  const float x =
      (static_cast<float>(size.height) * 16.0f) / (static_cast<float>(size.width) * 9.0f);
  const float a = static_cast<float>(guest::Read32(base, canvas + 108));
  const float b = static_cast<float>(guest::Read32(base, canvas + 112));
  const uint32_t context = guest::Read32(base, canvas + 116);
  float tx = (1.0f - x) * a;
  float ty = (1.0f - x) * b;
  if (anchor == Anchor::kTopCentre) {
    tx = (1.0f - x) * a * 0.5f;
    ty = 0.0f;
  } else if (anchor == Anchor::kBottomCentre) {
    tx = (1.0f - x) * a * 0.5f;
  }
  const float matrix[16] = {x, 0, 0, 0, 0, x, 0, 0, 0, 0, 1, 0, tx, ty, 0, 1};
  const uint32_t at = guest::ScratchAddress(ctx, kTransformBelowTop);
  for (uint32_t i = 0; i < 16; ++i)
    guest::WriteFloat(base, at + 4 * i, matrix[i]);
  guest::CallGuest(ctx, base, kPushTransform, {context, at, 0, 0, 0});
  translated(ctx, base);
  guest::CallGuest(ctx, base, kPopTransform, {context, 0, 0, 0, 0});
}

double Distance(double a, double b) {
  return std::fabs(a - b);
}

}  // namespace

// The layout function's size clamp: a size below the one it is measured against gives no
// overhang.
void ClampSizeHook(uint64_t& r3, uint64_t& r22, double& f26) {
  if (static_cast<uint32_t>(r3) < static_cast<uint32_t>(r22)) {
    r22 = static_cast<uint32_t>(r3);
    f26 = 0.0;
  }
}

// The layout function's width: no wider than 16:9 of the height, centred by half the rest.
void FitWidthHook(uint64_t& r5, uint64_t& r6, double& f1) {
  const uint32_t fit = (16u * static_cast<uint32_t>(r6)) / 9u;
  const uint32_t width = static_cast<uint32_t>(r5);
  if (width > fit) {
    f1 = static_cast<double>(width - fit) * 0.5;
    r5 = fit;
  }
}

// The layout's ratio test while a game session lays out: always 16:9.
void Force169Hook(double& f1) {
  if (session_during_layout)
    f1 = 16.0 / 9.0;
}

}  // namespace qel::aspect

// Game code that lays out for the console's picture: 1280x720 and 16:9 while a game session
// exists.
extern "C" void sub_824144C8(PPCContext& ctx, uint8_t* base) {
  qel::aspect::ScopedViewport scope(base, 0);
  __imp__sub_824144C8(ctx, base);
}

extern "C" void sub_824144D8(PPCContext& ctx, uint8_t* base) {
  qel::aspect::ScopedViewport scope(base, 0);
  __imp__sub_824144D8(ctx, base);
}

extern "C" void sub_828FD4B8(PPCContext& ctx, uint8_t* base) {
  qel::aspect::ScopedViewport scope(base, 0);
  __imp__sub_828FD4B8(ctx, base);
}

// Screen elements drawn from 0x82DA600C, anchored at their corner, at the top centre and at the
// bottom centre.
extern "C" void sub_824808F0(PPCContext& ctx, uint8_t* base) {
  qel::aspect::DrawScaledElement(ctx, base, qel::aspect::Anchor::kCorner, __imp__sub_824808F0);
}

extern "C" void sub_8246E960(PPCContext& ctx, uint8_t* base) {
  qel::aspect::DrawScaledElement(ctx, base, qel::aspect::Anchor::kTopCentre, __imp__sub_8246E960);
}

extern "C" void sub_8247F5B0(PPCContext& ctx, uint8_t* base) {
  qel::aspect::DrawScaledElement(ctx, base, qel::aspect::Anchor::kBottomCentre,
                                 __imp__sub_8247F5B0);
}

// A movie viewport record (r4) set from 0x82E38C1C: a record laid out for the console's picture
// on a buffer of the render size is refitted, on a copy, to a 16:9 area of it.
extern "C" void sub_8320ED58(PPCContext& ctx, uint8_t* base) {
  using namespace qel::aspect;
  const uint32_t record = ctx.r4.u32;
  const qel::shared::RenderSize size = qel::shared::GetRenderSize();
  if (static_cast<uint32_t>(ctx.lr) != kMovieRecordCaller ||
      !qel::probe::IsGuestRangeReadable(base, record, 4 * kMovieRecordWords)) {
    __imp__sub_8320ED58(ctx, base);
    return;
  }
  uint32_t w[kMovieRecordWords];
  for (uint32_t i = 0; i < kMovieRecordWords; ++i)
    w[i] = qel::guest::Read32(base, record + 4 * i);
  const double bw = w[0], bh = w[1], left = w[2], top = w[3], vw = w[4], vh = w[5];
  const double fw = std::min<double>(std::floor((16.0 * bh + 4.0) / 9.0), bw);
  const double hx = Distance(2 * left + vw, bw) <= 8 ? bw : kBaseWidth;
  const double hy = Distance(2 * top + vh, bh) <= 8 ? bh : kBaseHeight;
  const bool centred = w[2] != 0 && w[3] != 0 && (hx != fw || bh != hy) &&
                       Distance(2 * left + vw, hx) <= 8 && Distance(2 * top + vh, hy) <= 8;
  const bool full = w[1] == kBaseHeight && w[4] == kBaseWidth && w[5] == kBaseHeight && w[2] == 0 &&
                    w[3] == 0 && w[0] >= 1 && w[0] <= kBaseWidth - 1;
  if (w[0] != size.width || w[1] != size.height || !(centred || full) || fw <= 0) {
    __imp__sub_8320ED58(ctx, base);
    return;
  }
  uint32_t copy[kMovieRecordWords];
  std::copy(std::begin(w), std::end(w), std::begin(copy));
  const long width = full ? static_cast<long>(w[0]) : std::lround(vw * fw / hx);
  copy[2] = static_cast<uint32_t>(std::max<long>(0, (static_cast<long>(w[0]) - width) / 2));
  copy[4] = static_cast<uint32_t>(std::max<long>(0, width));
  const float scale = static_cast<float>(bw * std::bit_cast<float>(w[10]) / fw);
  copy[10] = std::bit_cast<uint32_t>(scale);
  if (hy != bh) {
    copy[3] = static_cast<uint32_t>(std::lround(top * bh / hy));
    copy[5] = static_cast<uint32_t>(std::lround(vh * bh / hy));
  }
  const uint32_t stack = ctx.r1.u32;
  const uint32_t at = stack - kMovieRecordCopyBelowStack;
  for (uint32_t i = 0; i < kMovieRecordWords; ++i)
    qel::guest::Write32(base, at + 4 * i, copy[i]);
  ctx.r1.u64 = stack - kMovieRecordFrame;
  ctx.r4.u64 = at;
  __imp__sub_8320ED58(ctx, base);
  ctx.r1.u64 = stack;
}

// The game's float query: the screen width and height it answers follow the render size.
extern "C" void sub_82E38CB0(PPCContext& ctx, uint8_t* base) {
  using namespace qel::aspect;
  const uint32_t key = ctx.r4.u32;
  __imp__sub_82E38CB0(ctx, base);
  const qel::shared::RenderSize size = qel::shared::GetRenderSize();
  if (key == kWidthQueryKey && size.width != kBaseWidth)
    ctx.f1.f64 = static_cast<float>(ctx.f1.f64 * size.width / kBaseWidth);
  else if (key == kHeightQueryKey && size.height != kBaseHeight)
    ctx.f1.f64 = static_cast<float>(ctx.f1.f64 * size.height / kBaseHeight);
}

// The layout whose ratio test Force169Hook answers while a game session exists.
extern "C" void sub_8243BF40(PPCContext& ctx, uint8_t* base) {
  const bool saved = qel::aspect::session_during_layout;
  qel::aspect::session_during_layout = qel::session::GameSessionExists(base);
  __imp__sub_8243BF40(ctx, base);
  qel::aspect::session_during_layout = saved;
}
