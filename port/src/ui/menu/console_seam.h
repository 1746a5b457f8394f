// The console's test seam: the clock, and a fresh start of the console's and the checkpoint
// machinery's state within one test program. Only tests include this.
#pragma once

#include <cstdint>

namespace qel::console::seam {

// The steady clock in nanoseconds by default; null restores it.
void SetClock(int64_t (*nanoseconds)());
// Empties the queue, the history and the travel list, closes the log so that the next line asks
// log_to_files again, and puts the start checkpoint, the pending checkpoint, the last load, the
// co-op start and the file poll back as at program start.
void Reset();

}  // namespace qel::console::seam
