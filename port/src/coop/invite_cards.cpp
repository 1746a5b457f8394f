/*
 * Draws the invitation cards frame by frame through callbacks placed in the invite overlay; a
 * callback that returns false ends its card. The invite card reads the newest waiting invitation
 * from the presence state on each frame, so it follows the list and ends when the list is empty.
 * The answer card carries its own name and verdict and ends by age. Both take their animation from
 * the card's age and multiply their layout sizes by ui::Scale().
 */
#include "coop/invite_cards.h"

#include <rex/ui/imgui_compat.h>

#include <cmath>
#include <mutex>
#include <utility>

#include "coop/invite_settings.h"
#include "coop/players_window.h"
#include "coop/presence_state.h"
#include "ui/overlay_host.h"
#include "ui/ui_kit.h"

namespace qel::invite {
namespace {

constexpr double kInviteLifetime = 180.0;

// Splits 0xRRGGBB into channels: 0xCE342A gives red 206, green 52, blue 42. Opacity comes from
// alpha alone.
ImU32 Colour(uint32_t rgb, float alpha) {
  return ui::WithAlpha(IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255), alpha);
}

constexpr uint32_t kGround = 0x1E0A09;
constexpr uint32_t kAccent = 0xCE342A;
constexpr uint32_t kLightRed = 0xF06250;
constexpr uint32_t kGrey = 0xA88C86;
constexpr uint32_t kOffWhite = 0xECE2DC;
constexpr uint32_t kAcceptGreen = 0x78C88C;
constexpr uint32_t kDeclineRed = 0xFF7460;
constexpr uint32_t kWhite = 0xFFFFFF;

// The card's age in seconds, stamping its first frame.
double CardAge(NoticeClock& clock) {
  const double now = ImGui::GetTime();
  // A negative stamp means not drawn yet. Stamping at the first frame rather than when the card
  // was posted lets the entrance play in full even if drawing starts late.
  if (clock.shown_at < 0.0)
    clock.shown_at = now;
  return now - clock.shown_at;
}

// The card's top-left for its size and slide: above the viewport at 0, at 5% of its height at 1.
ImVec2 CardOrigin(float w, float h, float slide) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float top = viewport->Pos.y + 0.05f * viewport->Size.y;
  const float x0 = viewport->Pos.x + (viewport->Size.x - w) / 2.0f;
  // On a viewport at 0 with height 1080, a card 124 high rests at 54. Slide 0 gives 54 - (124 +
  // 54) = -124, just out of sight; a slide above 1 puts the card below its resting place.
  const float y0 = top - (1.0f - slide) * (h + top - viewport->Pos.y);
  return ImVec2(x0, y0);
}

void Arc(ImDrawList* list, ImVec2 centre, float radius, float from, float to, int segments,
         ImU32 colour, float thickness) {
  // Angles are in radians. The path buffer belongs to the draw list, so it is cleared after the
  // stroke; leftover points would join the next shape built there.
  list->PathArcTo(centre, radius, from, to, segments);
  list->AddPolyline(list->_Path.Data, list->_Path.Size, colour, 0, thickness);
  list->PathClear();
}

}  // namespace

std::string CountdownText(double remaining_seconds) {
  // Fractions are cut off and times below zero count as zero: 125.9 gives "2:05" and -3 gives
  // "0:00".
  long long secs = remaining_seconds > 0.0 ? static_cast<long long>(remaining_seconds) : 0;
  char text[32];
  std::snprintf(text, sizeof(text), "%d:%02d", static_cast<int>(secs / 60),
                static_cast<int>(secs % 60));
  return text;
}

void ShowInviteNotice() {
  // A new clock for each call, so a card that replaces another plays its entrance from the start.
  auto clock = std::make_shared<NoticeClock>();
  perf::SetInviteOverlay([clock] { return DrawInviteNotice(*clock); });
}

void ShowAnswerNotice(const std::string& name, bool accepted) {
  auto clock = std::make_shared<NoticeClock>();
  // The name is captured by value because the callback runs after this call has returned.
  perf::SetInviteOverlay(
      [clock, name, accepted] { return DrawAnswerNotice(*clock, name, accepted); });
}

