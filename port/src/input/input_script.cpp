/*
 * Turns script text into timed pad input and plays it one poll at a time. Text from the setting,
 * the script file and QueueInputScript is split by ParseInto and appended to one deque, so the
 * sources play one after another. StepScript works from the front: an event without a duration
 * takes effect at once and is popped, while a hold stops the loop until its deadline passes.
 * Pressed buttons and stick axes outlive the events that set them. One mutex guards all this
 * state, and StepScript calls mouse motion, the skip and the commands while holding it, so those
 * must not call back into the locking functions here.
 */
#include "input/input_script.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/core_log.h"
#include "base/file_io.h"
#include "input/mouse_aim.h"
#include "input/pad_neighbours.h"
#include "input/steady_time.h"

QEL_CVAR_SHARED_STRING(
    qel_input_script, "", "Debug",
    "Scripted pad input (also from input.script): a b x y start back up down left "
    "right lb rb ls rs lt rt [+|-] waitNNN lxN lyN rxN ryN");

namespace qel::inputscript {

namespace {

constexpr const char* kScriptFile = "input.script";
constexpr int64_t kFileCheckIntervalNs = 500000000;
// Long enough to span several polls. Since a tap queues an equally long release, "a a" gives two
// separate presses and takes 600 ms in all.
constexpr uint32_t kTapMs = 150;
// A script is a line or a few; anything this large is not one, and reading and parsing it would
// hold up the pad poll.
constexpr size_t kMaxScriptFileBytes = 64 * 1024;

struct ButtonName {
  const char* name;
  input::PadButtonMask bit;
};

constexpr ButtonName kButtonNames[] = {
    {"up", input::pad::kDpadUp},
    {"down", input::pad::kDpadDown},
    {"left", input::pad::kDpadLeft},
    {"right", input::pad::kDpadRight},
    {"start", input::pad::kStart},
    {"back", input::pad::kBack},
    {"ls", input::pad::kLeftThumb},
    {"rs", input::pad::kRightThumb},
    {"lb", input::pad::kLeftShoulder},
    {"rb", input::pad::kRightShoulder},
    {"a", input::pad::kA},
    {"b", input::pad::kB},
    {"x", input::pad::kX},
    {"y", input::pad::kY},
    {"lt", input::pad::kLeftTriggerFull},
    {"rt", input::pad::kRightTriggerFull},
};

// The position in this table is the number stored in the event and switched on in RunCommand, so
// both must change together: "teleport" is 4 there too.
constexpr const char* kCommandWords[] = {"invite",   "accept", "debug", "players",
                                         "teleport", "rooms",  "join"};

struct State {
  std::mutex mutex;  // everything below
  std::deque<ScriptEvent> queue;
  // Buttons pressed with "+" and not yet released with "-"; they are added to those of whatever
  // hold is playing.
  input::PadButtonMask held = 0;
  // Whether the hold at the front has its deadline set. A hold's time starts when it is reached,
  // not when it is queued.
  bool hold_started = false;
  int64_t hold_deadline = 0;
  // Each axis keeps its last value until another axis token replaces it; "lx0" is what recentres
  // the left stick.
  int16_t axes[4] = {};
  input::PadButtonMask last_buttons = 0;
  uint32_t change_counter = 0;
  bool setting_read = false;
  int64_t next_file_check = 0;
};

State state;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The C library's integer conversions as the console tooling used them: leading white space and
// a sign, at least one digit, trailing text ignored, a magnitude beyond the type's range fails.
// The unsigned form negates modulo 2^32, as strtoul does.
std::optional<uint64_t> Magnitude(std::string_view text, size_t* pos, bool* negative) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i]))
    ++i;
  *negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    *negative = text[i++] == '-';
  size_t first_digit = i;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // The stand-still value is 4294967297, which fails the limit checks of both callers;
    // multiplied by ten for the next digit it still fits 64 bits easily.
    if (value > 0xFFFFFFFFull + 1)
      value = 0xFFFFFFFFull + 2;  // held above every range, no overflow however long
  }
  if (i == first_digit)
    return std::nullopt;
  *pos = i;
  return value;
}

std::optional<uint32_t> ToUnsigned32(std::string_view text) {
  size_t pos = 0;
  bool negative = false;
  std::optional<uint64_t> magnitude = Magnitude(text, &pos, &negative);
  if (!magnitude || *magnitude > 0xFFFFFFFFull)
    return std::nullopt;
  // The negation wraps, so "-1" gives 4294967295.
  uint32_t value = static_cast<uint32_t>(*magnitude);
  return negative ? 0u - value : value;
}

