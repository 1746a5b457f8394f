// The achievements' test seam: a failure put into the listing of the downloadable-content
// folder, which the host's file system gives no way to provoke on demand. Only tests include
// this.
#pragma once

#include <cstddef>
#include <system_error>

namespace qel::ach::seam {

// Called after each step of the listing (0 its opening, then 1, 2, ... for each advance to the
// next entry) with the step's own error, which the fault may replace; null removes it.
void SetListingFault(void (*fault)(size_t step, std::error_code& error));

}  // namespace qel::ach::seam
