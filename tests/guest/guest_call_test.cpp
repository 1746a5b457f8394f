/*
 * Calls guest functions from host code and checks what crosses the boundary. A test gives a guest
 * address a scripted body, calls it through CallGuest or CallGuestVirtual on the environment's
 * context, then compares what the body saw, what came back in the result and what is left in the
 * context. The function table decides which host function an address reaches, so later tests check
 * overrides, host installs and the table itself. Scripts are registered by address apart from the
 * fixture object, which is why they are cleared after each fixture test. The runtime test at the
 * end needs to start with no runtime alive.
 */
#include "guest/guest_call.h"

#include <gtest/gtest.h>

#include <rex/function_dispatcher.h>
#include <rex/runtime.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/scripting.h>

#include <cstring>
#include <vector>

#include "guest/guest_memory.h"
#include "overrides/test_override.h"

namespace {

using qel::guest::CallGuest;
using qel::guest::CallGuestVirtual;
using title::fixtures::GuestEnv;

constexpr uint32_t kCallee = 0x82916720;      // a listed function with the default body
constexpr uint32_t kOther = 0x82923180;       // another one
constexpr uint32_t kOverridden = 0x829177E0;  // overridden by overrides/test_override.cpp

class GuestCallTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.ok()); }
  // Several scripts capture locals of their test by reference, so none may stay registered once
  // the test body has returned.
  void TearDown() override { title::ClearScripts(); }
  PPCContext& ctx() { return env_.context(); }
  GuestEnv env_;
};

TEST_F(GuestCallTest, RestoresTheFirst2640BytesAndKeepsTheLast48AsTheCalleeLeftThem) {
  auto* bytes = reinterpret_cast<uint8_t*>(&ctx());
  // Multiplying by 7 gives neighbouring bytes different values (1, 8, 15, ...) and repeats only
  // after 256 bytes, so a restore that is shifted or too short shows up in the comparison.
  for (size_t i = 0; i < sizeof(PPCContext); ++i)
    bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  // The fill also overwrote r1 with pattern bytes. A usable stack pointer has to be back before
  // the snapshot is taken, because the call works from r1 and the snapshot must hold the same
  // value.
  ctx().r1.u64 = env_.stack_top() - 0x200;
  std::vector<uint8_t> before(bytes, bytes + sizeof(PPCContext));
  title::ScriptBody(kCallee, [](PPCContext& c, uint8_t*) {
    // The wipe comes first, otherwise it would erase the two results. The upper half of r3 is set
    // on purpose: the result keeps the low 32 bits, 0x12345678.
    std::memset(&c, 0xCD, sizeof(PPCContext));
    c.r3.u64 = 0xFFFFFFFF12345678ull;
    c.f1.f64 = 2.5;
  });

  auto result = CallGuest(ctx(), env_.base(), kCallee, {});

  ASSERT_TRUE(result.called);
  EXPECT_EQ(result.r3, 0x12345678u);
  EXPECT_EQ(result.f1, 2.5);
  // The pointer still refers to the live context, so this compares its state after the call with
  // the snapshot.
  EXPECT_EQ(std::memcmp(bytes, before.data(), kPPCContextRestoredBytes), 0);
  // The tail must still hold the callee's 0xCD fill: changes made there by a callee stay visible
  // to the caller.
  for (size_t i = kPPCContextRestoredBytes; i < kPPCContextSavedBytes; ++i) {
    EXPECT_EQ(bytes[i], 0xCD) << "byte " << i << " was restored";
  }
}

