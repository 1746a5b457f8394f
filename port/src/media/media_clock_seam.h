// The media clock's test seam: the nanosecond clock and the sleep that tests replace. Only tests
// include this.
#pragma once

#include <cstdint>

namespace qel::media::seam {

// The performance counter in nanoseconds by default; null restores it.
void SetClockSource(int64_t (*nanoseconds)());
// Windows Sleep by default; null restores it.
void SetSleep(void (*sleep)(uint32_t milliseconds));

}  // namespace qel::media::seam