bool DrawInviteNotice(NoticeClock& clock) {
  std::string name;
  bool is_private = false;
  int64_t received = 0;
  {
    // The fields are copied under the lock and drawn after its release, so drawing does not hold
    // up the presence threads. The reference to the newest invitation must not outlive this block,
    // as the list may change once it is unlocked.
    PresenceState& state = Presence();
    std::lock_guard lock(state.mutex);
    if (state.incoming_invites.empty())
      return false;
    const IncomingInvite& newest = state.incoming_invites.back();
    name = newest.name;
    is_private = newest.is_private;
    received = newest.received;
  }
  const double t = CardAge(clock);
  // Counted from the invitation's arrival, not from the card's first frame: one received 60
  // seconds ago shows 120 left. Reaching zero does not end the card here; it stays at "0:00" until
  // the invitation leaves the list.
  const float remaining =
      static_cast<float>(static_cast<double>(received - SteadyNow()) / kSecond + kInviteLifetime);
  const float time = static_cast<float>(ImGui::GetTime());
  // Swings between 0 and 1 about every 1.57 seconds (2π / 4); the border's opacity and the centre
  // dot's size follow it.
  const float pulse = 0.5f + 0.5f * std::sin(4.0f * time);
  const float u = ui::Scale();
  const float w = 580 * u, h = 124 * u;
  const float a = ui::Saturate(static_cast<float>(t / 0.2));
  // The slide's input reaches 1 after half a second, while the fade-in above takes 0.2 seconds.
  const float slide = ui::EaseOutBack(static_cast<float>(2.0 * t));
  const ImVec2 o = CardOrigin(w, h, slide);
  const float x0 = o.x, y0 = o.y;
  ImDrawList* list = ImGui::GetForegroundDrawList();

  list->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + w, y0 + h), Colour(kGround, 0.97f * a));
  list->AddRect(ImVec2(x0, y0), ImVec2(x0 + w, y0 + h), Colour(kAccent, a * (0.25f + 0.4f * pulse)),
                0.0f, 0, u);
  list->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + 2 * u, y0 + h), Colour(kAccent, a));

  const ImVec2 c(x0 + 54 * u, y0 + h / 2 - 4 * u);
  list->AddCircle(c, 24 * u, Colour(kAccent, 0.5f * a), 32, 1.5f * u);
  // Two arcs of 1.4 radians, half a turn apart, circle the icon at 1.8 radians a second.
  Arc(list, c, 30 * u, 1.8f * time, 1.8f * time + 1.4f, 16, Colour(kAccent, a), 2 * u);
  Arc(list, c, 30 * u, 1.8f * time + 3.14159f, 1.8f * time + 4.54f, 16, Colour(kAccent, a), 2 * u);
  for (int i = 0; i < 4; ++i) {
    // Quarter turns place four ticks, each running from 45% to 85% of the 24-unit circle's radius.
    const float angle = 1.5708f * static_cast<float>(i);
    const ImVec2 d(std::cos(angle), std::sin(angle));
    list->AddLine(ImVec2(c.x + 0.45f * 24 * u * d.x, c.y + 0.45f * 24 * u * d.y),
                  ImVec2(c.x + 0.85f * 24 * u * d.x, c.y + 0.85f * 24 * u * d.y),
                  Colour(kAccent, a), 2 * u);
  }
  list->AddCircleFilled(c, u * (2.5f + 1.5f * pulse), Colour(kLightRed, a));

  const float x = x0 + 100 * u;
  ui::DrawTrackedText(list, 4, ImVec2(x, y0 + 13 * u), Colour(kGrey, a), "ВХОДЯЩЕЕ ПРИГЛАШЕНИЕ");
  const std::string countdown = CountdownText(remaining);
  // Measured on each frame so that the text keeps its right edge 14 units inside the card as its
  // digits change.
  const float countdown_width = ui::TextSize(3, countdown.c_str()).x;
  ui::DrawText(list, 3, ImVec2(x0 + w - 14 * u - countdown_width, y0 + 14 * u), Colour(kGrey, a),
               countdown.c_str());
  ui::DrawText(list, 1, ImVec2(x, y0 + 30 * u), Colour(kOffWhite, a), name.c_str());
  ui::DrawText(
      list, 3, ImVec2(x, y0 + 62 * u), Colour(kGrey, a),
      is_private ? "зовёт вас в приватную кооперативную игру" : "зовёт вас в кооперативную игру");

  const float y = y0 + 86 * u;
  float hint_x = x;
  // Loaded on each frame, so a key changed in the settings shows at once. The array owns the
  // string copies, which keeps the c_str() pointers valid while drawing.
  const std::pair<std::string, const char*> hints[] = {
      {FLAGS_qel_invite_accept_key_storage_().Load(), "ПРИНЯТЬ"},
      {FLAGS_qel_players_key_storage_().Load(), "СПИСОК / ОТКЛОНИТЬ"},
  };
  for (const auto& [key, label] : hints) {
    // A setting without a key drops its label too, and the next hint takes its place because
    // hint_x has not moved.
    if (key.empty())
      continue;
    const float cap = ui::DrawKeyCap(list, ImVec2(hint_x, y), 22 * u, key.c_str(), a);
    hint_x += cap + 8 * u;
    ui::DrawTrackedText(list, 4, ImVec2(hint_x, y + (22 * u - ui::FontSize(4)) / 2 - u),
                        Colour(kOffWhite, a), label);
    hint_x += ui::TrackedTextSize(4, label).x + 22 * u;
  }

  list->AddRectFilled(ImVec2(x0 + 2 * u, y0 + h - 2 * u), ImVec2(x0 + w, y0 + h),
                      Colour(kWhite, 0.08f * a));
  // The bar shrinks with the countdown: 90 of 180 seconds left gives 0.5, half of the track.
  const float f = ui::Saturate(remaining / static_cast<float>(kInviteLifetime));
  list->AddRectFilled(ImVec2(x0 + 2 * u, y0 + h - 2 * u),
                      ImVec2(x0 + 2 * u + f * (w - 2 * u), y0 + h), Colour(kAccent, 0.9f * a));
  return true;
}

