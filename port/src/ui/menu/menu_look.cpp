// The port menu's look around its pages.
#include "ui/menu/menu_look.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "ui/menu/menu_rows.h"
#include "ui/ui_kit.h"

namespace qel::debug {

namespace {

// Draws the fixed frame of the menu in layers on one draw list, all from a single set of
// measurements. LayoutOf turns the viewport's position, size and scale into a MenuLayout that the
// drawing functions read, so a place shared by several of them is changed there. The section
// column and the footer hints also place invisible ImGui buttons and return what was clicked,
// leaving the caller to act on it. The help card takes its text from the focused fields of
// MenuState, which the page's rows fill, so it belongs after them. Blots, specks and rough edges
// come from seeded sequences and look the same in every frame.
constexpr ImU32 kInk = IM_COL32(0x0C, 0x04, 0x04, 0xFF);
constexpr ImU32 kStampRed = IM_COL32(0xE0, 0x10, 0x10, 0xFF);
constexpr ImU32 kStampText = IM_COL32(0x1A, 0x05, 0x04, 0xFF);
constexpr ImU32 kCream = IM_COL32(0xEC, 0xE2, 0xD6, 0xFF);
constexpr ImU32 kGrey = IM_COL32(0x9D, 0x8B, 0x7E, 0xFF);
constexpr ImU32 kOrange = IM_COL32(0xF2, 0xA3, 0x3A, 0xFF);
constexpr ImU32 kGreen = IM_COL32(0x78, 0xC8, 0x8C, 0xFF);
constexpr ImU32 kGold = IM_COL32(0xEC, 0xC0, 0x60, 0xFF);
constexpr ImU32 kPaper = IM_COL32(0xEB, 0xE2, 0xD2, 0xFF);
constexpr ImU32 kCardInk = IM_COL32(0x17, 0x10, 0x0C, 0xFF);
constexpr ImU32 kNoteInk = IM_COL32(0x4A, 0x35, 0x28, 0xFF);
constexpr float kPi = 3.14159265358979f;

using ui::WithAlpha;

// The look's generator: x = 1664525 x + 1013904223, a draw (x >> 8) / 2^24.
struct Lcg {
  // The whole state: equal seeds give equal sequences, and the unsigned arithmetic wraps modulo
  // 2^32 by definition.
  uint32_t x;
  // Steps first and draws afterwards, so the seed itself is not used as a draw. Dropping the low 8
  // bits, the least random ones of such a generator, leaves 24 bits, which a float holds exactly.
  // The result is therefore at least 0 and stays below 1.
  float Next() {
    x = 1664525u * x + 1013904223u;
    return static_cast<float>(x >> 8) / 16777216.0f;
  }
};

// Turns the vertices added since first about a centre: sign +1 counter-clockwise on screen.
void Rotate(ImDrawList* list, int first, ImVec2 centre, float degrees, float sign) {
  // Screen y grows downwards, which is why the sine terms look swapped. With 90 degrees and sign
  // +1, a point 10 to the right of the centre (dx 10, dy 0) lands at dy -10, straight above it.
  const float a = degrees * kPi / 180.0f;
  const float c = std::cos(a);
  const float s = std::sin(a) * sign;
  // Runs to the end of the buffer, so the caller notes VtxBuffer.Size before drawing the group and
  // calls this before adding anything that has to stay level. Only vertex positions turn; clip
  // rectangles do not.
  for (int i = first; i < list->VtxBuffer.Size; ++i) {
    ImVec2& p = list->VtxBuffer[i].pos;
    const float dx = p.x - centre.x;
    const float dy = p.y - centre.y;
    p = ImVec2(centre.x + dx * c + dy * s, centre.y - dx * s + dy * c);
  }
}

// Names the group that starts at this section, or returns null where none starts. There are three
// headers, and LayoutOf reserves the height of exactly three, so a new group needs a change in
// both places.
const char* GroupHeader(int section) {
  switch (section) {
    case 0:
      return Tr("SETTINGS", "НАСТРОЙКИ");
    case 5:
      return Tr("ONLINE & PROGRESS", "СЕТЬ И ПРОГРЕСС");
    case 7:
      return Tr("TOOLS", "ИНСТРУМЕНТЫ");
    default:
      return nullptr;
  }
}

}  // namespace

const char* SectionLabel(int section) {
  // The order is tied to the section constants of the header: CO-OP sits at 5, ACHIEVEMENTS at 6
  // and DEBUG at 7. The array size only catches too many entries; a missing one would leave a null
  // label.
  static const char* const kLabels[kSectionCount][2] = {
      {"DISPLAY", "ЭКРАН"},
      {"GRAPHICS", "ГРАФИКА"},
      {"AUDIO", "ЗВУК"},
      {"CONTROLS", "УПРАВЛЕНИЕ"},
      {"GAMEPLAY", "ИГРОВОЙ ПРОЦЕСС"},
      {"CO-OP", "КООПЕРАТИВ"},
      {"ACHIEVEMENTS", "ДОСТИЖЕНИЯ"},
      {"DEBUG", "ДЕБАГ"},
  };
  // Out of range gives an empty string, not null, so the result can go straight to the text
  // functions.
  if (section < 0 || section >= kSectionCount)
    return "";
  // The language is asked on each call, so a switch of language shows in the next frame. The
  // pointer refers to static text and stays valid.
  return kLabels[section][MenuRussian() ? 1 : 0];
}

const char* DebugPageLabel(int page) {
  static const char* const kLabels[kDebugPageCount][2] = {
      {"DIAGNOSTICS", "ДИАГНОСТИКА"}, {"CHEATS", "ЧИТЫ"},
      {"CHECKPOINTS", "ЧЕКПОИНТЫ"},   {"NETWORK", "СЕТЬ"},
      {"CONSOLE", "КОНСОЛЬ"},
  };
  // The same contract as SectionLabel: a page number outside the table yields empty text.
  if (page < 0 || page >= kDebugPageCount)
    return "";
  return kLabels[page][MenuRussian() ? 1 : 0];
}

// The 32-bit FNV-1a hash: xor with the byte first, then multiply. Null and empty text both return
// the starting value. DrawHelpCard uses it to give each title its own paper outline.
uint32_t Fnv1a(const char* text) {
  uint32_t h = 2166136261u;
  for (const char* p = text ? text : ""; *p; ++p) {
    // Cyrillic text has bytes above 0x7F. Without the cast a signed char would extend its sign
    // into the upper bits and the hash would differ between platforms.
    h ^= static_cast<unsigned char>(*p);
    h *= 16777619u;
  }
  return h;
}

MenuLayout LayoutOf(ImVec2 position, ImVec2 size, float scale) {
  MenuLayout m;
  const float s = scale;
  m.s = s;
  m.x0 = position.x;
  m.y0 = position.y;
  m.w = size.x;
  m.h = size.y;
  // Margins and widths take the smaller of a share of the window and a scaled constant. At scale 1
  // a window 1920 wide would give 72.96 and is held to 70, while one 1280 wide gets 48.64.
  m.title_left = m.x0 + std::min(0.038f * m.w, 70.0f * s);
  m.title_top = m.y0 + 55.0f * s;
  m.column_width = std::min(0.31f * m.w, 337.0f * s);
  m.content_left = m.title_left + m.column_width + 38.0f * s;
  // Mirrors the left margin, so the content ends as far from the right edge as the title starts
  // from the left one.
  m.right_margin = m.x0 + m.w - (m.title_left - m.x0);
  m.hairline = m.title_top + 64.0f * s;
  m.content_top = m.hairline + 20.0f * s;
  m.footer = m.y0 + m.h - 40.0f * s;
  m.content_bottom = m.footer - 30.0f * s;
  // The height left for the rows: what lies between the column's start and the footer, less three
  // headers of 28, two group gaps of 13 and a reserve of 16. The 94, 28 and 13 are repeated in
  // DrawSectionColumn and must be changed together with it.
  const float column =
      m.footer - (m.title_top + 94.0f * s) - 3.0f * 28.0f * s - 2.0f * 13.0f * s - 16.0f * s;
  // One eighth per section, less the gap of 3 below each row. At scale 1 and height 600 the column
  // is 285, so a row gets 35.6 - 3 = 32.6. At height 1080 the result is far above 45 and is
  // capped; below 23 rows stop shrinking so that they stay readable.
  m.section_row_height = std::clamp(column / 8.0f - 3.0f * s, 23.0f * s, 45.0f * s);
  return m;
}

void DrawBackground(ImDrawList* list, const MenuLayout& m, float A) {
  const float x0 = m.x0, y0 = m.y0, w = m.w, h = m.h;
  // A vertical strip with a horizontal fade. ImGui takes the corner colours clockwise from the top
  // left, hence left, right, right, left.
  auto band = [&](float from_x, float to_x, float from_a, float to_a) {
    const ImU32 l = WithAlpha(kInk, from_a * A);
    const ImU32 r = WithAlpha(kInk, to_a * A);
    list->AddRectFilledMultiColor(ImVec2(from_x, y0), ImVec2(to_x, y0 + h), l, r, r, l);
  };
  // Neighbouring strips share the opacity at their border (0.86, then 0.60), so no seam shows. The
  // darkest part lies on the left, behind the section column.
  band(x0, x0 + 0.46f * w, 0.94f, 0.86f);
  band(x0 + 0.46f * w, x0 + 0.72f * w, 0.86f, 0.60f);
  band(x0 + 0.72f * w, x0 + w, 0.60f, 0.42f);
  // Zero opacity of the ink colour, so the fade over the bottom 24 percent of the height keeps one
  // tint from end to end.
  const ImU32 clear = WithAlpha(kInk, 0.0f);
  const ImU32 dark = WithAlpha(kInk, 0.55f * A);
  list->AddRectFilledMultiColor(ImVec2(x0, y0 + 0.76f * h), ImVec2(x0 + w, y0 + h), clear, clear,
                                dark, dark);

  // One sequence serves all four corners, and each blot takes exactly 16 draws: four for its
  // place, opacity and size and twelve for its outline. Resizing therefore only stretches the
  // pattern. One more or one fewer draw would change every blot after it.
  Lcg rng{1337u};
  const struct {
    float x, y, size;
  } anchors[4] = {{0.0f, 0.0f, 0.24f}, {0.0f, h, 0.20f}, {w, h, 0.18f}, {0.31f * w, 0.0f, 0.08f}};
  for (const auto& anchor : anchors) {
    const float R = anchor.size * w;
    // The first 14 blots of an anchor are large and lie within half of R; the other 36 are drops
    // scattered between 0.35 R and 1.05 R.
    for (int blot = 0; blot < 14 + 36; ++blot) {
      const bool large = blot < 14;
      // The four draws are separate statements because C++ does not fix the order in which
      // function arguments are evaluated, and the pattern depends on that order.
      const float t = 2.0f * kPi * rng.Next();
      const float du = rng.Next();
      const float ou = rng.Next();
      const float ru = rng.Next();
      const float d = large ? 0.5f * du * R : (0.35f + 0.7f * du) * R;
      const float opacity = large ? A * (0.55f + 0.4f * ou) : A * (0.5f + 0.5f * ou);
      // Large blots grow with the anchor, from 0.08 R to 0.24 R. Drops start at one pixel and grow
      // with the window: at a width of 1920 they reach up to about 8.7.
      const float r = large ? (0.08f + 0.16f * ru) * R : 1.0f + 0.004f * w * ru;
      // The factor 0.7 flattens the scatter vertically, so each cluster is wider than it is tall.
      const ImVec2 centre(x0 + anchor.x + d * std::cos(t), y0 + anchor.y + 0.7f * d * std::sin(t));
      ImVec2 points[12];
      for (int i = 0; i < 12; ++i) {
        // Twelve corners at steps of 30 degrees, each 0.7 to 1.2 times the radius from the centre.
        // Such an outline can be dented, which is why it needs the concave fill below.
        const float radius = r * (0.7f + 0.5f * rng.Next());
        const float angle = static_cast<float>(i) * kPi / 6.0f;
        points[i] =
            ImVec2(centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle));
      }
      rex::ui::AddConcavePolyFilled(list, points, 12, WithAlpha(kBlack, opacity));
    }
  }
}

