/*
 * Collects achievement definitions from the title's XDBF and from package files, picks their texts
 * for a language and hands the finished list to the runtime's achievement manager. Setup drives it
 * all: it loads the packages into a store that lives as long as the process, merges the records
 * with the title's first, and then exports a tab-separated catalogue with the icons. The merged
 * records only point at their XDBF sources, which must therefore outlive them. A package listing
 * that fails still lets the list be installed but holds back the export.
 */
#include "media/achievements.h"

#include <rex/filesystem.h>
#include <rex/kernel_state.h>
#include <rex/runtime.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include "base/core_log.h"
#include "base/file_io.h"
#include "media/achievements_seam.h"
#include "text/game_language.h"

namespace qel::ach {

// The unused tail of each row is zero and ends it; the longest row has 11 ids, so one zero always
// remains in the 12 places. Setting the ids in another order does not affect CategoryOf, but
// moving a row changes the category number written to the catalogue.
const AchievementCategory kAchievementCategories[kCategoryCount] = {
    {"STORY", "СЮЖЕТ", {21, 22, 23, 24, 25, 26, 27, 28}},
    {"COMBAT", "БОЙ", {29, 30, 31, 32, 33, 34, 35, 36, 37, 44}},
    {"CO-OP", "НАПАРНИК", {38, 39, 40, 41, 42, 43, 45}},
    {"CHOICES", "ВЫБОР", {54, 56, 55, 57, 58, 46, 47, 59}},
    {"COLLECTION", "КОЛЛЕКЦИЯ", {48, 49, 50, 51, 52, 53}},
    {"VERSUS", "ПРОТИВОСТОЯНИЕ", {8, 18, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
    {"SALTMARSH FILES", "SALTMARSH FILES", {62, 63, 60, 64, 61, 65, 66, 67}},
};

namespace {

constexpr const char* kSecretRu = "Продолжайте играть, чтобы открыть это секретное достижение.";

}  // namespace

// The Russian texts of the achievements: rows without a name take the XDBF texts (in English)
// until their translation is written; a row's locked text applies either way.
const RussianAchievementText kRussianAchievementTexts[kRussianRowCount] = {
    {8, nullptr, nullptr, kSecretRu},
    {9, nullptr, nullptr, kSecretRu},
    {10, nullptr, nullptr, kSecretRu},
    {11, nullptr, nullptr, kSecretRu},
    {12, nullptr, nullptr, kSecretRu},
    {13, nullptr, nullptr, kSecretRu},
    {14, nullptr, nullptr, kSecretRu},
    {15, nullptr, nullptr, kSecretRu},
    {16, nullptr, nullptr, kSecretRu},
    {17, nullptr, nullptr, kSecretRu},
    {18, nullptr, nullptr, kSecretRu},
    {21, "Не то, что я думал", "Пройдите главу 1 на любом уровне сложности.", nullptr},
    {22, nullptr, nullptr, nullptr},
    {23, nullptr, nullptr, nullptr},
    {24, nullptr, nullptr, nullptr},
    {25, nullptr, nullptr, nullptr},
    {26, nullptr, nullptr, nullptr},
    {27, nullptr, nullptr, nullptr},
    {28, nullptr, nullptr, nullptr},
    {29, nullptr, nullptr, nullptr},
    {30, nullptr, nullptr, nullptr},
    {31, nullptr, nullptr, nullptr},
    {32, nullptr, nullptr, nullptr},
    {33, nullptr, nullptr, nullptr},
    {34, nullptr, nullptr, nullptr},
    {35, nullptr, nullptr, nullptr},
    {36, nullptr, nullptr, nullptr},
    {37, nullptr, nullptr, nullptr},
    {38, nullptr, nullptr, nullptr},
    {39, nullptr, nullptr, nullptr},
    {40, nullptr, nullptr, nullptr},
    {41, nullptr, nullptr, nullptr},
    {42, nullptr, nullptr, nullptr},
    {43, nullptr, nullptr, nullptr},
    {44, nullptr, nullptr, nullptr},
    {45, nullptr, nullptr, kSecretRu},
    {46, nullptr, nullptr, nullptr},
    {47, nullptr, nullptr, nullptr},
    {48, nullptr, nullptr, nullptr},
    {49, nullptr, nullptr, nullptr},
    {50, nullptr, nullptr, nullptr},
    {51, nullptr, nullptr, nullptr},
    {52, nullptr, nullptr, nullptr},
    {53, nullptr, nullptr, kSecretRu},
    {54, nullptr, nullptr, nullptr},
    {55, nullptr, nullptr, kSecretRu},
    {56, nullptr, nullptr, nullptr},
    {57, nullptr, nullptr, kSecretRu},
    {58, nullptr, nullptr, nullptr},
    {59, nullptr, nullptr, kSecretRu},
    {60, nullptr, nullptr, nullptr},
    {61, nullptr, nullptr, nullptr},
    {62, nullptr, nullptr, nullptr},
    {63, nullptr, nullptr, nullptr},
    {64, nullptr, nullptr, nullptr},
    {65, nullptr, nullptr, nullptr},
    {66, nullptr, nullptr, nullptr},
    {67, nullptr, nullptr, nullptr},
};

namespace {

using rex::system::util::XdbfAchievementTableEntry;
using rex::system::util::XdbfWrapper;

// Each achievement gets one text line per code in the catalogue, in this order, whatever language
// the game runs in.
constexpr const char* kExportLanguages[] = {"en", "ru", "de", "fr", "es", "it"};
constexpr const char* kSecretEn = "Continue playing to unlock this secret achievement.";
// Nested folder names, joined one below the other under the user data root.
constexpr const char* kPackageFolder[] = {"0000000000000000", "5A511C07", "00000002"};

struct MergedAchievement {
  // Not owned: it points at the title's XDBF, a local of Setup, or at a wrapper in Packages, so a
  // record must not be kept after Setup returns.
  const XdbfWrapper* source;
  bool from_package;
  XdbfAchievementTableEntry entry;
};

struct Packages {
  // The wrappers are given raw pointers into these buffers, so both are kept for the life of the
  // process. A buffer whose wrapper proved invalid stays here too, so the two vectors do not match
  // index by index.
  std::vector<std::unique_ptr<std::vector<uint8_t>>> bytes;
  std::vector<std::unique_ptr<XdbfWrapper>> wrappers;
  // Setup may run again; a second registration would queue every unlock twice.
  bool callback_registered = false;
};

Packages& State() {
  static Packages packages;
  return packages;
}

const RussianAchievementText* RussianRow(uint32_t id) {
  static const auto* lookup = [] {
    // Slots 0 to 59 stand for ids 8 to 67, so id 21 is in slot 13. The trailing parentheses zero
    // the table, which leaves null for ids without a row, such as 19 and 20. It is built on first
    // use and kept until the process ends.
    auto* table = new const RussianAchievementText*[60]();
    for (const RussianAchievementText& row : kRussianAchievementTexts) {
      if (row.id >= 8 && row.id <= 67)
        table[row.id - 8] = &row;
    }
    return table;
  }();
  if (id < 8 || id > 67)
    return nullptr;
  return lookup[id - 8];
}

// Through the Windows attributes, so that a junction counts as a link.
bool IsLinkOrJunction(const std::filesystem::path& path) {
  const std::wstring name = fileio::WideName(path);
  if (name.empty())
    return true;  // a name that is no text is never followed
  const DWORD attributes = GetFileAttributesW(name.c_str());
  // The failure value has every bit set and would pass the mask, so it is excluded first. A path
  // whose attributes cannot be read is thus no link here; the callers' own type check deals with a
  // missing one.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsPlainDirectory(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status does not follow a link, and on an error it reports a type that is no directory,
  // so a missing or unreadable path gives false without throwing.
  return std::filesystem::is_directory(std::filesystem::symlink_status(path, error)) &&
         !IsLinkOrJunction(path);
}

bool IsPlainFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)) &&
         !IsLinkOrJunction(path);
}

std::vector<uint8_t> ReadWhole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>());
}

