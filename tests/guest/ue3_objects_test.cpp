/*
 * Checks the lookups that read Unreal Engine 3 objects out of guest memory: classes, property
 * offsets, names, live objects and the way to a local player's controller. The fixture builds a
 * small object world in guest memory; the tests ask the lookups about it and alter single words to
 * break a step. Failures have fixed answers: 0, -1, false, an empty text or "?". Found classes are
 * kept and a missing one is searched again only after a wait, so the tests move a fake clock and
 * add objects in a deliberate order.
 */
#include "guest/ue3_objects.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <title/fixtures.h>
#include <title/ue3_world.h>

#include <atomic>
#include <string>
#include <string_view>

#include "guest/guest_memory.h"
#include "guest/ue3_objects_seam.h"

namespace {

using title::fixtures::GuestEnv;
using title::fixtures::Ue3World;

// Only moves forward and is not set back between tests, so each test counts from wherever the last
// one left it.
std::atomic<uint64_t> fake_now{100000};
uint64_t FakeNow() {
  return fake_now.load();
}

// Object <- Actor <- Pawn, and Texture beside Actor; a few properties of each kind.
class Ue3ObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world_.ok());
    qel::ue3::seam::SetTickSource(&FakeNow);
    object_ = world_.AddClass("Object", 0);
    actor_ = world_.AddClass("Actor", object_);
    pawn_ = world_.AddClass("Pawn", actor_);
    texture_ = world_.AddClass("Texture", object_);
    world_.AddProperty("IntProperty", actor_, "Health", 0x1A0);
    world_.AddBoolProperty(actor_, "bHidden", 0x1A4, 0x4);
    world_.AddBoolProperty(actor_, "bStatic", 0x1A4, 0x1);
    world_.AddProperty("FloatProperty", pawn_, "GroundSpeed", 0x300);
    world_.AddProperty("ObjectProperty", object_, "Outer", 0x28);
    // The stored number is one more than the one shown: 3 gives Pawn_2, and 0 gives no suffix.
    pawn_instance_ = world_.AddObject("Pawn", pawn_, 0, 3);
  }
  void TearDown() override { qel::ue3::seam::SetTickSource(nullptr); }
  const uint8_t* base() const { return env_.base(); }

  GuestEnv env_;
  // Needs env_ already built, so it must stay declared after it.
  Ue3World world_{env_};
  uint32_t object_ = 0, actor_ = 0, pawn_ = 0, texture_ = 0, pawn_instance_ = 0;
};

TEST_F(Ue3ObjectsTest, FindsClassesAndRetriesAMissOnlyAfter5000Ms) {
  EXPECT_EQ(qel::ue3::FindGuestClass(base(), "Actor"), actor_);
  EXPECT_EQ(qel::ue3::FindGuestClass(base(), "Pawn"), pawn_);
  // An object named like a class whose class is not "Class" is not a class.
  world_.AddObject("Decoy", pawn_);
  EXPECT_EQ(qel::ue3::FindGuestClass(base(), "Decoy"), 0u);

  // This miss starts the wait. Adding the class right after it changes nothing until the clock has
  // moved 5000, here 4999 and then 1.
  EXPECT_EQ(qel::ue3::FindGuestClass(base(), "Weapon"), 0u);
  uint32_t weapon = world_.AddClass("Weapon", actor_);
  fake_now += 4999;
  EXPECT_EQ(qel::ue3::FindGuestClass(base(), "Weapon"), 0u) << "searched again too early";
  fake_now += 1;
  EXPECT_EQ(qel::ue3::FindGuestClass(base(), "Weapon"), weapon);
  // A found class stays, whatever becomes of its slot.
  world_.FreeSlot(0);
  EXPECT_EQ(qel::ue3::FindGuestClass(base(), "Weapon"), weapon);
}

TEST_F(Ue3ObjectsTest, PropertyOffsetsAreFoundOnTheDeclaringClassOnlyAndCached) {
  EXPECT_EQ(qel::ue3::FindPropertyOffset(base(), "Actor", "Health"), 0x1A0);
  EXPECT_EQ(qel::ue3::FindPropertyOffset(base(), "Pawn", "GroundSpeed"), 0x300);
  // Inherited from Actor: not found under Pawn, and the miss stays cached.
  EXPECT_EQ(qel::ue3::FindPropertyOffset(base(), "Pawn", "Health"), -1);
  world_.AddProperty("IntProperty", pawn_, "Health", 0x400);
  EXPECT_EQ(qel::ue3::FindPropertyOffset(base(), "Pawn", "Health"), -1);
  // A type class named exactly "Property" does not make a property.
  world_.AddProperty("Property", texture_, "SizeX", 0x60);
  EXPECT_EQ(qel::ue3::FindPropertyOffset(base(), "Texture", "SizeX"), -1);
}

