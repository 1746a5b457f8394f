// The custom mask pictures in a temporary masks folder, and the game's mask cache rewritten in a
// temporary cache folder: slots, thumbnails and names; the index kept, replaced and its old
// files removed; names that point outside the cache folder; failed writes.
#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "online/custom_masks.h"
#include "support/temp_dir.h"

namespace qel::masks {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Puts picture files into a temporary masks folder, loads them with LoadCustomMasks, hands the
// records to WriteMaskCache and compares names, bytes, index text and log lines with what is
// expected. MaskFolderTest sets up the folders; MaskCacheTest adds a player name on top, since the
// cache index is kept per player. Stamp and Picture work out from the file on disk the name a
// record should have. The stamp is the low 32 bits of the write time in hex without leading zeros,
// so it has to be taken before the file is written again.
std::string Stamp(const fs::path& path) {
  char text[32];
  std::snprintf(text, sizeof(text), "%llx",
                static_cast<unsigned long long>(fileio::WriteTimeTicks(path) & 0xFFFFFFFF));
  return text;
}

// Slots count from 1 here, while MaskFile::index and the keys in the index count from 0:
// Picture(3, true) gives "custom_mask_3_thumb.png", whose record has index 2.
std::string Picture(int slot, bool thumb) {
  return "custom_mask_" + std::to_string(slot) + (thumb ? "_thumb" : "") + ".png";
}

class MaskFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The working directory moves before anything is logged, because Log() looks for
    // mask_locker.log in the temporary folder.
    fs::current_path(work_.path());
    rex::cvar::SetFlagByName("log_to_files", "true");
    SetMasksFolder(masks_folder());
  }
  fs::path masks_folder() const { return work_ / "content" / "CustomMasks"; }
  void Put(const std::string& name, const std::string& bytes) {
    WriteFile(masks_folder() / name, bytes);
  }
  std::string Log() const { return ReadFile(work_ / "mask_locker.log"); }

  TempDir work_;
};

TEST_F(MaskFolderTest, SlotsThumbnailsAndNames) {
  EXPECT_TRUE(fs::is_directory(masks_folder()));  // made when it was set
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> expected;  // "index kind bytes" per record
  };
  // The numbers in the expected records are one below the slot in the file name, so
  // custom_mask_3.png alone gives "2 F three" and then "2 T three". Every picture that is found
  // yields two records, the full one first.
  const Case cases[] = {
      {"slot 3 alone: its thumbnail shares the picture's bytes",
       {{Picture(3, false), "three"}},
       {"2 F three", "2 T three"}},
      {"a thumbnail without its picture gives nothing", {{Picture(2, true), "thumb only"}}, {}},
      {"an empty picture counts as missing",
       {{Picture(1, false), ""}, {Picture(1, true), "thumb"}},
       {}},
      {"slots 0 and 6 are no slots; any bytes are a picture",
       {{"custom_mask_0.png", "zero"}, {"custom_mask_6.png", "six"}, {Picture(4, false), "GIF89a"}},
       {"3 F GIF89a", "3 T GIF89a"}},
      {"five slots in order, own thumbnails",
       {{Picture(1, false), "1f"},
        {Picture(1, true), "1t"},
        {Picture(2, false), "2f"},
        {Picture(3, false), "3f"},
        {Picture(3, true), "3t"},
        {Picture(4, false), "4f"},
        {Picture(5, false), "5f"},
        {Picture(5, true), "5t"}},
       {"0 F 1f", "0 T 1t", "1 F 2f", "1 T 2f", "2 F 3f", "2 T 3t", "3 F 4f", "3 T 4f", "4 F 5f",
        "4 T 5t"}},
  };
  for (const Case& c : cases) {
    // The folder is emptied for each case, or pictures left by the case before would show up as
    // further records.
    fs::remove_all(masks_folder());
    fs::create_directories(masks_folder());
    for (const auto& [name, bytes] : c.files)
      Put(name, bytes);
    const std::vector<MaskFile> masks = LoadCustomMasks();
    std::vector<std::string> got;
    for (const MaskFile& mask : masks) {
      got.push_back(std::to_string(mask.index) + (mask.thumbnail ? " T " : " F ") + *mask.bytes);
      // The expected name takes its stamp from the full picture even for a thumbnail record, so a
      // thumbnail with its own file still carries the picture's name.
      const fs::path full = masks_folder() / Picture(mask.index + 1, false);
      EXPECT_EQ(mask.name, "mask" + std::to_string(mask.index + 1) + "_" + Stamp(full)) << c.what;
    }
    EXPECT_EQ(got, c.expected) << c.what;
    // Steps over the pairs of full picture and thumbnail. The bound is written as i + 1 < size()
    // because size() - 1 would wrap around for the cases that give no records.
    for (size_t i = 0; i + 1 < masks.size(); i += 2) {
      EXPECT_EQ(masks[i].name, masks[i + 1].name) << c.what;
      // Equal bytes mean here that the slot had no thumbnail file. Both records must then point at
      // one buffer, not at two equal copies; slots with their own thumbnail, such as "1f" and
      // "1t", are passed over.
      if (*masks[i].bytes == *masks[i + 1].bytes) {
        EXPECT_EQ(masks[i].bytes.get(), masks[i + 1].bytes.get()) << c.what << ": shared";
      }
    }
  }
}