std::optional<int32_t> ToSigned32(std::string_view text) {
  size_t pos = 0;
  bool negative = false;
  std::optional<uint64_t> magnitude = Magnitude(text, &pos, &negative);
  if (!magnitude || *magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull))
    return std::nullopt;
  // Negated in 64 bits because 2147483648, the magnitude of the lowest value, does not fit a
  // positive int32_t.
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(*magnitude))
                  : static_cast<int32_t>(*magnitude);
}

// Fails when nothing was converted or the C library reports a range error. The words "inf" and
// "nan" do convert, so ParseToken tests for a finite value itself.
std::optional<float> ToFloat(std::string_view text) {
  std::string copy(text);  // strtof needs the terminator
  errno = 0;
  char* end = nullptr;
  float value = std::strtof(copy.c_str(), &end);
  if (end == copy.c_str() || errno == ERANGE)
    return std::nullopt;
  return value;
}

ScriptEvent Hold(input::PadButtonMask buttons, uint32_t ms) {
  ScriptEvent event;
  event.kind = EventKind::kHold;
  event.value = static_cast<int32_t>(buttons);
  event.duration = ms;
  return event;
}

// Works on the deque and on a plain vector alike. The forms with a number come first, and a token
// that has such a form but no valid number ends there without an event: "wait" alone is dropped.
template <typename Queue>
void ParseToken(std::string_view token, Queue& queue) {
  if (token.size() >= 4 && token.starts_with("wait")) {
    if (std::optional<uint32_t> ms = ToUnsigned32(token.substr(4)))
      queue.push_back(Hold(0, *ms));
    return;
  }
  if (token.size() >= 3 && (token.starts_with("mx") || token.starts_with("my"))) {
    if (std::optional<float> v = ToFloat(token.substr(2))) {
      if (!std::isfinite(*v)) {
        QEL_WARN("input script: mouse motion {} is no finite number; dropped", std::string(token));
        return;
      }
      ScriptEvent event;
      event.kind = EventKind::kMouseMove;
      (token[1] == 'x' ? event.mouse_x : event.mouse_y) = *v;
      queue.push_back(event);
    }
    return;
  }
  // The third character must be a digit or a minus sign, so "lx+5" is not taken as an axis and
  // ends up matching nothing.
  if (token.size() >= 3 && (token[0] == 'l' || token[0] == 'r') &&
      (token[1] == 'x' || token[1] == 'y') &&
      (token[2] == '-' || (token[2] >= '0' && token[2] <= '9'))) {
    if (std::optional<int32_t> v = ToSigned32(token.substr(2))) {
      ScriptEvent event;
      event.kind = EventKind::kStickAxis;
      event.value = (token[0] == 'r' ? 2 : 0) + (token[1] == 'y' ? 1 : 0);
      // The clamped value travels in the unsigned field and StepScript narrows it back to 16 bits:
      // "lx40000" becomes 32767, and -32768 is stored as 0xFFFF8000 and comes back unchanged.
      event.duration = static_cast<uint32_t>(std::clamp(*v, -32768, 32767));
      queue.push_back(event);
    }
    return;
  }
  if (token == "skip") {
    ScriptEvent event;
    event.kind = EventKind::kSkip;
    queue.push_back(event);
    return;
  }
  for (int32_t number = 0; number < static_cast<int32_t>(std::size(kCommandWords)); ++number) {
    if (token == kCommandWords[number]) {
      ScriptEvent event;
      event.kind = EventKind::kCommand;
      event.value = number;
      queue.push_back(event);
      return;
    }
  }
  if (token.size() >= 2 && (token.back() == '+' || token.back() == '-')) {
    if (input::PadButtonMask bit = ButtonBit(token.substr(0, token.size() - 1))) {
      ScriptEvent event;
      event.kind = token.back() == '+' ? EventKind::kPress : EventKind::kRelease;
      event.value = static_cast<int32_t>(bit);
      queue.push_back(event);
      return;
    }
  }
  if (input::PadButtonMask bit = ButtonBit(token)) {
    queue.push_back(Hold(bit, kTapMs));
    queue.push_back(Hold(0, kTapMs));
  }
}

template <typename Queue>
void ParseInto(std::string_view text, Queue& queue) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i]))
      ++i;
    size_t start = i;
    while (i < text.size() && !IsSpace(text[i]))
      ++i;
    if (i > start)
      ParseToken(text.substr(start, i - start), queue);
  }
}

// The caller holds the script mutex.
void ParseInputScript(std::string_view text) {
  ParseInto(text, state.queue);
}

// Number 0, "invite", takes the default branch. An action that is not set is skipped, so the
// command then does nothing.
void RunCommand(int32_t number) {
  const input::PadNeighbours& n = input::Neighbours();
  input::Action action = nullptr;
  switch (number) {
    case 1:
      action = n.accept_latest_invite;
      break;
    case 2:
      action = n.debug_toggle;
      break;
    case 3:
      action = n.toggle_players;
      break;
    case 4:
      action = n.request_teleport;
      break;
    case 5:
      action = n.show_players_if_closed;
      break;
    case 6:
      action = n.scripted_join;
      break;
    default:
      action = n.invite_all;
      break;
  }
  if (action)
    action();
}

