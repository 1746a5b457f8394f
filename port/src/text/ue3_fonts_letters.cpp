// The Russian letters of one engine font, built on a font worker thread: the style measured from
// its Latin letters, the face chosen and the effect learnt, the Latin glyphs that Russian letters
// share, the other letters drawn and placed widest first into free room of the pages, and the
// diagnostic pictures of the font.
#include <algorithm>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "base/core_log.h"
#include "text/ue3_fonts.h"
#include "text/ue3_fonts_internal.h"

namespace qel::cyrillic {
namespace {

// Russian letters that are drawn exactly like a Latin one take its glyph.
constexpr std::pair<char16_t, char> kReusedPairs[] = {
    {u'А', 'A'}, {u'К', 'K'}, {u'М', 'M'}, {u'Н', 'H'}, {u'О', 'O'}, {u'Р', 'P'},
    {u'С', 'C'}, {u'Т', 'T'}, {u'Х', 'X'}, {u'а', 'a'}, {u'е', 'e'}, {u'о', 'o'},
    {u'р', 'p'}, {u'с', 'c'}, {u'у', 'y'}, {u'х', 'x'}};

// ©, «, ® and »: BuildFont marks their cells as taken, so no new letter is placed over them.
constexpr int32_t kKeptSymbols[] = {0xA9, 0xAB, 0xAE, 0xBB};

constexpr const char16_t* kSampleTexts[] = {
    u"Съешь же ещё этих мягких французских булок, да выпей чаю.",
    u"ШИРОКАЯ ЭЛЕКТРИФИКАЦИЯ ЮЖНЫХ ГУБЕРНИЙ ДАСТ МОЩНЫЙ ТОЛЧОК ПОДЪЁМУ",
    u"The quick brown fox jumps over the lazy dog. SUBTITLES 0123"};

// The game's one-byte code of a Russian letter А..я: its code point minus 0x350, Г at 0x83.
int32_t LetterSlot(char16_t letter) {
  // А (U+0410) gives 0xC0 and я (U+044F) 0xFF, so every result fits a table of 256. Г would give
  // 0xC3, which is 195, one of the slots the write-back empties.
  return letter == u'Г' ? 0x83 : int32_t(letter) - 0x350;
}

// Has to hold before texture_index is used to index the pages; the height is not looked at.
bool OnPage(const Font& font, const CharacterCell& cell) {
  return cell.u_size > 0 && cell.texture_index >= 0 &&
         size_t(cell.texture_index) < font.pages.size();
}

// One byte a pixel, rows top first, 1 where a page may not be drawn on. BuildFont keeps one for
// each page and sizes taken to width x height before the first Take.
struct Occupancy {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> taken;