TEST_F(MaskFolderTest, ANewPictureGetsANewName) {
  Put(Picture(2, false), "old");
  const fs::path path = masks_folder() / Picture(2, false);
  // The old time is set thirty hours back by hand, so that the two write times differ however
  // coarse the file system's clock is.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(30));
  const std::string first = LoadCustomMasks().at(0).name;
  // Loading again without touching the file must give the same name: it depends on the file, not
  // on the moment of loading.
  EXPECT_EQ(LoadCustomMasks().at(0).name, first);
  Put(Picture(2, false), "new");
  fs::last_write_time(path, fs::file_time_type::clock::now());
  const std::vector<MaskFile> again = LoadCustomMasks();
  EXPECT_NE(again.at(0).name, first);
  EXPECT_EQ(*again.at(0).bytes, "new");
}

TEST_F(MaskFolderTest, OnlyRegularFilesOfBoundedSizeAreRead) {
  std::string bytes;
  fs::create_directories(masks_folder() / Picture(1, false));  // a folder, not a picture
  EXPECT_FALSE(ReadWholeFile(masks_folder() / Picture(1, false), bytes));
  // One byte over the limit is refused, and exactly the limit, in slot 3 below, is still read.
  Put(Picture(2, false), std::string(kMaxMaskFileBytes + 1, 'x'));
  EXPECT_FALSE(ReadWholeFile(masks_folder() / Picture(2, false), bytes));
  Put(Picture(3, false), std::string(kMaxMaskFileBytes, 'x'));
  EXPECT_TRUE(ReadWholeFile(masks_folder() / Picture(3, false), bytes));
  EXPECT_FALSE(ReadWholeFile(masks_folder() / "missing.png", bytes));
  // Only slot 3 is left, and it counts twice: its picture and the thumbnail that shares its bytes.
  // Its index is 2.
  ASSERT_EQ(LoadCustomMasks().size(), 2u);
  EXPECT_EQ(LoadCustomMasks().at(0).index, 2);
}

class MaskCacheTest : public MaskFolderTest {
 protected:
  void SetUp() override {
    // The base setup runs first, because it makes the temporary folder and turns the log on.
    MaskFolderTest::SetUp();
    rex::cvar::SetFlagByName("net_gamertag", "ace");
  }
  fs::path cache() const { return work_ / "cache" / "utility"; }
  std::string Index() const { return ReadFile(cache() / "QELLogos.ini"); }
};