void DrawStamp(ImDrawList* list, const MenuLayout& m, float A) {
  const float s = m.s;
  const char* title = "Recomp Settings";
  ImFont* font = ui::Font(5);
  const float base = ui::FontSize(5);
  // At least 1, so that the division below is defined even when the font measures nothing.
  const float base_width = std::max(1.0f, font->CalcTextSizeA(base, FLT_MAX, 0.0f, title).x);
  // Only ever shrinks the title. The box adds 32 around the text and 42 is held back, so the stamp
  // ends at least 10 short of the column's width. With a column of 337 at scale 1, a title
  // measuring 400 is drawn at 295 / 400 of its size.
  const float size = base * std::min(1.0f, (m.column_width - 42.0f * s) / base_width);
  const ImVec2 text = font->CalcTextSizeA(size, FLT_MAX, 0.0f, title);
  const ImVec2 a(m.title_left, m.title_top);
  const ImVec2 b(a.x + text.x + 32.0f * s, a.y + text.y + 10.0f * s);
  // Taken before the shadow, so that the turn at the end tilts shadow, box, title and specks as
  // one piece.
  const int first = list->VtxBuffer.Size;
  DrawRoughBox(list, ImVec2(a.x + 5.0f * s, a.y + 6.0f * s), ImVec2(b.x + 5.0f * s, b.y + 6.0f * s),
               WithAlpha(kInk, 0.55f * A), 0x6CACF08Fu, 1.6f * s);
  // A different seed from the shadow's, so the two rough edges do not run parallel.
  DrawRoughBox(list, a, b, WithAlpha(kStampRed, A), 0x6CACF088u, 1.6f * s);
  list->AddText(font, size, ImVec2(a.x + 16.0f * s, a.y + 4.0f * s), WithAlpha(kStampText, A),
                title);
  // Wear on the stamp. Red specks match the box and show mainly where they bite into the letters;
  // the dark ones, about half, spot the red. The order of the draws, y before x and then colour
  // and radius, decides the pattern.
  Lcg rng{0xF29B8931u};
  for (int i = 0; i < 70; ++i) {
    const float y = a.y + rng.Next() * (b.y - a.y);
    const float x = a.x + rng.Next() * (b.x - a.x);
    const ImU32 colour =
        rng.Next() >= 0.5f ? WithAlpha(kStampRed, 0.8f * A) : WithAlpha(kStampText, 0.35f * A);
    const float radius = s * (0.6f + 1.3f * rng.Next());
    list->AddCircleFilled(ImVec2(x, y), radius, colour, 6);
  }
  Rotate(list, first, ImVec2(0.5f * (a.x + b.x), 0.5f * (a.y + b.y)), 3.0f, 1.0f);
}

