/*
 * Turns the option text or the window's shape into a render size and brings the game's viewport
 * objects to it. Tick works in a fixed order: the game's resize function runs, the shared render
 * size is replaced, then the viewport fields and the menu movies are written from that shared
 * size. The hooks at the end feed this path: start-up latches the ratio, viewport creation records
 * the address that GameViewport later checks, and other viewports get the render size as they are
 * made or set up.
 */
#include "sim/aspect_ratio.h"

#include <rex/kernel/kernel.h>
#include <tarnrecomp_pch.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/core_log.h"
#include "guest/guest_call.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "sim/game_session.h"
#include "sim/guest_words.h"
#include "sim/sim_neighbours.h"

QEL_CVAR_SHARED_STRING(
    qel_aspect_ratio, "auto", "GPU",
    "Render aspect ratio: auto (the window's), or a ratio such as 16:10, 16:9 or 21:9");
QEL_CVAR_SHARED(bool, qel_aspect_live, true, "GPU",
                "Update the render aspect while the game runs; otherwise keep the startup aspect");

namespace qel::aspect {

namespace {

// Length from a viewport's start to the end of its aspect float, 1944 + 4 = 1948 bytes, so one
// range check covers the fields used here.
constexpr uint32_t kViewportSpan = kViewportAspect + 4;
// A movie keeps its viewport as 13 words from +56. FitMovies treats words 0 and 1 as the target's
// width and height, 2 as the left edge, and 4 and 5 as the size of the area drawn; it handles only
// records whose word 3 is 0.
constexpr uint32_t kMovieRecord = 56;
constexpr uint32_t kMovieRecordWords = 13;
constexpr uint32_t kMovieRecordBytes = 4 * kMovieRecordWords;
constexpr uint32_t kMovieSetViewportSlot = 80;
constexpr uint32_t kMovieCopyBelowTop = 768;
constexpr uint32_t kMovieRefitMs = 100;

struct State {
  std::atomic<uint32_t> game_viewport{0};
  std::atomic<void*> window{nullptr};
  // Game thread only.
  std::vector<uint64_t> former_sizes;
  // Latched by the start-up hook, 0 for a text that was not understood; it counts only while
  // use_captured is set.
  double captured_ratio = 0.0;
  bool use_captured = false;
  // GetTickCount value before which Tick leaves the movies alone, unless it has just resized the
  // viewport.
  uint32_t next_refit = 0;
};

State state;

// Set while the game viewport's creation runs, so that the hook on sub_82D036D8 can tell that
// viewport from others. Being per thread, it does not mark a viewport made on another thread
// meanwhile.
thread_local bool inside_viewport_creation = false;

uint64_t Pack(uint32_t width, uint32_t height) {
  return (uint64_t{width} << 32) | height;
}

// Former sizes let FitMovies recognise a movie still laid out for an earlier render size.
bool IsFormerSize(uint32_t width, uint32_t height) {
  return std::find(state.former_sizes.begin(), state.former_sizes.end(), Pack(width, height)) !=
         state.former_sizes.end();
}

float RatioFloat(uint32_t width, uint32_t height) {
  return static_cast<float>(width) / static_cast<float>(height);
}

// A word that already holds the value is only read, so repeating the call on an unchanged viewport
// writes nothing.
void WriteIfDifferent(uint8_t* base, uint32_t address, uint32_t value) {
  if (guest::Read32(base, address) != value)
    guest::Write32(base, address, value);
}

// Resizes the game viewport to the ratio's size when it is not at it already.
bool ResizeRenderViewport(PPCContext& ctx, uint8_t* base, uint32_t viewport) {
  // A ratio of 0 needs no special case here, since RenderSizeForRatio turns it into 1280x720.
  const double ratio = state.use_captured ? state.captured_ratio : CurrentAspectRatio();
  const shared::RenderSize size = RenderSizeForRatio(ratio);
  const shared::RenderSize current = shared::GetRenderSize();
  const uint32_t record = guest::Read32(base, viewport + kViewportSizeRecord);
  // The shared size alone does not settle the question: a viewport made later can carry another
  // size in its own record. A null record counts as matching, so it does not force a resize.
  bool record_matches = true;
  if (record) {
    record_matches = sim::ReadWord(base, record + 4) == size.width &&
                     sim::ReadWord(base, record + 8) == size.height;
  }
  if (size.width == current.width && size.height == current.height && record_matches)
    return false;
  // The resize function is given V+4, the address of the second class word, not the viewport's
  // start.
  guest::CallGuest(ctx, base, kResizeFunction,
                   {guest::RegisterFromU32(viewport + 4), 0, size.width, size.height, 1});
  // The replaced size is remembered once, for the movies that still use it. From the first entry
  // on, Tick keeps refitting movies even if the height is 720 again.
  if (!IsFormerSize(current.width, current.height))
    state.former_sizes.push_back(Pack(current.width, current.height));
  shared::SetRenderSize(size);
  QEL_INFO("aspect ratio: render viewport {:08X} now {}x{}", viewport, size.width, size.height);
  return true;
}

// Whether a movie viewport record is in a state this module knows how to refit.
bool IsRefittable(const uint32_t (&w)[kMovieRecordWords]) {
  // Three layouts pass, each with word 3 at 0: an area that fills the target, the centred 16:9
  // area, and a 1280x720 area on a narrower target 720 high. A record in another state is left as
  // the game made it.
  if (w[3] == 0 && w[5] == w[1]) {
    if (w[2] == 0 && w[4] == w[0])
      return true;
    // The same rounding as in FitMovies, so that its results are recognised: 1280x544 gives (16 *
    // 544 + 4) / 9 = 967 and a left edge of (1280 - 967) / 2 = 156. The 64-bit product cannot wrap
    // on a large height read from the guest.
    const uint64_t fit = std::min<uint64_t>((16 * uint64_t{w[5]} + 4) / 9, w[0]);
    if (w[4] == fit && w[2] == (w[0] - w[4]) / 2)
      return true;
  }
  // For example a 1152x720 target whose area is still 1280 wide.
  return w[1] == kBaseHeight && w[2] == 0 && w[3] == 0 && w[4] == kBaseWidth &&
         w[5] == kBaseHeight && w[0] >= 1 && w[0] <= kBaseWidth - 1;
}

}  // namespace

ParsedRatio ParseRatioText(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (char c : text) {
    // isspace and tolower are undefined for negative values, which a plain char outside ASCII can
    // have.
    const auto u = static_cast<unsigned char>(c);
    if (!std::isspace(u))
      cleaned.push_back(static_cast<char>(std::tolower(u)));
  }
  ParsedRatio out;
  // A listed shape follows the window and not its own numbers: 4:3 in a 16:9 window gives 16:9.
  // 16:10 is not listed, so it is parsed below as 1.6.
  for (const char* window : {"", "auto", "5:4", "4:3", "3:2", "2:1", "32:9"}) {
    if (cleaned == window) {
      out.from_window = true;
      return out;
    }
  }
  const char* start = cleaned.c_str();
  const char* const end = start + cleaned.size();
  char* next = nullptr;
  // strtod leaves next at the first character it cannot use: the end of the text for 2.35, the
  // colon for 16:10. The negated comparison below also rejects a NaN.
  const double value = std::strtod(start, &next);
  if (next == start || !(value > 0.0))
    return out;
  if (next == end) {
    out.ratio = value;
    return out;
  }
  if (*next != '/' && *next != ':' && *next != 'x')
    return out;
  const char* second_start = next + 1;
  char* second_end = nullptr;
  const double second = std::strtod(second_start, &second_end);
  // The second number has to reach the end of the text, so 16:9 passes and 16:9:1 gives 0.
  if (second_end == second_start || second_end != end)
    return out;
  // A second number of 0 or less gives the same 0 as a text that is not understood, without a
  // division by zero.
  out.ratio = second > 0.0 ? value / second : 0.0;
  return out;
}

double WindowAspectRatio() {
  // The runtime hands the window's HWND out as a pointer-sized value.
  HWND window = (HWND) reinterpret_cast<uintptr_t>(shared::GameWindow());
  if (window) {
    RECT client{};
    // A minimised window or an empty client area has no usable shape; both fall through to the
    // monitor.
    if (GetClientRect(window, &client) && client.right > 0 && client.bottom > 0 &&
        !IsIconic(window))
      return static_cast<double>(client.right) / static_cast<double>(client.bottom);
  }
  HMONITOR monitor = window ? MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY)
                            : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  // GetMonitorInfoW requires cbSize to be filled in before the call.
  info.cbSize = sizeof(info);
  if (monitor && GetMonitorInfoW(monitor, &info)) {
    // Monitor rectangles are in desktop coordinates and need not start at 0, so the size has to be
    // a difference.
    const LONG width = info.rcMonitor.right - info.rcMonitor.left;
    const LONG height = info.rcMonitor.bottom - info.rcMonitor.top;
    if (width > 0 && height > 0)
      return static_cast<double>(width) / static_cast<double>(height);
  }
  return kRatio169;
}

