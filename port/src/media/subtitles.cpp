/*
 * Puts a text on screen for each known voice line or movie the guest starts. The two extern "C"
 * functions at the end run ahead of the guest functions they then call: one hashes a sound's bytes
 * and queues the matching table line, the other looks a movie's timed lines up by name. On the UI
 * thread Gather drops expired lines and gives the rest an alpha, and Draw stacks them upwards.
 * Both sides share one State, whose mutex guards the tables and the queue, while atomics let
 * NeedsDraw answer without it.
 */
#include "media/subtitles.h"

#include <rex/filesystem.h>
#include <rex/ui/imgui_compat.h>
#include <tarnrecomp_pch.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/core_log.h"
#include "base/file_io.h"
#include "base/settings_files.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "media/media_clock.h"
#include "media/subtitle_table.h"
#include "media/subtitles_seam.h"
#include "ui/ui_kit.h"

QEL_CVAR_SHARED(bool, qel_subtitles, true, "Gameplay", "Subtitles for the voice lines");
// TextSize and FontSizeForScreen clamp the value to 0.5 to 2 and take NaN as 1, so no other check
// is needed where it is read.
QEL_CVAR_SHARED(double, qel_subtitles_scale, 1.0, "Gameplay",
                "Subtitles' text size (1 = 34 px at 1080 lines)");
QEL_CVAR_SHARED(bool, qel_subtitles_log, false, "Debug",
                "Log every voice source the sound engine starts, with its key (tools\\subs)");
QEL_CVAR_SHARED_STRING(qel_subtitles_language, "auto", "Gameplay",
                       "Subtitles' language: auto (Russian when Windows is in Russian), en, ru");

namespace qel::subtitles {

namespace {

constexpr float kFadeSeconds = 0.15f;
// Added to the table's seconds, so a 2 s line stays for 2.6 s, the fade-out included.
constexpr float kExtraSeconds = 0.6f;
// A table's seconds beyond this are taken as this: a line is never shown for longer than an hour
// (and an infinite or huge value would not fit the deadline).
constexpr float kMaxSeconds = 3600.0f;
constexpr size_t kMaxQueued = 3;
// Sizes are computed for a window of this height and scaled in proportion to the real one.
constexpr float kReferenceHeight = 1080.0f;
constexpr float kReferenceSize = 34.0f;
constexpr uint32_t kMovieNameMax = 260;

// One voice line on screen. Both times are SteadyNanoseconds values, so they compare directly with
// a later reading of the same clock.
struct QueuedLine {
  // Points into State::tables.voices, not owned; the queue has to be emptied whenever that table
  // is cleared.
  const VoiceLine* line = nullptr;
  int64_t start = 0;
  int64_t deadline = 0;
};

// Owns a copy of its text, so Draw can work after the mutex is released, even if a reload clears
// the tables meanwhile.
struct DrawItem {
  std::string text;
  float alpha = 0.0f;
};

// The mutex covers tables, loaded_language, queue and movie_lines. The atomics are also read
// outside it, by NeedsDraw on every thread that asks.
struct State {
  std::mutex mutex;
  Tables tables;
  std::string loaded_language;
  std::deque<QueuedLine> queue;
  // The tracked movie's entry in tables.movies, or null when the table has none; it becomes
  // invalid when that table is cleared.
  const std::vector<MovieLine>* movie_lines = nullptr;
  // Mirrors "queue is not empty" for readers without the lock. Whoever changes the queue under the
  // mutex has to keep it in step.
  std::atomic<bool> queued{false};
  // Guest address of the player whose movie has lines, 0 for none.
  std::atomic<uint32_t> tracked_movie{0};
  std::atomic<uint8_t*> base{nullptr};
  ImFont* font = nullptr;  // UI thread
};

State& Subtitles() {
  static auto* state = new State;  // guest threads may start voices while statics go
  return *state;
}

// The error_code overload does not throw; a path that cannot be examined counts as absent.
bool Exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

void LoadTable(const std::string& language) {
  State& s = Subtitles();
  // Recorded before the file is looked for, so a missing or unreadable table is tried once per
  // language change and not again at each voice or movie.
  s.loaded_language = language;
  s.tables.voices.clear();
  // The queued lines and movie_lines point into the tables being cleared, so they go in the same
  // step, under the caller's lock. The flags follow, so NeedsDraw stops asking for a frame on
  // their account.
  s.queue.clear();
  s.queued.store(false, std::memory_order_release);
  s.tables.movies.clear();
  s.movie_lines = nullptr;
  s.tracked_movie.store(0, std::memory_order_release);
  const std::string name = language + ".tsv";
  // In order of preference: a table beside the executable hides one of the same name in the
  // content root.
  const std::filesystem::path candidates[] = {
      rex::filesystem::GetExecutableFolder() / "subtitles" / name,
      settings::FindContentRoot() / "subtitles" / name,
  };
  const std::filesystem::path* found = nullptr;
  for (const std::filesystem::path& candidate : candidates) {
    if (Exists(candidate)) {
      found = &candidate;
      break;
    }
  }
  if (!found) {
    QEL_WARN("subtitles: no subtitles\\{}", name);
    return;
  }
  std::string bytes;
  const fileio::ReadStatus status = fileio::ReadWholeFile(*found, kMaxTableBytes, bytes);
  if (status == fileio::ReadStatus::kRead)
    ParseTable(bytes, &s.tables);
  else
    QEL_WARN("subtitles: {}: {}", rex::path_to_utf8(*found), fileio::DescribeReadStatus(status));
  // Also reached after a failed read, when both counts are 0 because the tables were cleared
  // above.
  QEL_INFO("subtitles: {} lines, {} movies from {}", s.tables.voices.size(), s.tables.movies.size(),
           rex::path_to_utf8(*found));
}

// The movie's name as the table keys it: the file name without folders, in lower case, without
// ".bik".
std::string MovieName(const uint8_t* base, uint32_t address) {
  probe::GuestProbeScope scope;
  std::string name;
  // Each byte is checked before it is read, since the string may end just ahead of unreadable
  // memory. Without a terminator the name stops at kMovieNameMax characters.
  for (uint32_t i = 0; i < kMovieNameMax; ++i) {
    if (!probe::IsGuestRangeReadable(base, address + i, 1))
      break;
    const auto c = static_cast<char>(guest::Read8(base, address + i));
    if (!c)
      break;
    name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  // The text is in lower case by now, so the suffix test below matches ".BIK" too:
  // "Movies\Intro.BIK" gives "intro".
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos)
    name.erase(0, slash + 1);
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".bik") == 0)
    name.resize(name.size() - 4);
  return name;
}

