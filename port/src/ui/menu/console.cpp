// The debug console: its state, the per-frame step, the command file, the grammar and the log.
#include "ui/menu/console.h"

#include <rex/cvar.h>
#include <tarnrecomp_pch.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

#include "base/core_log.h"
#include "base/cvars.h"
#include "base/file_io.h"
#include "base/module_log.h"
#include "base/steady_clock.h"
#include "guest/guest_call.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/ue3_objects.h"
#include "sim/game_session.h"
#include "ui/menu/checkpoint_travel.h"
#include "ui/menu/command_file.h"
#include "ui/menu/console_guest.h"
#include "ui/menu/console_seam.h"

namespace qel::console {

namespace {

// A quarter of a second in nanoseconds: a look made at 1.00 s puts the next one off until 1.25 s.
constexpr int64_t kPollIntervalNs = 250'000'000;
constexpr uint32_t kActorMove = 0x829F8AF0u;
// Byte offset of the pawn's address inside the player controller object; RunTeleport reads that
// guest word.
constexpr uint32_t kControllerPawn = 528;
// Byte offset into the function table that the controller's first word points to. Entries are
// 4-byte guest addresses, so 304 is entry 76, counted from 0.
constexpr uint32_t kConsoleCommandSlot = 304;
constexpr uint32_t kMaxAnswerCount = 4095;  // the count includes the terminating zero
constexpr const char kCommandFile[] = "console.txt";
// Commands are a line or a few; reading and splitting a larger file would hold up a game frame.
constexpr size_t kMaxCommandFileBytes = 64 * 1024;

// Not recursive, and AddHistory, Queue and History each take it: none of them may be called by
// code that already holds it, here or through ConsoleLock.
std::mutex console_mutex;
std::vector<std::string> queue;       // under console_mutex
std::deque<HistoryEntry> history;     // under console_mutex
int64_t next_poll = 0;                // game thread
commandfile::LeftBehind left_behind;  // game thread
// Null means the real steady clock. It is atomic because Now may be asked on another thread than
// the one that sets the clock.
std::atomic<int64_t (*)()> clock_source{nullptr};

logs::ModuleLog command_log{"console_cmd.log", logs::TimePrefix::kNone, logs::Opening::kOnce, "w"};

void RunLines(PPCContext& ctx, uint8_t* base, const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    Run(ctx, base, line);
}

// The whole of "console.txt" when it can be read, without a byte-order mark; false when it
// cannot. A file larger than a few commands could ever be is left alone and said so, once for
// each state of the file.
bool ReadCommandFile(std::string& bytes) {
  static std::string too_large_stamp;  // game thread
  const fileio::ReadStatus status =
      fileio::ReadWholeFile(kCommandFile, kMaxCommandFileBytes, bytes);
  if (status == fileio::ReadStatus::kTooLarge) {
    // The stamp stands for the state of the file that was last warned about. Without it the
    // warning would come back at every look, up to four times a second.
    const std::string stamp = fileio::FileStamp(kCommandFile);
    if (stamp != too_large_stamp) {
      too_large_stamp = stamp;
      QEL_WARN("console: {} is larger than {} KB; its commands are not run", kCommandFile,
               kMaxCommandFileBytes >> 10);
    }
    return false;
  }
  if (status != fileio::ReadStatus::kRead)
    return false;
  // SkipUtf8Mark returns what follows the mark, so the difference in size is the length of the
  // mark: 20 bytes with a mark leave 17, and the first 3 are erased. Without a mark the difference
  // is 0 and nothing goes.
  bytes.erase(0, bytes.size() - fileio::SkipUtf8Mark(bytes).size());
  return true;
}

// Returns the lines instead of running them, so the file has been deleted or remembered before its
// first command runs. An empty list means there is nothing to do: no readable file, one already
// acted on, or one without commands.
std::vector<std::string> PollCommandFile() {
  std::string bytes;
  if (!ReadCommandFile(bytes))
    return {};
  switch (commandfile::TakeFile(left_behind, kCommandFile, bytes)) {
    case commandfile::Turn::kSeen:
      return {};
    case commandfile::Turn::kRunKept:
      WriteLog(
          "console.txt could not be deleted: its commands run once now, and again only "
          "once the file changes\n");
      break;
    case commandfile::Turn::kRun:
      break;
  }
  return CommandLines(bytes);
}

void RunSet(const std::string& line, const char* name, const char* value) {
  // A setting read only while the program starts is read without synchronisation: set now, it
  // would change under the threads that read it, and to no effect.
  if (cvars::IsStartupOnly(name)) {
    WriteLog("set %s %s (refused: read at start-up only; set it in the settings files)\n", name,
             value);
    AddHistory(line, "read at start-up only", false);
    return;
  }
  const bool set = rex::cvar::SetFlagByName(name, value);
  WriteLog("set %s %s%s\n", name, value, set ? "" : " (no such cvar)");
  AddHistory(line, set ? "" : "no such cvar", set);
}

// Run has already matched the 7 characters of "travel ", so the cut at 7 stays within the line;
// "travel abc" passes on "abc".
void RunTravel(PPCContext& ctx, uint8_t* base, const std::string& line) {
  const bool travelled = Travel(ctx, base, line.substr(7));
  AddHistory(line, travelled ? "" : "no travel target", travelled);
}

// Follows the chain from the first local controller to its pawn, writes the target into guest
// scratch memory and lets the game's own move function decide. That function may refuse the place,
// so success needs both a call that was made and a nonzero r3.
void RunTeleport(PPCContext& ctx, uint8_t* base, const std::string& line, float x, float y,
                 float z) {
  const uint32_t controller = FirstLocalController(base);
  uint32_t pawn = 0;
  // The pawn is read only out of a live controller; otherwise it stays 0 for the test that
  // follows.
  if (ue3::IsLiveGuestObject(base, controller))
    pawn = ReadWord(base, controller + kControllerPawn);
  const uint32_t world = ReadWord(base, kWorldPointer);
  if (!ue3::IsLiveGuestObject(base, pawn) || !world) {
    WriteLog("teleport: no pawn\n");
    AddHistory(line, "no pawn, or blocked there", false);
    return;
  }
  // The target borrows the place of the command's string record. Three 4-byte floats fill the same
  // 12 bytes, S - 768 up to S - 756, and so end below the answer record at S - 752.
  const uint32_t target = Scratch(ctx, kRecordBelow);
  guest::WriteFloat(base, target, x);
  guest::WriteFloat(base, target + 4, y);
  guest::WriteFloat(base, target + 8, z);
  const guest::CallResult moved =
      guest::CallGuest(ctx, base, kActorMove,
                       {guest::RegisterFromU32(world), guest::RegisterFromU32(pawn),
                        guest::RegisterFromU32(target), 0, 0, 0});
  const bool ok = moved.called && moved.r3 != 0;
  WriteLog("teleport: pawn %08X to %.0f %.0f %.0f%s\n", pawn, static_cast<double>(x),
           static_cast<double>(y), static_cast<double>(z), ok ? "" : " (refused: blocked there)");
  AddHistory(line, ok ? "" : "no pawn, or blocked there", ok);
}

// The answer text of the record that ConsoleCommand filled; empty when there is none or it is
// longer than 4094 characters.
std::string ReadAnswer(const uint8_t* base, uint32_t record) {
  const uint32_t characters = ReadWord(base, record);
  const uint32_t count = ReadWord(base, record + 4);
  // The count includes the terminating zero, so 0 and 1 both mean no text, and 4095 is the largest
  // accepted, for 4094 characters.
  if (!characters || count < 2 || count > kMaxAnswerCount)
    return {};
  // The record comes from the game, so its address is checked before the copy. Only the characters
  // are checked and read, not the zero: a count of 6 gives a string of 5.
  if (!probe::IsGuestRangeReadable(base, characters, count - 1))
    return {};
  std::string answer(count - 1, '\0');
  for (uint32_t i = 0; i + 1 < count; ++i)
    answer[i] = static_cast<char>(guest::Read8(base, characters + i));
  return answer;
}

// Calls the controller's ConsoleCommand through its function table, with one string record for the
// command and another that receives the answer. Lines over kMaxGameLine are turned away before
// scratch memory is written, which also keeps the text under the 703 characters that
// MakeStringRecord can hold.
void RunInGameConsole(PPCContext& ctx, uint8_t* base, const std::string& line) {
  const uint32_t controller = FirstLocalController(base);
  const bool live = ue3::IsLiveGuestObject(base, controller);
  const uint32_t table = live ? ReadWord(base, controller) : 0;
  const uint32_t function = table ? ReadWord(base, table + kConsoleCommandSlot) : 0;
  if (!live || !table || line.size() > kMaxGameLine) {
    WriteLog("no player controller for: %s\n", line.c_str());
    AddHistory(line, "no player controller", false);
    return;
  }
  const uint32_t command = Scratch(ctx, kRecordBelow);
  const uint32_t answer_record = Scratch(ctx, kAnswerBelow);
  MakeStringRecord(ctx, base, line);
  // Scratch memory still holds whatever earlier calls left there. A stale address in this record
  // could be read as an answer, or handed to the game's release function.
  for (uint32_t i = 0; i < kStringRecordSize; i += 4)
    guest::Write32(base, answer_record + i, 0);
  // The record for the answer goes first, ahead of the controller and the command.
  guest::CallGuest(ctx, base, function,
                   {guest::RegisterFromU32(answer_record), guest::RegisterFromU32(controller),
                    guest::RegisterFromU32(command), 1, 0});
  // The answer is copied into a host string before its record is released, since the log and the
  // history need the text.
  const std::string answer = ReadAnswer(base, answer_record);
  WriteLog("exec \"%s\"%s%s\n", line.c_str(), answer.empty() ? "" : " -> ", answer.c_str());
  AddHistory(line, answer, true);
  ReleaseStringRecord(ctx, base, answer_record);
  ReleaseStringRecord(ctx, base, command);
}

}  // namespace

std::mutex& ConsoleLock() {
  return console_mutex;
}

int64_t Now() {
  int64_t (*source)() = clock_source.load(std::memory_order_acquire);
  return source ? source() : steady::CounterNanoseconds();
}

uint32_t ReadWord(const uint8_t* base, uint32_t address) {
  return probe::ReadWordIfReadable(base, address);
}

uint32_t SessionPlayerCount(const uint8_t* base) {
  return session::PlayerCount(base);
}

uint32_t FirstLocalController(const uint8_t* base) {
  return ue3::LocalPlayerController(base, ue3::kFirstLocalPlayer);
}

uint32_t Scratch(const PPCContext& ctx, uint32_t below) {
  return guest::ScratchAddress(ctx, below);
}

// The text is first placed in scratch with a terminating zero, then the game builds its own record
// from it. The longest text, 703 characters from S - 704, puts its zero at S - 1, the last byte
// below S. The record must be handed to ReleaseStringRecord after use.
void MakeStringRecord(PPCContext& ctx, uint8_t* base, std::string_view text) {
  const uint32_t record = Scratch(ctx, kRecordBelow);
  const uint32_t characters = Scratch(ctx, kTextBelow);
  for (uint32_t i = 0; i < kStringRecordSize; i += 4)
    guest::Write32(base, record + i, 0);
  const size_t length = text.size() < kMaxScratchText ? text.size() : kMaxScratchText;
  std::memcpy(guest::HostAddress(base, characters), text.data(), length);
  guest::Write8(base, characters + static_cast<uint32_t>(length), 0);
  guest::CallGuest(ctx, base, kStringFromText,
                   {guest::RegisterFromU32(record), guest::RegisterFromU32(characters), 0, 0, 0});
}

void ReleaseStringRecord(PPCContext& ctx, uint8_t* base, uint32_t record) {
  guest::CallGuest(ctx, base, kStringRelease, {guest::RegisterFromU32(record), 0, 0, 0, 0});
}

std::vector<std::string> CommandLines(std::string_view bytes) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    // One line read of the C library with a 512-byte buffer: up to and with the line feed, at
    // most 511 bytes; the text ends at a zero byte as a C string does.
    size_t end = at;
    // 511 bytes is what a 512-byte buffer holds beside its zero. A line of 600 characters
    // therefore comes as a piece of 511 and one of 89, and each is treated as a command line of
    // its own.
    while (end < bytes.size() && end - at < 511) {
      if (bytes[end++] == '\n')
        break;
    }
    std::string_view piece = bytes.substr(at, end - at);
    at = end;
    // find gives npos when there is no zero byte, and min then keeps the whole piece. A zero byte
    // drops only the rest of its own piece, because the read position has already moved past it.
    piece = piece.substr(0, std::min(piece.size(), piece.find('\0')));
    while (!piece.empty() &&
           (piece.back() == '\n' || piece.back() == '\r' || piece.back() == ' ')) {
      piece.remove_suffix(1);
    }
    size_t first = 0;
    while (first < piece.size()) {
      // Plain char may be signed, and a byte such as 0xEF would then compare as negative and not
      // match; hence the unsigned copy.
      const unsigned char c = static_cast<unsigned char>(piece[first]);
      if (c != ' ' && c != '\t' && c != 0xEF && c != 0xBB && c != 0xBF)
        break;
      ++first;
    }
    piece.remove_prefix(first);
    // Tested after the blanks are skipped, so an indented note is dropped as well.
    if (piece.empty() || piece.front() == '#')
      continue;
    lines.emplace_back(piece);
  }
  return lines;
}

