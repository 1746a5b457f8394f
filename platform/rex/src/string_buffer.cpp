/*
 * Collects text in one growing string that can be emptied and filled again.
 */
#include "rex/string_buffer.h"

namespace rex::string {

StringBuffer::StringBuffer(size_t initial_capacity) {
  text_.reserve(initial_capacity);
}

void StringBuffer::Append(char c) {
  text_.push_back(c);
}

void StringBuffer::Append(std::string_view text) {
  text_.append(text);
}

// Clearing a standard string leaves its capacity in practice, so refilling after a reset seldom
// allocates.
void StringBuffer::Reset() {
  text_.clear();
}

}  // namespace rex::string
