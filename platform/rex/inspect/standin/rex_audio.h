// Test controls of the runtime stand-in's audio output: the output gains set so far. Not part of
// the runtime's interface; only tests include this.
#pragma once

#include <cstddef>
#include <vector>

namespace rex_standin {

// Every rex::audio::SetOutputGain value since the start or the last ClearOutputGains, oldest
// first.
std::vector<float> OutputGains();
size_t OutputGainCount();
void ClearOutputGains();

}  // namespace rex_standin