TEST_F(Ue3ObjectsTest, PropertyOfAClassNotLoadedYetIsFoundOnceTheClassExists) {
  // The class itself is missing here, so the result is not kept for good, unlike that of a
  // property missing from a class that is loaded.
  EXPECT_EQ(qel::ue3::FindPropertyOffset(base(), "Vehicle", "Seats"), -1);
  uint32_t vehicle = world_.AddClass("Vehicle", actor_);
  world_.AddProperty("IntProperty", vehicle, "Seats", 0x500);
  fake_now += 5000;
  EXPECT_EQ(qel::ue3::FindPropertyOffset(base(), "Vehicle", "Seats"), 0x500);
}

TEST_F(Ue3ObjectsTest, BoolPropertiesGiveOffsetAndMask) {
  struct Case {
    const char* cls;
    const char* property;
    bool found;
    int32_t offset;
    uint32_t mask;
  } cases[] = {
      {"Actor", "bHidden", true, 0x1A4, 0x4}, {"Actor", "bStatic", true, 0x1A4, 0x1},
      {"Actor", "Health", false, 0x1A0, 0},  // not a bool
      {"Actor", "bMissing", false, -1, 0},    {"Nothing", "bHidden", false, -1, 0},
  };
  for (const auto& c : cases) {
    // Neither 12345 may survive: the outputs are written on failure too. Health is found but is no
    // bool, so its offset 0x1A0 comes back with mask 0, while a missing property gives -1 and 0.
    int32_t offset = 12345;
    uint32_t mask = 12345;
    EXPECT_EQ(qel::ue3::FindBoolProperty(base(), c.cls, c.property, &offset, &mask), c.found)
        << c.cls << "." << c.property;
    EXPECT_EQ(offset, c.offset) << c.cls << "." << c.property;
    EXPECT_EQ(mask, c.mask) << c.cls << "." << c.property;
  }
}

TEST_F(Ue3ObjectsTest, IsAWalksTheSuperChain) {
  EXPECT_TRUE(qel::ue3::GuestObjectIsA(base(), pawn_instance_, pawn_));
  EXPECT_TRUE(qel::ue3::GuestObjectIsA(base(), pawn_instance_, actor_));
  EXPECT_TRUE(qel::ue3::GuestObjectIsA(base(), pawn_instance_, object_));
  EXPECT_FALSE(qel::ue3::GuestObjectIsA(base(), pawn_instance_, texture_));
  EXPECT_FALSE(qel::ue3::GuestObjectIsA(base(), pawn_instance_, 0));
  // A class whose super chain loops ends after 32 comparisons.
  uint32_t looped = world_.AddClass("Looped", 0);
  // Byte 60 of a class holds its superclass; pointing it at the class itself makes the chain
  // endless. The match with looped is found at once, the one with actor_ never, so only the limit
  // ends that walk.
  env_.Write32(looped + 60, looped);
  uint32_t thing = world_.AddObject("Thing", looped);
  EXPECT_TRUE(qel::ue3::GuestObjectIsA(base(), thing, looped));
  EXPECT_FALSE(qel::ue3::GuestObjectIsA(base(), thing, actor_));
}