// The movie time in seconds of the tracked movie, or false while it has none.
bool MovieTime(const uint8_t* base, uint32_t player, float* seconds) {
  if (!base || !player)
    return false;
  const uint32_t bink = probe::ReadWordIfReadable(base, player + kPlayerBinkState);
  if (!bink)
    return false;
  // Frames count from 1, so the first one is second 0. With rate 30 and divisor 1, frame 61 gives
  // 60 * 1 / 30 = 2 s. The product is formed in double, where it cannot wrap at 32 bits. A zero in
  // any of the three means no time yet, which also keeps the division valid.
  const uint32_t frame = probe::ReadWordIfReadable(base, bink + kBinkCurrentFrame);
  const uint32_t rate = probe::ReadWordIfReadable(base, bink + kBinkFrameRate);
  const uint32_t divisor = probe::ReadWordIfReadable(base, bink + kBinkFrameDivisor);
  if (!frame || !rate || !divisor)
    return false;
  *seconds = static_cast<float>(static_cast<double>(frame - 1u) * divisor / rate);
  return true;
}

// Takes the lock once, tidies the queue and copies out what is visible at this moment. Voice lines
// come first in queue order, then the movie's lines, which Draw therefore places lowest.
std::vector<DrawItem> Gather() {
  const int64_t now = media::SteadyNanoseconds();
  State& s = Subtitles();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.queue, [now](const QueuedLine& q) { return q.deadline <= now; });
  const bool on = FLAGS_qel_subtitles_storage_().Load();
  if (!on)
    s.queue.clear();
  // Stored after expiry and the switch-off above, so the flag falls in the same pass that removes
  // the last line.
  s.queued.store(!s.queue.empty(), std::memory_order_release);
  std::vector<DrawItem> items;
  for (const QueuedLine& q : s.queue) {
    const std::vector<VoiceSegment>& segments = q.line->segments;
    if (segments.empty())
      continue;
    const float e = static_cast<float>(static_cast<double>(now - q.start) / 1e9);
    const float r = static_cast<float>(static_cast<double>(q.deadline - now) / 1e9);
    // The last segment whose start has been reached wins. Before the first one starts, the front
    // segment is chosen, and its negative fade-in below keeps it from showing early.
    const VoiceSegment* shown = &segments.front();
    for (const VoiceSegment& segment : segments) {
      if (segment.start <= e)
        shown = &segment;
    }
    // A segment that starts later than the line fades in from its own start: with g = 2 and e =
    // 2.075 the result is 0.075 / 0.15 = 0.5.
    const float g = shown->start;
    float fade_in = e / kFadeSeconds;
    if (g > 0.0f)
      fade_in = std::min((e - g) / kFadeSeconds, e / kFadeSeconds);
    // Falls below 1 in the last 0.15 s before the deadline. The smaller of the two fades counts,
    // so a line can start fading out before it is fully in.
    const float fade_out = r / kFadeSeconds;
    items.push_back(DrawItem{shown->text, ui::Saturate(std::min(fade_in, fade_out))});
  }
  const uint32_t player = s.tracked_movie.load(std::memory_order_acquire);
  float t = 0.0f;
  // The time comes from the movie's own frame counter, so these lines follow the picture and not
  // the clock used for voices.
  if (s.movie_lines && on && MovieTime(s.base.load(std::memory_order_acquire), player, &t)) {
    for (const MovieLine& line : *s.movie_lines) {
      // The end is exclusive, so of two lines that meet at 5.0 s only the second is taken at 5.0.
      // A line from 2 to 5 s has alpha 0.5 at 2.075 s and again at 4.925 s.
      if (line.start <= t && t < line.end)
        items.push_back(DrawItem{
            line.text, ui::Saturate(std::min(line.end - t, t - line.start) / kFadeSeconds)});
    }
  }
  return items;
}