std::atomic<void (*)(size_t, std::error_code&)> listing_fault{nullptr};

// A step of the listing's own error, or the one a test put in its place.
bool ListingStepFailed(size_t step, std::error_code& error) {
  // The hook runs after the real step and sees its error, so a test can fail any chosen step of an
  // otherwise good listing.
  if (auto fault = listing_fault.load(std::memory_order_acquire))
    fault(step, error);
  return static_cast<bool>(error);
}

// The "spa.bin" of every package folder in the folder. A listing that fails part way lists
// nothing: a package missed this time would drop its achievements from the catalogue.
bool ListPackageFiles(const std::filesystem::path& folder,
                      std::vector<std::filesystem::path>& files) {
  std::error_code error;
  std::filesystem::directory_iterator entry(folder, error);
  for (size_t step = 0;; ++step) {
    // Tested before the comparison with the end: a failed step also leaves the iterator at the
    // end, and the listing would pass for complete. Step 0 is the opening of the folder, step 1
    // the first increment.
    if (ListingStepFailed(step, error)) {
      QEL_WARN("achievements: cannot list {}: {}", rex::path_to_utf8(folder), error.message());
      files.clear();
      return false;
    }
    if (entry == std::filesystem::directory_iterator())
      return true;
    const std::filesystem::path& path = entry->path();
    if (fileio::WideName(path).empty()) {
      // Its package could not be read: the catalogue would miss its achievements.
      QEL_WARN(
          "achievements: a package folder in {} has a name that is no valid text; no "
          "package is read",
          rex::path_to_utf8(folder));
      files.clear();
      return false;
    }
    // Links, plain files and folders ending in ".tmp" are passed over, as is a folder without a
    // plain "spa.bin"; none of these makes the listing fail.
    if (IsPlainDirectory(path) && path.extension() != ".tmp") {
      std::filesystem::path spa = path / "spa.bin";
      if (IsPlainFile(spa))
        files.push_back(std::move(spa));
    }
    // The error is not looked at here but at the top of the next round.
    entry.increment(error);
  }
}