TEST_F(GuestCallTest, LowersTheStackPointerBelowItsRoundedValue) {
  uint32_t top = env_.stack_top() - 0x100;
  // The expected values assume that top is a multiple of 16. The stack pointer is rounded down to
  // 16 and then lowered by 1024: top + 15 becomes top - 1024, while top - 1 first drops to top -
  // 16.
  struct Case {
    uint32_t r1;
    uint32_t callee_r1;
  } cases[] = {
      {top, top - 1024},
      {top + 4, top - 1024},
      {top + 15, top - 1024},
      {top - 1, top - 16 - 1024},
  };
  for (const auto& c : cases) {
    uint64_t seen = 0;
    // The body is scripted again in each round because it refers to that round's own variable.
    title::ScriptBody(kCallee, [&](PPCContext& callee, uint8_t*) { seen = callee.r1.u64; });
    ctx().r1.u64 = c.r1;
    // The scratch area ends at the rounded stack pointer, before the 1024 bytes are taken off; for
    // top + 4 that is top.
    EXPECT_EQ(qel::guest::ScratchTop(ctx()), c.callee_r1 + 1024);
    ASSERT_TRUE(CallGuest(ctx(), env_.base(), kCallee, {}).called);
    EXPECT_EQ(seen, c.callee_r1) << std::hex << c.r1;
    // The caller gets its own value back, not the rounded one.
    EXPECT_EQ(ctx().r1.u64, c.r1);
  }
  uint64_t seen = 0;
  title::ScriptBody(kCallee, [&](PPCContext& callee, uint8_t*) { seen = callee.r1.u64; });
  ctx().r1.u64 = top + 4;
  // Without a scratch area the callee runs on the caller's stack pointer as it is, neither rounded
  // nor lowered, so an unaligned top + 4 arrives unchanged.
  CallGuest(ctx(), env_.base(), kCallee, {}, /*uses_scratch=*/false);
  EXPECT_EQ(seen, top + 4);
}

TEST_F(GuestCallTest, PassesArgumentsInR3ToR10AndRefusesMore) {
  std::vector<uint64_t> seen;
  title::ScriptBody(kCallee, [&](PPCContext& c, uint8_t*) {
    seen = {c.r3.u64, c.r4.u64, c.r5.u64, c.r6.u64, c.r7.u64, c.r8.u64, c.r9.u64, c.r10.u64};
  });
  // Registers are 64 bits wide. RegisterFromS32 extends the sign, so -4 arrives as
  // 0xFFFFFFFFFFFFFFFC, whereas the plain unsigned 0xFFFFFFFF keeps a zero upper half.
  auto result = CallGuest(ctx(), env_.base(), kCallee,
                          {1, 2, 3, qel::guest::RegisterFromS32(-4), 5, 6, 7, 0xFFFFFFFFu});
  ASSERT_TRUE(result.called);
  EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2, 3, 0xFFFFFFFFFFFFFFFCull, 5, 6, 7, 0xFFFFFFFFull}));

  seen.clear();
  // Nine arguments exceed the eight registers. The call is refused as a whole: the body does not
  // run with a shortened list, which the emptied vector proves.
  EXPECT_FALSE(CallGuest(ctx(), env_.base(), kCallee, {1, 2, 3, 4, 5, 6, 7, 8, 9}).called);
  EXPECT_TRUE(seen.empty());
}

TEST_F(GuestCallTest, ScratchAreaCarriesArgumentMemoryAndResultsAcrossTheCall) {
  uint8_t* base = env_.base();
  // Scratch addresses derive from the current r1, so they have to be taken from the same context,
  // with r1 unchanged, that is later passed to the call.
  uint32_t text = qel::guest::ScratchAddress(ctx(), 64);
  uint32_t out = qel::guest::ScratchAddress(ctx(), 16);
  title::fixtures::WriteString(base, text, "hello");
  title::ScriptBody(kCallee, [](PPCContext& c, uint8_t* b) {
    // The arguments lie in the scratch area, above the callee's stack pointer.
    EXPECT_GE(c.r3.u32, c.r1.u32);
    // The call lowers r1 by 1024, so this bound says that the address is still below the caller's
    // rounded stack pointer.
    EXPECT_LT(c.r4.u32, c.r1.u32 + 1024);
    uint32_t length = 0;
    while (qel::guest::Read8(b, c.r3.u32 + length))
      ++length;
    // Only the context is restored after a call. Memory is not, which is how the length gets back
    // to the caller.
    qel::guest::Write32(b, c.r4.u32, length);
  });
  ASSERT_TRUE(CallGuest(ctx(), base, kCallee, {text, out}).called);
  EXPECT_EQ(qel::guest::Read32(base, out), 5u);
}

