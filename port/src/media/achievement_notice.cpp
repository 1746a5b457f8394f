// The unlock notice: a queue of unlocked achievements shown one after another, each 6.2 s from
// its first drawn frame, as an animated banner growing out of a round badge near the bottom of
// the window, with the chime at its start; drawn through overlay slot 2.
#include <rex/kernel_state.h>
#include <rex/runtime.h>
#include <rex/ui/achievement_icon_cache.h>
#include <rex/ui/imgui_compat.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "media/achievement_chime.h"
#include "media/achievement_notice_seam.h"
#include "media/achievements.h"
#include "text/game_language.h"
#include "ui/overlay_host.h"
#include "ui/ui_kit.h"

// QueueUnlockNotice reads this setting and DrawUnlockNotice does not, so notices already in the
// queue when it is switched off still play out with their sound.
QEL_CVAR_SHARED(bool, qel_achievement_notices, true, "General",
                "Show the achievement unlock notice (and its sound); off: achievements still "
                "unlock, silently");

namespace qel::ach {

namespace {

// The closing phases in DrawBanner count back from this length: the text leaves from 5.2 s, the
// body collapses from 5.4 s and the badge drops from 5.88 s to 6.2 s.
constexpr float kNoticeSeconds = 6.2f;

// In ImGui's default packing the bytes run alpha, blue, green, red from the top: 0xFF60ECBE is red
// BE, green EC, blue 60.
constexpr ImU32 kBlack = 0xFF000000u;
constexpr ImU32 kBody = 0xFF242220u;
constexpr ImU32 kWhite = 0xFFFFFFFFu;
constexpr ImU32 kNameColour = 0xFF868CA8u;
constexpr ImU32 kGreen = 0xFF60ECBEu;
constexpr ImU32 kGlow = 0xFF28C38Bu;
constexpr ImU32 kBadge = 0xFF0E2C1Au;

struct UnlockNotice {
  rex::system::AchievementInfo achievement;
  // Negative until the first drawn frame, so the time spent waiting behind other notices does not
  // count against the 6.2 seconds.
  double start = -1.0;
};

// The mutex guards the queue alone. The test cursor and the icon cache are used without it, so the
// functions that touch them must stay on one thread.
struct Notices {
  std::mutex mutex;
  std::deque<UnlockNotice> queue;
  uint64_t test_cursor = 0;
  std::unique_ptr<rex::ui::AchievementIconCache> icons;
  // The drawer the cache was built with; IconTexture compares it with the current one to notice a
  // replaced drawer.
  rex::ui::ImmediateDrawer* icons_drawer = nullptr;
};

Notices& State() {
  static Notices notices;
  return notices;
}

// The release store in SetNoticeClock pairs with the acquire load in NoticeTime.
std::atomic<double (*)()> notice_clock{nullptr};

// The animation's time in seconds: ImGui's unless a test set a clock.
double NoticeTime() {
  // Loaded once into a local, so a clock reset to null between the test and the call cannot lead
  // to a call through null.
  if (auto clock = notice_clock.load(std::memory_order_acquire))
    return clock();
  return ImGui::GetTime();
}

using qel::ui::Saturate;

// A point of the sweep of light: where it is and how strongly it is lit (0..1).
struct LitPoint {
  ImVec2 position;
  float light = 0.0f;
};

// The part of a convex polygon inside the convex outline (either winding), the light taken along
// the cut edges.
std::vector<LitPoint> ClipToOutline(std::vector<LitPoint> polygon,
                                    const std::vector<ImVec2>& outline) {
  // Shoelace sum, twice the signed area, of which only the sign matters. The square (0,0), (1,0),
  // (1,1), (0,1) gives 2, so winding is 1, and multiplying by it makes inside() non-negative
  // within the outline for either direction.
  float area = 0.0f;
  for (size_t i = 0; i < outline.size(); ++i) {
    const ImVec2 a = outline[i], b = outline[(i + 1) % outline.size()];
    area += a.x * b.y - b.x * a.y;
  }
  const float winding = area < 0.0f ? -1.0f : 1.0f;
  // Each pass cuts the polygon with the line through one outline edge, which is right only for a
  // convex outline. An edge of zero length gives 0 for every point and so removes nothing.
  for (size_t i = 0; i < outline.size() && !polygon.empty(); ++i) {
    const ImVec2 a = outline[i], b = outline[(i + 1) % outline.size()];
    auto inside = [&](const LitPoint& p) {
      return winding * ((b.x - a.x) * (p.position.y - a.y) - (b.y - a.y) * (p.position.x - a.x));
    };
    std::vector<LitPoint> kept;
    for (size_t j = 0; j < polygon.size(); ++j) {
      const LitPoint& p = polygon[j];
      const LitPoint& q = polygon[(j + 1) % polygon.size()];
      const float dp = inside(p), dq = inside(q);
      if (dp >= 0.0f)
        kept.push_back(p);
      if ((dp >= 0.0f) != (dq >= 0.0f)) {
        // The two distances lie on different sides of the test, so the divisor is never zero. With
        // dp = 3 and dq = -1, t is 0.75: the cut lies three quarters of the way from p to q, and
        // the light is mixed by the same share.
        const float t = dp / (dp - dq);
        kept.push_back({ImVec2(p.position.x + t * (q.position.x - p.position.x),
                               p.position.y + t * (q.position.y - p.position.y)),
                        p.light + t * (q.light - p.light)});
      }
    }
    polygon = std::move(kept);
  }
  return polygon;
}

// The slanted band of light at c, drawn only inside the banner's rounded outline: its ends are
// round, and a band clipped to the banner's rectangle would light the corners past them.
void DrawSheen(ImDrawList* list, float c, float top, float bottom, float s, ImU32 lit,
               const std::vector<ImVec2>& outline) {
  // Even entries lie on the top edge and odd ones on the bottom edge, 24 units further left, which
  // makes the slant. The middle pair is fully lit and the outer pairs dark, so each half fades
  // over 35 units.
  const LitPoint band[6] = {
      {ImVec2(c - 11.0f * s, top), 0.0f}, {ImVec2(c - 35.0f * s, bottom), 0.0f},
      {ImVec2(c + 24.0f * s, top), 1.0f}, {ImVec2(c, bottom), 1.0f},
      {ImVec2(c + 59.0f * s, top), 0.0f}, {ImVec2(c + 35.0f * s, bottom), 0.0f}};
  // The vertices are written raw and still sample the font texture; its white pixel leaves their
  // colours unchanged.
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  const float alpha = static_cast<float>(lit >> IM_COL32_A_SHIFT);
  // The rising and the falling half of the band, each a convex quad.
  constexpr std::array<std::array<int, 4>, 2> kQuads = {{{0, 2, 3, 1}, {2, 4, 5, 3}}};
  for (const std::array<int, 4>& quad : kQuads) {
    const std::vector<LitPoint> piece =
        ClipToOutline({band[quad[0]], band[quad[1]], band[quad[2]], band[quad[3]]}, outline);
    // Fewer than three points enclose no area, and the index count below would be zero or
    // negative.
    if (piece.size() < 3)
      continue;
    const auto count = static_cast<int>(piece.size());
    // A fan over n points has n - 2 triangles. The reserved counts must match the vertices and
    // indices written below exactly.
    list->PrimReserve(3 * (count - 2), count);
    // Read after PrimReserve, which may begin a new vertex offset and restart this index at 0.
    const ImDrawIdx base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
    for (const LitPoint& p : piece) {
      const auto a = static_cast<ImU32>(std::lround(alpha * Saturate(p.light)));
      list->PrimWriteVtx(p.position, uv, (lit & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT));
    }
    // Every triangle shares the first point, which covers a convex piece: five points give
    // (0,1,2), (0,2,3) and (0,3,4).
    for (int i = 1; i + 1 < count; ++i) {
      list->PrimWriteIdx(base);
      list->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
      list->PrimWriteIdx(static_cast<ImDrawIdx>(base + i + 1));
    }
  }
}

void DrawBanner(const UnlockNotice& notice, float f) {
  // Each Saturate turns a stretch of time into 0..1, and the stretches overlap: the body opens
  // from 0.4 to 0.9 s, the text fades in from 0.75 to 1.05 s and the light sweeps from 0.95 to
  // 1.75 s.
  const float fade = Saturate(f / 0.12f);
  const float slide = Saturate(f / 0.3f);
  const float pop = qel::ui::EaseOutBack(Saturate(f / 0.45f));
  const float burst = Saturate((f - 0.2f) / 0.7f);
  const float expand = qel::ui::EaseOutCubic(Saturate((f - 0.4f) * 2.0f));
  const float text_in = Saturate((f - 0.75f) / 0.3f);
  const float sheen = Saturate((f - 0.95f) / 0.8f);
  constexpr float kTextOut = kNoticeSeconds - 1.0f;
  constexpr float kCollapse = kNoticeSeconds - 0.8f;
  constexpr float kDrop = kNoticeSeconds - 0.32f;
  const float text_out = Saturate((f - kTextOut) * 4.0f);
  const float collapse = Saturate((f - kCollapse) / 0.45f);
  const float drop = Saturate((f - kDrop) / 0.32f);
  const float drop3 = drop * drop * drop;
  // The opacity shared by all parts; the body and the text multiply their own fades into it, so
  // nothing outlasts the final drop.
  const float d = (1.0f - drop3) * fade;
  // How far the body is open: 0 leaves a circle behind the badge, 1 is full width. The body's
  // opacity below is already full at a third open.
  const float o = expand * (1.0f - collapse * collapse * collapse);
  const float b = Saturate(3.0f * o) * d;
  const float q = d * text_in * (1.0f - text_out);

  const float s = qel::ui::Scale();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float vx = viewport->Pos.x, vy = viewport->Pos.y;
  const float vw = viewport->Size.x, vh = viewport->Size.y;
  const float h = 72.0f * s;
  const float badge_radius = 33.0f * s;

  const char* title = RussianTexts() ? "ДОСТИЖЕНИЕ ОТКРЫТО" : "ACHIEVEMENT UNLOCKED";
  char name[160];
  std::snprintf(name, sizeof(name), "%s", notice.achievement.name.c_str());
  char points[24];
  std::snprintf(points, sizeof(points), "%uG", notice.achievement.gamerscore);
  const float title_width = qel::ui::TrackedTextSize(1, title).x;
  const float name_width = qel::ui::TextSize(2, name).x;
  const float points_width = qel::ui::TextSize(2, points).x;
  const float content = std::max(title_width, name_width + points_width + 10.0f * s);
  const float full = h + content + 34.0f * s;
  // With a scale of 1 and 200 units of content, full is 72 + 200 + 34 = 306 and the minimum of 380
  // applies. In a window 1280 wide, anything above 896 is held at 896 and the clip rectangle cuts
  // the text.
  const float target = full > 0.7f * vw ? 0.7f * vw : std::max(380.0f * s, full);
  const float w = h + o * (target - h);

  const float centre_x = vx + 0.5f * vw;
  // The banner starts 22 units low and rises into place while sliding in, then sinks 36 units
  // during the drop.
  const float bottom = vy + 0.9f * vh + s * (36.0f * drop3 + 22.0f * (1.0f - slide));
  const float top = bottom - h;
  const float left = centre_x - w / 2.0f;
  const float right = centre_x + w / 2.0f;
  // Tied to the left end of the body, so the badge starts in the middle of the window and moves
  // left as the body widens.
  const ImVec2 centre(left + h / 2.0f, top + h / 2.0f);

  ImDrawList* list = ImGui::GetForegroundDrawList();
  if (o > 0.0f) {
    // Three stacked translucent shapes make a soft shadow: they overlap most near the body, so it
    // is darkest there and thins outwards.
    for (float k : {12.0f * s, 8.0f * s, 4.0f * s}) {
      list->AddRectFilled(ImVec2(left - k, top - k + 5.0f * s),
                          ImVec2(right + k, bottom + k + 5.0f * s),
                          qel::ui::WithAlpha(kBlack, 0.1f * b), h / 2.0f + k);
    }
    list->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom),
                        qel::ui::WithAlpha(kBody, 0.97f * b), h / 2.0f);
    // The highlight is the whole rounded shape cut to its upper 48 percent, so its top corners
    // follow the body exactly.
    list->PushClipRect(ImVec2(left, top), ImVec2(right, top + 0.48f * h), true);
    list->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom),
                        qel::ui::WithAlpha(kWhite, 0.09f * b), h / 2.0f);
    list->PopClipRect();
    list->AddRect(ImVec2(left, top), ImVec2(right, bottom), qel::ui::WithAlpha(kWhite, 0.22f * b),
                  h / 2.0f, 0, s);
    // The text is laid out at its full width from the start; this clip reveals it as the body
    // opens and hides it as the body closes.
    list->PushClipRect(ImVec2(left, top), ImVec2(right, bottom), true);
    if (sheen > 0.0f && sheen < 1.0f) {
      const float e = qel::ui::EaseOutCubic(sheen);
      // The centre travels from 70 units left of the body to 70 units right of it. The band
      // reaches from 35 units before the centre to 59 after it, so it enters and leaves unseen.
      const float c = left - 70.0f * s + e * (140.0f * s + w);
      // The body's own outline, as the fill above traced it.
      list->PathRect(ImVec2(left, top), ImVec2(right, bottom), h / 2.0f);
      // Copied before PathClear empties the draw list's path, which must not be left holding
      // points for the next path drawn.
      const std::vector<ImVec2> outline(list->_Path.begin(), list->_Path.end());
      list->PathClear();
      DrawSheen(list, c, top, bottom, s, qel::ui::WithAlpha(kWhite, 0.14f * b), outline);
    }
    if (q > 0.0f) {
      const float x = left + h + 2.0f * s;
      qel::ui::DrawTrackedText(list, 1, ImVec2(x, top + 12.0f * s), qel::ui::WithAlpha(kWhite, q),
                               title);
      qel::ui::DrawText(list, 2, ImVec2(x, top + 40.0f * s), qel::ui::WithAlpha(kNameColour, q),
                        name);
      qel::ui::DrawText(list, 2, ImVec2(x + name_width + 10.0f * s, top + 40.0f * s),
                        qel::ui::WithAlpha(kGreen, q), points);
    }
    list->PopClipRect();
  }
  // A ring growing from 1 to 1.6 badge radii while it thins from 3 units to 1 and fades out.
  if (burst > 0.0f && burst < 1.0f) {
    list->AddCircle(centre, (1.0f + 0.6f * qel::ui::EaseOutCubic(burst)) * badge_radius,
                    qel::ui::WithAlpha(kGreen, 0.7f * d * (1.0f - burst)), 48,
                    (3.0f - 2.0f * burst) * s);
  }
  const float r = badge_radius * pop * (1.0f - drop3);
  if (r > 0.5f) {
    // The pulse follows the running clock and not the notice's own age; each of the three glow
    // discs varies between 0.05 and 0.08 opacity.
    const float t = static_cast<float>(NoticeTime());
    const float g = d * ((std::sin(3.0f * t) * 0.5f + 0.5f) * 0.03f + 0.05f);
    for (float grow : {9.0f * s, 6.0f * s, 3.0f * s})
      list->AddCircleFilled(centre, r + grow, qel::ui::WithAlpha(kGlow, g), 48);
    list->AddCircleFilled(centre, r, qel::ui::WithAlpha(kBadge, d), 48);
    const float ri = r - 6.0f * s;
    if (rex::ui::ImmediateTexture* icon = IconTexture(notice.achievement)) {
      list->AddImageRounded(reinterpret_cast<ImTextureID>(icon),
                            ImVec2(centre.x - ri, centre.y - ri),
                            ImVec2(centre.x + ri, centre.y + ri), ImVec2(0, 0), ImVec2(1, 1),
                            qel::ui::WithAlpha(kWhite, d), ri);
    } else {
      qel::ui::DrawChevron(list, centre, 1.1f * ri, 4.0f * s, qel::ui::WithAlpha(kWhite, d));
    }
    // A gloss over the icon: the clip keeps only the part of the inner disc above a line slightly
    // over the centre.
    list->PushClipRect(ImVec2(centre.x - r, centre.y - r),
                       ImVec2(centre.x + r, centre.y - 0.1f * r), true);
    list->AddCircleFilled(centre, ri, qel::ui::WithAlpha(kWhite, 0.14f * d), 48);
    list->PopClipRect();
    list->AddCircle(centre, r - 1.5f * s, qel::ui::WithAlpha(kGlow, d), 48, 3.0f * s);
    list->AddCircle(centre, r, qel::ui::WithAlpha(kGreen, 0.5f * d), 48, s);
  }
}

}  // namespace