bool DrawAnswerNotice(NoticeClock& clock, const std::string& name, bool accepted) {
  const double age = CardAge(clock);
  if (age > 6.0)
    return false;
  const float t = static_cast<float>(age);
  const float u = ui::Scale();
  const float w = 480 * u, h = 74 * u;
  const float a0 = ui::Saturate(t / 0.2f);
  // The fade-out's input runs from 0 at 5.65 seconds to 1 at 6.0, so the card has faded by the
  // time the age test ends it. The same value lifts the card by up to 30 units on its way out.
  const float fade = ui::EaseOutCubic((t - 5.65f) / 0.35f);
  const float a = a0 * (1.0f - fade);
  const float slide = ui::EaseOutBack(t / 0.45f);
  const float pop = ui::EaseOutBack((t - 0.15f) / 0.4f);
  const float ring = ui::Saturate((t - 0.2f) / 0.8f);
  ImVec2 o = CardOrigin(w, h, slide);
  const float x0 = o.x, y0 = o.y - 30 * u * fade;
  const uint32_t accent = accepted ? kAcceptGreen : kDeclineRed;
  ImDrawList* list = ImGui::GetForegroundDrawList();

  list->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + w, y0 + h), Colour(kGround, 0.97f * a));
  list->AddRect(ImVec2(x0, y0), ImVec2(x0 + w, y0 + h), Colour(accent, 0.45f * a), 0.0f, 0, u);
  list->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + 2 * u, y0 + h), Colour(accent, a));
  const ImVec2 c(x0 + 44 * u, y0 + 37 * u);
  list->AddCircleFilled(c, 20 * u * pop, Colour(accent, 0.18f * a));
  // The ring grows from 20 to 38 units between 0.2 and 1.0 seconds while its opacity falls to
  // zero, so it vanishes without a test of its own.
  list->AddCircle(c, u * (20 + 18 * ring), Colour(accent, 0.7f * a * (1.0f - ring)), 32, 2 * u);
  if (accepted)
    ui::DrawChevron(list, c, 20 * u * pop, 3 * u, Colour(accent, a));
  else
    ui::DrawCross(list, c, 20 * u * pop, 3 * u, Colour(accent, a));
  const float x = x0 + 80 * u;
  ui::DrawText(list, 1, ImVec2(x, y0 + 10 * u), Colour(kOffWhite, a), name.c_str());
  if (accepted) {
    ui::DrawText(list, 3, ImVec2(x, y0 + 44 * u), Colour(kOffWhite, a),
                 "ПРИНЯЛ ПРИГЛАШЕНИЕ  ·  ПОДКЛЮЧАЕТСЯ");
  } else {
    ui::DrawText(list, 3, ImVec2(x, y0 + 44 * u), Colour(kGrey, a), "ОТКЛОНИЛ ПРИГЛАШЕНИЕ");
  }
  return true;
}

}  // namespace qel::invite