// Walks down the column with y as a running position, using the gaps LayoutOf has subtracted. The
// state is const here: a click is only reported, and the red mark moves once the caller has
// changed the section.
int DrawSectionColumn(ImDrawList* list, const MenuState& state, const MenuLayout& m, float A,
                      double now, bool interactive, const ColumnBadges& badges) {
  const float s = m.s;
  const float L = m.title_left;
  const float W = m.column_width;
  const float R = m.section_row_height;
  float y = m.title_top + 94.0f * s;
  int clicked = -1;
  ImGuiStorage* storage = ImGui::GetStateStorage();
  for (int j = 0; j < kSectionCount; ++j) {
    if (const char* header = GroupHeader(j)) {
      // The first group starts right at the top, which is why LayoutOf counts two gaps for three
      // headers.
      if (j != 0)
        y += 13.0f * s;
      ui::DrawSpacedText(list, 7, ImVec2(L + 14.0f * s, y), WithAlpha(kOrange, A), header, 0.1f);
      y += 28.0f * s;
    }
    // Rows enter one after another, each 0.04 s behind the one before and taking 0.4 s. The last
    // row, j = 7, starts at 0.28 s and is in place at 0.68 s. The times are subtracted as doubles
    // before the cast, so a long uptime does not make the motion jerky.
    const float e = ui::EaseOutCubic(
        ui::Saturate(static_cast<float>((now - state.open_time - 0.04 * j) / 0.4)));
    const float x = L - 24.0f * s * (1.0f - e);
    const float a = e * A;
    const bool current = j == state.section;

    ImGui::PushID(1000 + j);
    // The button stands at the row's final place, not at the sliding x, so the target does not
    // move during the entrance. It is placed even when the menu is not interactive; the result is
    // masked below.
    ImGui::SetCursorScreenPos(ImVec2(L, y));
    const bool pressed = ImGui::InvisibleButton("##section", ImVec2(W, std::max(1.0f, R)));
    const bool hovered = interactive && ImGui::IsItemHovered();
    if (hovered)
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::PopID();
    if (pressed && interactive)
      clicked = j;

    char key[16];
    std::snprintf(key, sizeof(key), "section_on%d", j);
    // Formed after PopID, so the key depends on the window and the row number alone. The stored
    // value starts at 0 and eases towards 1 for the current section, so the old mark fades while
    // the new one grows.
    const ImGuiID id = ImGui::GetID(key);
    const float v = ui::Approach(storage->GetFloat(id, 0.0f), current ? 1.0f : 0.0f, 16.0f);
    storage->SetFloat(id, v);

    if (hovered && !current) {
      DrawSlantedBar(list, ImVec2(x + 8.0f * s, y), ImVec2(x + W, y + R),
                     WithAlpha(kCream, 0.1f * a), WithAlpha(kCream, 0.02f));
    }
    const float indent = 11.0f * s * v;
    if (v > 0.01f) {
      // The mark is two bars meeting at 0.7 W with the same opacity of 0.55: the left one stays
      // strong behind the label and the right one fades out to nothing.
      DrawSlantedBar(list, ImVec2(x + indent + 8.0f * s, y + 4.0f * s),
                     ImVec2(x + indent + 0.7f * W, y + R - 4.0f * s),
                     WithAlpha(kStampRed, 0.9f * a * v), WithAlpha(kStampRed, 0.55f * a * v));
      DrawSlantedBar(list, ImVec2(x + indent + 0.7f * W, y + 4.0f * s),
                     ImVec2(x + indent + W, y + R - 4.0f * s), WithAlpha(kStampRed, 0.55f * a * v),
                     WithAlpha(kStampRed, 0.0f));
      const ImVec2 dot(x + indent + 30.0f * s, y + 0.5f * R);
      list->AddCircleFilled(dot, 9.0f * s, WithAlpha(kWhite, 0.18f * a * v), 16);
      list->AddCircleFilled(dot, 4.5f * s, WithAlpha(kWhite, a * v), 16);
    }
    const char* label = SectionLabel(j);
    const ImVec2 label_size = ui::SpacedTextSize(7, label, 0.07f);
    const ImU32 label_colour = current ? kWhite : hovered ? kCream : kGrey;
    ui::DrawSpacedText(list, 7, ImVec2(x + indent + 44.0f * s, y + 0.5f * (R - label_size.y)),
                       WithAlpha(label_colour, a), label, 0.07f);

    // Empty text means no badge. A count of zero cheats or an unknown achievement total leaves it
    // empty.
    char badge[32] = {};
    ImU32 badge_colour = kWhite;
    if (j == kDebugSection && badges.active_cheats > 0) {
      std::snprintf(badge, sizeof(badge), "%d", badges.active_cheats);
      badge_colour = kGreen;
    } else if (j == kAchievementsSection && badges.achievements_total > 0) {
      std::snprintf(badge, sizeof(badge), "%d/%d", badges.achievements_unlocked,
                    badges.achievements_total);
      badge_colour = kGold;
    }
    if (badge[0]) {
      const ImVec2 size = ui::TextSize(7, badge);
      // Right-aligned by its measured width. On the current row it turns white, as green or gold
      // would be hard to read on the red bar.
      ui::DrawText(list, 7, ImVec2(x + W - 16.0f * s - size.x, y + 0.5f * (R - size.y)),
                   WithAlpha(current ? kWhite : badge_colour, a), badge);
    }
    if (j == kCoopSection && badges.invite_waiting) {
      // A pulse that repeats about every 1.6 s: the ring grows from radius 4 to 9 while it fades,
      // then shrinks back.
      const float p = 0.5f + 0.5f * std::sin(4.0f * static_cast<float>(now));
      const ImVec2 centre(x + W - 20.0f * s, y + 0.5f * R);
      const ImU32 colour = current ? kWhite : kGreen;
      list->AddCircleFilled(centre, 4.0f * s, WithAlpha(colour, a), 16);
      list->AddCircle(centre, s * (4.0f + 5.0f * p), WithAlpha(colour, a * (1.0f - p)), 16, s);
    }
    y += R + 3.0f * s;
  }
  return clicked;
}

