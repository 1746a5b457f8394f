// The rebuild of the engine's startup font package: unpacked and read, every font's Russian
// letters built on up to eight worker threads, the new letters pasted into the pages and their
// changed blocks re-encoded, the new cells written in place, and the package stored again.
#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/core_log.h"
#include "text/ue3_fonts.h"
#include "text/ue3_fonts_internal.h"
#include "text/ue3_fonts_seam.h"

namespace qel::cyrillic {
namespace {

constexpr uint32_t kMaxWorkers = 8;

uint32_t PlatformThreads() {
  return std::thread::hardware_concurrency();
}

// On false the caller still owns args. Catching the exception here lets BuildEngineFontPackage
// join the workers already running before it gives up.
bool StartThread(std::thread& thread, FontWorkerArgs* args) {
  try {
    thread = std::thread(FontWorker, args);
    return true;
  } catch (const std::system_error& error) {
    QEL_WARN("ue3_fonts: a font worker cannot start: {}", error.what());
    return false;
  }
}

// Plain variables without a lock: replace them through the seam before a build starts, not during
// one.
seam::ThreadCount thread_count = PlatformThreads;
seam::ThreadStart thread_start = StartThread;

// The slots whose code minus 64 is a symbol every font keeps (©, «, ®, »).
bool KeepsItsShadowSlot(int32_t slot) {
  const int32_t below = slot - 64;
  return below == 0xA9 || below == 0xAB || below == 0xAE || below == 0xBB;
}

}  // namespace

// At least one worker even when the platform reports 0 threads, and no more workers than fonts: 16
// threads and 3 fonts give 3, 0 threads and 5 fonts give 1.
uint32_t WorkerCount(uint32_t hardware_threads, size_t fonts) {
  const uint64_t n = std::min<uint64_t>(std::max<uint32_t>(hardware_threads, 1), kMaxWorkers);
  return static_cast<uint32_t>(std::min<uint64_t>(n, fonts));
}

// Edits bytes in place and adds to blocks; the return value is the number of entries. Pages are
// composed from the decoded originals in font.pages, so a block is rewritten only where pasting
// changed its pixels.
uint64_t WriteFontResult(const Font& font, const FontLocation& location, const FontResult& r,
                         std::string& bytes, const std::filesystem::path& dump_folder,
                         uint64_t& blocks) {
  for (size_t p = 0; p < font.pages.size(); ++p) {
    std::vector<CharacterEntry> pasted;
    // Entries with letter -1 have no picture to paste, but their cells are still written below.
    for (const CharacterEntry& e : r.entries) {
      if (e.texture_index == int32_t(p) && e.letter != -1)
        pasted.push_back(e);
    }
    if (pasted.empty())
      continue;
    std::vector<uint8_t> rgba;
    ComposePage(font.pages[p], pasted, r.letters, rgba);
    blocks +=
        PatchPage(bytes, font.pages[p], rgba, location.page_offsets[p], font.page_data[p].size());
    if (!dump_folder.empty()) {
      WriteBmp(dump_folder / fmt::format("{}_page{}.bmp", font.name, p), rgba, font.pages[p].width,
               font.pages[p].height);
    }
  }
  for (const CharacterEntry& e : r.entries) {
    const CharacterCell cell{e.start_u, e.start_v, e.u_size, e.v_size, e.texture_index};
    WriteCharacterCell(location, bytes, e.slot, cell);
    // Slots from 192 up are mirrored 64 lower: slot 192 also fills 128. Slot 233 is not mirrored,
    // because 233 - 64 is 0xA9, one of the kept symbols.
    if (e.slot >= 192 && !KeepsItsShadowSlot(e.slot))
      WriteCharacterCell(location, bytes, e.slot - 64, cell);
  }
  // These two slots get their original cell with zero width. This runs after the entries are
  // written, so it wins if an entry used either slot.
  for (int32_t slot : {194, 195}) {
    CharacterCell cell = font.characters[size_t(slot)];
    cell.u_size = 0;
    WriteCharacterCell(location, bytes, slot, cell);
  }
  // Slot 127 becomes half the average width of the entries, rounded to nearest: four widths adding
  // up to 31 give (31 + 4) / 8 = 4. Without entries it keeps its original width.
  CharacterCell wide = font.characters[127];
  if (!r.entries.empty()) {
    int64_t sum = 0;
    for (const CharacterEntry& e : r.entries)
      sum += e.u_size;
    const int64_t count = int64_t(r.entries.size());
    wide.u_size = int32_t((sum + count) / (2 * count));
  }
  WriteCharacterCell(location, bytes, 127, wide);
  return r.entries.size();
}

void BuildEngineFontPackage(std::string& out, const std::string& disc,
                            const std::filesystem::path& dump_folder) {
  // Cleared first, so an empty out tells the caller that the build failed. For the same reason
  // disc must not be the same string as out.
  out.clear();
  const auto start = std::chrono::steady_clock::now();
  EnginePackage package;
  std::string plain;
  if (!UnpackWholePackage(disc, plain) || !ReadPackageTables(std::move(plain), package)) {
    QEL_WARN("ue3_fonts: the package cannot be read");
    return;
  }
  if (!dump_folder.empty()) {
    std::error_code ec;
    // The error_code overload does not throw; if the folder cannot be made, the pictures are
    // simply not written.
    std::filesystem::create_directories(dump_folder, ec);
  }
  std::vector<Font> fonts;
  std::vector<FontLocation> locations;
  ReadFonts(package, fonts, locations);
  if (fonts.empty()) {
    QEL_WARN("ue3_fonts: no fonts in the package");
    return;
  }

  std::vector<std::vector<FontResult>> results(fonts.size());
  // The counter, fonts and results are shared with the workers by pointer, so these locals must
  // outlive the threads.
  std::atomic<uint64_t> next{0};
  const uint32_t n = WorkerCount(thread_count(), fonts.size());
  std::vector<std::thread> threads;
  bool all_started = true;
  for (uint32_t i = 0; i < n; ++i) {
    auto* args = new FontWorkerArgs{&next, &fonts, &results, &dump_folder};
    std::thread thread;
    if (!thread_start(thread, args)) {
      delete args;
      all_started = false;
      // The started workers stop after the font they are building.
      next.store(fonts.size());
      break;
    }
    threads.push_back(std::move(thread));
  }
  // Joined even after a failed start: the running workers still use this function's locals, and
  // destroying a joinable std::thread ends the process.
  for (std::thread& thread : threads)
    thread.join();
  if (!all_started) {
    QEL_WARN("ue3_fonts: the fonts are not rebuilt: a worker thread could not start");
    return;
  }

  // From here one thread edits the package, font by font, after the workers have finished.
  std::string& bytes = package.bytes;
  uint64_t changed = 0, letters = 0, blocks = 0;
  for (size_t f = 0; f < fonts.size(); ++f) {
    if (results[f].empty())
      continue;
    letters +=
        WriteFontResult(fonts[f], locations[f], results[f].front(), bytes, dump_folder, blocks);
    ++changed;
  }

  if (StoreAsLzx()) {
    out = StoreLzxBlocks(bytes);
    std::string again;
    // The compressed package is unpacked again and compared with the edited bytes; a mismatch
    // leaves out empty rather than handing on a damaged package.
    if (!UnpackWholePackage(out, again) || again != bytes) {
      QEL_WARN("ue3_fonts: the rebuilt package does not unpack to itself");
      out.clear();
      return;
    }
  } else {
    out = std::move(bytes);
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  QEL_INFO("ue3_fonts: {} of {} fonts, {} letters, {} page blocks in {} ms", changed, fonts.size(),
           letters, blocks, ms);
}

namespace seam {

void SetThreadCount(ThreadCount count) {
  thread_count = count ? count : PlatformThreads;
}

void SetThreadStart(ThreadStart start) {
  thread_start = start ? start : StartThread;
}

}  // namespace seam

}  // namespace qel::cyrillic
