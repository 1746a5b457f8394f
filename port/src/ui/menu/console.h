// The debug console: one-line commands from "console.txt" in the working folder (read, deleted,
// run) and from an in-memory queue that the port menu, the checkpoint browser and the autopilot
// fill. It runs on the game thread once per game frame, before the cheats and the autopilot, and
// stays off while the online session holds two or more players (a command on one machine would
// put the two machines out of step). Every command leaves a line in "console_cmd.log" and an
// entry in a short history.
//
// Commands, tried in this order: "checkpoint <id>" (checkpoint_travel.h), "set <name> <value>"
// (a runtime setting), "travel <url>", "teleport <x> <y> <z>", and anything else handed to the
// game's own console through the first local player's controller.
#pragma once

#include <rex/ppc_context.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/compiler.h"

namespace qel::console {

// One command as it ran: the line, the answer (may be empty) and whether it did what it said.
struct HistoryEntry {
  std::string command;
  std::string answer;
  bool ok = false;
};

// The history keeps the newest 64 commands.
inline constexpr size_t kHistoryLimit = 64;
// The console's own calls into the game take at most this many characters of a line.
inline constexpr size_t kMaxGameLine = 400;

// Game thread, once per game frame: the co-op gate, the start checkpoint, the pending
// checkpoint, the queue, and a look for "console.txt" at most every 250 ms.
void Tick(PPCContext& ctx, uint8_t* base);

// Game thread: runs one command line now.
void Run(PPCContext& ctx, uint8_t* base, const std::string& line);

// Any thread: the line runs in the next console step (queued lines keep their order).
void Queue(std::string line);

// Any thread: a copy of the history, oldest first.
std::vector<HistoryEntry> History();
void AddHistory(std::string command, std::string answer, bool ok);

// The command lines of a command file's bytes, in file order: read as the C library's line read
// with a 512-byte buffer reads them (a longer line arrives in pieces of 511 characters), line
// feeds, carriage returns and spaces cut at the end, blanks and byte-order-mark bytes skipped at
// the start; empty lines and notes ("#" first) dropped.
std::vector<std::string> CommandLines(std::string_view bytes);

// One line of "console_cmd.log" (the caller ends it with a line feed). The log opens on the first
// line of the run when log_to_files is on then; otherwise nothing is written for the whole run.
void WriteLog(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);

}  // namespace qel::console
