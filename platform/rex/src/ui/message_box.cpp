/*
 * Message boxes open no window here: each is recorded in a mutex-guarded list and printed to
 * stderr, and the caller carries on at once. TakeMessageBoxes hands over the records in order.
 */
#include "rex/ui/message_box.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <standin/rex_ui.h>

namespace {

struct Boxes {
  std::mutex mutex;
  std::vector<rex_standin::MessageBoxRecord> shown;
};

Boxes& State() {
  static auto* boxes = new Boxes();
  return *boxes;
}

}  // namespace

namespace rex {

void ShowSimpleMessageBox(SimpleMessageBoxType type, std::string_view message) {
  {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.shown.push_back({static_cast<int>(type), std::string(message)});
  }
  // The explicit length is needed because a string_view may lack a terminating null.
  std::fprintf(stderr, "message box (%d): %.*s\n", static_cast<int>(type),
               static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

}  // namespace rex

namespace rex_standin {

std::vector<MessageBoxRecord> TakeMessageBoxes() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  std::vector<MessageBoxRecord> out;
  // Swapping empties the shared list, so a record is returned once.
  out.swap(state.shown);
  return out;
}

}  // namespace rex_standin