TEST_F(GuestCallTest, VirtualCallGoesThroughTheObjectsTable) {
  uint8_t* base = env_.base();
  uint32_t object = env_.Alloc(16);
  uint32_t table = env_.Alloc(64);
  // The object's first word is the address of its table, and the slot is a byte offset into that
  // table: 0x10 is the fifth word. The neighbour at 0x14 holds another function to expose an
  // off-by-one slot.
  env_.Write32(object, table);
  env_.Write32(table + 0x10, kCallee);
  env_.Write32(table + 0x14, kOther);
  uint64_t self = 0, arg = 0;
  title::ScriptBody(kCallee, [&](PPCContext& c, uint8_t*) {
    self = c.r3.u64;
    arg = c.r4.u64;
    c.r3.u64 = 77;
  });

  // The object itself travels in r3, so the listed arguments begin at r4 and 42 arrives there.
  auto result = CallGuestVirtual(ctx(), base, object, 0x10, {42});

  ASSERT_TRUE(result.called);
  EXPECT_EQ(result.r3, 77u);
  EXPECT_EQ(self, object);
  EXPECT_EQ(arg, 42u);
  EXPECT_EQ(title::BodyCalls(kOther), 0u);
  // A null object is refused instead of having a table read through address 0.
  EXPECT_FALSE(CallGuestVirtual(ctx(), base, 0, 0x10, {}).called);
}

TEST_F(GuestCallTest, UnknownFunctionIsNotCalledAndLeavesTheContext) {
  ctx().r3.u64 = 5;
  uint64_t r1 = ctx().r1.u64;
  // The first address lies in the image but below the code, the second is 2 bytes into kCallee,
  // and the third is past the image's end. Only exact function starts can be called.
  for (uint32_t address : {0x82000000u, 0x82916722u, 0x90000000u}) {
    EXPECT_FALSE(CallGuest(ctx(), env_.base(), address, {1}).called);
  }
  // The argument 1 was not left behind in r3 by the refused calls.
  EXPECT_EQ(ctx().r3.u64, 5u);
  EXPECT_EQ(ctx().r1.u64, r1);
}

TEST_F(GuestCallTest, PortOverrideTakesTheTableEntryAndTheTranslatedBodyStaysCallable) {
  EXPECT_EQ(rex::runtime::ResolveIndirectFunction(kOverridden), &sub_829177E0);
  EXPECT_NE(rex::runtime::ResolveIndirectFunction(kOverridden), &__imp__sub_829177E0);
  // Functions the port does not override run their translated bodies.
  EXPECT_EQ(rex::runtime::ResolveIndirectFunction(kCallee), &__imp__sub_82916720);

  title::ScriptBody(kOverridden, [](PPCContext& c, uint8_t*) { c.r3.u64 = 7; });
  auto result = CallGuest(ctx(), env_.base(), kOverridden, {});
  ASSERT_TRUE(result.called);
  // The script returns 7 but the caller sees 1007, and both counters are 1: the override ran and
  // the translated body ran once beneath it.
  EXPECT_EQ(result.r3, 1007u);
  EXPECT_EQ(guest_test::OverrideRuns(), 1u);
  EXPECT_EQ(title::BodyCalls(kOverridden), 1u);
}

TEST_F(GuestCallTest, ScriptedBodiesArePerAddressAndClearBackToTheDefault) {
  title::ScriptBody(kCallee, [](PPCContext& c, uint8_t*) { c.r3.u64 = 11; });
  EXPECT_EQ(CallGuest(ctx(), env_.base(), kCallee, {}).r3, 11u);
  // A non-zero value beforehand makes the 0 below proof that the default body wrote r3. The direct
  // call bypasses CallGuest, so nothing puts the old registers back.
  ctx().r3.u64 = 99;
  __imp__sub_82923180(ctx(), env_.base());
  EXPECT_EQ(ctx().r3.u64, 0u) << "the default body returns 0";
  EXPECT_EQ(title::BodyCalls(kCallee), 1u);
  EXPECT_EQ(title::BodyCalls(kOther), 1u);

  title::ClearScripts();
  // Clearing resets the call counts together with the scripts.
  EXPECT_EQ(title::BodyCalls(kCallee), 0u);
  EXPECT_EQ(CallGuest(ctx(), env_.base(), kCallee, {}).r3, 0u);
}

void Replacement(PPCContext& ctx, uint8_t*) {
  ctx.r3.u64 = 555;
}

