// The lobby queries' test seam: a shorter deadline for the whole answer than the services' own
// (kLobbyQueryDeadline). Only tests include this.
#pragma once

#include <chrono>

namespace qel::zq::seam {

void SetLobbyQueryDeadline(std::chrono::milliseconds deadline);

}  // namespace qel::zq::seam