// With two or more players it returns before touching anything: queued lines stay in the queue and
// "console.txt" stays on disk until the session is smaller again.
void Tick(PPCContext& ctx, uint8_t* base) {
  if (SessionPlayerCount(base) >= 2)
    return;
  StartCheckpointStep(ctx, base);
  PendingCheckpointStep(ctx, base);

  std::vector<std::string> queued;
  {
    // The lines are swapped out under the lock and run after it is released. Commands add to the
    // history, which takes the same lock, and a line queued by a running command waits for the
    // next step.
    std::lock_guard lock(console_mutex);
    if (!queue.empty())
      queued.swap(queue);
  }
  RunLines(ctx, base, queued);

  const int64_t now = Now();
  if (now < next_poll)
    return;
  next_poll = now + kPollIntervalNs;
  RunLines(ctx, base, PollCommandFile());
}

// The first form that matches wins. A line that starts like a command but lacks a part, such as
// "checkpoint" without an id or "set" with a name alone, falls through to the game's own console.
void Run(PPCContext& ctx, uint8_t* base, const std::string& line) {
  const char* text = line.c_str();
  char id[64] = {};
  if (std::sscanf(text, "checkpoint %63s", id) == 1) {
    CheckpointCommand(ctx, base, line, id);
    return;
  }
  char name[64] = {};
  char value[192] = {};
  // The value runs to the end of the line, spaces included: "set a 1 2" sets a to "1 2". The
  // widths 63 and 191 leave one byte for the zero in each buffer.
  if (std::sscanf(text, "set %63s %191[^\n]", name, value) == 2) {
    RunSet(line, name, value);
    return;
  }
  if (line.size() >= 7 && line.compare(0, 7, "travel ") == 0) {
    RunTravel(ctx, base, line);
    return;
  }
  float x = 0.0f, y = 0.0f, z = 0.0f;
  if (std::sscanf(text, "teleport %f %f %f", &x, &y, &z) == 3) {
    RunTeleport(ctx, base, line, x, y, z);
    return;
  }
  RunInGameConsole(ctx, base, line);
}

