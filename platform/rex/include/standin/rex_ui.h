// Test controls of the runtime stand-in's UI: the message boxes shown so far. Not part of the
// runtime's interface; only tests include this.
#pragma once

#include <string>
#include <vector>

namespace rex_standin {

struct MessageBoxRecord {
  int type;
  std::string text;
};

// The message boxes shown since the start or the last call, oldest first.
std::vector<MessageBoxRecord> TakeMessageBoxes();

}  // namespace rex_standin
