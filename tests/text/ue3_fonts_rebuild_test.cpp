// The rebuild of a generated startup font package of four fonts (two known by name, an outlined
// and a shadowed one scored against the candidates): the worker count, a worker that cannot
// start, the cells and pages written back raw and in LZX blocks, the slot-minus-64 copies that
// spare the kept symbols, and the summary line.
#include <gtest/gtest.h>

#include <standin/win32_gdi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <regex>

#include "support/engine_fonts.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "text/ue3_fonts.h"
#include "text/ue3_fonts_internal.h"
#include "text/ue3_fonts_seam.h"

namespace {

using namespace qel::cyrillic;

// Built on the first call and kept for the whole run, so the tests that use it share one package.
// They pass its stored form to the rebuild and compare the result with its unpacked form.
const qel::test::EnginePackageFile& Generated() {
  static const qel::test::EnginePackageFile file =
      qel::test::BuildEnginePackage(qel::test::StartupFontsSpec());
  return file;
}

// The tests use fonts and locations side by side under one index: entry f of locations holds the
// byte offsets, within the unpacked package, of the cells and pages of entry f of fonts.
struct ReadBack {
  EnginePackage package;
  std::vector<Font> fonts;
  std::vector<FontLocation> locations;
};

// The check is an EXPECT because the ASSERT macros return without a value and this function must
// return one. A failed read is reported and the test goes on.
ReadBack Read(const std::string& plain) {
  ReadBack r;
  EXPECT_TRUE(ReadPackageTables(plain, r.package));
  ReadFonts(r.package, r.fonts, r.locations);
  return r;
}

// Counts attempts to start a worker, refused ones included. It carries over from one rebuild to
// the next until it is set back to 0.
std::atomic<int> starts{0};
// The zero-based number of the start to refuse. Counting begins at 0, so -1 matches no start and 1
// refuses the second.
int refuse_at = -1;

// fetch_add gives the count before this call, so the comparison sees this start's own number. A
// refused start leaves the caller's thread object as it was, with no thread in it.
bool CountingStart(std::thread& thread, FontWorkerArgs* args) {
  if (starts.fetch_add(1) == refuse_at)
    return false;
  thread = std::thread(FontWorker, args);
  return true;
}

uint32_t threads_reported = 6;
uint32_t ReportedThreads() {
  return threads_reported;
}

// The count and start functions are replaced so that the number of workers depends on the test's
// values and not on the machine it runs on.
class Ue3FontRebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    starts = 0;
    refuse_at = -1;
    threads_reported = 6;
    seam::SetThreadCount(ReportedThreads);
    seam::SetThreadStart(CountingStart);
  }
  // gtest calls this even when a fatal assertion has cut the test short, so the "lzx" setting of
  // one test does not reach the next.
  void TearDown() override {
    seam::SetThreadCount(nullptr);
    seam::SetThreadStart(nullptr);
    FLAGS_qel_ue3_fonts_store_storage_() = "raw";
  }
  qel::test::LogLines log_{"core"};
};

TEST(Ue3FontRebuildWorkers, OneWorkerPerThreadUpToEightAndTheFonts) {
  // The expected count is the smallest of the threads, the fonts and eight, and zero threads count
  // as one: 16 threads with 20 fonts give 8, with 3 fonts they give 3.
  struct Row {
    uint32_t threads;
    size_t fonts;
    uint32_t workers;
  } rows[] = {{1, 10, 1}, {0, 10, 1}, {16, 3, 3}, {16, 20, 8}, {6, 20, 6}, {4, 1, 1}};
  for (const Row& row : rows)
    EXPECT_EQ(WorkerCount(row.threads, row.fonts), row.workers) << row.threads << " " << row.fonts;
}

