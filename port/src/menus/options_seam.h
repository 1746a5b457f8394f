// The options pages' test seam: their records back to the start of a run. Only tests and benches
// include this.
#pragma once

namespace qel::menusettings::seam {

// The screen, the entries, the open page (dropped, neither saved nor restored), the pending page,
// the entry to return to and the pad's edges.
void ResetAll();

}  // namespace qel::menusettings::seam
