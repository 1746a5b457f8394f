// The stepping's flags as the interpolation of the camera, objects and poses reads them (the
// decoupled stepping's, or a test's through sim/interp_seam.h).
#pragma once

#include <cstdint>

namespace qel::interp {

bool IsStepping();
uint32_t RealTickCount();
double Alpha();
uint8_t InExtraDraw();
uint8_t InDrawOnlyFrame();
double NowMs();

}  // namespace qel::interp
