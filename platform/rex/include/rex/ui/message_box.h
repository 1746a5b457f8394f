// A simple message box with one button, for start-up errors the user must act on. On this host
// it is written to the error stream as one line "message box (<type>): <text>".
#pragma once

#include <string_view>

namespace rex {

enum class SimpleMessageBoxType : int {
  kHelp = 0,
  kWarning = 1,
  kError = 2,
};

void ShowSimpleMessageBox(SimpleMessageBoxType type, std::string_view message);

}  // namespace rex