double CurrentAspectRatio() {
  // A snapshot: the options pages and the port menu replace the text on their own threads.
  const std::shared_ptr<const std::string> text = FLAGS_qel_aspect_ratio_storage_().Snapshot();
  const ParsedRatio parsed = ParseRatioText(*text);
  return parsed.from_window ? WindowAspectRatio() : parsed.ratio;
}

shared::RenderSize RenderSizeForRatio(double ratio) {
  // Written as a negation so that a NaN also ends here; clamp would let it through to lround.
  if (!(ratio > 0.0))
    return {kBaseWidth, kBaseHeight};
  const double v = std::clamp(ratio, 1.0, 4.0);
  if (v < kRatio169) {
    // Below 16:9 the height stays and the width is rounded: 16:10 gives 1.6 * 720 / 16 = 72, so
    // 1152x720. The lower limit of 1 gives 720x720.
    const long n = std::lround(v * kBaseHeight * 0.0625);
    return {static_cast<uint32_t>(16 * n), kBaseHeight};
  }
  // From 16:9 up the width stays: 21:9 gives 1280 / 2.333 / 16 = 34.29, rounded to 34, so
  // 1280x544. The upper limit of 4 gives 1280x320.
  const long n = std::lround((kBaseWidth / v) * 0.0625);
  return {kBaseWidth, static_cast<uint32_t>(16 * n)};
}