void DrawHeaderBand(ImDrawList* list, const MenuState& state, const MenuLayout& m, float A,
                    bool online_coop) {
  const float s = m.s;
  ui::DrawSpacedText(list, 0, ImVec2(m.content_left, m.title_top + 9.0f * s), WithAlpha(kCream, A),
                     SectionLabel(state.section), 0.06f);
  list->AddRectFilled(ImVec2(m.content_left, m.hairline), ImVec2(m.right_margin, m.hairline + 1.0f),
                      WithAlpha(kCream, 0.18f * A));
  // An accent two units thick, centred on the hairline and drawn over its first 50 units.
  list->AddRectFilled(ImVec2(m.content_left, m.hairline - s),
                      ImVec2(m.content_left + 50.0f * s, m.hairline + s), WithAlpha(kStampRed, A));
  // The session status belongs to this function although it stands at the bottom left: its dot and
  // text are both centred on the footer line.
  const float L = m.title_left;
  list->AddCircleFilled(ImVec2(L + 4.0f * s, m.footer), 4.0f * s,
                        WithAlpha(online_coop ? kGreen : kOrange, A), 16);
  const char* status =
      online_coop ? Tr("ONLINE CO-OP", "ОНЛАЙН-КООП") : Tr("LOCAL SESSION", "ЛОКАЛЬНАЯ СЕССИЯ");
  const ImVec2 size = ui::SpacedTextSize(7, status, 0.2f);
  ui::DrawSpacedText(list, 7, ImVec2(L + 18.0f * s, m.footer - 0.5f * size.y),
                     WithAlpha(kCream, 0.55f * A), status, 0.2f);
  // The panel reaches past the content area on all four sides, so rows that fill the area keep
  // clear of its border.
  ui::DrawPanel(list, ImVec2(m.content_left - 12.0f * s, m.content_top - 9.0f * s),
                ImVec2(m.right_margin + 10.0f * s, m.content_bottom + 6.0f * s), A);
}