TEST_F(Ue3ObjectsTest, NamesCarryTheirNumberAndRefuseDamagedText) {
  EXPECT_EQ(qel::ue3::GuestObjectPath(base(), pawn_instance_), "Pawn_2");
  EXPECT_EQ(qel::ue3::GuestObjectPath(base(), actor_), "Actor");
  uint32_t first = world_.AddObject("Pawn", pawn_, 0, 1);
  EXPECT_EQ(qel::ue3::GuestObjectPath(base(), first), "Pawn_0");
  // The name is compared without its number but with case: Pawn fits Pawn_2, pawn does not.
  EXPECT_TRUE(qel::ue3::GuestObjectHasName(base(), pawn_instance_, "Pawn"));
  EXPECT_FALSE(qel::ue3::GuestObjectHasName(base(), pawn_instance_, "pawn"));

  EXPECT_EQ(qel::ue3::GuestNameString(base(), world_.Name("Actor")), "Actor");
  EXPECT_EQ(qel::ue3::GuestObjectName(base(), world_.Name("Actor")), "Actor");
  // Bytes outside printable ASCII refuse the whole name: 0x7F, the two bytes of the accented
  // letter and, further down, 0x01.
  EXPECT_EQ(qel::ue3::GuestNameString(base(), world_.RawName("Bad\x7F")), "");
  EXPECT_EQ(qel::ue3::GuestNameString(base(), world_.RawName("Caf\xC3\xA9")), "");
  EXPECT_EQ(qel::ue3::GuestNameString(base(), world_.RawName("")), "");
  EXPECT_EQ(qel::ue3::GuestNameString(base(), 0x100000), "");
  EXPECT_EQ(qel::ue3::GuestNameString(base(), 0x0FFFFF), "");  // past the table: probed
  uint32_t unnamed = world_.AddObject("X", pawn_);
  // Byte 44 of an object holds its name's index and byte 48 the number, so a test can swap the
  // name in place.
  env_.Write32(unnamed + 44, world_.RawName("\x01"));
  EXPECT_EQ(qel::ue3::GuestObjectPath(base(), unnamed), "?");

  // A short name just before memory that cannot be read: only its bytes up to the zero byte
  // count. A text that runs into that memory gives nothing.
  const uint32_t block = env_.Alloc(0x20000, 0x10000);
  ASSERT_NE(block, 0u);
  ASSERT_TRUE(env_.memory().Protect(block + 0x10000, 0x10000, PAGE_NOACCESS));
  // The record's text (16 bytes in) starts 4 bytes before the unreadable page.
  const uint32_t record = block + 0x10000 - 20;
  // The views carry explicit lengths because a literal alone would stop at its zero byte. The
  // first two names end with their zero byte before the page; Abcd has none within its four bytes,
  // so the text would go on into the page and is refused.
  const struct {
    std::string_view bytes;
    const char* path;
  } edge_names[] = {{{"Ab\0", 3}, "Ab"}, {{"Abc\0", 4}, "Abc"}, {"Abcd", "?"}};
  for (const auto& c : edge_names) {
    SCOPED_TRACE(std::string(c.bytes));
    for (size_t i = 0; i < c.bytes.size(); ++i)
      qel::guest::Write8(env_.base(), record + 16 + static_cast<uint32_t>(i),
                         static_cast<uint8_t>(c.bytes[i]));
    const uint32_t index = world_.RawName("");
    env_.Write32(world_.name_table() + index * 4, record);
    const uint32_t object = world_.AddObject("Y", pawn_);
    env_.Write32(object + 44, index);
    EXPECT_EQ(qel::ue3::GuestObjectPath(base(), object), c.path);
    EXPECT_EQ(qel::ue3::GuestObjectName(base(), index),
              std::string_view(c.path) == "?" ? "" : c.path);
  }
  // An empty name with a number is the number alone; only an empty whole is "?".
  env_.Write32(unnamed + 44, world_.RawName(""));
  EXPECT_EQ(qel::ue3::GuestObjectPath(base(), unnamed), "?");
  env_.Write32(unnamed + 48, 3);
  EXPECT_EQ(qel::ue3::GuestObjectPath(base(), unnamed), "_2");
  // A name text ends after 64 bytes without a zero byte.
  env_.Write32(unnamed + 48, 0);
  env_.Write32(unnamed + 44, world_.RawName(std::string(64, 'n') + "tail"));
  EXPECT_EQ(qel::ue3::GuestObjectPath(base(), unnamed), std::string(64, 'n'));
}

TEST_F(Ue3ObjectsTest, LiveObjectsAreThoseInTheirSlot) {
  EXPECT_TRUE(qel::ue3::IsLiveGuestObject(base(), pawn_instance_));
  // Byte 4 of an object holds its slot in the object array. An object counts as live when that
  // slot points back to it, so emptying the slot is enough to end that.
  uint32_t index = env_.Read32(pawn_instance_ + 4);
  world_.FreeSlot(index);
  EXPECT_FALSE(qel::ue3::IsLiveGuestObject(base(), pawn_instance_));
  env_.Write32(actor_ + 4, 999);  // index beyond the count
  EXPECT_FALSE(qel::ue3::IsLiveGuestObject(base(), actor_));
  EXPECT_EQ(qel::ue3::GuestObjectAt(base(), index), 0u);
  EXPECT_EQ(qel::ue3::GuestObjectCount(base()), world_.count());
}