TEST_F(MaskCacheTest, ThePlayersSectionsAreReplacedAndTheirOldFilesRemoved) {
  // The old section is written as "Ace" while the player is "ace": sections are matched without
  // regard to case, and the new ones are written in the player's own spelling.
  WriteFile(cache() / "QELLogos.ini",
            "[Ace.full]\r\n0=mask1_aa.ful\r\n[Bob.full]\r\n0=mask4_bb.ful\r\n");
  WriteFile(cache() / "mask1_aa.ful", "old ace");
  WriteFile(cache() / "mask4_bb.ful", "bob");
  Put(Picture(2, false), "full two");
  Put(Picture(2, true), "thumb two");
  const std::vector<MaskFile> masks = LoadCustomMasks();
  const std::string name = masks.at(0).name;
  WriteMaskCache(cache(), masks);
  // Bob's section keeps its place and the player's new sections follow it. The key is the record's
  // index, so slot 2 is written as 1.
  EXPECT_EQ(Index(), "[Bob.full]\r\n0=mask4_bb.ful\r\n[ace.full]\r\n1=" + name +
                         ".ful\r\n[ace.thumbnail]\r\n1=" + name + ".tmb\r\n");
  EXPECT_EQ(ReadFile(cache() / (name + ".ful")), "full two");
  EXPECT_EQ(ReadFile(cache() / (name + ".tmb")), "thumb two");
  EXPECT_FALSE(fs::exists(cache() / "mask1_aa.ful"));
  EXPECT_EQ(ReadFile(cache() / "mask4_bb.ful"), "bob");
  // The log counts pictures, not records: one picture with its thumbnail is "1 masks".
  EXPECT_NE(Log().find("1 masks of ace in the game's cache ("), std::string::npos) << Log();

  // Written again with the same masks: the files the new index names stay.
  WriteMaskCache(cache(), masks);
  // Both the replaced index and the new one name these files, so removing the old section's files
  // has to spare names that are in use again.
  EXPECT_EQ(ReadFile(cache() / (name + ".ful")), "full two");
  EXPECT_EQ(ReadFile(cache() / (name + ".tmb")), "thumb two");
}

TEST_F(MaskCacheTest, IndexLinesAreKeptAsTheGameWroteThem) {
  struct Case {
    const char* what;
    std::string old_index;
    std::string expected;
  };
  const Case cases[] = {
      {"no masks: both sections go, nothing is written for the player",
       "[ACE.thumbnail]\r\n0=mask1_aa.tmb\r\n[Bob.full]\r\n0=mask4_bb.ful\r\n",
       "[Bob.full]\r\n0=mask4_bb.ful\r\n"},
      {"a header with blanks after ] is another section", "[ace.full] \r\n0=mask1_aa.ful\r\n",
       "[ace.full] \r\n0=mask1_aa.ful\r\n"},
      {"line feeds only, empty lines dropped", "[Bob.full]\n\n0=mask4_bb.ful\n\n",
       "[Bob.full]\r\n0=mask4_bb.ful\r\n"},
      {"lines before any section stay", "; note\r\n[ace.full]\r\n2=x.ful\r\n", "; note\r\n"},
  };
  for (const Case& c : cases) {
    WriteFile(cache() / "QELLogos.ini", c.old_index);
    // With an empty mask list the player's sections can only be removed, which leaves in the index
    // just the lines that were kept from before.
    WriteMaskCache(cache(), {});
    EXPECT_EQ(Index(), c.expected) << c.what;
  }
  EXPECT_NE(Log().find("0 masks of ace in the game's cache"), std::string::npos);
}

TEST_F(MaskCacheTest, NamesOutsideTheCacheFolderDeleteNothing) {
  fs::create_directories(cache() / "sub");
  WriteFile(work_ / "cache" / "x.ful", "parent");
  WriteFile(cache() / "sub" / "x.ful", "sub");
  WriteFile(cache() / "C:x.ful", "drive");
  WriteFile(cache() / "gone.ful", "mine");
  fs::create_directories(cache() / "empty_folder.ful");
  // Entries 0 to 5 are a parent path, a subfolder path, a drive prefix, the parent folder itself,
  // an empty name and a folder. Only entry 6 is the plain name of a file in the cache folder, so
  // only gone.ful may be deleted.
  WriteFile(cache() / "QELLogos.ini",
            "[ace.full]\r\n0=..\\x.ful\r\n1=sub/x.ful\r\n2=C:x.ful\r\n3=..\r\n4=\r\n"
            "5=empty_folder.ful\r\n6=gone.ful\r\n");
  WriteMaskCache(cache(), {});
  // The section is dropped whole, even though most of the names in it were refused for deletion.
  EXPECT_EQ(Index(), "");
  EXPECT_EQ(ReadFile(work_ / "cache" / "x.ful"), "parent");
  EXPECT_EQ(ReadFile(cache() / "sub" / "x.ful"), "sub");
  EXPECT_EQ(ReadFile(cache() / "C:x.ful"), "drive");
  // The folder is empty on purpose: std::filesystem::remove would delete an empty folder, so this
  // shows that folders are left alone.
  EXPECT_TRUE(fs::is_directory(cache() / "empty_folder.ful"));
  EXPECT_TRUE(fs::is_directory(work_ / "cache"));
  EXPECT_FALSE(fs::exists(cache() / "gone.ful"));
}