bool RussianTexts() {
  // Asked once and kept for the life of the process, so a later change of language does not reach
  // these texts.
  static const bool russian = qel::lang::IsRussian();
  return russian;
}

rex::ui::ImmediateTexture* IconTexture(const rex::system::AchievementInfo& achievement) {
  rex::ui::ImmediateDrawer* drawer = qel::perf::OverlayDrawer();
  if (!drawer)
    return nullptr;
  Notices& n = State();
  // A cache is bound to the drawer it was built with, so a new drawer needs a new cache. The old
  // one is released only once its replacement exists.
  if (!n.icons || n.icons_drawer != drawer) {
    auto fresh = std::make_unique<rex::ui::AchievementIconCache>(drawer, rex::Runtime::instance());
    n.icons = std::move(fresh);
    n.icons_drawer = drawer;
  }
  return n.icons->GetIcon(achievement);
}

void QueueUnlockNotice(const rex::system::AchievementInfo& achievement) {
  if (!FLAGS_qel_achievement_notices_storage_().Load())
    return;
  {
    // The lock ends before the overlay call, so that call never runs with the mutex held. The
    // notice goes in first, or a draw in between would find an empty queue and return false.
    Notices& n = State();
    std::lock_guard lock(n.mutex);
    n.queue.push_back({achievement, -1.0});
  }
  qel::perf::SetAchievementOverlay(DrawUnlockNotice);
}