// Eight unit steps around a point, 45 degrees apart; 0.707 is the rounded half-diagonal.
const ImVec2 kDirections[8] = {{1.0f, 0.0f},  {0.707f, 0.707f},   {0.0f, 1.0f},  {-0.707f, 0.707f},
                               {-1.0f, 0.0f}, {-0.707f, -0.707f}, {0.0f, -1.0f}, {0.707f, -0.707f}};

// Builds the look from repeated passes of the same text, back to front: a wide faint shadow, a
// narrower darker one, the outline, then the face. The order matters because later passes cover
// earlier ones. k scales the offsets with the text size.
void DrawLine(ImDrawList* list, ImFont* font, float size, float k, float x, float y, float alpha,
              const char* begin, const char* end) {
  auto text = [&](float px, float py, ImU32 colour) {
    list->AddText(font, size, ImVec2(px, py), ui::WithAlpha(colour, alpha), begin, end);
  };
  for (const ImVec2& d : kDirections)
    text(x + 1.5f * k + 3.5f * k * d.x, y + 2.5f * k + 3.5f * k * d.y, 0x22000000u);
  for (const ImVec2& d : kDirections)
    text(x + 1.5f * k + 1.5f * k * d.x, y + 2.5f * k + 1.5f * k * d.y, 0x46000000u);
  for (const ImVec2& d : kDirections) {
    // The outline is drawn around both positions the face takes below, which are 0.6 * k apart, so
    // its rim is equally wide on the left and right.
    text(x + 1.6f * k * d.x, y + 1.6f * k * d.y, 0xC8060808u);
    text(x + 0.6f * k + 1.6f * k * d.x, y + 1.6f * k * d.y, 0xC8060808u);
  }
  // Two copies slightly apart make the strokes heavier without a bold typeface.
  text(x, y, 0xFFDCECF2u);
  text(x + 0.6f * k, y, 0xFFDCECF2u);
}

// Reads the sound's address and size from r3 and r4, so it has to run before the guest function
// can change those registers. With logging on it also handles sounds while subtitles are off.
void OnMedia(PPCContext& ctx, uint8_t* base) {
  const bool on = FLAGS_qel_subtitles_storage_().Load();
  const bool log = FLAGS_qel_subtitles_log_storage_().Load();
  const uint32_t address = ctx.r3.u32;
  const uint32_t size = ctx.r4.u32;
  if ((!on && !log) || !address || size < 12 || !probe::IsGuestRangeReadable(base, address, 8) ||
      std::memcmp(guest::HostAddress(base, address), "RIFX", 4) != 0)
    return;
  // The sound's own length field at offset 4 and the size passed in r4 together decide how many
  // bytes form the key. Only eight bytes have been checked so far, hence the second range check.
  const uint32_t length = VoiceKeyLength(guest::Read32(base, address + 4), size);
  // The sound's bytes are the game's; a size that runs past readable memory is not hashed.
  if (!probe::IsGuestRangeReadable(base, address, length))
    return;
  const uint64_t key = Fnv1a64(guest::HostAddress(base, address), length);
  State& s = Subtitles();
  std::lock_guard lock(s.mutex);
  // Before the lookup, because a changed language clears the table that found would point into.
  Reload();
  auto found = s.tables.voices.find(key);
  const VoiceLine* line = found != s.tables.voices.end() ? &found->second : nullptr;
  if (log) {
    const std::string text =
        line ? ": " + (line->segments.empty() ? std::string() : line->segments.front().text)
             : std::string();
    QEL_INFO("subtitles: source {:016x} ({} bytes){}", key, size, text);
  }
  if (!line)
    return;
  const int64_t now = media::SteadyNanoseconds();
  // The argument order of std::max matters: a NaN on the right compares false and leaves 1.0.
  // Shorter values are raised too, so 0.4 s becomes 1 s and the line stays for 1.6 s.
  const float seconds = std::clamp(std::max(1.0f, line->seconds), 1.0f, kMaxSeconds);
  const auto duration = static_cast<int64_t>((seconds + kExtraSeconds) * 1e9f);
  // A line already queued keeps its slot and its start, so it does not fade in again; only its
  // deadline moves. The queued flag is already up in that case.
  for (QueuedLine& q : s.queue) {
    if (q.line == line) {
      q.deadline = now + duration;
      return;
    }
  }
  s.queue.push_back(QueuedLine{line, now, now + duration});
  // The oldest line gives way when a fourth arrives.
  while (s.queue.size() > kMaxQueued)
    s.queue.pop_front();
  s.queued.store(true, std::memory_order_release);
}

}  // namespace

