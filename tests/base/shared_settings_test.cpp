// Settings read across threads: their registration, text forms and snapshots.
#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/shared_settings.h"

// The name in each definition also names an accessor, FLAGS_<name>_storage_(), through which the
// tests reach the live setting. The settings last as long as the process, so a value one test
// leaves behind is what the next one finds, and the defaults test has to see them before another
// test stores something else.
QEL_CVAR_SHARED(bool, shared_test_switch, true, "Debug", "A shared switch");
QEL_CVAR_SHARED(int32_t, shared_test_count, 60, "Debug", "A shared int with a range",
                .range(0, 240));
QEL_CVAR_SHARED(uint32_t, shared_test_mask, 7u, "Debug", "A shared unsigned setting");
QEL_CVAR_SHARED(double, shared_test_ratio, 0.5, "Debug", "A shared double");
QEL_CVAR_SHARED_STRING(shared_test_name, "any", "Debug", "A shared string",
                       .allowed({"any", "first", "second"}));

namespace {

TEST(SharedSettings, RegisterWithTheirDefaultsAndTextForms) {
  EXPECT_EQ(rex::cvar::GetFlagByName("shared_test_switch"), "true");
  EXPECT_EQ(rex::cvar::GetFlagByName("shared_test_count"), "60");
  EXPECT_EQ(rex::cvar::GetFlagByName("shared_test_mask"), "7");
  // A double is written with six decimals, so the text compared is "0.500000" although the default
  // was given as 0.5.
  EXPECT_EQ(rex::cvar::GetFlagByName("shared_test_ratio"), "0.500000");
  EXPECT_EQ(rex::cvar::GetFlagByName("shared_test_name"), "any");

  // The entry is built directly here, so its type, default text and lifecycle can be checked
  // without looking a name up. The accessor itself is passed, not a value read from it.
  auto entry = qel::cvars::MakeSharedEntry<int32_t>("x", "Debug", "help",
                                                    &FLAGS_shared_test_count_storage_, 60);
  EXPECT_EQ(entry.type, rex::cvar::kFlagInt32);
  EXPECT_EQ(entry.default_value, "60");
  EXPECT_EQ(entry.lifecycle, rex::cvar::Lifecycle::kRuntime);
}

TEST(SharedSettings, TheRegistryWritesThroughStoreAndReadsThroughLoad) {
  auto& count = FLAGS_shared_test_count_storage_();
  EXPECT_TRUE(rex::cvar::SetFlagByName("shared_test_count", "144"));
  EXPECT_EQ(count.Load(), 144);
  EXPECT_FALSE(rex::cvar::SetFlagByName("shared_test_count", "241"));  // outside its range
  // A refused write keeps the last accepted value: 241 is neither cut down to 240 nor replaced by
  // the default 60.
  EXPECT_EQ(count.Load(), 144);
  EXPECT_FALSE(rex::cvar::SetFlagByName("shared_test_count", "fast"));  // refused text
  EXPECT_EQ(count.Load(), 144);
  count.Store(1000);  // the accessor bypasses the range, as a plain setting's does
  EXPECT_EQ(rex::cvar::GetFlagByName("shared_test_count"), "1000");
  count.Store(60);

  auto& on = FLAGS_shared_test_switch_storage_();
  // The three calls on this switch all return true, so only the load after each tells what was
  // stored. "TRUE" is accepted yet reads as false, and "yes" then turns the switch back on, which
  // shows that it too was written.
  EXPECT_TRUE(rex::cvar::SetFlagByName("shared_test_switch", "On"));  // "on" in any letter case
  EXPECT_TRUE(on.Load());
  EXPECT_TRUE(rex::cvar::SetFlagByName("shared_test_switch", "TRUE"));  // the others exactly
  EXPECT_FALSE(on.Load());
  EXPECT_TRUE(rex::cvar::SetFlagByName("shared_test_switch", "yes"));
  EXPECT_TRUE(on.Load());

  // A negative text is refused instead of wrapping round to 4294967295, so the mask keeps its 7.
  EXPECT_FALSE(rex::cvar::SetFlagByName("shared_test_mask", "-1"));
  EXPECT_EQ(FLAGS_shared_test_mask_storage_().Load(), 7u);
  // The exponent form is accepted, and "1e-1" gives the same double as the literal 0.1, which is
  // why an exact comparison works.
  EXPECT_TRUE(rex::cvar::SetFlagByName("shared_test_ratio", "1e-1"));
  EXPECT_EQ(FLAGS_shared_test_ratio_storage_().Load(), 0.1);
  // The whole text has to be a number: "0.25x" is not read as 0.25, and 0.1 stays.
  EXPECT_FALSE(rex::cvar::SetFlagByName("shared_test_ratio", "0.25x"));
  EXPECT_EQ(FLAGS_shared_test_ratio_storage_().Load(), 0.1);

  auto& name = FLAGS_shared_test_name_storage_();
  EXPECT_TRUE(rex::cvar::SetFlagByName("shared_test_name", "first"));
  EXPECT_EQ(name.Load(), "first");
  EXPECT_FALSE(rex::cvar::SetFlagByName("shared_test_name", "First"));  // not an allowed value
  EXPECT_EQ(name.Load(), "first");
  // Store() also goes past the list of allowed values, and the registry hands the text back with
  // its spaces and quotes unchanged.
  name.Store("  kept \"as\" given  ");
  EXPECT_EQ(rex::cvar::GetFlagByName("shared_test_name"), "  kept \"as\" given  ");
  name.Store("any");
}

TEST(SharedSettings, AHeldSnapshotOutlivesLaterStores) {
  auto& name = FLAGS_shared_test_name_storage_();
  name.Store("first");
  std::shared_ptr<const std::string> held = name.Snapshot();
  std::string copy = name.Load();
  name.Store(std::string(4096, 'x'));  // a new allocation, not a write into the old text
  EXPECT_EQ(*held, "first");
  EXPECT_EQ(copy, "first");
  EXPECT_EQ(name.Load().size(), 4096u);
  // While held keeps the old string alive its address cannot be used again, so different pointers
  // prove a new allocation.
  EXPECT_NE(name.Snapshot().get(), held.get());
  name.Store("any");
}

TEST(SharedSettings, EveryStoreMovesTheVersion) {
  auto& name = FLAGS_shared_test_name_storage_();
  // Stores in other tests move the same counter, so the checks are relative to the value read
  // here.
  const uint64_t before = name.Version();
  name.Store("first");
  EXPECT_EQ(name.Version(), before + 1);
  name.Store("first");  // the same text counts too: a reader only parses once more
  EXPECT_EQ(name.Version(), before + 2);
  ASSERT_TRUE(rex::cvar::SetFlagByName("shared_test_name", "second"));
  // A write by name is only required to move the version on, not by how much.
  EXPECT_GT(name.Version(), before + 2);
  name.Store("any");
}

// A writer stores while readers load: every value a reader sees is one that was stored whole
// (under ThreadSanitizer, also no report).
TEST(SharedSettings, ReadersSeeOnlyWholeValuesWhileAWriterStores) {
  auto& name = FLAGS_shared_test_name_storage_();
  auto& ratio = FLAGS_shared_test_ratio_storage_();
  // The lengths differ widely (5, 300, 0 and 70), so a mix of two texts would match none of them.
  const std::string texts[] = {"first", std::string(300, 's'), "", std::string(70, 't')};
  // Both settings get a known value before the readers start. A reader may load before the
  // writer's first store, and a ratio left over from another test would count as torn.
  name.Store("any");
  ratio.Store(0.5);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        std::string text = name.Load();
        bool whole = false;
        for (const std::string& t : texts)
          whole |= text == t || text == "any";
        double value = ratio.Load();
        if (!whole || !(value == 0.5 || value == 0.25))
          torn.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 20000; ++i) {
    // The index runs through the four texts while the ratio is 0.5 on even rounds and 0.25 on odd
    // ones. The two stores are separate, so readers judge each value by itself and never as a
    // pair.
    name.Store(texts[i % 4]);
    ratio.Store(i % 2 ? 0.25 : 0.5);
  }
  // The readers loop until this flag is set, so it has to come before the joins, and torn is read
  // after them, when its count is final.
  done.store(true);
  for (std::thread& reader : readers)
    reader.join();
  EXPECT_EQ(torn.load(), 0);
  name.Store("any");
  ratio.Store(0.5);
}

}  // namespace
