// Random table files through the table reader, and random RIFX data through the voice trigger:
// nothing crashes, the tables hold at most a record per line, and the display queue stays at
// three lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "guest/guest_memory.h"
#include "media/subtitle_table.h"
#include "media/subtitles.h"
#include "media/subtitles_seam.h"
#include "media_fixture.h"
#include "support/fuzz_plan.h"

namespace {

std::string RandomTable(std::mt19937& rng) {
  static const char* const kPieces[] = {"\t", "\n", "\r\n",  "#",   ".bik", "Intro",
                                        "[",  "]",  "0x",    "ab",  "1.5",  "-3",
                                        "e9", " ",  "[0.5]", "nan", "inf",  "\xD0"};
  std::string text;
  const size_t pieces = rng() % 200;
  for (size_t i = 0; i < pieces; ++i) {
    if (rng() % 5 == 0)
      text.push_back(static_cast<char>(rng() % 256));
    else
      text += kPieces[rng() % std::size(kPieces)];
  }
  return text;
}

TEST(SubtitleTableFuzz, RandomFilesGiveBoundedTables) {
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(4301, 3000);
  std::mt19937 rng(plan.seed);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    const std::string bytes = RandomTable(rng);
    qel::subtitles::Tables tables;
    qel::subtitles::ParseTable(bytes, &tables);
    const size_t lines = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    size_t movie_lines = 0;
    for (const auto& [name, list] : tables.movies)
      movie_lines += list.size();
    ASSERT_LE(tables.voices.size() + movie_lines, lines) << qel::test::DescribeRound(plan, round);
    for (const auto& [key, line] : tables.voices) {
      for (const qel::subtitles::VoiceSegment& segment : line.segments)
        ASSERT_FALSE(segment.text.empty()) << qel::test::DescribeRound(plan, round);
    }
  }
}

class VoiceTriggerFuzz : public media_test::MediaTest {};

TEST_F(VoiceTriggerFuzz, RandomRiffDataAndSizes) {
  setenv("REX_STANDIN_EXECUTABLE_FOLDER", folder_.path().c_str(), 1);
  FLAGS_qel_subtitles_log_storage_().Store(true);
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(4302, 400);
  std::mt19937 rng(plan.seed);
  // Five sounds with table lines, so that lines keep being queued among the random data.
  std::string table;
  std::vector<std::pair<uint32_t, uint32_t>> known;
  for (int i = 0; i < 5; ++i) {
    const std::string payload(20 + i, static_cast<char>('a' + i));
    const uint32_t sound = media_.AddSound(payload);
    const uint32_t size = static_cast<uint32_t>(payload.size()) + 8;
    char line[64];
    std::snprintf(line, sizeof(line), "l\t%016llx\t%d\t[0.1]x [y] z\n",
                  static_cast<unsigned long long>(
                      qel::subtitles::Fnv1a64(qel::guest::HostAddress(base(), sound),
                                              qel::subtitles::VoiceKeyLength(size - 8, size))),
                  i);
    table += line;
    known.emplace_back(sound, size);
  }
  qel::test::WriteFile(folder_ / "subtitles" / "en.tsv", table);
  const uint32_t arena = env_.Alloc(0x10000);
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    const uint32_t size = static_cast<uint32_t>(rng() % 5000);
    const uint32_t at = arena + static_cast<uint32_t>(rng() % (0x10000 - 16)) / 4 * 4;
    const uint32_t room = arena + 0x10000 - at;
    for (uint32_t i = 0; i < std::min(size, room); ++i)
      qel::guest::Write8(base(), at + i, static_cast<uint8_t>(rng()));
    if (rng() % 2 == 0) {
      for (uint32_t i = 0; i < 4; ++i)
        qel::guest::Write8(base(), at + i, static_cast<uint8_t>("RIFX"[i]));
    }
    // Sizes may run past the guest memory given: the trigger must still not read where nothing
    // is.
    ctx().r3.u64 = rng() % 16 == 0 ? 0 : at;
    ctx().r4.u64 = rng() % 8 == 0 ? 0xFFFFFFFFu : size;
    if (rng() % 3 == 0) {
      const auto& [sound, sound_size] = known[rng() % known.size()];
      ctx().r3.u64 = sound;
      ctx().r4.u64 = sound_size;
    }
    sub_8313EA18(ctx(), base());
    media_test::Advance(static_cast<int64_t>(rng() % 2000) * media_test::kMs);
    ASSERT_LE(qel::subtitles::seam::ShownLines().size(), 3u)
        << qel::test::DescribeRound(plan, round);
  }
  unsetenv("REX_STANDIN_EXECUTABLE_FOLDER");
}

}  // namespace