TEST_F(MaskCacheTest, AFileAnotherSectionStillNamesIsKept) {
  // Both sections name shared.ful. After the player's section is gone Bob's still names it, so
  // only mine.ful has lost its last user.
  WriteFile(cache() / "QELLogos.ini",
            "[Bob.full]\r\n0=shared.ful\r\n[ace.full]\r\n0=shared.ful\r\n1=mine.ful\r\n");
  WriteFile(cache() / "shared.ful", "bob's");
  WriteFile(cache() / "mine.ful", "ace's");
  WriteMaskCache(cache(), {});
  EXPECT_EQ(Index(), "[Bob.full]\r\n0=shared.ful\r\n");
  EXPECT_EQ(ReadFile(cache() / "shared.ful"), "bob's");
  EXPECT_FALSE(fs::exists(cache() / "mine.ful"));
}

TEST_F(MaskCacheTest, FailedWritesAreLoggedAndLoseNothing) {
  Put(Picture(1, false), "one");
  Put(Picture(2, false), "two");
  const std::vector<MaskFile> masks = LoadCustomMasks();
  const std::string one = masks.at(0).name;
  // Records come in pairs, so position 2 is the full picture of slot 2; position 1 is the
  // thumbnail of slot 1.
  const std::string two = masks.at(2).name;
  // A read-only picture file of slot 2 cannot be replaced: that record stays out of the index.
  WriteFile(cache() / (two + ".ful"), "stale");
  fs::permissions(cache() / (two + ".ful"), fs::perms::owner_read);
  WriteMaskCache(cache(), masks);
  // The records fail one by one: slot 2 is missing from the full section, yet its thumbnail, a
  // file of its own, is written and listed.
  EXPECT_EQ(Index(), "[ace.full]\r\n0=" + one + ".ful\r\n[ace.thumbnail]\r\n0=" + one +
                         ".tmb\r\n1=" + two + ".tmb\r\n");
  EXPECT_NE(Log().find("ERROR: cannot write "), std::string::npos);
  EXPECT_NE(Log().find(two + ".ful"), std::string::npos);

  // An index that cannot be replaced keeps its old files: nothing it names is deleted.
  const std::string old_index = "[ace.full]\r\n0=keep.ful\r\n";
  fs::permissions(cache() / "QELLogos.ini", fs::perms::owner_all);
  WriteFile(cache() / "QELLogos.ini", old_index);
  WriteFile(cache() / "keep.ful", "keep");
  fs::permissions(cache() / "QELLogos.ini", fs::perms::owner_read);
  // The new sections do not name keep.ful, so it would be deleted if the clean-up did not depend
  // on the new index being in place.
  WriteMaskCache(cache(), masks);
  EXPECT_EQ(Index(), old_index);
  EXPECT_EQ(ReadFile(cache() / "keep.ful"), "keep");
  EXPECT_NE(Log().find("QELLogos.ini"), std::string::npos);
}

TEST_F(MaskCacheTest, WithoutAPlayerNameNothingIsTouched) {
  rex::cvar::SetFlagByName("net_gamertag", "");
  Put(Picture(1, false), "one");
  WriteMaskCache(cache(), LoadCustomMasks());
  // Not even the cache folder is made, so the player name has to be checked before any folder or
  // file is created.
  EXPECT_FALSE(fs::exists(cache()));
  WriteMaskCache({}, LoadCustomMasks());
  EXPECT_EQ(Log(), "");
}

}  // namespace
}  // namespace qel::masks