TEST_F(GuestCallTest, DispatcherInstallsAHostFunctionThroughItsFirstVirtualOperation) {
  auto* dispatcher = env_.runtime().function_dispatcher();
  ASSERT_NE(dispatcher, nullptr);
  EXPECT_EQ(dispatcher->GetFunction(kCallee), &__imp__sub_82916720);
  // Callers that hold the dispatcher only as an object reach the install through slot 0.
  using Install = bool (*)(rex::runtime::FunctionDispatcher*, uint32_t, PPCFunc*);
  // Reads the function table pointer stored at the start of the object and calls entry 0 with the
  // object passed explicitly. That works only while the install is the first virtual function of
  // the class; one declared ahead of it would shift the slot.
  auto* table = *reinterpret_cast<Install**>(dispatcher);
  EXPECT_TRUE(table[0](dispatcher, kCallee, &Replacement));
  EXPECT_EQ(dispatcher->GetFunction(kCallee), &Replacement);
  EXPECT_EQ(CallGuest(ctx(), env_.base(), kCallee, {}).r3, 555u);

  // Refused in turn: an address inside a function, an address outside the image, and a null host
  // function.
  EXPECT_FALSE(dispatcher->SetFunction(0x82916722, &Replacement));
  EXPECT_FALSE(dispatcher->SetFunction(0x80000000, &Replacement));
  EXPECT_FALSE(dispatcher->SetFunction(kCallee, nullptr));
  EXPECT_EQ(dispatcher->GetFunction(0x82310004), nullptr) << "no function starts there";
}

TEST(GuestRuntime, InstanceAndMemoryBaseAreNullUntilTheRuntimeExists) {
  // These checks need a process state without a runtime, so this is a plain test with no GuestEnv.
  EXPECT_EQ(rex::Runtime::instance(), nullptr);
  EXPECT_EQ(qel::guest::RuntimeMemoryBase(), nullptr);
  EXPECT_EQ(rex::runtime::ResolveIndirectFunction(kCallee), nullptr);
  {
    rex::Runtime runtime;
    EXPECT_EQ(rex::Runtime::instance(), &runtime);
    EXPECT_EQ(runtime.virtual_membase(), nullptr);
    EXPECT_EQ(qel::guest::RuntimeMemoryBase(), nullptr);
    // Constructing the runtime publishes the instance, but the memory base stays null until setup
    // succeeds. Setup works once per runtime; the second attempt is refused.
    ASSERT_TRUE(runtime.SetupGuest(PPCImageConfig));
    EXPECT_NE(qel::guest::RuntimeMemoryBase(), nullptr);
    EXPECT_FALSE(runtime.SetupGuest(PPCImageConfig));
  }
  EXPECT_EQ(rex::Runtime::instance(), nullptr);
}

TEST(GuestImage, TableIsSortedClosedAndDescribesTheImage) {
  EXPECT_EQ(PPCImageConfig.code_base, 0x82310000u);
  EXPECT_EQ(PPCImageConfig.code_size, 0x013D4D20u);
  EXPECT_EQ(PPCImageConfig.image_base, 0x82000000u);
  EXPECT_EQ(PPCImageConfig.image_size, 0x018C0000u);
  EXPECT_EQ(PPCImageConfig.func_mappings, PPCFuncMappings);
  EXPECT_EQ(PPCImageConfig.guest_crt_heap, 0u);
  EXPECT_EQ(PPCImageConfig.post_setup, nullptr);
  const uint8_t flags[8] = {0, 1, 1, 1, 1, 1, 0, 0};
  EXPECT_EQ(std::memcmp(PPCImageConfig.runtime_flags, flags, 8), 0);
  EXPECT_EQ(PPCFuncMappings[0].guest, 0x82310000u);
  size_t n = 0;
  // The table ends at an entry whose two fields are both zero. An entry with an address but no
  // host function does not end the loop and fails the check below.
  for (; PPCFuncMappings[n].guest || PPCFuncMappings[n].host; ++n) {
    EXPECT_NE(PPCFuncMappings[n].host, nullptr);
    if (n) {
      // Strictly rising order also rules out duplicate addresses. As the first entry is the code
      // base, no entry can lie below the code.
      EXPECT_LT(PPCFuncMappings[n - 1].guest, PPCFuncMappings[n].guest);
    }
    EXPECT_LT(PPCFuncMappings[n].guest,
              uint64_t{PPCImageConfig.code_base} + PPCImageConfig.code_size);
  }
  EXPECT_GT(n, 1u);
}

}  // namespace