  // The rectangle and a pixel around it, clipped to the page.
  void Take(int32_t x, int32_t y, int32_t w, int32_t h) {
    // The extra pixel keeps later letters from touching this one: Take(10, 20, 8, 12) marks
    // columns 9 to 18 and rows 19 to 32, so the next letter can start at column 19.
    const int32_t x0 = std::max(x - 1, 0), x1 = std::min(x + w + 1, width);
    const int32_t y0 = std::max(y - 1, 0), y1 = std::min(y + h + 1, height);
    for (int32_t row = y0; row < y1; ++row) {
      for (int32_t col = x0; col < x1; ++col)
        taken[size_t(row) * width + col] = 1;
    }
  }
};

// The first free rectangle of w x h on the page, rows first; false when there is none.
bool FindRoom(const Occupancy& page, int32_t w, int32_t h, std::vector<int32_t>& sums,
              int32_t& at_x, int32_t& at_y) {
  if (w < 1 || h < 1 || w > page.width || h > page.height)
    return false;
  const int32_t stride = page.width + 1;
  // Entry (x, y) holds the number of taken pixels left of x and above y; the additional zero row
  // and column spare the edges a special case. The table is rebuilt on each call because Take
  // changes the page between calls, while the caller's vector is reused for its memory.
  sums.assign(size_t(stride) * (page.height + 1), 0);
  for (int32_t y = 0; y < page.height; ++y) {
    int32_t row = 0;
    for (int32_t x = 0; x < page.width; ++x) {
      row += page.taken[size_t(y) * page.width + x];
      sums[size_t(y + 1) * stride + x + 1] = sums[size_t(y) * stride + x + 1] + row;
    }
  }
  for (int32_t y = 0; y + h <= page.height; ++y) {
    for (int32_t x = 0; x + w <= page.width; ++x) {
      // Four corners give the taken pixels inside the rectangle. On a page of one row 1 0 0 the
      // sums are 0 1 1 1: a width of 2 counts 1 at x = 0 and 1 - 1 = 0 at x = 1, which is
      // returned.
      const int32_t n = sums[size_t(y + h) * stride + x + w] - sums[size_t(y) * stride + x + w] -
                        sums[size_t(y + h) * stride + x] + sums[size_t(y) * stride + x];
      if (n == 0) {
        at_x = x;
        at_y = y;
        return true;
      }
    }
  }
  return false;
}

void SampleText(const std::filesystem::path& path, const Font& font, const FontResult& result) {
  // The new cells go into a copy, and the pages below are composed into buffers of their own, so
  // the preview shows the result while the font stays as it was read.
  std::vector<CharacterCell> cells = font.characters;
  for (const CharacterEntry& e : result.entries) {
    if (e.slot >= 0 && size_t(e.slot) < cells.size())
      cells[size_t(e.slot)] = {e.start_u, e.start_v, e.u_size, e.v_size, e.texture_index};
  }
  std::vector<std::vector<uint8_t>> pages(font.pages.size());
  for (size_t p = 0; p < font.pages.size(); ++p) {
    std::vector<CharacterEntry> pasted;
    for (const CharacterEntry& e : result.entries) {
      if (e.letter >= 0 && size_t(e.texture_index) == p)
        pasted.push_back(e);
    }
    ComposePage(font.pages[p], pasted, result.letters, pages[p]);
  }
  std::vector<std::vector<int32_t>> lines;
  int32_t width = 0;
  for (const char16_t* text : kSampleTexts) {
    lines.emplace_back();
    TextSlots(lines.back(), text);
    int32_t sum = 0;
    for (int32_t slot : lines.back())
      sum += cells[size_t(slot & 0xFF)].u_size;
    width = std::max(width, sum);
  }
  // The cell of H sets the line height; taller cells are cut to it when copied.
  const int32_t h = cells[72].v_size;
  if (h < 1 || width < 1)
    return;
  const int32_t height = h * int32_t(lines.size());
  std::vector<uint8_t> picture(size_t(width) * height * 4, 0);
  for (size_t line = 0; line < lines.size(); ++line) {
    int32_t x = 0;
    for (int32_t slot : lines[line]) {
      const CharacterCell& c = cells[size_t(slot & 0xFF)];
      if (c.texture_index >= 0 && size_t(c.texture_index) < pages.size()) {
        const Image& page = font.pages[size_t(c.texture_index)];
        const std::vector<uint8_t>& rgba = pages[size_t(c.texture_index)];
        for (int32_t row = 0; row < std::min(c.v_size, h); ++row) {
          for (int32_t col = 0; col < c.u_size; ++col) {
            const int32_t sx = c.start_u + col, sy = c.start_v + row, dx = x + col;
            // Cells come from the package and may reach past their page, so both the source and
            // the target pixel are checked. A skipped pixel stays zero.
            if (sx < 0 || sy < 0 || sx >= page.width || sy >= page.height || dx < 0 || dx >= width)
              continue;
            std::copy_n(&rgba[(size_t(sy) * page.width + sx) * 4], 4,
                        &picture[((line * h + size_t(row)) * width + dx) * 4]);
          }
        }
      }
      x += c.u_size;
    }
  }
  WriteBmp(path, picture, width, height);
}

}  // namespace

void BuildFont(const Font& font, GdiWorker& worker, std::vector<FontResult>& results,
               const std::filesystem::path& dump_folder) {
  Style style;
  std::vector<Style> alternatives;
  // ChooseFace works on the style that MeasureStyle fills, so the order matters. A failure of
  // either leaves results without an entry for the font.
  if (!MeasureStyle(font, style) || !ChooseFace(font, style, worker, alternatives)) {
    QEL_WARN("ue3_fonts: {}: no look found", font.name);
    return;
  }
  // The look has to be in the style before the first letter or comparison picture is drawn from
  // it.
  if (style.two_tone)
    LearnLook(font, style);
  const bool dumps = !dump_folder.empty();
  if (dumps) {
    LatinComparisonPicture(dump_folder / (font.name + "_latin.bmp"), font, style, worker);
    if (FLAGS_qel_cyrillic_faces_report_storage_().Load()) {
      for (size_t i = 0; i < alternatives.size(); ++i) {
        LatinComparisonPicture(dump_folder / fmt::format("{}_latin_{}.bmp", font.name, i), font,
                               alternatives[i], worker);
      }
    }
  }

  FontResult result;
  result.name = font.name;
  // Latin code by Russian slot, -1 where nothing is shared: slot 0xC0 (А) holds 65. A Latin glyph
  // that is empty or has no page leaves -1, and the letter is drawn instead.
  std::array<int32_t, 256> reused;
  reused.fill(-1);
  for (const auto& [russian, latin] : kReusedPairs) {
    const CharacterCell& cell = font.characters[uint8_t(latin)];
    if (cell.u_size > 0 && cell.v_size > 0 && OnPage(font, cell))
      reused[size_t(LetterSlot(russian))] = uint8_t(latin);
  }
  for (char16_t letter = u'А'; letter <= u'я'; ++letter) {
    // В and Е are not in kReusedPairs either, so they get no entry here.
    if (letter == u'В' || letter == u'Е')
      continue;
    const int32_t slot = LetterSlot(letter);
    if (reused[size_t(slot)] >= 0)
      continue;
    LetterPicture picture;
    DrawLetter(picture, worker, style, static_cast<uint16_t>(letter), slot);
    if (picture.width > 0)
      result.letters.push_back(std::move(picture));
  }

  std::vector<Occupancy> pages(font.pages.size());
  for (size_t p = 0; p < pages.size(); ++p) {
    pages[p].width = std::max(font.page_widths[p], 0);
    pages[p].height = std::max(font.page_heights[p], 0);
    pages[p].taken.assign(size_t(pages[p].width) * pages[p].height, 0);
  }
  const auto take_cell = [&](const CharacterCell& c) {
    pages[size_t(c.texture_index)].Take(c.start_u, c.start_v, c.u_size, c.v_size);
  };
  // Only the cells of these codes are protected. What other characters occupy counts as free room
  // and may be overwritten by the new letters.
  for (int32_t code = 0; code < 256; ++code) {
    const bool kept =
        (code >= 32 && code <= 126) ||
        std::find(std::begin(kKeptSymbols), std::end(kKeptSymbols), code) != std::end(kKeptSymbols);
    if (kept && OnPage(font, font.characters[size_t(code)]))
      take_cell(font.characters[size_t(code)]);
  }
  for (int32_t slot = 0; slot < 256; ++slot) {
    if (reused[size_t(slot)] < 0)
      continue;
    const CharacterCell& c = font.characters[size_t(reused[size_t(slot)])];
    take_cell(c);
    // The letter value -1 means nothing is pasted: the Russian slot simply points at the Latin
    // rectangle.
    result.entries.push_back({slot, c.start_u, c.start_v, c.u_size, c.v_size, c.texture_index, -1});
  }

  std::vector<size_t> order(result.letters.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  // The heights are all the same, so width decides how hard a letter is to place, and wide ones go
  // while large gaps remain. Indices are sorted rather than the pictures because each entry refers
  // to its picture by position in result.letters. Widths 9, 14, 9 give the order 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return result.letters[a].width > result.letters[b].width;
  });
  std::vector<int32_t> sums;
  for (size_t index : order) {
    const LetterPicture& picture = result.letters[index];
    bool placed = false;
    for (size_t p = 0; p < pages.size() && !placed; ++p) {
      int32_t x = 0, y = 0;
      if (FindRoom(pages[p], picture.width, style.cell_height, sums, x, y)) {
        result.entries.push_back(
            {picture.slot, x, y, picture.width, style.cell_height, int32_t(p), int64_t(index)});
        // Marked at once, or the next search would return the same spot.
        pages[p].Take(x, y, picture.width, style.cell_height);
        placed = true;
      }
    }
    // A letter that fits on no page gets no entry, and the remaining, narrower or equal ones are
    // still tried.
    if (!placed)
      QEL_WARN("ue3_fonts: {}: no room for letter {:02X}", font.name, picture.slot);
  }