uint32_t GameViewport(const uint8_t* base) {
  const uint32_t viewport = state.game_viewport.load(std::memory_order_relaxed);
  if (!viewport || !base || !probe::IsGuestRangeReadable(base, viewport, kViewportSpan))
    return 0;
  // The stored address can outlive the viewport, so the class words must still be in place before
  // a caller may write through it.
  if (guest::Read32(base, viewport) != kViewportType ||
      guest::Read32(base, viewport + 4) != kViewportSubType)
    return 0;
  return viewport;
}

void Tick(PPCContext& ctx, uint8_t* base) {
  const uint32_t viewport = GameViewport(base);
  if (!viewport)
    return;
  // The resize comes first because ApplyViewportSize and FitMovies read the shared size that it
  // sets.
  const bool resized = ResizeRenderViewport(ctx, base, viewport);
  ApplyViewportSize(base);
  if (state.former_sizes.empty() && RenderHeight() == kBaseHeight)
    return;
  const uint32_t now = GetTickCount();
  // The signed difference survives the wrap of GetTickCount: at 0xFFFFFFF0 the next refit is 0x54,
  // and their difference is still -100. A resize skips the wait, so movies follow it in the same
  // call.
  if (!resized && static_cast<int32_t>(now - state.next_refit) < 0)
    return;
  state.next_refit = now + kMovieRefitMs;
  FitMovies(ctx, base);
}