// False when the package folder is there but could not be listed whole.
bool LoadPackageSpas() {
  rex::Runtime* runtime = rex::Runtime::instance();
  if (!runtime)
    return true;
  std::filesystem::path folder = runtime->user_data_root();
  for (const char* name : kPackageFolder)
    folder /= name;
  // An absent folder means there are no packages, which is no failure, so the catalogue is still
  // written.
  if (!IsPlainDirectory(folder))
    return true;
  std::vector<std::filesystem::path> files;
  if (!ListPackageFiles(folder, files))
    return false;
  // Directory order is unspecified, and Setup keeps the first package that defines an id; sorting
  // makes that choice the same on every run.
  std::sort(files.begin(), files.end());
  Packages& s = State();
  for (const auto& path : files) {
    auto bytes = std::make_unique<std::vector<uint8_t>>(ReadWhole(path));
    // A file that did not open comes back empty and is dropped here as well, before a wrapper is
    // made over it.
    if (bytes->size() < 24)
      continue;
    auto wrapper = std::make_unique<XdbfWrapper>(bytes->data(), bytes->size());
    // Moving the pointer leaves the buffer where it is, so the address given to the wrapper stays
    // good.
    s.bytes.push_back(std::move(bytes));
    if (!wrapper->is_valid()) {
      QEL_WARN("achievements: {} is no XDBF", rex::path_to_utf8(path));
      continue;
    }
    s.wrappers.push_back(std::move(wrapper));
  }
  return true;
}

std::string Flattened(std::string text) {
  for (char& c : text) {
    // Tabs separate the catalogue's fields and line breaks its records, so one inside a text would
    // shift all that follows. These bytes never occur within a multi-byte UTF-8 character.
    if (c == '\t' || c == '\n' || c == '\r')
      c = ' ';
  }
  return text;
}