TEST_F(Ue3ObjectsTest, PropertyListCoversTheChainSortedByOffset) {
  auto properties = qel::ue3::ListObjectProperties(base(), pawn_);
  // Outer comes from Object, Health and the two flags from Actor, GroundSpeed from Pawn.
  ASSERT_EQ(properties.size(), 5u);
  EXPECT_EQ(properties[0].name, "Outer");
  EXPECT_EQ(properties[0].type, "ObjectProperty");
  EXPECT_EQ(properties[0].owner, "Object");
  EXPECT_EQ(properties[1].name, "Health");
  EXPECT_EQ(properties[1].offset, 0x1A0);
  // The two flags have the same offset, so only that is checked and not which comes first.
  EXPECT_EQ(properties[2].offset, 0x1A4);
  EXPECT_EQ(properties[3].offset, 0x1A4);
  EXPECT_EQ(properties[4].name, "GroundSpeed");
  EXPECT_EQ(properties[4].owner, "Pawn");
  EXPECT_EQ(qel::ue3::ListObjectProperties(base(), texture_).size(), 1u);
  EXPECT_TRUE(qel::ue3::ListObjectProperties(base(), 0x50000000u).empty());
}

TEST_F(Ue3ObjectsTest, BadAddressesFailWithoutTouchingMemory) {
  // Null, addresses below 0x10000, unaligned and unmapped ones, and some at or above 0x90000000.
  // At 0xFFFFFFFC adding a field's offset wraps past 32 bits, and at 0x8FFFFFFC the fields reach
  // beyond 0x90000000.
  const uint32_t bad[] = {0,           2,           0x0000FFFCu, actor_ + 2, 0x50000000u,
                          0x7FC80000u, 0x90000000u, 0xFFFFFFFCu, 0x8FFFFFFCu};
  for (uint32_t address : bad) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(qel::ue3::IsLiveGuestObject(base(), address));
    EXPECT_FALSE(qel::ue3::GuestObjectIsA(base(), address, actor_));
    EXPECT_FALSE(qel::ue3::GuestObjectHasName(base(), address, "Actor"));
    EXPECT_EQ(qel::ue3::GuestObjectPath(base(), address), "?");
    EXPECT_TRUE(qel::ue3::ListObjectProperties(base(), address).empty());
  }
  // A class word pointing nowhere, a name entry pointing nowhere.
  uint32_t orphan = world_.AddObject("Orphan", 0x50000000u);
  EXPECT_FALSE(qel::ue3::GuestObjectIsA(base(), orphan, actor_));
  env_.Write32(world_.name_table() + world_.Name("Orphan") * 4, 0x50000000u);
  EXPECT_EQ(qel::ue3::GuestObjectPath(base(), orphan), "?");
  // An object array pointer that leads nowhere.
  env_.Write32(qel::ue3::kObjectArrayData, 0x50000000u);
  EXPECT_EQ(qel::ue3::GuestObjectAt(base(), 0), 0u);
  EXPECT_EQ(qel::ue3::FindGuestClass(base(), "Texture"), 0u);
}