namespace {

// The measurements of one card. Both the height query and the drawing take them from MeasureCard,
// so the two cannot drift apart.
struct CardText {
  std::string title;
  float title_size = 0.0f;
  float text_width = 0.0f;
  ImVec2 title_extent;
  // Stays zero without help text; a height above zero is the sign that there is help to lay out
  // and draw.
  ImVec2 help_extent;
  bool has_note = false;
};

// Scales by ui::Scale(), whereas DrawHelpCard places things by the layout's scale, so the text
// fits its card only while the two agree.
CardText MeasureCard(const char* title, const char* help, const char* note, float card_width) {
  const float s = ui::Scale();
  CardText c;
  // Converted before measuring, since capitals are wider and may wrap onto another line.
  c.title = ToUpperUtf8(title);
  c.title_size = 1.15f * ui::FontSize(6);
  c.text_width = card_width - 2.0f * 30.0f * s;
  c.title_extent = ui::Font(6)->CalcTextSizeA(c.title_size, FLT_MAX, c.text_width, c.title.c_str());
  if (help && *help)
    c.help_extent = ui::Font(8)->CalcTextSizeA(ui::FontSize(8), FLT_MAX, c.text_width, help);
  c.has_note = note && *note;
  return c;
}

// Adds the same distances that DrawHelpCard walks down. At scale 1, a title 30 high, help 60 high
// and a note in an 18 font give 28.5 + 30 + 72 + 44 + 25.5 = 200. The note counts as one line, so
// a longer one would not wrap.
float CardHeight(const CardText& c) {
  const float s = ui::Scale();
  const float p = 30.0f * s;
  float height = 0.95f * p + c.title_extent.y;
  if (c.help_extent.y > 0.0f)
    height += c.help_extent.y + 12.0f * s;
  if (c.has_note)
    height += 26.0f * s + ui::FontSize(7);
  return height + 0.85f * p;
}

}  // namespace