void ReadScriptFile() {
  std::filesystem::path path(kScriptFile);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    return;
  std::string text;
  fileio::ReadStatus status = fileio::ReadWholeFile(path, kMaxScriptFileBytes, text);
  // Removed before the status is looked at, so that a file that is too large or unreadable is
  // dropped as well instead of being tried again at each check.
  bool removed = std::filesystem::remove(path, ec);
  if (status != fileio::ReadStatus::kRead) {
    // Once per file dropped: what cannot be removed is found again every 500 ms.
    if (removed)
      QEL_WARN("input_script: {} not played ({})", kScriptFile, fileio::DescribeReadStatus(status));
    return;
  }
  ParseInputScript(fileio::SkipUtf8Mark(text));
}

}  // namespace

input::PadButtonMask ButtonBit(std::string_view name) {
  for (const ButtonName& entry : kButtonNames) {
    if (name == entry.name)
      return entry.bit;
  }
  return 0;
}

// Touches no shared state and so takes no lock.
std::vector<ScriptEvent> ParseScriptEvents(std::string_view text) {
  std::vector<ScriptEvent> events;
  ParseInto(text, events);
  return events;
}

void QueueInputScript(std::string_view text) {
  std::lock_guard lock(state.mutex);
  ParseInputScript(text);
}

ScriptStep StepScript() {
  int64_t now = input::SteadyNanoseconds();
  std::lock_guard lock(state.mutex);
  if (!state.setting_read) {
    state.setting_read = true;
    ParseInputScript(FLAGS_qel_input_script_storage_().Load());
  }
  if (now >= state.next_file_check) {
    state.next_file_check = now + kFileCheckIntervalNs;
    ReadScriptFile();
  }

  input::PadButtonMask hold_buttons = 0;
  while (!state.queue.empty()) {
    ScriptEvent& event = state.queue.front();
    if (event.kind == EventKind::kHold) {
      if (!state.hold_started) {
        state.hold_started = true;
        // Milliseconds to nanoseconds in 64 bits, as 150 ms is already 150000000 and the longest
        // hold would overflow 32 bits.
        state.hold_deadline = now + static_cast<int64_t>(event.duration) * 1000000;
      }
      if (now < state.hold_deadline) {
        hold_buttons = static_cast<input::PadButtonMask>(event.value);
        // The hold stays at the front for the next poll, and the events behind it wait.
        break;
      }
      // The next hold counts from this poll's time, not from the old deadline. With polls 16 ms
      // apart a 150 ms hold lasts 160 ms.
      state.hold_started = false;
    } else if (event.kind == EventKind::kPress) {
      state.held |= static_cast<input::PadButtonMask>(event.value);
    } else if (event.kind == EventKind::kRelease) {
      state.held &= ~static_cast<input::PadButtonMask>(event.value);
    } else if (event.kind == EventKind::kMouseMove) {
      mouseaim::AccumulateMouse(event.mouse_x, event.mouse_y);
    } else if (event.kind == EventKind::kSkip) {
      if (input::Neighbours().request_skip)
        input::Neighbours().request_skip();
    } else if (event.kind == EventKind::kCommand) {
      RunCommand(event.value);
    } else if (event.kind == EventKind::kStickAxis) {
      state.axes[static_cast<uint32_t>(event.value) % 4] = static_cast<int16_t>(event.duration);
      // Raised even when the axis already had this value; buttons raise the counter only when
      // their mask differs.
      ++state.change_counter;
    }
    state.queue.pop_front();
  }

  ScriptStep step;
  bool any_axis = std::any_of(std::begin(state.axes), std::end(state.axes),
                              [](int16_t axis) { return axis != 0; });
  // A pause counts as active because its hold is still queued, so the release half of a tap is
  // reported with no buttons and raises the counter.
  step.active = any_axis || !state.queue.empty() || state.held != 0;
  if (step.active) {
    step.buttons = state.held | hold_buttons;
    if (step.buttons != state.last_buttons) {
      state.last_buttons = step.buttons;
      ++state.change_counter;
    }
  } else {
    state.last_buttons = 0;
  }
  step.change_counter = state.change_counter;
  return step;
}

void ScriptAxes(int16_t axes[4]) {
  std::lock_guard lock(state.mutex);
  std::copy(std::begin(state.axes), std::end(state.axes), axes);
}

size_t QueuedEvents() {
  std::lock_guard lock(state.mutex);
  return state.queue.size();
}

}  // namespace qel::inputscript
