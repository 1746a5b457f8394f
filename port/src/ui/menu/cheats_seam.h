// The cheats' test seam: a fresh start of the one thing they remember between frames. Only tests
// include this.
#pragma once

namespace qel::cheats::seam {

// Forgets that god mode was applied, as at start-up.
void ForgetGodModeApplied();

}  // namespace qel::cheats::seam