TEST_F(Ue3FontRebuild, TheRebuiltPackageHoldsTheLettersAndKeepsTheRest) {
  const qel::test::EnginePackageFile& disc = Generated();
  qel::test::TempDir dump;
  std::string raw;
  BuildEngineFontPackage(raw, disc.file, dump.path());
  // Six reported threads and four fonts make four workers, each started once.
  EXPECT_EQ(starts.load(), 4);
  // The sizes must agree before anything else is compared, because the offsets read from the old
  // package are used below to address bytes in the new one.
  ASSERT_EQ(raw.size(), disc.plain.size());
  const auto summary = log_.Matching(" fonts, ");
  ASSERT_EQ(summary.size(), 1u);
  std::smatch m;
  // Group 1 is the letter count and group 2 the page blocks, both checked at the end of the font
  // loop. The groups point into the text in summary, which must live as long as m.
  ASSERT_TRUE(std::regex_match(
      summary[0].text, m,
      std::regex(R"(ue3_fonts: 4 of 4 fonts, (\d+) letters, (\d+) page blocks in \d+ ms)")))
      << summary[0].text;

  const ReadBack before = Read(disc.plain);
  const ReadBack after = Read(raw);
  ASSERT_EQ(after.fonts.size(), 4u);
  uint64_t letters = 0, changed_blocks = 0;
  for (size_t f = 0; f < 4; ++f) {
    const Font& old_font = before.fonts[f];
    const Font& font = after.fonts[f];
    SCOPED_TRACE(font.name);
    EXPECT_TRUE(log_.Contains("ue3_fonts: " + font.name + ": 62 letters ("));
    letters += 62;
    // 0x83 and the 64 codes from 0xC0 to 0xFF less three make 1 + 61 = 62 slots, the number logged
    // for each font.
    std::vector<int32_t> slots = {0x83};
    for (int32_t s = 0xC0; s <= 0xFF; ++s) {
      if (s != 0xC2 && s != 0xC3 && s != 0xC5)
        slots.push_back(s);
    }
    for (int32_t s : slots) {
      const CharacterCell& c = font.characters[size_t(s)];
      ASSERT_GT(c.u_size, 0) << s;
      ASSERT_EQ(c.texture_index, 0);
      EXPECT_LE(c.start_u + c.u_size, font.page_widths[0]);
      EXPECT_LE(c.start_v + c.v_size, font.page_heights[0]);
      // Ink where the letter is.
      float ink = 0;
      // A pixel is four values, and the fourth is read as its ink. The largest one in the cell is
      // kept, so a single well covered pixel is enough.
      for (int32_t y = c.start_v; y < c.start_v + c.v_size; ++y) {
        for (int32_t x = c.start_u; x < c.start_u + c.u_size; ++x)
          ink = std::max(ink, font.pages[0].pixels[(size_t(y) * font.pages[0].width + x) * 4 + 3]);
      }
      EXPECT_GT(ink, 0.5f) << s;
      // A letter's cell is repeated 64 slots lower, as 0xE0 at 0xA0. The four slots left out would
      // land on 0xA9, 0xAB, 0xAE and 0xBB, which keep their symbols, and 0x83 would land on the
      // Latin C at 0x43.
      if (s >= 0xC0 && s != 0xE9 && s != 0xEB && s != 0xEE && s != 0xFB) {
        EXPECT_EQ(font.characters[size_t(s - 64)], c) << s;
      }
    }
    for (int32_t kept : {0xA9, 0xAB, 0xAE, 0xBB})
      EXPECT_EQ(font.characters[size_t(kept)], old_font.characters[size_t(kept)]) << kept;
    for (int32_t code = 32; code <= 126; ++code)
      EXPECT_EQ(font.characters[size_t(code)], old_font.characters[size_t(code)]) << code;
    // 194 and 195 are 0xC2 and 0xC3, two of the codes left out of the slot list. Their cells are
    // emptied by setting the width to 0.
    EXPECT_EQ(font.characters[194].u_size, 0);
    EXPECT_EQ(font.characters[195].u_size, 0);
    EXPECT_TRUE(std::filesystem::exists(dump / (font.name + "_page0.bmp")));
    EXPECT_TRUE(std::filesystem::exists(dump / (font.name + "_text.bmp")));
    EXPECT_TRUE(std::filesystem::exists(dump / (font.name + "_latin.bmp")));

    // The drawn letters (those not sharing a Latin glyph) lie a pixel from one another and from
    // every kept character; a block none of them comes near is stored as it was.
    std::vector<CharacterCell> kept_cells, drawn_cells;
    for (int32_t code = 0; code < 256; ++code) {
      const CharacterCell& c = old_font.characters[size_t(code)];
      if (c.u_size > 0 && ((code >= 32 && code <= 126) || code == 0xA9 || code == 0xAB ||
                           code == 0xAE || code == 0xBB)) {
        kept_cells.push_back(c);
      }
    }
    // A letter that shares a Latin glyph has exactly that glyph's cell, so equality with a kept
    // cell tells the two kinds apart. Left in, such a letter would fail the spacing check against
    // its own twin.
    for (int32_t s : slots) {
      const CharacterCell& c = font.characters[size_t(s)];
      if (std::find(kept_cells.begin(), kept_cells.end(), c) == kept_cells.end())
        drawn_cells.push_back(c);
    }
    // At most 16 of the 62 letters may share a kept cell.
    EXPECT_GE(drawn_cells.size(), 46u);
    // The extra 1 demands an empty pixel between the cells: one that starts at 0 and is 4 wide is
    // apart from one starting at 5, but not from one starting at 4. Cells on different pages are
    // apart wherever they lie.
    const auto apart = [](const CharacterCell& a, const CharacterCell& b) {
      return a.texture_index != b.texture_index || a.start_u + a.u_size + 1 <= b.start_u ||
             b.start_u + b.u_size + 1 <= a.start_u || a.start_v + a.v_size + 1 <= b.start_v ||
             b.start_v + b.v_size + 1 <= a.start_v;
    };
    for (size_t i = 0; i < drawn_cells.size(); ++i) {
      for (size_t j = i + 1; j < drawn_cells.size(); ++j)
        EXPECT_TRUE(apart(drawn_cells[i], drawn_cells[j])) << i << " and " << j;
      for (const CharacterCell& k : kept_cells)
        EXPECT_TRUE(apart(drawn_cells[i], k)) << i;
    }
    const uint32_t width_blocks = uint32_t(font.page_widths[0]) / 4;
    for (uint32_t by = 0; by < uint32_t(font.page_heights[0]) / 4; ++by) {
      for (uint32_t bx = 0; bx < width_blocks; ++bx) {
        // The block is put into the form of a 4 by 4 cell on page 0 so that the same test serves.
        // A block that only touches a letter's one-pixel margin therefore counts as near.
        const CharacterCell block{int32_t(4 * bx), int32_t(4 * by), 4, 4, 0};
        const bool near_a_letter =
            std::any_of(drawn_cells.begin(), drawn_cells.end(),
                        [&](const CharacterCell& c) { return !apart(block, c); });
        // Blocks are 16 bytes each and lie in tiled order, so the offset comes from
        // TiledBlockOffset and not from by * width_blocks + bx.
        const uint64_t at =
            before.locations[f].page_offsets[0] + TiledBlockOffset(bx, by, width_blocks);
        if (raw.compare(at, 16, disc.plain, at, 16) != 0) {
          ++changed_blocks;
          EXPECT_TRUE(near_a_letter) << bx << "," << by;
        }
      }
    }
  }
  EXPECT_EQ(std::stoull(m[1]), letters);
  EXPECT_GT(changed_blocks, 0u);
  // Only an upper bound is asked, since a block written back with the bytes it already had does
  // not show up as a change.
  EXPECT_LE(changed_blocks, std::stoull(m[2]));
  // Nothing changed outside the pages' data and the cells' values.
  std::vector<std::pair<uint64_t, uint64_t>> allowed;
  for (size_t f = 0; f < 4; ++f) {
    const FontLocation& at = before.locations[f];
    for (size_t p = 0; p < at.page_offsets.size(); ++p)
      allowed.push_back(
          {at.page_offsets[p], at.page_offsets[p] + before.fonts[f].page_data[p].size()});
    for (const auto& cell : at.cell_offsets) {
      // A cell is four values of 4 bytes and a last one of 1 byte, and an offset of 0 marks a
      // value with no place in the file. The same 4 * 4 + 1 = 17 bytes, times 256 cells, give the
      // length of the native block below.
      for (int k = 0; k < 5; ++k) {
        if (cell[k])
          allowed.push_back({cell[k], cell[k] + (k == 4 ? 1 : 4)});
      }
    }
    if (at.native_cells)
      allowed.push_back({at.native_cells, at.native_cells + 17 * 256});
  }
  size_t page_bytes = 0;
  for (uint64_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == disc.plain[i])
      continue;
    const bool inside = std::any_of(allowed.begin(), allowed.end(), [&](const auto& range) {
      return i >= range.first && i < range.second;
    });
    ASSERT_TRUE(inside) << "byte " << i;
    ++page_bytes;
  }
  EXPECT_GT(page_bytes, 0u);
  // The pictures of the rebuild, for a person to look at: QEL_PICTURES names the folder.
  if (const char* folder = std::getenv("QEL_PICTURES")) {
    for (const auto& entry : std::filesystem::directory_iterator(dump.path())) {
      // With an error code the copy does not throw, so a folder that cannot be written to does not
      // fail the test.
      std::error_code ec;
      std::filesystem::copy_file(entry.path(),
                                 std::filesystem::path(folder) / entry.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
  }

  // Stored in LZX blocks: the same package once unpacked.
  FLAGS_qel_ue3_fonts_store_storage_() = "lzx";
  // Without this the summary line of the raw run would satisfy the last check.
  log_.Clear();
  std::string lzx;
  BuildEngineFontPackage(lzx, disc.file, {});
  std::string unpacked;
  ASSERT_TRUE(UnpackWholePackage(lzx, unpacked));
  // Equality of every byte also means that two runs with several workers give the same fonts, in
  // whatever order the workers finish.
  EXPECT_EQ(unpacked, raw);
  EXPECT_FALSE(log_.Contains("does not unpack"));
  EXPECT_TRUE(log_.Contains("ue3_fonts: 4 of 4 fonts, "));
}

TEST_F(Ue3FontRebuild, OneReportedThreadBuildsEveryFontAlone) {
  threads_reported = 1;
  qel::test::EnginePackageSpec spec = qel::test::StartupFontsSpec();
  spec.fonts.resize(3);
  std::string out;
  BuildEngineFontPackage(out, qel::test::BuildEnginePackage(spec).file, {});
  EXPECT_EQ(starts.load(), 1);
  EXPECT_TRUE(log_.Contains("ue3_fonts: 3 of 3 fonts, 186 letters, "));
  threads_reported = 16;
  // The count still holds the start of the first rebuild, and the check below is for this one
  // alone.
  starts = 0;
  BuildEngineFontPackage(out, qel::test::BuildEnginePackage(spec).file, {});
  EXPECT_EQ(starts.load(), 3);
}

TEST_F(Ue3FontRebuild, AWorkerThatCannotStartEndsTheRebuild) {
  // The second start is refused, so the first worker has already been started when the rebuild has
  // to give up.
  refuse_at = 1;
  std::string out = "stale";
  BuildEngineFontPackage(out, Generated().file, {});
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(
      log_.Contains("ue3_fonts: the fonts are not rebuilt: a worker thread could not "
                    "start"));
  EXPECT_FALSE(log_.Contains(" fonts, "));
}

// A damaged font whose H claims a cell of 2^31 - 1 pixels square cannot be measured in memory: its
// worker leaves it as it was with a warning and builds the next font, and the program goes on.
TEST_F(Ue3FontRebuild, AFontTooLargeToBuildIsLeftAsItWas) {
  qel::test::EnginePackageSpec spec = qel::test::StartupFontsSpec();
  spec.fonts.resize(2);
  spec.fonts[1].name = "Huge";
  std::string plain = qel::test::BuildEnginePackage(spec).plain;
  ReadBack before = Read(plain);
  ASSERT_EQ(before.fonts.size(), 2u);
  WriteCharacterCell(before.locations[1], plain, 'H', {0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0});
  // Read again so that the expected cells include the damaged H: the font must come back with its
  // damage, not repaired.
  before = Read(plain);
  // With one thread a single worker takes both fonts, so the failure of one and the building of
  // the other happen in the same worker.
  threads_reported = 1;
  std::string out;
  // The damage was written into the unpacked bytes after the package was built, so they are packed
  // again here to serve as input.
  BuildEngineFontPackage(out, StoreLzxBlocks(plain), {});
  ASSERT_EQ(out.size(), plain.size());
  const auto warnings = log_.Matching("ue3_fonts: Huge: not rebuilt (");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, spdlog::level::warn);
  EXPECT_TRUE(log_.Contains("ue3_fonts: 1 of 2 fonts, 62 letters, "));
  const ReadBack after = Read(out);
  ASSERT_EQ(after.fonts.size(), 2u);
  EXPECT_EQ(after.fonts[1].characters, before.fonts[1].characters);
  EXPECT_EQ(after.fonts[1].page_data, before.fonts[1].page_data);
  EXPECT_GT(after.fonts[0].characters[0xC6].u_size, 0);
}