// The height before the tilt and without the shadow. The width passed in should be the one
// DrawHelpCard computes, as the wrapping depends on it.
float HelpCardHeight(const char* title, const char* help, const char* note, float card_width) {
  return CardHeight(MeasureCard(title, help, note, card_width));
}

void DrawHelpCard(ImDrawList* list, const MenuState& state, const MenuLayout& m, float page_top,
                  float slide, float C) {
  const float s = m.s;
  const float cw = std::min(0.32f * (m.right_margin - m.content_left), 390.0f * s);
  const float left = m.right_margin - cw + 0.5f * slide;
  const float top = page_top + 34.0f * s;
  const float p = 30.0f * s;
  const CardText c = MeasureCard(state.focused_label, state.focused_help, state.focused_note, cw);
  const float height = CardHeight(c);
  const float right = left + cw;
  const float bottom = top + height;

  // Everything from here on, shadow included, is turned together at the end.
  const int first = list->VtxBuffer.Size;
  // Three offset layers, the farthest first. Each has an opacity of 0.22, and where all three
  // overlap they add up to about 0.53, which makes a soft edge without a blur.
  for (int n = 3; n >= 1; --n) {
    const ImVec2 offset(4.0f * s * static_cast<float>(n), 5.6f * s * static_cast<float>(n));
    list->AddRectFilled(ImVec2(left + offset.x, top + offset.y),
                        ImVec2(right + offset.x, bottom + offset.y), WithAlpha(kBlack, 0.22f * C),
                        6.0f * s);
  }
  // Seeding by the title gives each card its own edge that holds still from frame to frame. The
  // lowest bit is forced on, so the seed is never zero.
  DrawRoughBox(list, ImVec2(left, top), ImVec2(right, bottom), WithAlpha(kPaper, C),
               Fnv1a(c.title.c_str()) | 1u, 1.1f * s);
  // The tape is turned twice: 5 degrees counter-clockwise here and then 0.6 back with the whole
  // card. It is 34 high and starts 17 above the card, so it straddles the top edge.
  const int tape = list->VtxBuffer.Size;
  const ImVec2 tape_min(left + 0.33f * cw, top - 17.0f * s);
  const ImVec2 tape_max(tape_min.x + 116.0f * s, tape_min.y + 34.0f * s);
  list->AddRectFilled(tape_min, tape_max, WithAlpha(kCream, 0.42f * C));
  Rotate(list, tape, ImVec2(0.5f * (tape_min.x + tape_max.x), 0.5f * (tape_min.y + tape_max.y)),
         5.0f, 1.0f);

  const ImVec2 title_at(std::floor(left + p), std::floor(top + 0.95f * p));
  list->AddText(ui::Font(6), c.title_size, title_at, WithAlpha(kCardInk, C), c.title.c_str(),
                nullptr, c.text_width);
  float y = title_at.y + c.title_extent.y;
  if (c.help_extent.y > 0.0f) {
    y += 12.0f * s;
    list->AddText(ui::Font(8), ui::FontSize(8), ImVec2(title_at.x, y), WithAlpha(kCardInk, C),
                  state.focused_help, nullptr, c.text_width);
    y += c.help_extent.y;
  }
  if (c.has_note) {
    const float line = y + 14.0f * s;
    // Dashes of 5 with gaps of 4; the last one is cut at the right padding. The line and the text
    // 10 below it fit into the 26 that CardHeight adds for a note.
    for (float x = left + p; x < right - p; x += 9.0f * s) {
      list->AddLine(ImVec2(x, line), ImVec2(std::min(x + 5.0f * s, right - p), line),
                    WithAlpha(kCardInk, 0.4f * C), s);
    }
    ui::DrawSpacedText(list, 7, ImVec2(left + p, line + 10.0f * s), WithAlpha(kNoteInk, C),
                       state.focused_note, 0.06f);
  }
  // 0.6 degrees clockwise on screen.
  Rotate(list, first, ImVec2(0.5f * (left + right), 0.5f * (top + bottom)), 0.6f, -1.0f);
}

