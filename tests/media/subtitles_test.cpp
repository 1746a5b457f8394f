// The subtitle triggers and what Draw shows: voice lines by the injected clock (display time,
// fades, segments, the queue of three), movie lines by the Bink state's time, the sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "guest/guest_memory.h"
#include "media/subtitle_table.h"
#include "media/subtitles.h"
#include "media/subtitles_seam.h"
#include "media_fixture.h"
#include "support/log_lines.h"

namespace {

using media_test::Advance;
using media_test::kMs;
using media_test::kSecond;
using qel::subtitles::seam::ShownLine;
using qel::subtitles::seam::ShownLines;

// Each test writes a subtitle table, calls the hooked sound or movie function through the guest
// registers and then reads ShownLines at a chosen time. Sound has to run before Say, because it
// puts the row in table_ and stores the size that Say passes on.
class SubtitlesTest : public media_test::MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    // The variable names the folder in which Sound writes subtitles/en.tsv, so both have to use
    // the same folder_.
    setenv("REX_STANDIN_EXECUTABLE_FOLDER", folder_.path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("REX_STANDIN_EXECUTABLE_FOLDER");
    MediaTest::TearDown();
  }
  // A sound with its own payload, and the table line that gives it the text.
  uint32_t Sound(std::string payload, const std::string& seconds, const std::string& text) {
    payload.resize(std::max<size_t>(payload.size(), 16), '.');  // a voice has 12 bytes at least
    const uint32_t sound = media_.AddSound(payload);
    // The size handed to the game's function is the payload plus 8. A short name such as "logged"
    // is padded to 16 and gives 24, the byte count the log test looks for.
    const uint32_t size = static_cast<uint32_t>(payload.size()) + 8;
    // The hash is taken over guest memory at the sound's address, so AddSound has to come first.
    // Padding or payload changes after this point would leave the table row with a key that no
    // longer matches.
    const uint64_t key = qel::subtitles::Fnv1a64(
        qel::guest::HostAddress(base(), sound),
        qel::subtitles::VoiceKeyLength(static_cast<uint32_t>(payload.size()), size));
    char line[64];
    std::snprintf(line, sizeof(line), "line\t%016llx\t", static_cast<unsigned long long>(key));
    // Rows pile up in table_ and the whole file is rewritten each time, so earlier sounds keep
    // their rows. A test can also fill table_ beforehand to place movie rows ahead of the voice
    // row.
    table_ += line + seconds + "\t" + text + "\n";
    qel::test::WriteFile(folder_ / "subtitles" / "en.tsv", table_);
    sizes_[sound] = size;
    return sound;
  }
  // The size comes from sizes_, and a sound that was never entered there would be said with size
  // 0. A test that calls AddSound directly has to set the entry itself.
  void Say(uint32_t sound) {
    ctx().r3.u64 = sound;
    ctx().r4.u64 = sizes_[sound];
    sub_8313EA18(ctx(), base());
  }
  // A movie start of that name on the player.
  void StartMovie(uint32_t player, const std::string& file) {
    const uint32_t name = env_.Alloc(300);
    title::fixtures::WriteString(base(), name, file);
    ctx().r3.u64 = player;
    ctx().r5.u64 = name;
    sub_82BF1E60(ctx(), base());
  }
  // Each text ends with a bar, so no lines at all give "" while one line with an empty text would
  // give "|".
  static std::string Texts(const std::vector<ShownLine>& lines) {
    std::string texts;
    for (const ShownLine& line : lines)
      texts += line.text + "|";
    return texts;
  }
  std::string table_;
  std::map<uint32_t, uint32_t> sizes_;
};

TEST_F(SubtitlesTest, ShortLineIsShownForOnePointSixSeconds) {
  const uint32_t sound = Sound("short", "0.2", "Quick");
  const uint32_t longer = Sound("longer", "3", "Longer");
  Say(sound);
  EXPECT_TRUE(qel::subtitles::NeedsDraw());
  Advance(1599 * kMs);
  EXPECT_EQ(Texts(ShownLines()), "Quick|");
  Advance(kMs);
  EXPECT_EQ(Texts(ShownLines()), "");
  EXPECT_FALSE(qel::subtitles::NeedsDraw());
  Say(longer);
  Advance(3599 * kMs);
  EXPECT_EQ(Texts(ShownLines()), "Longer|");
  Advance(kMs);
  EXPECT_EQ(Texts(ShownLines()), "");
}