TEST_F(Ue3FontRebuild, UnreadablePackagesAndPackagesWithoutFonts) {
  // The old content shows that a failed rebuild clears the output and does not merely leave it
  // alone.
  std::string out = "stale";
  BuildEngineFontPackage(out, "not a package at all", {});
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(log_.Contains("ue3_fonts: the package cannot be read"));
  qel::test::EnginePackageSpec empty;
  out = "stale";
  BuildEngineFontPackage(out, qel::test::BuildEnginePackage(empty).file, {});
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(log_.Contains("ue3_fonts: no fonts in the package"));
  EXPECT_EQ(starts.load(), 0);
}

TEST_F(Ue3FontRebuild, WrittenBackCellsAndSlots) {
  qel::test::EnginePackageSpec spec;
  spec.fonts = {qel::test::StartupFontsSpec().fonts[0]};
  const qel::test::EnginePackageFile file = qel::test::BuildEnginePackage(spec);
  const ReadBack before = Read(file.plain);
  ASSERT_EQ(before.fonts.size(), 1u);
  FontResult r;
  // Each entry begins with its slot, followed by the five values of the cell. The result holds no
  // painted pages, which is why no blocks are counted and the page data stays equal.
  r.entries = {{200, 1, 2, 10, 20, 0, -1},
               {0xEB, 3, 4, 11, 20, 0, -1},
               {191, 5, 6, 12, 20, 0, -1},
               {0xE0, 7, 8, 13, 20, 0, -1}};
  std::string bytes = file.plain;
  uint64_t blocks = 0;
  EXPECT_EQ(WriteFontResult(before.fonts[0], before.locations[0], r, bytes, {}, blocks), 4u);
  EXPECT_EQ(blocks, 0u);
  const ReadBack after = Read(bytes);
  const auto& c = after.fonts[0].characters;
  const auto& old = before.fonts[0].characters;
  EXPECT_EQ(c[200], (CharacterCell{1, 2, 10, 20, 0}));
  EXPECT_EQ(c[136], c[200]);
  EXPECT_EQ(c[0xEB], (CharacterCell{3, 4, 11, 20, 0}));
  EXPECT_EQ(c[0xAB], old[0xAB]);  // « stays
  // 191 lies below 0xC0, so it has no copy 64 slots lower. That slot would be 127, which gets only
  // a new width.
  EXPECT_EQ(c[191], (CharacterCell{5, 6, 12, 20, 0}));
  EXPECT_EQ(c[0xE0 - 64], c[0xE0]);
  // 46 is the sum of the four widths, 10 + 11 + 12 + 13. The result is half their mean of 11.5,
  // rounded from 5.75 to 6.
  EXPECT_EQ(c[127].u_size, 6);  // (46 + 4) / 8
  EXPECT_EQ(c[127].start_u, old[127].start_u);
  // These two slots are emptied although no entry names them, and only the width changes: the
  // start stays.
  EXPECT_EQ(c[194].u_size, 0);
  EXPECT_EQ(c[195].u_size, 0);
  EXPECT_EQ(c[194].start_u, old[194].start_u);
  EXPECT_EQ(after.fonts[0].page_data, before.fonts[0].page_data);
  // No entries: slot 127 keeps its width.
  bytes = file.plain;
  EXPECT_EQ(WriteFontResult(before.fonts[0], before.locations[0], FontResult{}, bytes, {}, blocks),
            0u);
  EXPECT_EQ(Read(bytes).fonts[0].characters[127], old[127]);
}

}  // namespace