// The answers are string literals, so the view outlives the settings snapshot taken here.
std::string_view Language() {
  const std::shared_ptr<const std::string> setting =
      FLAGS_qel_subtitles_language_storage_().Snapshot();
  if (*setting == "ru" || *setting == "ru_mat")
    return "ru";
  if (*setting == "en")
    return "en";
  return "auto";
}

void Reload() {
  std::string language(Language());
  // The low ten bits of a Windows language identifier are the primary language, and 0x19 is
  // Russian: 0x0419 & 0x3FF = 0x19 whatever the region.
  if (language == "auto")
    language = (GetUserDefaultUILanguage() & 0x3FF) == 0x19 ? "ru" : "en";
  if (language != Subtitles().loaded_language)
    LoadTable(language);
}

bool NeedsDraw() {
  State& s = Subtitles();
  // Asked before the setting, so that after subtitles are switched off one more Draw runs and
  // Gather can empty the queue.
  if (s.queued.load(std::memory_order_acquire))
    return true;
  if (!FLAGS_qel_subtitles_storage_().Load())
    return false;
  float t = 0.0f;
  // True for as long as a tracked movie has a time, also between two of its lines.
  return MovieTime(s.base.load(std::memory_order_acquire),
                   s.tracked_movie.load(std::memory_order_acquire), &t);
}

// At scale 1 a window of 1080 lines gives 34 px, 2160 gives 68 and 360 gives 17, the lower limit.
float TextSize(float window_height, double scale) {
  const double s = std::isnan(scale) ? 1.0 : std::clamp(scale, 0.5, 2.0);
  return std::clamp(window_height / kReferenceHeight, 0.5f, 2.5f) * kReferenceSize *
         static_cast<float>(s);
}

// Unlike TextSize it does not go below the reference size: 720 lines give a 34 px font, while the
// text is drawn at about 22.7 px. The upper limit is the same, as 85 = 2.5 * 34.
float FontSizeForScreen(int screen_height, double scale) {
  const double s = std::isnan(scale) ? 1.0 : std::clamp(scale, 0.5, 2.0);
  const float r = static_cast<float>(screen_height) / kReferenceHeight;
  return (r > 2.5f ? 85.0f : std::max(r, 1.0f) * kReferenceSize) * static_cast<float>(s);
}

