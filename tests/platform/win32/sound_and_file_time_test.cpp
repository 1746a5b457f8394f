// PlaySoundW's checks of a memory image, the file time conversions to calendar fields, and the
// reparse-point attribute of links.
#include <windows.h>

#include <gtest/gtest.h>
#include <standin/win32_sound.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Builds the outline of a wave file: the RIFF mark, the size and the WAVE mark, with zeros in the
// rest of the 44-byte header and in the data. The size field counts what follows its first 8
// bytes, so 16 data bytes give an image of 60 bytes and a field of 52.
std::vector<uint8_t> Wave(uint32_t data_bytes) {
  std::vector<uint8_t> image(44 + data_bytes, 0);
  const uint32_t riff = 36 + data_bytes;
  std::memcpy(image.data(), "RIFF", 4);
  // RIFF sizes are little-endian, so the lowest byte goes first, whatever the host's byte order.
  for (int i = 0; i < 4; ++i)
    image[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  std::memcpy(image.data() + 8, "WAVE", 4);
  return image;
}

TEST(PlaySound, KeepsMemoryImagesAndStops) {
  // Empties the record of calls, so the count checked below covers this test alone.
  win32_standin::TakeSoundCalls();
  std::vector<uint8_t> image = Wave(16);
  // With SND_MEMORY the first argument points to the image's bytes and not to a name, hence the
  // cast.
  EXPECT_TRUE(PlaySoundW(reinterpret_cast<LPCWSTR>(image.data()), nullptr,
                         SND_ASYNC | SND_NODEFAULT | SND_MEMORY));
  // A null sound stops what is playing. It is recorded as a call of its own, with stop set.
  EXPECT_TRUE(PlaySoundW(nullptr, nullptr, 0));
  std::vector<uint8_t> bad(64, 'x');
  EXPECT_FALSE(PlaySoundW(reinterpret_cast<LPCWSTR>(bad.data()), nullptr, SND_MEMORY));
  EXPECT_FALSE(PlaySoundW(L"C:\\Windows\\Media\\chime.wav", nullptr, SND_ASYNC));
  const auto calls = win32_standin::TakeSoundCalls();
  // Only the two accepted calls are recorded. The refused ones, an image without the RIFF mark and
  // a file path, leave no entry.
  ASSERT_EQ(calls.size(), 2u);
  // PlaySoundW receives no length, so the 60 bytes can only come from the size field: 52 + 8.
  EXPECT_EQ(calls[0].image, image);
  // SND_ASYNC is 1, SND_NODEFAULT 2 and SND_MEMORY 4, which makes 7.
  EXPECT_EQ(calls[0].flags, 7u);
  EXPECT_TRUE(calls[1].stop);
}

TEST(FileTime, ToSystemTimeSplitsTheCalendar) {
  struct Case {
    // Counted in units of 100 nanoseconds from the start of 1601, in UTC. In the expected fields
    // weekday 0 is Sunday. The third row lies 1.2345678 seconds past midnight, and its
    // milliseconds are cut to 234, not rounded.
    uint64_t time;
    WORD year, month, day, hour, minute, second, ms, weekday;
  };
  const Case cases[] = {
      {0, 1601, 1, 1, 0, 0, 0, 0, 1},
      {116444736000000000ull, 1970, 1, 1, 0, 0, 0, 0, 4},
      {133495776012345678ull, 2024, 1, 13, 0, 0, 1, 234, 6},
      // 2000-02-29 23:59:59.999, a leap day.
      {125963423999990000ull, 2000, 2, 29, 23, 59, 59, 999, 2},
  };
  for (const Case& c : cases) {
    FILETIME ft{static_cast<DWORD>(c.time), static_cast<DWORD>(c.time >> 32)};
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st)) << c.time;
    EXPECT_EQ(st.wYear, c.year) << c.time;
    EXPECT_EQ(st.wMonth, c.month) << c.time;
    EXPECT_EQ(st.wDay, c.day) << c.time;
    EXPECT_EQ(st.wHour, c.hour) << c.time;
    EXPECT_EQ(st.wMinute, c.minute) << c.time;
    EXPECT_EQ(st.wSecond, c.second) << c.time;
    EXPECT_EQ(st.wMilliseconds, c.ms) << c.time;
    EXPECT_EQ(st.wDayOfWeek, c.weekday) << c.time;
  }
  // The top bit of the high half is set, which makes the time negative as a signed 64-bit number.
  // Such times are refused.
  FILETIME too_late{0, 0x80000000u};
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&too_late, &st));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(FileTime, ToLocalFileTimeShiftsByTheZone) {
  setenv("TZ", "UTC-3", 1);  // three hours east of UTC
  // The C library reads TZ again only when told to, so each change of the variable needs this
  // call.
  tzset();
  const uint64_t utc = 133495920000000000ull;
  FILETIME in{static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)}, out{};
  ASSERT_TRUE(FileTimeToLocalFileTime(&in, &out));
  const uint64_t local = (static_cast<uint64_t>(out.dwHighDateTime) << 32) | out.dwLowDateTime;
  // Three hours are 10800 seconds of 10,000,000 units each, and the local time is ahead of UTC.
  EXPECT_EQ(local - utc, 3ull * 3600 * 10000000);
  unsetenv("TZ");
  tzset();
}

TEST(FileAttributes, LinksAreReparsePoints) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folder.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("qel_attr_" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "folder");
  std::ofstream(root / "file") << "x";
  std::filesystem::create_directory_symlink(root / "folder", root / "folder_link");
  std::filesystem::create_symlink(root / "file", root / "file_link");
  auto attributes = [&](const char* name) {
    return GetFileAttributesW((root / name).wstring().c_str());
  };
  EXPECT_EQ(attributes("folder"), FILE_ATTRIBUTE_DIRECTORY);
  // The attributes are those of the link itself, marked as a directory because it leads to one.
  // The file link below must lack that mark.
  EXPECT_EQ(attributes("folder_link"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  // FILE_ATTRIBUTE_NORMAL is valid only alone, so it stands for a file with no other attribute.
  EXPECT_EQ(attributes("file"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(attributes("file_link") & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_FALSE(attributes("file_link") & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(attributes("missing"), INVALID_FILE_ATTRIBUTES);
  std::filesystem::remove_all(root);
}

}  // namespace