void TestNotice() {
  rex::system::KernelState* kernel = rex::system::kernel_state();
  if (!kernel)
    return;
  const auto list = kernel->achievement_manager()->ListAchievements();
  const uint64_t n = list.size();
  if (n == 0)
    return;
  Notices& state = State();
  for (uint64_t k = 0; k < n; ++k) {
    // The search starts at the cursor and wraps round once: with 5 entries and the cursor at 3 it
    // tries 3, 4, 0, 1, 2. On a hit the cursor moves past it, so repeated calls walk through the
    // list.
    const uint64_t e = state.test_cursor + k;
    const auto& achievement = list[e % n];
    if (achievement.flags & rex::system::kAchievementShownLocked) {
      state.test_cursor = (e + 1) % n;
      QueueUnlockNotice(achievement);
      return;
    }
  }
}

bool DrawUnlockNotice() {
  const double now = NoticeTime();
  Notices& n = State();
  UnlockNotice notice;
  bool first_frame = false;
  {
    // The front is copied under the lock and drawn without it, so a thread queueing an unlock
    // never waits for the drawing or the chime.
    std::lock_guard lock(n.mutex);
    if (n.queue.empty())
      return false;
    if (n.queue.front().start < 0.0) {
      n.queue.front().start = now;
      first_frame = true;
    }
    notice = n.queue.front();
  }
  if (first_frame)
    PlayUnlockChime();
  const float f = static_cast<float>(now - notice.start);
  // Only this function removes entries and new ones go to the back, so the front is still the
  // notice copied above. This call draws nothing; the next notice gets its start time on the
  // following call.
  if (f >= kNoticeSeconds) {
    std::lock_guard lock(n.mutex);
    n.queue.pop_front();
    return !n.queue.empty();
  }
  DrawBanner(notice, f);
  return true;
}

namespace seam {

void SetNoticeClock(double (*seconds)()) {
  notice_clock.store(seconds, std::memory_order_release);
}

}  // namespace seam

}  // namespace qel::ach
