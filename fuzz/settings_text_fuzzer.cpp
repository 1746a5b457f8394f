// Any bytes as a settings file: the grammar reads them without reading outside the text, and
// every line it keeps is one it can name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "config_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<rex::config::ConfigLine> lines;
  std::vector<rex::config::ConfigError> errors;
  rex::config::ParseConfigText(text, lines, errors);
  for (const rex::config::ConfigLine& line : lines) {
    if (line.name.empty() || line.line_number < 1)
      std::abort();
  }
  (void)rex::config::QuoteForLog(text);
  return 0;
}
