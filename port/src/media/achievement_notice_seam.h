// The unlock notice's test seam: the clock its animation reads in place of ImGui's time, so that
// a test drives the banner through the overlay host to any moment without waiting for it. Only
// tests include this.
#pragma once

namespace qel::ach::seam {

// Seconds on the notice's clock; ImGui's time by default, null restores it.
void SetNoticeClock(double (*seconds)());

}  // namespace qel::ach::seam
