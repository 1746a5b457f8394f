// The subtitle table files: one tab-separated file per language ("en.tsv", "ru.tsv") with voice
// records (a free label, the voice key in hexadecimal, the line's seconds, the text with timing
// markers "[seconds]") and movie records (the movie's file name ending in ".bik", start, end,
// text), and the voice key that identifies a spoken line: the 64-bit FNV-1a hash of the start of
// its RIFX data. Pure functions over bytes; subtitles.cpp keeps the loaded tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qel::subtitles {

struct VoiceSegment {
  float start = 0.0f;  // seconds after the line starts at which this text replaces the previous
  std::string text;
};

struct VoiceLine {
  float seconds = 0.0f;
  std::vector<VoiceSegment> segments;
};

struct MovieLine {
  float start = 0.0f;
  float end = 0.0f;
  std::string text;
};

struct Tables {
  std::unordered_map<uint64_t, VoiceLine> voices;
  std::unordered_map<std::string, std::vector<MovieLine>> movies;
};

// FNV-1a 64 over bytes.
uint64_t Fnv1a64(const uint8_t* bytes, size_t size);

// How many bytes of a sound's RIFX data the voice key covers: min(chunk size + 8 (32-bit
// arithmetic), 4096, size), the chunk size being the big-endian word at byte 4.
uint32_t VoiceKeyLength(uint32_t chunk_size, uint32_t size);

// A voice text split at its timing markers.
std::vector<VoiceSegment> SplitVoiceText(std::string_view text);

// Adds the records of a table file's bytes to the tables (a later voice key replaces an earlier
// one; movie lines add up in file order). Malformed lines are skipped.
void ParseTable(std::string_view bytes, Tables* tables);

}  // namespace qel::subtitles