void DrawNarrowHelp(ImDrawList* list, const MenuLayout& m, const char* help, float page_bottom,
                    float C) {
  const float s = m.s;
  const float y = page_bottom + 10.0f * s;
  list->AddLine(ImVec2(m.content_left, y), ImVec2(m.right_margin, y),
                WithAlpha(kOrange, 0.45f * C));
  // The text wraps to the content width but its height is not measured, so lines that would run
  // below the content area are cut off here.
  const ImVec4 clip(m.content_left, y, m.right_margin, m.content_bottom);
  list->AddText(ui::Font(2), ui::FontSize(2),
                ImVec2(std::floor(m.content_left), std::floor(y + 9.0f * s)), WithAlpha(kCream, C),
                help, nullptr, m.right_margin - m.content_left, &clip);
}

namespace {

struct FaceColours {
  ImU32 main;
  ImU32 highlight;
};

// Any letter other than A, B and X, Y among them, gets the yellow pair.
FaceColours FaceColoursOf(char letter) {
  switch (letter) {
    case 'A':
      return {IM_COL32(0x2F, 0x8A, 0x1D, 0xFF), IM_COL32(0x8F, 0xE3, 0x6A, 0xFF)};
    case 'B':
      return {IM_COL32(0xA7, 0x12, 0x0C, 0xFF), IM_COL32(0xFF, 0x6B, 0x5E, 0xFF)};
    case 'X':
      return {IM_COL32(0x12, 0x46, 0xA7, 0xFF), IM_COL32(0x6E, 0xA0, 0xFF, 0xFF)};
    default:
      return {IM_COL32(0xC4, 0x8A, 0x00, 0xFF), IM_COL32(0xFF, 0xE2, 0x7A, 0xFF)};
  }
}

// Two or more bytes make a wide key cap of at least 46, a single one a disc of 26. At scale 1,
// text 20 wide gives 46 and text 40 wide gives 58. The length is in bytes, so one non-ASCII
// character would count as wide.
float GlyphWidth(const char* glyph, float s) {
  if (std::strlen(glyph) >= 2)
    return std::max(18.0f * s + ui::TextSize(7, glyph).x, 46.0f * s);
  return 26.0f * s;
}

void DrawGlyph(ImDrawList* list, const char* glyph, float x, float F, float s, float A) {
  const float width = GlyphWidth(glyph, s);
  const ImVec2 text = ui::TextSize(7, glyph);
  if (std::strlen(glyph) >= 2) {
    // A black plate 1.5 larger on each side serves as the outline. The gradient laid on it is a
    // plain rectangle, since ImGui's multicolour fill has no rounding.
    list->AddRectFilled(ImVec2(x - 1.5f * s, F - 13.0f * s - 1.5f * s),
                        ImVec2(x + width + 1.5f * s, F + 13.0f * s + 1.5f * s),
                        WithAlpha(kBlack, A), 7.0f * s);
    const ImU32 top = WithAlpha(IM_COL32(0xF2, 0xF2, 0xF2, 0xFF), A);
    const ImU32 bottom = WithAlpha(IM_COL32(0xB9, 0xB9, 0xB9, 0xFF), A);
    list->AddRectFilledMultiColor(ImVec2(x, F - 13.0f * s), ImVec2(x + width, F + 13.0f * s), top,
                                  top, bottom, bottom);
    ui::DrawText(list, 7, ImVec2(x + 0.5f * (width - text.x), F - 0.5f * text.y),
                 WithAlpha(IM_COL32(0x22, 0x22, 0x22, 0xFF), A), glyph);
    return;
  }
  const ImVec2 centre(x + 13.0f * s, F);
  const FaceColours colours = FaceColoursOf(glyph[0]);
  list->AddCircleFilled(centre, 14.5f * s, WithAlpha(kBlack, A), 24);
  list->AddCircleFilled(centre, 13.0f * s, WithAlpha(colours.main, A), 24);
  // The highlight is shifted up and to the left by about 3.25 in all; with its radius of 8.84 it
  // still ends inside the disc of 13.
  list->AddCircleFilled(ImVec2(centre.x - 1.95f * s, centre.y - 2.6f * s), 8.84f * s,
                        WithAlpha(colours.highlight, 0.75f * A), 24);
  const ImVec2 at(centre.x - 0.5f * text.x, centre.y - 0.5f * text.y);
  // The dark copy, one unit lower, goes first so that it serves as a shadow for the letter.
  ui::DrawText(list, 7, ImVec2(at.x, at.y + s), WithAlpha(IM_COL32(0, 0, 0, 160), A), glyph);
  ui::DrawText(list, 7, at, WithAlpha(kWhite, A), glyph);
}

}  // namespace