void Draw() {
  const std::vector<DrawItem> items = Gather();
  if (items.empty())
    return;
  // The LoadFont typeface is optional; without it ImGui's current font is used.
  ImFont* font = Subtitles().font ? Subtitles().font : ImGui::GetFont();
  if (!font)
    return;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float x0 = viewport->Pos.x, y0 = viewport->Pos.y;
  const float w = viewport->Size.x, h = viewport->Size.y;
  ImDrawList* list = ImGui::GetForegroundDrawList();
  const float size = TextSize(h, FLAGS_qel_subtitles_scale_storage_().Load());
  const float k = std::max(size / kReferenceSize, 1.0f);
  // At 1920 x 1080 the limits are 34 * 34 = 1156 px and 0.7 * 1920 = 1344 px, so lines break at
  // 1156.
  const float wrap = std::min(kReferenceSize * size, 0.7f * w);
  const float line_height = 1.08f * size;
  const float gap = 0.3f * size;
  float bottom = y0 + 0.86f * h;
  // Goes from the last item to the first and moves upwards. At 1080 lines the first block ends at
  // 928.8; with two lines of 36.72 px it starts at 855.36, and the next block ends 10.2 px above
  // that.
  for (auto item = items.rbegin(); item != items.rend(); ++item) {
    const char* p = item->text.data();
    const char* const end = p + item->text.size();
    std::vector<std::pair<const char*, const char*>> lines;
    while (p < end) {
      const char* q = rex::ui::CalcWordWrapPosition(font, size, p, end, wrap);
      // Forces progress when not even one character fits the width; otherwise this loop would not
      // end.
      if (q <= p)
        q = p + 1;
      // Spaces at the break are left out of the line, so they do not shift its centring.
      const char* last = q;
      while (last > p && last[-1] == ' ')
        --last;
      lines.emplace_back(p, last);
      p = q;
      while (p < end && *p == ' ')
        ++p;
    }
    const float top = bottom - static_cast<float>(lines.size()) * line_height;
    for (size_t i = 0; i < lines.size(); ++i) {
      const float lw = font->CalcTextSizeA(size, FLT_MAX, 0.0f, lines[i].first, lines[i].second).x;
      // Whole pixels keep the glyphs from blurring between two columns or rows.
      const float x = std::floor(x0 + (w - lw) * 0.5f);
      const float y = std::floor(top + static_cast<float>(i) * line_height);
      DrawLine(list, font, size, k, x, y, item->alpha, lines[i].first, lines[i].second);
    }
    bottom = top - gap;
  }
}

void LoadFont(ImFontAtlas* atlas) {
  State& s = Subtitles();
  // Cleared first, so Draw does not keep a font from an earlier atlas if nothing loads now.
  s.font = nullptr;
  if (!atlas)
    return;
  const float size =
      FontSizeForScreen(GetSystemMetrics(SM_CYSCREEN), FLAGS_qel_subtitles_scale_storage_().Load());
  // Latin, Cyrillic and general punctuation such as dashes and quotes. Static because ImGui keeps
  // the pointer until the atlas is built.
  static const ImWchar kRanges[] = {0x0020, 0x00FF, 0x0400, 0x04FF, 0x2010, 0x205E, 0};
  static constexpr const char* kFiles[] = {
      "C:\\Windows\\Fonts\\bahnschrift.ttf",
      "C:\\Windows\\Fonts\\seguisb.ttf",
      "C:\\Windows\\Fonts\\segoeui.ttf",
      "C:\\Windows\\Fonts\\arialbd.ttf",
  };
  for (const char* file : kFiles) {
    // ImGui treats a missing font file as a usage error, so only files that exist are passed on.
    if (GetFileAttributesA(file) == INVALID_FILE_ATTRIBUTES)
      continue;
    ImFontConfig config;
    config.OversampleH = 3;
    config.OversampleV = 1;
    s.font = atlas->AddFontFromFileTTF(file, size, &config, kRanges);
    if (s.font)
      return;
  }
}

namespace seam {

std::vector<ShownLine> ShownLines() {
  std::vector<ShownLine> lines;
  // The loop keeps Gather's vector alive to its end, so the texts can be moved out of it.
  for (DrawItem& item : Gather())
    lines.push_back(ShownLine{std::move(item.text), item.alpha});
  return lines;
}

}  // namespace seam

}  // namespace qel::subtitles

extern "C" void sub_8313EA18(PPCContext& ctx, uint8_t* base) {
  qel::subtitles::OnMedia(ctx, base);
  __imp__sub_8313EA18(ctx, base);
}

extern "C" void sub_82BF1E60(PPCContext& ctx, uint8_t* base) {
  using namespace qel::subtitles;
  const uint32_t player = ctx.r3.u32;
  const uint32_t file = ctx.r5.u32;
  if (player && file && FLAGS_qel_subtitles_storage_().Load()) {
    // The name is read before the guest function runs and before the lock is taken, which keeps
    // guest memory reads out of the locked part.
    const std::string name = MovieName(base, file);
    State& s = Subtitles();
    s.base.store(base, std::memory_order_release);
    std::lock_guard lock(s.mutex);
    // Before movie_lines is set, since a reload clears both the movie table and that pointer.
    Reload();
    auto found = s.tables.movies.find(name);
    const bool has_lines = found != s.tables.movies.end();
    s.movie_lines = has_lines ? &found->second : nullptr;
    // A movie without lines stores 0, which also ends the tracking of the one before it.
    s.tracked_movie.store(has_lines ? player : 0, std::memory_order_release);
    if (FLAGS_qel_subtitles_log_storage_().Load())
      QEL_INFO("subtitles: movie {}{}", name, has_lines ? "" : " (no subtitles)");
  }
  __imp__sub_82BF1E60(ctx, base);
}