// A table's length beyond an hour is taken as an hour: a huge or infinite one would not fit the
// deadline and the line would vanish at once. A length that reads as NaN gets the one second.
TEST_F(SubtitlesTest, HugeLengthsAreShownForAnHourAndANanLengthForTheMinimum) {
  const uint32_t huge = Sound("huge", "1e30", "Huge");
  const uint32_t endless = Sound("endless", "inf", "Endless");
  const uint32_t odd = Sound("odd", "nan", "Odd");
  // Three lines just fill the queue, so none is pushed out and each disappears only by its own
  // deadline.
  Say(huge);
  Say(endless);
  Say(odd);
  Advance(1599 * kMs);
  EXPECT_EQ(Texts(ShownLines()), "Huge|Endless|Odd|");
  Advance(kMs);
  EXPECT_EQ(Texts(ShownLines()), "Huge|Endless|");
  Advance(3600 * kSecond + 500 * kMs - 1600 * kMs);  // 3600.5 s after the start
  EXPECT_EQ(Texts(ShownLines()), "Huge|Endless|");
  // This reaches 3600.7 s, past the end at 3600 + 0.6 s. The check before it, at 3600.5 s, is
  // still inside.
  Advance(200 * kMs);
  EXPECT_EQ(Texts(ShownLines()), "");
}

// With a length of 2 the line ends at 2.6 s. Alpha is the time since the start or the time left,
// whichever is smaller, divided by 0.15 and capped at 1: 75 ms in gives 0.5, and so does 2.525 s
// with 75 ms left.
TEST_F(SubtitlesTest, LineFadesInAndOutOverFifteenHundredths) {
  const uint32_t sound = Sound("fade", "2", "Fading");
  Say(sound);
  std::vector<ShownLine> shown = ShownLines();
  ASSERT_EQ(shown.size(), 1u);
  // A line is already listed at the moment it starts, though its alpha is still 0.
  EXPECT_EQ(shown[0].alpha, 0.0f);
  Advance(75 * kMs);
  EXPECT_NEAR(ShownLines()[0].alpha, 0.5f, 1e-3f);
  Advance(925 * kMs);
  EXPECT_EQ(ShownLines()[0].alpha, 1.0f);
  Advance(1450 * kMs);  // 2.45 s
  EXPECT_NEAR(ShownLines()[0].alpha, 1.0f, 1e-3f);
  Advance(75 * kMs);
  EXPECT_NEAR(ShownLines()[0].alpha, 0.5f, 1e-3f);
  Advance(75 * kMs);  // 2.6 s
  EXPECT_TRUE(ShownLines().empty());
}

TEST_F(SubtitlesTest, RepeatedLineKeepsItsPlaceAndTimingAndAFourthDropsTheOldest) {
  const uint32_t a = Sound("a", "2", "A");
  const uint32_t b = Sound("b", "2", "B");
  const uint32_t c = Sound("c", "2", "C");
  const uint32_t d = Sound("d", "2", "D");
  Say(a);
  Advance(kSecond);
  Say(b);
  Advance(kSecond);
  // The second call comes at 2 s and moves A's deadline from 2.6 s to 4.6 s, which is why A is
  // still there at 3 s.
  Say(a);  // again, while shown: a new deadline, the same start and place
  EXPECT_EQ(Texts(ShownLines()), "A|B|");
  Advance(kSecond);  // 3 s after A's start: past its first deadline
  std::vector<ShownLine> shown = ShownLines();
  EXPECT_EQ(Texts(shown), "A|B|");
  EXPECT_EQ(shown[0].alpha, 1.0f) << "no new fade-in";
  Say(c);
  Say(d);
  // The place in the queue decides who goes, not the deadline: A would last until 4.6 s and B only
  // until 3.6 s, yet A is dropped.
  EXPECT_EQ(Texts(ShownLines()), "B|C|D|") << "the oldest goes at once";
}

// A number in brackets is the second at which its segment replaces the one before, counted from
// the line's own start. At 1.575 s "second" is 75 ms old, so its alpha is 0.5 even though the line
// itself faded in long ago.
TEST_F(SubtitlesTest, SegmentsFollowTheirStartsAndFadeIn) {
  const uint32_t two = Sound("two", "4", "[0]first [1.5]second");
  const uint32_t late = Sound("late", "4", "[2]late");
  Say(two);
  Advance(kSecond);
  EXPECT_EQ(Texts(ShownLines()), "first|");
  Advance(575 * kMs);
  std::vector<ShownLine> shown = ShownLines();
  EXPECT_EQ(Texts(shown), "second|");
  EXPECT_NEAR(shown[0].alpha, 0.5f, 1e-3f);

  Say(late);
  Advance(kSecond);
  // "late" is 1 s old here and its segment starts at 2 s. It still takes an entry, with its text
  // and alpha 0, so callers can't take an entry as proof that something is visible.
  shown = ShownLines();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].text, "late");
  EXPECT_EQ(shown[1].alpha, 0.0f) << "nothing visible before its start";
  Advance(1075 * kMs);
  EXPECT_NEAR(ShownLines()[1].alpha, 0.5f, 1e-3f);
}

