// The Windows face an engine font's Russian letters are drawn with: the first usable face of a
// font known by name, else the candidate whose letters, fitted to the font and drawn at three
// times its size, overlap the font's own Latin letters best.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "base/core_log.h"
#include "text/cyrillic_fonts_internal.h"
#include "text/ue3_fonts.h"
#include "text/ue3_fonts_internal.h"

namespace qel::cyrillic {
namespace {

constexpr const char* kScoreLetters = "HOAEReaon";
constexpr const char* kReportLetters = "ABCDEFGHKLMNOPRSTUVXYZabcdeghkmnopqrstuvxyz";
constexpr int32_t kScoreScale = 3;

struct MaskInk {
  int32_t left = 0, right = -1, top = 0, bottom = -1;
  bool Empty() const { return right < left; }
};

// The box starts inverted, so a mask without a pixel above one half keeps right = -1 and reports
// Empty.
MaskInk FindInk(const Mask& m) {
  MaskInk box;
  box.left = m.width;
  box.top = m.height;
  for (int32_t y = 0; y < m.height; ++y) {
    for (int32_t x = 0; x < m.width; ++x) {
      if (m.values[size_t(y) * m.width + x] > 0.5f) {
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
      }
    }
  }
  return box;
}

// |A and B| / |A or B| of the pixels above one half, with c moved by (ox, oy) over r.
double Overlap(const Mask& r, int32_t r_count, const Mask& c, int32_t c_count, int32_t ox,
               int32_t oy) {
  // Only the shared pixels depend on the shift, so the callers count each mask's ink once and pass
  // it in. Pixels of c pushed outside r still belong to c_count and lower the result.
  int32_t both = 0;
  for (int32_t y = 0; y < c.height; ++y) {
    const int32_t ry = y + oy;
    if (ry < 0 || ry >= r.height)
      continue;
    for (int32_t x = 0; x < c.width; ++x) {
      const int32_t rx = x + ox;
      if (rx < 0 || rx >= r.width || !(c.values[size_t(y) * c.width + x] > 0.5f))
        continue;
      if (r.values[size_t(ry) * r.width + rx] > 0.5f)
        ++both;
    }
  }
  // Shared pixels are in both counts, so they are taken off once: 100 and 80 inked pixels with 60
  // shared give 120, an overlap of 0.5.
  const int32_t either = r_count + c_count - both;
  return either > 0 ? double(both) / double(either) : 0.0;
}

int32_t Inked(const Mask& m) {
  // Has to use the same threshold as Overlap, or the union there would be wrong.
  return int32_t(std::count_if(m.values.begin(), m.values.end(), [](float v) { return v > 0.5f; }));
}

bool IsTektur(const FaceEntry& face) {
  // A prefix test, so that the separately named weights match as well.
  return std::wstring_view(face.name).starts_with(L"Tektur");
}

}  // namespace

// Keyed by the font's exact name; the faces of an entry are tried in order until one is usable and
// fits. Names such as "Bahnschrift SemiLight SemiConde" are 31 characters long, the most a GDI
// face name holds before its terminator, so they must stay cut like this.
const std::map<std::string, std::vector<FaceEntry>>& KnownFontFaces() {
  static const std::map<std::string, std::vector<FaceEntry>> table = {
      {"franklin_qel_large", {{L"Arial", 400}}},
      {"franklin_qel_small", {{L"Arial", 400}}},
      {"hud_action_font_a", {{L"Arial Narrow", 400}, {L"Arial", 400}}},
      {"hud_action_font_b", {{L"Bahnschrift SemiLight Condensed", 350}}},
      {"hud_action_font_z", {{L"Bahnschrift SemiBold SemiConden", 600}}},
      {"mp_large", {{L"Bahnschrift", 400}}},
      {"mp_med", {{L"Bahnschrift SemiLight SemiConde", 350}}},
      {"mp_small", {{L"Arial Narrow", 400}, {L"Tahoma", 400}}},
      {"menu_font_selected", {{L"Bahnschrift SemiLight", 350}}},
      {"United_Sans_Rg_Bd", {{L"Bahnschrift SemiCondensed", 400}}},
      {"United_Sans_Rg_Md", {{L"Arial Narrow", 700}, {L"Arial", 700}}},
      {"United_Sans_Semi_Ext_Hv_Sz_20", {{L"Arial Black", 900}}},
      {"United_Sans_Semi_Ext_Md_Sz_14", {{L"Arial", 400}}},
      {"Fonts_Menu_sz20", {{L"Arial", 400}}},
      {"LargeFont", {{L"Verdana", 400}}},
      {"MediumFont", {{L"Verdana", 400}}},
      {"SmallFont", {{L"Segoe UI", 400}}},
      {"TinyFont", {{L"Arial", 400}}},
  };
  return table;
}

// The order matters when scores are equal: the stable sort in ChooseFace then keeps the earlier
// entry in front.
const std::vector<FaceEntry>& CandidateFaces() {
  static const std::vector<FaceEntry> list = {
      {L"Arial", 400},
      {L"Arial", 700},
      {L"Arial Black", 900},
      {L"Arial Narrow", 400},
      {L"Arial Narrow", 700},
      {L"Bahnschrift Light", 300},
      {L"Bahnschrift SemiLight", 350},
      {L"Bahnschrift", 400},
      {L"Bahnschrift SemiBold", 600},
      {L"Bahnschrift", 700},
      {L"Bahnschrift Light SemiCondensed", 300},
      {L"Bahnschrift SemiLight SemiConde", 350},
      {L"Bahnschrift SemiCondensed", 400},
      {L"Bahnschrift SemiBold SemiConden", 600},
      {L"Bahnschrift Light Condensed", 300},
      {L"Bahnschrift SemiLight Condensed", 350},
      {L"Bahnschrift Condensed", 400},
      {L"Bahnschrift SemiBold Condensed", 600},
      {L"Calibri Light", 300},
      {L"Calibri", 400},
      {L"Calibri", 700},
      {L"Candara", 400},
      {L"Candara", 700},
      {L"Corbel", 400},
      {L"Corbel", 700},
      {L"Century Gothic", 400},
      {L"Century Gothic", 700},
      {L"Impact", 400},
      {L"Lucida Sans Unicode", 400},
      {L"Microsoft Sans Serif", 400},
      {L"MS Reference Sans Serif", 400},
      {L"Segoe UI Light", 300},
      {L"Segoe UI Semilight", 350},
      {L"Segoe UI", 400},
      {L"Segoe UI Semibold", 600},
      {L"Segoe UI", 700},
      {L"Segoe UI Black", 900},
      {L"Tahoma", 400},
      {L"Tahoma", 700},
      {L"Trebuchet MS", 400},
      {L"Trebuchet MS", 700},
      {L"Verdana", 400},
      {L"Verdana", 700},
      {L"Tektur", 400},
      {L"Tektur Medium", 500},
      {L"Tektur SemiBold", 600},
      {L"Tektur", 700},
      {L"Tektur ExtraBold", 800},
      {L"Tektur Black", 900},
  };
  return list;
}

// Keeps the low byte of each character, which is exact for the ASCII names in these tables; a null
// name gives an empty string.
std::string FaceLogName(const wchar_t* name) {
  std::string out;
  for (const wchar_t* c = name; c && *c; ++c)
    out.push_back(static_cast<char>(static_cast<uint16_t>(*c) & 0xFF));
  return out;
}

// Averages the best overlap of each letter the font really has. A letter the face cannot render
// still counts, with 0: if 8 letters have ink and 7 of them overlap by 0.8, the score is 5.6 / 8 =
// 0.7.
double ScoreFace(const Font& font, const Style& candidate, GdiWorker& worker, const char* letters) {
  double sum = 0;
  int32_t counted = 0;
  for (const char* letter = letters; *letter; ++letter) {
    const Image cell = CutGlyph(font, static_cast<uint8_t>(*letter));
    const Mask coverage = FillMask(cell, candidate);
    // A glyph without solid fill says nothing about the face, so it is left out of the average.
    if (std::none_of(coverage.values.begin(), coverage.values.end(),
                     [](float v) { return v > 0.5f; })) {
      continue;
    }
    // Counted before the face is tried, which is what makes a failed rendering cost score.
    ++counted;
    Mask r;
    UpscaleMask(r, coverage, kScoreScale);
    const MaskInk r_box = FindInk(r);
    Mask c;
    int32_t c_base = 0;
    if (r_box.Empty() ||
        !RenderLetter(worker, candidate, static_cast<uint8_t>(*letter), kScoreScale, c, c_base)) {
      continue;
    }
    const MaskInk c_box = FindInk(c);
    if (c_box.Empty())
      continue;
    // Puts the middles of the two ink boxes on each other: boxes spanning 10 to 30 and 4 to 20
    // give (40 - 24) / 2 = 8.
    const int32_t ox = Nearest((r_box.left + r_box.right - c_box.left - c_box.right) * 0.5);
    // Vertically the baselines are matched, not the boxes, so a face whose letters are too tall or
    // too short loses overlap.
    const int32_t oy = kScoreScale * candidate.baseline - c_base;
    const int32_t r_count = Inked(r), c_count = Inked(c);
    double best = 0;
    // Fifteen nearby positions absorb rounding and small bearing differences. At three times the
    // size, even 2 columns are less than one font pixel.
    for (int32_t dy = -1; dy <= 1; ++dy) {
      for (int32_t dx = -2; dx <= 2; ++dx)
        best = std::max(best, Overlap(r, r_count, c, c_count, ox + dx, oy + dy));
    }
    sum += best;
  }
  return counted > 0 ? sum / counted : 0.0;
}

// Expects the list sorted best first. Appends up to four leading styles, the winner included, and
// one Tektur style from further down if none of those four is one.
void PickAlternatives(const std::vector<ScoredStyle>& ranked, std::vector<Style>& alternatives) {
  const size_t first = std::min<size_t>(ranked.size(), 4);
  bool tektur = false;
  for (size_t i = 0; i < first; ++i) {
    alternatives.push_back(ranked[i].style);
    tektur = tektur || IsTektur(ranked[i].style.face);
  }
  if (tektur)
    return;
  for (size_t i = first; i < ranked.size(); ++i) {
    if (IsTektur(ranked[i].style.face)) {
      alternatives.push_back(ranked[i].style);
      return;
    }
  }
}

// Leaves the fitted face in style. Alternatives are filled only when the candidates were scored; a
// font settled by the table of known names adds none. False means that no face was usable and
// fitted.
bool ChooseFace(const Font& font, Style& style, GdiWorker& worker,
                std::vector<Style>& alternatives) {
  const bool report = FLAGS_qel_cyrillic_faces_report_storage_().Load();
  // The report skips the known faces so that every font gets scored, which means that the face
  // chosen with it on can differ from the one used normally.
  if (!report) {
    const auto known = KnownFontFaces().find(font.name);
    if (known != KnownFontFaces().end()) {
      for (const FaceEntry& face : known->second) {
        // The first face that works ends the search without any scoring.
        if (FaceUsable(worker, face.name) && FitFace(face, style, worker))
          return true;
      }
    }
  }
  const char* letters = report ? kReportLetters : kScoreLetters;
  std::vector<ScoredStyle> ranked;
  for (const FaceEntry& face : CandidateFaces()) {
    // Every candidate is fitted on its own copy, so one face's fit does not carry over to the next
    // or into the caller's style.
    ScoredStyle candidate{0, style};
    if (!FaceUsable(worker, face.name) || !FitFace(face, candidate.style, worker)) {
      if (report)
        QEL_INFO("ue3_fonts: no {} {}", FaceLogName(face.name), face.weight);
      continue;
    }
    candidate.score = ScoreFace(font, candidate.style, worker, letters);
    ranked.push_back(std::move(candidate));
  }
  if (ranked.empty())
    return false;
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const ScoredStyle& a, const ScoredStyle& b) { return a.score > b.score; });
  style = ranked.front().style;
  PickAlternatives(ranked, alternatives);
  std::string list;
  // Normally only the winner is logged; the report lists up to eight.
  const size_t shown = std::min<size_t>(ranked.size(), report ? 8 : 1);
  for (size_t i = 0; i < shown; ++i) {
    list +=
        fmt::format("{}{} {} {:.3f}", i == 0 ? "" : ", ", FaceLogName(ranked[i].style.face.name),
                    ranked[i].style.face.weight, ranked[i].score);
  }
  QEL_INFO("ue3_fonts: {}: {}", font.name, list);
  return true;
}

}  // namespace qel::cyrillic
