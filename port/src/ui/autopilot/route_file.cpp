/*
 * Polls for the route file and turns its text into an order for the driver. RouteFileStep reads
 * the bytes at most once per check interval, lets TakeFile decide whether they are due, and passes
 * them through ParseRoute, which collects points, actions and keywords line by line, and
 * JudgeRoute, which settles what the whole amounts to. Parsing and judging depend on their
 * arguments alone; the file step keeps its timer and its memory of files already handled in
 * reader. Malformed lines are dropped without a log line, so one bad line does not cost the rest
 * of the route.
 */
#include "ui/autopilot/route_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <utility>

#include "base/file_io.h"
#include "ui/autopilot/autopilot_log.h"
#include "ui/autopilot/autopilot_seam.h"
#include "ui/autopilot/autopilot_settings.h"
#include "ui/menu/command_file.h"

namespace qel::autopilot {

namespace {

// A recorded walk of several hours is a few megabytes; a larger file is no route.
constexpr size_t kMaxRouteFileBytes = size_t{64} << 20;

struct ReaderState {
  int64_t next_check = 0;
  commandfile::LeftBehind left_behind;
  std::string too_large_stamp;  // the over-long file already reported
};

ReaderState reader;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A cursor over the rest of a line.
struct Cursor {
  std::string_view text;
  // ReadFloat and ReadCount move it only when they succeed, and leave their out value alone when
  // they fail, so callers can preset a default or set one afterwards.
  size_t at = 0;

  void SkipBlanks() {
    while (at < text.size() && IsBlank(text[at]))
      ++at;
  }
  bool DigitAt(size_t i) const { return i < text.size() && text[i] >= '0' && text[i] <= '9'; }

  // Leading blanks, an optional sign, digits with an optional decimal point (at least one digit),
  // an optional exponent; the number ends at the first character that cannot continue it.
  bool ReadFloat(float& out) {
    size_t i = at;
    while (i < text.size() && IsBlank(text[i]))
      ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      negative = text[i] == '-';
      ++i;
    }
    const size_t start = i;
    size_t digits = 0;
    while (DigitAt(i)) {
      ++i;
      ++digits;
    }
    if (i < text.size() && text[i] == '.') {
      ++i;
      while (DigitAt(i)) {
        ++i;
        ++digits;
      }
    }
    if (digits == 0)
      return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      // An exponent counts only with a digit behind it: in "3exact" the number is 3 and the next
      // word starts at the e.
      size_t e = i + 1;
      if (e < text.size() && (text[e] == '+' || text[e] == '-'))
        ++e;
      if (DigitAt(e)) {
        while (DigitAt(e))
          ++e;
        i = e;
      }
    }
    double value = 0.0;
    const char* first = text.data() + start;
    const char* last = text.data() + i;
    const std::from_chars_result result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range) {
      // Beyond a double: strtod tells too large (infinite) from too small (0 or next to it),
      // whether the size is written with an exponent or with a long run of digits.
      const std::string digits_text(first, last);
      value = std::fabs(std::strtod(digits_text.c_str(), nullptr));
    } else if (result.ec != std::errc()) {
      return false;
    }
    out = static_cast<float>(negative ? -value : value);
    at = i;
    return true;
  }

  // As ReadFloat without point and exponent; held to the 32-bit range.
  bool ReadCount(int32_t& out) {
    size_t i = at;
    while (i < text.size() && IsBlank(text[i]))
      ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      negative = text[i] == '-';
      ++i;
    }
    if (!DigitAt(i))
      return false;
    int64_t value = 0;
    while (DigitAt(i)) {
      // The cap keeps a long run of digits from overflowing 64 bits and still lies beyond the
      // 32-bit range: 99999999999 stops at 4294967296 and the clamp below makes it 2147483647.
      value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{1} << 32);
      ++i;
    }
    value = negative ? -value : value;
    out = static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()));
    at = i;
    return true;
  }

  // The next run of non-blank characters; empty at the end.
  std::string_view ReadWord() {
    SkipBlanks();
    const size_t start = at;
    while (at < text.size() && !IsBlank(text[at]))
      ++at;
    return text.substr(start, at - start);
  }

  std::string_view Rest() {
    SkipBlanks();
    return text.substr(at);
  }
};

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Gets the lines that do not begin with three numbers, comments already cut. The first match wins,
// so "clear 500 stop" is a stop. stop and follow count anywhere in the line, clear and lookahead
// only at its very start, where even a leading blank hides them.
void ReadKeywordLine(std::string_view line, ParsedRoute& route) {
  if (line.size() >= 4 && Contains(line, "stop")) {
    route.stop = true;
  } else if (line.size() >= 5 && line.starts_with("clear")) {
    Cursor cursor{line, 5};
    cursor.ReadFloat(route.clear_radius);
  } else if (line.size() >= 9 && line.starts_with("lookahead")) {
    Cursor cursor{line, 9};
    cursor.ReadFloat(route.lookahead);
  } else if (line.size() >= 6 && Contains(line, "follow")) {
    route.follow = true;
  }
}