void ApplyViewportSize(uint8_t* base) {
  const uint32_t viewport = GameViewport(base);
  if (!viewport)
    return;
  // During a session the fields rest at 1280x720, and ScopedViewport in mode 1 puts the render
  // size there for the code that needs it.
  shared::RenderSize target{kBaseWidth, kBaseHeight};
  if (!session::GameSessionExists(base))
    target = shared::GetRenderSize();
  WriteIfDifferent(base, viewport + kViewportWidth, target.width);
  WriteIfDifferent(base, viewport + kViewportWidth2, target.width);
  WriteIfDifferent(base, viewport + kViewportHeight, target.height);
  WriteIfDifferent(base, viewport + kViewportHeight2, target.height);
  WriteIfDifferent(base, viewport + kViewportAspect,
                   std::bit_cast<uint32_t>(RatioFloat(target.width, target.height)));
}

void FitMovies(PPCContext& ctx, uint8_t* base) {
  const sim::SimNeighbours& neighbours = sim::Neighbours();
  if (!neighbours.menu_movies)
    return;
  const shared::RenderSize size = shared::GetRenderSize();
  // Adding 4 before dividing by 9 rounds to the nearest width. At 1152x720 the 16:9 width is 1280,
  // more than the render has, so the area takes all 1152 and left stays 0 instead of wrapping
  // below zero.
  const uint32_t fit16 = (16 * size.height + 4) / 9;
  const uint32_t fit_width = std::min(fit16, size.width);
  const uint32_t left = size.width >= fit16 ? (size.width - fit16) / 2 : 0;
  for (uint32_t movie : neighbours.menu_movies(base)) {
    const uint32_t record = movie + kMovieRecord;
    if (!probe::IsGuestRangeReadable(base, movie, 4) ||
        !probe::IsGuestRangeReadable(base, record, kMovieRecordBytes))
      continue;
    uint32_t w[kMovieRecordWords];
    for (uint32_t i = 0; i < kMovieRecordWords; ++i)
      w[i] = guest::Read32(base, record + 4 * i);
    // A movie that already has the wanted layout is skipped, so the repeated refits call into the
    // game only for changed ones.
    if (w[0] == size.width && w[1] == size.height && w[2] == left && w[3] == 0 &&
        w[4] == fit_width && w[5] == size.height)
      continue;
    const bool known_size = (w[0] == size.width && w[1] == size.height) ||
                            (w[0] == kBaseWidth && w[1] == kBaseHeight) || IsFormerSize(w[0], w[1]);
    if (!known_size || !IsRefittable(w))
      continue;
    // The game's function takes the record by guest address, so the new values go through guest
    // scratch memory. Words 3 and 6 to 12 are carried over unchanged.
    const uint32_t copy = guest::ScratchAddress(ctx, kMovieCopyBelowTop);
    uint32_t fitted[kMovieRecordWords];
    std::copy(std::begin(w), std::end(w), std::begin(fitted));
    fitted[0] = size.width;
    fitted[1] = size.height;
    fitted[2] = left;
    fitted[4] = fit_width;
    fitted[5] = size.height;
    for (uint32_t i = 0; i < kMovieRecordWords; ++i)
      guest::Write32(base, copy + 4 * i, fitted[i]);
    guest::CallGuestVirtual(ctx, base, movie, kMovieSetViewportSlot, {copy, 0, 0, 0});
    QEL_INFO("aspect ratio: movie {:08X} viewport {}x{} -> {}x{}", movie, w[0], w[1], size.width,
             size.height);
  }
}

void SetWindow(void* window) {
  shared::SetGameWindow(window);
}

uint32_t RenderWidth() {
  return shared::GetRenderSize().width;
}

uint32_t RenderHeight() {
  return shared::GetRenderSize().height;
}