// The engine with two local players: the first of controller id 5, the second of id 1.
TEST_F(Ue3ObjectsTest, TheWalkToALocalPlayersControllerRefusesEveryMissingOrBadStep) {
  using qel::ue3::kFirstLocalPlayer;
  using qel::ue3::LocalPlayerController;
  // The walk goes from kEngine to the engine, to the player array at 0x334 with its count at
  // 0x338, then to a player, whose controller id is at 0x60 and controller at 0x40.
  const uint32_t engine = env_.Alloc(0x340), players = env_.Alloc(32), first = env_.Alloc(0x80),
                 second = env_.Alloc(0x80), unmapped = 0x50000000u;
  EXPECT_EQ(LocalPlayerController(base(), 1), 0u) << "no engine yet";
  env_.Write32(qel::ue3::kEngine, engine);
  env_.Write32(engine + 0x334, players);
  env_.Write32(engine + 0x338, 2);
  env_.Write32(players, first);
  env_.Write32(players + 4, second);
  env_.Write32(first + 0x60, 5);
  env_.Write32(first + 0x40, 0xAAAA0000u);  // the controller word is given back as stored
  env_.Write32(second + 0x60, 1);
  env_.Write32(second + 0x40, 0xBBBB0000u);
  ASSERT_EQ(LocalPlayerController(base(), 1), 0xBBBB0000u);
  ASSERT_EQ(LocalPlayerController(base(), 5), 0xAAAA0000u);
  ASSERT_EQ(LocalPlayerController(base(), kFirstLocalPlayer), 0xAAAA0000u);
  EXPECT_EQ(LocalPlayerController(base(), 2), 0u) << "no such controller id";

  // Each row changes one word; the walk for id 1 and for the first player then gives these.
  const struct {
    const char* what;
    uint32_t address;
    uint32_t value;
    uint32_t id_one;
    uint32_t first_player;
  } rows[] = {
      {"no engine", qel::ue3::kEngine, 0, 0, 0},
      {"an unaligned engine", qel::ue3::kEngine, engine + 2, 0, 0},
      {"an engine below the objects", qel::ue3::kEngine, 0xFFF0u, 0, 0},
      {"an engine above the objects", qel::ue3::kEngine, 0x90000000u, 0, 0},
      {"an unreadable engine", qel::ue3::kEngine, unmapped, 0, 0},
      {"no array", engine + 0x334, 0, 0, 0},
      {"an unreadable array", engine + 0x334, unmapped, 0, 0},
      {"a count of 0", engine + 0x338, 0, 0, 0},
      {"a negative count", engine + 0x338, 0xFFFFFFFFu, 0, 0},
      {"a count of 1", engine + 0x338, 1, 0, 0xAAAA0000u},
      {"a null first entry", players, 0, 0xBBBB0000u, 0},
      {"an unreadable first entry", players, unmapped, 0xBBBB0000u, 0},
      {"a null second entry", players + 4, 0, 0, 0xAAAA0000u},
      {"an unaligned second entry", players + 4, second + 1, 0, 0xAAAA0000u},
      {"another id in the second", second + 0x60, 3, 0, 0xAAAA0000u},
      {"the first also of id 1", first + 0x60, 1, 0xAAAA0000u, 0xAAAA0000u},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const uint32_t kept = env_.Read32(row.address);
    env_.Write32(row.address, row.value);
    EXPECT_EQ(LocalPlayerController(base(), 1), row.id_one);
    EXPECT_EQ(LocalPlayerController(base(), kFirstLocalPlayer), row.first_player);
    env_.Write32(row.address, kept);
  }

  // Only the first four local players are examined, whatever the count says.
  const uint32_t fifth = env_.Alloc(0x80);
  // Entries 2 and 3 repeat the first player, so they are readable and have id 5. Id 7 is only in
  // entry 4, which the count of 5 includes but the walk does not reach; moved to entry 3, it is
  // found.
  for (uint32_t i = 2; i < 4; ++i)
    env_.Write32(players + 4 * i, first);
  env_.Write32(players + 16, fifth);
  env_.Write32(fifth + 0x60, 7);
  env_.Write32(fifth + 0x40, 0xCCCC0000u);
  env_.Write32(engine + 0x338, 5);
  EXPECT_EQ(LocalPlayerController(base(), 7), 0u);
  env_.Write32(players + 12, fifth);
  EXPECT_EQ(LocalPlayerController(base(), 7), 0xCCCC0000u);

  // With a null engine, fields that happen to lie at small addresses are never read.
  env_.Write32(qel::ue3::kEngine, 0);
  // With page 0 mapped, 0 + 0x334 and 0 + 0x338 read as a good array and count. A walk that did
  // not stop at the null engine would find the second player and return 0xBBBB0000.
  ASSERT_TRUE(env_.memory().AllocFixed(0, 0x10000, PAGE_READWRITE));
  env_.Write32(0x334, players);
  env_.Write32(0x338, 2);
  EXPECT_EQ(LocalPlayerController(base(), 1), 0u);
  EXPECT_EQ(LocalPlayerController(base(), kFirstLocalPlayer), 0u);
}

TEST(Ue3ObjectsWithoutImage, EveryLookupFailsWhenTheGlobalsAreNotMapped) {
  // No Ue3World is built, so the addresses of the engine's globals are not mapped. Each lookup has
  // to notice that and give its usual failure value.
  GuestEnv env;
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(qel::ue3::GuestObjectCount(env.base()), 0u);
  EXPECT_EQ(qel::ue3::GuestObjectAt(env.base(), 0), 0u);
  EXPECT_EQ(qel::ue3::FindGuestClass(env.base(), "Actor"), 0u);
  EXPECT_EQ(qel::ue3::FindPropertyOffset(env.base(), "Actor", "Health"), -1);
  EXPECT_EQ(qel::ue3::GuestNameString(env.base(), 1), "");
  EXPECT_EQ(qel::ue3::LocalPlayerController(env.base(), 0), 0u);
}

}  // namespace