// The action of a line whose three numbers were followed by word; false when it is dropped.
bool ReadAction(std::string_view word, Cursor& cursor, RouteAction& action) {
  if (word == "use") {
    const std::string_view names = cursor.ReadWord();
    const std::string_view event = cursor.ReadWord();
    if (names.empty() || event.empty())
      return false;
    action.radius = 25.0f;
    // "A|B|C" makes A the name to use and stores C, B as the alternatives; without a bar, find
    // gives npos and substr takes the whole word.
    const size_t bar = names.find('|');
    action.use_name = std::string(names.substr(0, bar));
    if (bar != std::string_view::npos) {
      std::string_view rest = names.substr(bar + 1);
      std::vector<std::string> pieces;
      while (true) {
        const size_t next = rest.find('|');
        pieces.emplace_back(rest.substr(0, next));
        if (next == std::string_view::npos)
          break;
        rest = rest.substr(next + 1);
      }
      action.alternatives.assign(std::make_move_iterator(pieces.rbegin()),
                                 std::make_move_iterator(pieces.rend()));
    }
    action.event_name = std::string(event);
    // The button is optional: a missing or unknown word gives 0, which StartUse reads as A.
    action.button = ButtonMask(cursor.ReadWord());
    return true;
  }
  if (word == "hold" || word == "clear") {
    if (!cursor.ReadFloat(action.clear_radius))
      return false;
    action.radius = 80.0f;
    action.hold = word == "hold";
    return true;
  }
  if (word == "exact") {
    action.radius = 25.0f;
    action.exact = true;
    return true;
  }
  if (word == "boost" || word == "shoot") {
    if (!cursor.ReadFloat(action.target_x) || !cursor.ReadFloat(action.target_y) ||
        !cursor.ReadFloat(action.target_z)) {
      return false;
    }
    if (word == "boost") {
      action.radius = 25.0f;
      action.boost = true;
    } else {
      action.radius = 20.0f;
      // The target is required but the count is not: a shoot line that ends after its target gets
      // three shots.
      if (!cursor.ReadCount(action.shots))
        action.shots = 3;
    }
    return true;
  }
  if (word == "console") {
    action.radius = 60.0f;
    action.console_text = std::string(cursor.Rest());
    return true;
  }
  // Any other word must be a button name: "a 40" is a press with start radius 40, "a" alone gets
  // 80, and an unknown name ends in false.
  if (const input::PadButtonMask mask = ButtonMask(word)) {
    action.button = mask;
    if (!cursor.ReadFloat(action.radius))
      action.radius = 80.0f;
    return true;
  }
  return false;
}

std::string Format(const char* format, auto... args) {
  const int size = std::snprintf(nullptr, 0, format, args...);
  if (size <= 0)
    return {};
  std::string text(static_cast<size_t>(size) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, args...);
  text.pop_back();
  return text;
}

}  // namespace

ParsedRoute ParseRoute(std::string_view text, float lookahead) {
  ParsedRoute route;
  route.lookahead = lookahead;
  // A jump waits here for the next way point, across actions and lines without a point: after "0 0
  // 0", "# jump", "5 5 0 a", "9 9 0" the second point, 9 9 0, carries the flag.
  bool carried_jump = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);

    // Tested before the cut below, because the marker is itself a comment. Ahead of the first
    // point it is ignored, as no stretch ends there.
    const bool marker = line.starts_with("# jump") && !route.points.empty();
    line = line.substr(0, line.find('#'));
    const bool jump = marker || carried_jump;

    Cursor cursor{line, 0};
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    if (!cursor.ReadFloat(x) || !cursor.ReadFloat(y) || !cursor.ReadFloat(z)) {
      ReadKeywordLine(line, route);
      carried_jump = jump;
      continue;
    }
    const std::string_view word = cursor.ReadWord();
    if (word.empty()) {
      route.points.push_back({x, y, z, static_cast<uint8_t>(jump ? 1 : 0)});
      carried_jump = false;
      continue;
    }
    // Actions neither take the jump flag nor clear it.
    carried_jump = jump;
    RouteAction action;
    action.x = x;
    action.y = y;
    action.z = z;
    // The number of points read so far ties the action to its place in the route: a line after the
    // third point gets 3.
    action.segment = route.points.size();
    if (ReadAction(word, cursor, action))
      route.actions.push_back(std::move(action));
  }
  return route;
}