ScopedViewport::ScopedViewport(uint8_t* base, int mode) : base_(base) {
  if (!session::GameSessionExists(base))
    return;
  const uint32_t viewport = GameViewport(base);
  if (!viewport)
    return;
  shared::RenderSize target{kBaseWidth, kBaseHeight};
  uint32_t aspect = kAspect169Bits;
  if (mode == 1) {
    target = shared::GetRenderSize();
    aspect = std::bit_cast<uint32_t>(RatioFloat(target.width, target.height));
  }
  struct Field {
    uint32_t offset;
    uint32_t value;
    uint32_t* saved;
  };
  const Field fields[] = {
      {kViewportWidth, target.width, &saved_width_},
      {kViewportHeight, target.height, &saved_height_},
      {kViewportWidth2, target.width, &saved_width2_},
      {kViewportHeight2, target.height, &saved_height2_},
      {kViewportAspect, aspect, &saved_aspect_},
  };
  // Each field is saved, even one that already matches, because the destructor writes all five
  // back. If none differs, viewport_ stays 0 and the destructor does nothing.
  for (const Field& field : fields) {
    *field.saved = guest::Read32(base, viewport + field.offset);
    if (*field.saved != field.value) {
      guest::Write32(base, viewport + field.offset, field.value);
      viewport_ = viewport;
    }
  }
}

ScopedViewport::~ScopedViewport() {
  // A viewport that was replaced or lost its class words during the scope must not receive the old
  // one's values.
  if (!viewport_ || GameViewport(base_) != viewport_)
    return;
  guest::Write32(base_, viewport_ + kViewportWidth, saved_width_);
  guest::Write32(base_, viewport_ + kViewportHeight, saved_height_);
  guest::Write32(base_, viewport_ + kViewportWidth2, saved_width2_);
  guest::Write32(base_, viewport_ + kViewportHeight2, saved_height2_);
  guest::Write32(base_, viewport_ + kViewportAspect, saved_aspect_);
}

}  // namespace qel::aspect

using qel::aspect::kBaseHeight;
using qel::aspect::kBaseWidth;

// The game's two import thunks of the console's video-mode query: a 1280x720 wide-screen
// high-definition mode, the rest as the runtime reports it.
namespace {

constexpr uint32_t kVideoModeBytes = 48;

void FillVideoMode(PPCContext& ctx, uint8_t* base) {
  rex::system::X_VIDEO_MODE mode;
  std::memset(&mode, 0, sizeof(mode));
  rex::kernel::xboxkrnl::VdQueryVideoMode(&mode);
  uint8_t bytes[kVideoModeBytes];
  static_assert(sizeof(mode) == kVideoModeBytes);
  std::memcpy(bytes, &mode, sizeof(bytes));
  // Pairs of byte offset and value, stored big-endian as the guest reads them: 1280 is 0x500 and
  // becomes 00 00 05 00. They replace the runtime's words in the local copy, before the guest's
  // buffer is touched.
  const uint32_t words[][2] = {{0, kBaseWidth}, {4, kBaseHeight}, {12, 1}, {16, 1}};
  for (const auto& [offset, value] : words) {
    bytes[offset] = static_cast<uint8_t>(value >> 24);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 16);
    bytes[offset + 2] = static_cast<uint8_t>(value >> 8);
    bytes[offset + 3] = static_cast<uint8_t>(value);
  }
  const uint32_t target = ctx.r3.u32;
  uint8_t* host = qel::guest::HostAddress(base, target);
  // The block is written whole or not at all.
  if (!target || qel::probe::WritableBytes(host) < kVideoModeBytes) {
    QEL_WARN("aspect ratio: no video mode written to {:08X}", target);
    return;
  }
  std::memcpy(host, bytes, sizeof(bytes));
}

}  // namespace

extern "C" void sub_836D2EFC(PPCContext& ctx, uint8_t* base) {
  FillVideoMode(ctx, base);
}

extern "C" void sub_836D3A2C(PPCContext& ctx, uint8_t* base) {
  FillVideoMode(ctx, base);
}