  if (dumps)
    SampleText(dump_folder / (font.name + "_text.bmp"), font, result);
  // Both the sample picture and this count need the result before it is moved away.
  const size_t count = result.entries.size();
  results.push_back(std::move(result));
  QEL_INFO(
      "ue3_fonts: {}: {} letters ({} {} at {:.1f}px, stretch {:.2f}, {:+.1f}, lowercase "
      "{:.2f}x{:.2f}; effect {})",
      font.name, count, FaceLogName(style.face.name), style.face.weight, style.pixel_size,
      style.stretch, style.stroke_offset, style.lowercase_x, style.lowercase_y, EffectText(style));
}

uint32_t FontWorker(FontWorkerArgs* record) {
  const std::unique_ptr<FontWorkerArgs> args(record);
  GdiWorker worker = MakeGdiWorker();
  for (;;) {
    // Each index goes to exactly one worker, so a font's list in results is written without a
    // lock; results must already hold one list per font. Every worker stops on its first index
    // past the end, so 3 workers on 10 fonts leave the counter at 13.
    const uint64_t index = args->next->fetch_add(1);
    if (index >= args->fonts->size())
      break;
    const Font& font = (*args->fonts)[index];
    std::vector<FontResult>& results = (*args->results)[index];
    // A damaged font can ask for more memory than there is (a cell billions of pixels wide); it
    // keeps its package contents and the other fonts are still built.
    try {
      BuildFont(font, worker, results, *args->dump_folder);
    } catch (const std::exception& error) {
      // BuildFont appends its result before its last log line, so a late exception could otherwise
      // leave one behind for a font reported as not rebuilt.
      results.clear();
      QEL_WARN("ue3_fonts: {}: not rebuilt ({})", font.name, error.what());
    }
  }
  ReleaseGdiWorker(worker);
  return 0;
}

}  // namespace qel::cyrillic