RouteOutcome JudgeRoute(ParsedRoute parsed) {
  RouteOutcome outcome;
  outcome.lookahead = parsed.lookahead;
  // A stop overrules everything else in the text, but the lookahead set above still goes out with
  // it.
  if (parsed.stop) {
    outcome.stop_reason = "autopilot.path: stop";
    return outcome;
  }
  // Follow mode and a route-wide clear radius need no way to walk; without either, two points are
  // the least that make a stretch.
  if (!parsed.follow && parsed.clear_radius <= 0.0f && parsed.points.size() <= 1) {
    outcome.stop_reason = "autopilot.path: fewer than 2 points";
    return outcome;
  }
  outcome.kind = RouteOutcome::Kind::kInstall;
  outcome.follow = parsed.follow;
  outcome.clear_radius = parsed.clear_radius;
  if (parsed.follow) {
    outcome.install_line = "follow: the partner\n";
    return outcome;
  }
  if (parsed.points.size() >= 2) {
    const RoutePoint& first = parsed.points.front();
    const RoutePoint& last = parsed.points.back();
    outcome.install_line =
        Format("route: %zu points, %zu actions, (%.0f %.0f %.0f) -> (%.0f %.0f %.0f)\n",
               parsed.points.size(), parsed.actions.size(), double{first.x}, double{first.y},
               double{first.z}, double{last.x}, double{last.y}, double{last.z});
    // Moved only after the line above is formatted, since that reads the sizes and end points from
    // parsed.
    outcome.points = std::move(parsed.points);
    outcome.actions = std::move(parsed.actions);
    return outcome;
  }
  // A clear-only route: the area around the player, no way to walk.
  outcome.install_line = Format("clear: enemies within %.0f\n", double{parsed.clear_radius});
  outcome.actions = std::move(parsed.actions);
  return outcome;
}

std::optional<RouteOutcome> RouteFileStep(int64_t now) {
  if (now < reader.next_check)
    return std::nullopt;
  // Set before the read, so a missing or unreadable file also waits for the next interval.
  reader.next_check = now + kRouteFileCheckNs;
  const std::filesystem::path path(kRouteFileName);
  std::string bytes;
  const fileio::ReadStatus status = fileio::ReadWholeFile(path, kMaxRouteFileBytes, bytes);
  if (status == fileio::ReadStatus::kTooLarge) {
    const std::string stamp = fileio::FileStamp(path);
    if (stamp != reader.too_large_stamp) {
      reader.too_large_stamp = stamp;
      Log("autopilot.path: larger than %zu MB, not read\n", kMaxRouteFileBytes >> 20);
    }
    return std::nullopt;
  }
  if (status != fileio::ReadStatus::kRead)
    return std::nullopt;
  // bytes already holds the text, so the route can run whether or not the file could be deleted.
  switch (commandfile::TakeFile(reader.left_behind, path, bytes)) {
    case commandfile::Turn::kRun:
      break;
    case commandfile::Turn::kRunKept:
      Log("autopilot.path: could not be deleted; its route runs once, and again when the file "
          "changes\n");
      break;
    case commandfile::Turn::kSeen:
      return std::nullopt;
  }
  // Read anew for each file taken, so a changed setting takes effect with the next route that has
  // no lookahead line of its own.
  const float lookahead = static_cast<float>(FLAGS_qel_autopilot_lookahead_storage_().Load());
  // A byte order mark left in front would keep the first line from reading as numbers.
  return JudgeRoute(ParseRoute(fileio::SkipUtf8Mark(bytes), lookahead));
}

namespace seam {

void ResetRouteFile() {
  reader = ReaderState{};
}

}  // namespace seam

}  // namespace qel::autopilot
