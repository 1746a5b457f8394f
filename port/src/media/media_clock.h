// The clock of the media modules: steady-clock nanoseconds for the skip requests, the movie
// waits and the subtitle timings, and the millisecond sleep of their waits. Both come from the
// system unless a test has put its own in (media/media_clock_seam.h).
#pragma once

#include <cstdint>

namespace qel::media {

int64_t SteadyNanoseconds();

// Sleeps about the given milliseconds (Windows Sleep).
void SleepMilliseconds(uint32_t milliseconds);

}  // namespace qel::media
