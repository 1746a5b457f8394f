// What the stepping's tests read of its schedule.
#pragma once

#include <cstdint>

namespace qel::decouple::seam {

// When the next step is due (ms of the performance counter; 0: none), and the steps since
// decoupling last came into effect.
double NextStepTimeMs();
uint32_t StepCount();

}  // namespace qel::decouple::seam
