// The console's test seam: the clock, and a fresh start of the console's and the checkpoint
// machinery's state within one test program. Only tests include this.
#pragma once

#include <cstdint>
#include <string_view>

namespace qel::console::seam {

// The steady clock in nanoseconds by default; null restores it.
void SetClock(int64_t (*nanoseconds)());
// Empties the queue, the history and the travel list, closes the log so that the next line asks
// log_to_files again, and puts the start checkpoint, the pending checkpoint, the last load, the
// co-op start and the file poll back as at program start.
void Reset();
// The checkpoint machinery's part of Reset.
void ResetCheckpoints();

// What the start checkpoint and the backing out of the menus ask of the movie player and the
// pad's input script; a null entry is the real module's function.
struct Neighbours {
  bool (*movie_playing)() = nullptr;
  void (*request_skip)() = nullptr;
  void (*queue_input_script)(std::string_view text) = nullptr;
};
void SetNeighbours(const Neighbours& neighbours);

}  // namespace qel::console::seam