void Export(const std::filesystem::path& cache_folder,
            const std::vector<MergedAchievement>& records) {
  const std::filesystem::path folder = cache_folder / "achievements";
  std::error_code error;
  std::filesystem::create_directories(folder / "icons", error);
  if (error) {
    QEL_WARN("achievements: cannot create {}: {}", rex::path_to_utf8(folder), error.message());
    return;
  }
  std::string text = "# Brakmoor achievements, written by the game for a launcher\n";
  for (const MergedAchievement& record : records) {
    const XdbfAchievementTableEntry& e = record.entry;
    // Secret means that the shown-while-locked flag is missing, hence the comparison with zero.
    const bool secret = (e.flags() & rex::system::kAchievementShownLocked) == 0;
    // One "A" line, then a "T" line for each language. The second number is the category row: 0
    // for id 21, and -1 for an id that no category lists.
    text += fmt::format("A\t{}\t{}\t{}\t{}\t{}\n", e.id(), CategoryOf(e.id()), e.gamerscore(),
                        e.image_id(), secret ? 1 : 0);
    for (const char* code : kExportLanguages) {
      const AchievementTexts t = TextsFor(*record.source, e, code);
      text += fmt::format("T\t{}\t{}\t{}\t{}\t{}\n", e.id(), code, Flattened(t.name),
                          Flattened(t.description), Flattened(t.locked_text));
    }
    const rex::system::util::XdbfBlock image =
        record.source->GetEntry(rex::system::util::kXdbfSectionImage, e.image_id());
    const std::filesystem::path icon = IconPath(cache_folder, e.image_id());
    // An icon already on disk is left alone without comparing its contents, and an achievement
    // whose source holds no image gets no file.
    if (image.buffer && !std::filesystem::exists(icon, error))
      qel::fileio::WriteFileIfChanged(
          icon, std::string_view(reinterpret_cast<const char*>(image.buffer), image.size));
  }
  // Written last, so the icons it refers to have been dealt with before a new catalogue appears.
  qel::fileio::WriteFileIfChanged(folder / "catalog.tsv", text);
}

}  // namespace

int CategoryOf(uint32_t id) {
  for (int c = 0; c < kCategoryCount; ++c) {
    for (int32_t listed : kAchievementCategories[c].ids) {
      // The end mark is tested before the comparison, so id 0 gives -1 and never matches the
      // unused tail of a row.
      if (listed == 0)
        break;
      if (static_cast<uint32_t>(listed) == id)
        return c;
    }
  }
  return -1;
}

std::filesystem::path IconPath(const std::filesystem::path& folder, uint32_t image_id) {
  return folder / "achievements" / "icons" / (std::to_string(image_id) + ".png");
}

AchievementTexts TextsFor(const XdbfWrapper& source, const XdbfAchievementTableEntry& entry,
                          const char* code) {
  const RussianAchievementText* row =
      std::strcmp(code, "ru") == 0 ? RussianRow(entry.id()) : nullptr;
  // A translated row replaces the XDBF texts altogether. Without a locked text of its own it shows
  // the description while locked, as id 21 does.
  if (row && row->name) {
    return {row->name, row->description ? row->description : "",
            row->locked_text ? row->locked_text : (row->description ? row->description : "")};
  }
  // A row without a name switches Russian to the English texts: id 22 is English throughout, while
  // id 8 has an English name and the Russian locked text. An id without any row is looked up under
  // "ru" itself.
  const char* xdbf_code = row ? "en" : code;
  const auto language = source.GetExistingLanguage(
      static_cast<rex::system::XLanguage>(qel::lang::ConsoleLanguage(xdbf_code)));
  AchievementTexts texts{source.GetStringTableEntry(language, entry.label_id()),
                         source.GetStringTableEntry(language, entry.description_id()),
                         source.GetStringTableEntry(language, entry.unachieved_id())};
  // The row's locked text wins over the XDBF's. If both are missing, the English sentence stands
  // in for every language, so this path never returns an empty locked text.
  if (row && row->locked_text)
    texts.locked_text = row->locked_text;
  else if (texts.locked_text.empty())
    texts.locked_text = kSecretEn;
  return texts;
}

