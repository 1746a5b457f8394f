// rex::string::StringBuffer: a growable text buffer for building long texts (disassembly, dumps).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rex::string {

class StringBuffer {
 public:
  explicit StringBuffer(size_t initial_capacity = 0);

  void Append(char c);
  void Append(std::string_view text);
  void Reset();

  size_t length() const { return text_.size(); }
  std::string_view view() const { return text_; }
  std::string to_string() const { return text_; }

 private:
  std::string text_;
};

}  // namespace rex::string