TEST_F(SubtitlesTest, OnlyTheLogOnLogsEverySourceAndShowsNothing) {
  qel::test::LogLines log("core");
  const uint32_t sound = Sound("logged", "2", "[0.5]Logged text");
  const uint32_t unknown = media_.AddSound("unknown");
  // This sound gets no table row, so its size is entered by hand: the 7 characters of "unknown"
  // plus 8.
  sizes_[unknown] = 15;
  FLAGS_qel_subtitles_storage_().Store(false);
  FLAGS_qel_subtitles_log_storage_().Store(true);
  Say(sound);
  Say(unknown);
  EXPECT_TRUE(log.Contains(" (24 bytes): Logged text"));
  EXPECT_TRUE(log.Contains(" (15 bytes)"));
  EXPECT_EQ(log.Matching("subtitles: source ").size(), 2u);
  // The order of these three checks matters: NeedsDraw stays true after the calls until ShownLines
  // has run once, and only then turns false.
  EXPECT_TRUE(qel::subtitles::NeedsDraw());
  EXPECT_TRUE(ShownLines().empty());
  EXPECT_FALSE(qel::subtitles::NeedsDraw());
  // Not RIFX data, or too short: not even logged.
  const uint32_t other = env_.Alloc(64);
  title::fixtures::WriteString(base(), other, "RIFFxxxxxxxxxxxx");
  ctx().r3.u64 = other;
  ctx().r4.u64 = 16;
  sub_8313EA18(ctx(), base());
  ctx().r3.u64 = sound;
  ctx().r4.u64 = 11;
  sub_8313EA18(ctx(), base());
  EXPECT_EQ(log.Matching("subtitles: source ").size(), 2u);
  // The four calls are the two from Say and the two rejected ones.
  EXPECT_EQ(title::BodyCalls(0x8313EA18), 4u) << "the game's function runs every time";
}

TEST_F(SubtitlesTest, MovieLinesFollowTheBinkTimeBelowTheVoiceLines) {
  // These rows reach the disk only when Sound writes table_ below, so they have to be set before
  // it.
  table_ = "Intro.bik\t2\t5\tFirst movie line\nIntro.bik\t4\t6\tSecond movie line\n";
  const uint32_t sound = Sound("voice", "10", "Voice");
  const title::fixtures::MediaObjects::Movie movie = media_.AddMoviePlayer(600);
  // The start gives a full path in another case, while the table says Intro.bik: the folder and
  // the case don't count in the match.
  StartMovie(movie.player, "game:\\Movies\\Intro.BIK");
  // Frame f shows movie time (f - 1) / 30.
  auto at = [&](double seconds) {
    // Adding 1.5 before the cut to an integer gives the nearest frame plus one, so 2.1 s becomes
    // frame 64, which is (64 - 1) / 30 = 2.1 s again.
    media_.SetFrame(movie, static_cast<uint32_t>(seconds * 30.0 + 1.5));
    return ShownLines();
  };
  media_.SetFrame(movie, 0);
  EXPECT_FALSE(qel::subtitles::NeedsDraw()) << "no frame yet";
  EXPECT_TRUE(at(1.0).empty());
  // A draw is wanted as soon as a movie with lines has a frame, even when no line is due at that
  // time.
  EXPECT_TRUE(qel::subtitles::NeedsDraw());
  std::vector<ShownLine> shown = at(2.1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NEAR(shown[0].alpha, 0.1f / 0.15f, 1e-3f);
  EXPECT_EQ(Texts(at(4.5)), "First movie line|Second movie line|");
  EXPECT_EQ(at(4.5)[0].alpha, 1.0f);
  shown = at(4.9);
  EXPECT_NEAR(shown[0].alpha, 0.1f / 0.15f, 1e-3f);
  // The end column is exclusive and movie lines get no extra 0.6 s: the first line is at 0.1 /
  // 0.15 at 4.9 s and gone at 5.0 s.
  EXPECT_EQ(Texts(at(5.0)), "Second movie line|");
  Say(sound);
  EXPECT_EQ(Texts(at(4.5)), "Voice|First movie line|Second movie line|");
  // A movie without lines ends the tracking; subtitles off leave it as it was.
  StartMovie(movie.player, "outro.bik");
  EXPECT_EQ(Texts(at(4.5)), "Voice|");
}

TEST(SubtitleSizes, FromTheWindowHeightAndTheScale) {
  EXPECT_EQ(qel::subtitles::TextSize(1080, 1.0), 34.0f);
  EXPECT_EQ(qel::subtitles::TextSize(2160, 1.0), 68.0f);
  EXPECT_EQ(qel::subtitles::TextSize(540, 1.0), 17.0f);
  EXPECT_EQ(qel::subtitles::TextSize(360, 1.0), 17.0f);
  EXPECT_EQ(qel::subtitles::TextSize(3240, 1.0), 85.0f);
  EXPECT_EQ(qel::subtitles::TextSize(1080, 3.0), 68.0f);
  EXPECT_EQ(qel::subtitles::TextSize(1080, 0.1), 17.0f);
  EXPECT_EQ(qel::subtitles::FontSizeForScreen(1080, 1.0), 34.0f);
  EXPECT_EQ(qel::subtitles::FontSizeForScreen(720, 1.0), 34.0f);
  EXPECT_EQ(qel::subtitles::FontSizeForScreen(2160, 1.0), 68.0f);
  EXPECT_EQ(qel::subtitles::FontSizeForScreen(4320, 1.0), 85.0f);
  EXPECT_EQ(qel::subtitles::FontSizeForScreen(1080, 2.0), 68.0f);
}

}  // namespace