void Setup(const std::filesystem::path& cache_folder) {
  rex::system::KernelState* kernel = rex::system::kernel_state();
  if (!kernel)
    return;
  const rex::system::util::XdbfGameData title = kernel->title_xdbf();
  // Leaving here keeps the manager's present list, as nothing has been replaced yet.
  if (!title.is_valid()) {
    QEL_WARN("achievements: no XDBF in the title");
    return;
  }
  const char* code = qel::lang::Code();
  Packages& s = State();
  bool packages_listed = true;
  // Packages already loaded are reused by a later call. A failed listing adds no wrappers, so the
  // next call tries again.
  if (rex::Runtime::instance() && s.wrappers.empty())
    packages_listed = LoadPackageSpas();

  std::vector<MergedAchievement> records;
  for (const auto& entry : title.GetAchievements())
    records.push_back({&title, false, entry});
  size_t from_packages = 0;
  for (const auto& wrapper : s.wrappers) {
    for (const auto& entry : wrapper->GetAchievements()) {
      // The first record with an id stays: the title's comes before any package's, and an earlier
      // package's before a later one's. A skipped duplicate is not counted in from_packages.
      const bool known = std::any_of(records.begin(), records.end(),
                                     [&](const auto& r) { return r.entry.id() == entry.id(); });
      if (known)
        continue;
      records.push_back({wrapper.get(), true, entry});
      ++from_packages;
    }
  }

  std::vector<rex::system::AchievementInfo> list;
  list.reserve(records.size());
  for (const MergedAchievement& r : records) {
    AchievementTexts t = TextsFor(*r.source, r.entry, code);
    rex::system::AchievementInfo info;
    info.id = r.entry.id();
    info.name = std::move(t.name);
    info.description = std::move(t.description);
    info.locked_text = std::move(t.locked_text);
    // Only the path is set here; the file itself is written by Export at the end of this function.
    // Without a cache folder nothing is exported, so no path is given.
    if (r.from_package && !cache_folder.empty())
      info.icon_path = rex::path_to_utf8(IconPath(cache_folder, r.entry.image_id()));
    info.image_id = r.entry.image_id();
    info.gamerscore = r.entry.gamerscore();
    info.flags = r.entry.flags();
    list.push_back(std::move(info));
  }
  // Taken before the move below, after which the list's size can no longer be relied on.
  const size_t count = list.size();
  kernel->achievement_manager()->ReplaceAchievements(std::move(list));
  if (!s.callback_registered) {
    kernel->achievement_manager()->RegisterNotificationCallback(
        [](const rex::system::AchievementEvent& event) { QueueUnlockNotice(event.achievement); });
    s.callback_registered = true;
  }
  QEL_INFO("achievements: {} in '{}' ({} from {} downloadable content package(s))", count, code,
           from_packages, s.wrappers.size());
  // The list and the callback are in place by now; from here on only the export is at stake.
  if (cache_folder.empty())
    return;
  // Without the packages the catalogue would lack their achievements, and a launcher reading it
  // would drop them: the one from a complete listing stays.
  if (!packages_listed) {
    QEL_WARN("achievements: the catalogue in {} is not written: the packages could not be listed",
             rex::path_to_utf8(cache_folder / "achievements"));
    return;
  }
  Export(cache_folder, records);
}

namespace seam {

void SetListingFault(void (*fault)(size_t step, std::error_code& error)) {
  // Stored with release to pair with the acquire load in ListingStepFailed; null takes the fault
  // away again.
  listing_fault.store(fault, std::memory_order_release);
}

}  // namespace seam

}  // namespace qel::ach