void Queue(std::string line) {
  std::lock_guard lock(console_mutex);
  queue.push_back(std::move(line));
}

std::vector<HistoryEntry> History() {
  std::lock_guard lock(console_mutex);
  return {history.begin(), history.end()};
}

// The oldest entry goes when the limit is passed: the 65th command pushes out the first.
void AddHistory(std::string command, std::string answer, bool ok) {
  std::lock_guard lock(console_mutex);
  history.push_back({std::move(command), std::move(answer), ok});
  while (history.size() > kHistoryLimit)
    history.pop_front();
}

void WriteLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logs::WriteTextV(command_log, format, args);
  va_end(args);
}

namespace seam {

void SetClock(int64_t (*nanoseconds)()) {
  clock_source.store(nanoseconds, std::memory_order_release);
}

// next_poll and left_behind have no lock, so no console step may run during this call.
void Reset() {
  {
    std::lock_guard lock(console_mutex);
    queue.clear();
    history.clear();
  }
  next_poll = 0;
  left_behind = commandfile::LeftBehind{};
  {
    // The file holder is declared after the lock and so destroyed before it: the stream is closed
    // while the log's mutex is still held.
    std::lock_guard lock(command_log.mutex);
    // The log keeps a plain stream (it is never closed while the program runs); a reset hands it
    // to the file holder, which closes it.
    const fileio::File closed(std::exchange(command_log.file, nullptr));
    command_log.asked = false;
  }
  // Called after the locks above are released; the travel list is kept under console_mutex too.
  ResetCheckpoints();
}

}  // namespace seam

}  // namespace qel::console
