// Shrinks a game window that is larger than its monitor's work area to 90 % of it, keeping the
// client area's aspect, and centres it; maximised and full-monitor windows are left alone.
#pragma once

namespace qel::gpu {

void FitWindowToWorkArea(void* window);

}  // namespace qel::gpu
