// The emulated services' own log, "zq_server.log" in the working folder: one line per message,
// each behind the local time "[%02d:%02d:%02d] ", at most 2047 characters. The file is opened on
// the first line of the run, and only when log_to_files is on then; the console echo prints every
// line to standard output as well.
#pragma once

#include <string>

#include "base/compiler.h"

namespace qel::zq {

// Writes one line; any thread.
void ZqServerLog(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);

// Every later line shows each occurrence of the secret (a key that must not be written in the
// clear) as "<hidden>". An empty text is ignored.
void HideInZqServerLog(std::string secret);

// Turns the echo of every line to standard output on or off.
void SetZqServerLogEcho(bool echo);

}  // namespace qel::zq