// Works from the right margin leftwards, so the first hint stands rightmost. Each width is summed
// before drawing, and the sums must match the steps the drawing takes, or the click area and the
// neighbours shift.
int DrawFooterHints(ImDrawList* list, const MenuLayout& m, std::span<const FooterHint> hints,
                    bool pad_form, bool interactive, float A) {
  const float s = m.s;
  const float F = m.footer;
  float right = m.right_margin;
  int clicked = -1;
  for (const FooterHint& hint : hints) {
    // A hint without a key has no keyboard form; it is left out and takes no room. In pad form
    // hint.pad must be set, because its length is read without a test.
    if (!pad_form && !hint.key)
      continue;
    const ImVec2 label = ui::SpacedTextSize(7, hint.label, 0.08f);
    float width = 0.0f;
    if (pad_form) {
      width = GlyphWidth(hint.pad, s);
      if (hint.second_pad)
        width += 6.0f * s + GlyphWidth(hint.second_pad, s);
      width += 9.0f * s + label.x;
    } else {
      // The 14 is the key cap's inner padding, 7 on each side of the key's text.
      width = label.x + 9.0f * s + ui::SpacedTextSize(7, hint.key, 0.05f).x + 14.0f * s;
    }
    const float left = right - width;

    // The action is the button's identity, so two hints of one call must not share an action.
    ImGui::PushID(hint.action);
    ImGui::SetCursorScreenPos(ImVec2(left, F - 16.0f * s));
    const bool pressed = ImGui::InvisibleButton("##hint", ImVec2(std::max(1.0f, width), 32.0f * s));
    const bool hovered = interactive && ImGui::IsItemHovered();
    if (hovered)
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::PopID();
    if (pressed && interactive)
      clicked = hint.action;
    const ImU32 label_colour = WithAlpha(hovered ? kWhite : kCream, A);

    if (pad_form) {
      float x = left;
      DrawGlyph(list, hint.pad, x, F, s, A);
      x += GlyphWidth(hint.pad, s);
      if (hint.second_pad) {
        x += 6.0f * s;
        DrawGlyph(list, hint.second_pad, x, F, s, A);
        x += GlyphWidth(hint.second_pad, s);
      }
      ui::DrawSpacedText(list, 7, ImVec2(x + 9.0f * s, F - 0.5f * label.y), label_colour,
                         hint.label, 0.08f);
    } else {
      ui::DrawSpacedText(list, 7, ImVec2(left, F - 0.5f * label.y), label_colour, hint.label,
                         0.08f);
      const ImVec2 key = ui::SpacedTextSize(7, hint.key, 0.05f);
      const ImVec2 cap_min(left + label.x + 9.0f * s, F - 0.5f * key.y - 2.0f * s);
      const ImVec2 cap_max(cap_min.x + key.x + 14.0f * s, F + 0.5f * key.y + 2.0f * s);
      list->AddRect(cap_min, cap_max, WithAlpha(kCream, 0.35f * A), 4.0f * s, 0, s);
      ui::DrawSpacedText(list, 7, ImVec2(cap_min.x + 7.0f * s, F - 0.5f * key.y),
                         WithAlpha(kGrey, A), hint.key, 0.05f);
    }
    right = left - 30.0f * s;
  }
  return clicked;
}

}  // namespace qel::debug
