#include "media/subtitle_table.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace qel::subtitles {

namespace {

constexpr uint32_t kMaxVoiceKeyBytes = 4096;

// strtof from a position of a NUL-terminated text: leading white space skipped, reading stops at
// the first byte that is not part of the number, nothing readable gives 0 (and *end = from).
float ReadNumber(const char* from, const char** end) {
  char* stop = nullptr;
  const float value = std::strtof(from, &stop);
  *end = stop;
  return value;
}

uint64_t ReadKey(std::string_view field) {
  const std::string copy(field);
  return std::strtoull(copy.c_str(), nullptr, 16);
}

void ParseLine(const std::string& line, Tables* tables) {
  if (line.empty() || line[0] == '#')
    return;
  size_t tabs[3];
  size_t from = 0;
  for (size_t& tab : tabs) {
    tab = line.find('\t', from);
    if (tab == std::string::npos)
      return;
    from = tab + 1;
  }
  if (tabs[2] + 1 >= line.size())
    return;
  const std::string_view all(line);
  const std::string_view f1 = all.substr(0, tabs[0]);
  const std::string_view f2 = all.substr(tabs[0] + 1, tabs[1] - tabs[0] - 1);
  const std::string_view f4 = all.substr(tabs[2] + 1);
  const char* text = line.c_str();
  const char* end = nullptr;
  if (f1.size() >= 5 && f1.substr(f1.size() - 4) == ".bik") {
    std::string name(f1.substr(0, f1.size() - 4));
    for (char& c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    MovieLine movie;
    movie.start = ReadNumber(text + tabs[0] + 1, &end);
    movie.end = ReadNumber(text + tabs[1] + 1, &end);
    movie.text = std::string(f4);
    tables->movies[name].push_back(std::move(movie));
    return;
  }
  VoiceLine voice;
  voice.seconds = ReadNumber(text + tabs[1] + 1, &end);
  voice.segments = SplitVoiceText(f4);
  tables->voices[ReadKey(f2)] = std::move(voice);
}

}  // namespace

uint64_t Fnv1a64(const uint8_t* bytes, size_t size) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

uint32_t VoiceKeyLength(uint32_t chunk_size, uint32_t size) {
  const uint32_t riff = chunk_size + 8u;  // wraps as the 32-bit sum does
  return std::min({riff, kMaxVoiceKeyBytes, size});
}

std::vector<VoiceSegment> SplitVoiceText(std::string_view view) {
  const std::string text(view);  // NUL-terminated for the number reads
  const size_t n = text.size();
  std::vector<VoiceSegment> segments;
  float t = 0.0f;
  size_t p = 0;
  while (p < n) {
    if (text[p] == '[') {
      const size_t c = text.find(']', p);
      if (c != std::string::npos) {
        const char* end = nullptr;
        const float value = ReadNumber(text.c_str() + p + 1, &end);
        if (end == text.c_str() + c) {
          t = value;
          p = c + 1;
          continue;
        }
      }
    }
    size_t q = text.find('[', p + 1);
    if (q == std::string::npos)
      q = n;
    size_t last = q;
    while (last > p && text[last - 1] == ' ')
      --last;
    if (last > p)
      segments.push_back(VoiceSegment{t, text.substr(p, last - p)});
    p = q;
  }
  return segments;
}

void ParseTable(std::string_view bytes, Tables* tables) {
  size_t from = 0;
  while (from < bytes.size()) {
    size_t end = bytes.find('\n', from);
    if (end == std::string_view::npos)
      end = bytes.size();
    std::string line(bytes.substr(from, end - from));
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    ParseLine(line, tables);
    from = end + 1;
  }
}

}  // namespace qel::subtitles
