// Test controls of the runtime stand-in's audio output: the output gains set so far. Not part of
// the runtime's interface; only tests include this.
#pragma once

#include <cstddef>
#include <vector>

namespace rex_standin {

// Every rex::audio::SetOutputGain value since the last ClearOutputGains, oldest first. The values
// are kept from the first ClearOutputGains on: before it none are (nothing is, in a program).
std::vector<float> OutputGains();
// The number of SetOutputGain calls since the start or the last ClearOutputGains, kept always.
size_t OutputGainCount();
void ClearOutputGains();

}  // namespace rex_standin