// The game's viewport creation: the viewport made inside it is the game viewport.
extern "C" void sub_82D03918(PPCContext& ctx, uint8_t* base) {
  qel::aspect::inside_viewport_creation = true;
  __imp__sub_82D03918(ctx, base);
  qel::aspect::inside_viewport_creation = false;
}

// A new viewport (r3): a 1280x720 request made outside the game viewport's creation gets the
// render size.
extern "C" void sub_82D036D8(PPCContext& ctx, uint8_t* base) {
  // Read before the game's function runs, since r3 does not keep its value across a call.
  const uint32_t viewport = ctx.r3.u32;
  const bool creating_game_viewport = qel::aspect::inside_viewport_creation;
  const qel::shared::RenderSize size = qel::shared::GetRenderSize();
  // The game viewport's own request goes through unchanged; Tick brings that viewport to the
  // render size later.
  if (!creating_game_viewport && ctx.r7.u32 == kBaseWidth && ctx.r8.u32 == kBaseHeight &&
      (size.width != kBaseWidth || size.height != kBaseHeight)) {
    ctx.r7.u64 = size.width;
    ctx.r8.u64 = size.height;
    __imp__sub_82D036D8(ctx, base);
    if (qel::probe::IsGuestRangeReadable(base, viewport, qel::aspect::kViewportAspect + 4)) {
      qel::guest::WriteFloat(base, viewport + qel::aspect::kViewportAspect,
                             qel::aspect::RatioFloat(size.width, size.height));
    }
  } else {
    __imp__sub_82D036D8(ctx, base);
  }
  if (creating_game_viewport) {
    // Stored only after the game's function has returned, when the viewport has been set up.
    qel::aspect::state.game_viewport.exchange(viewport);
    QEL_INFO("aspect ratio: the game's viewport {:08X}", viewport);
  }
}

// A viewport reached through r3 (+8 is its V+4) is brought to the render size after the game's
// own set-up.
extern "C" void sub_82BE69F8(PPCContext& ctx, uint8_t* base) {
  const uint32_t holder = ctx.r3.u32;
  __imp__sub_82BE69F8(ctx, base);
  const uint32_t inner = qel::sim::ReadWord(base, holder + 8);
  if (!inner || !qel::probe::IsGuestRangeReadable(base, inner, qel::aspect::kViewportSpan))
    return;
  if (qel::guest::Read32(base, inner) != qel::aspect::kViewportSubType)
    return;
  const qel::shared::RenderSize size = qel::shared::GetRenderSize();
  // Offsets here count from V+4, so each is 4 less than its constant: 116 and 120 are
  // kViewportWidth and kViewportHeight, 136 and 140 the second pair, 1940 the aspect.
  if (qel::guest::Read32(base, inner + 116) == size.width &&
      qel::guest::Read32(base, inner + 120) == size.height)
    return;
  qel::guest::CallGuest(ctx, base, qel::aspect::kResizeFunction,
                        {inner, 0, size.width, size.height, 1});
  qel::guest::Write32(base, inner + 136, size.width);
  qel::guest::Write32(base, inner + 140, size.height);
  qel::guest::WriteFloat(base, inner + 1940, qel::aspect::RatioFloat(size.width, size.height));
}

// The game's start-up takes the ratio here; with qel_aspect_live off it stays until this runs
// again.
extern "C" void sub_82EB0838(PPCContext& ctx, uint8_t* base) {
  const double ratio = qel::aspect::CurrentAspectRatio();
  if (!(ratio > 0.0))
    QEL_WARN("qel_aspect_ratio '{}' not understood: 16:9",
             FLAGS_qel_aspect_ratio_storage_().Load());
  qel::aspect::state.captured_ratio = ratio;
  // ResizeRenderViewport looks at this copy and not at the option, so switching qel_aspect_live
  // later changes nothing until the next start-up call.
  qel::aspect::state.use_captured = !FLAGS_qel_aspect_live_storage_().Load();
  __imp__sub_82EB0838(ctx, base);
}
