// Test controls of the recompiled-code stand-in: what a translated body (__imp__sub_XXXXXXXX)
// does when it runs. By default a body counts the call, sets r3 to 0 and f1 to 0.0 and returns;
// a test can give any listed guest address a body of its own. Only tests include this.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <functional>

namespace title {

using GuestBody = std::function<void(PPCContext& ctx, uint8_t* base)>;

// Replaces the body of the function at guest_address until ClearScripts (an empty body restores
// the default).
void ScriptBody(uint32_t guest_address, GuestBody body);
void ClearScripts();

// Times the translated body of guest_address ran (scripted or not) since start or ClearScripts.
uint32_t BodyCalls(uint32_t guest_address);

// True when guest_address is a function of the stand-in's list.
bool IsListedFunction(uint32_t guest_address);

// A 32-bit guest load or store as translated code makes it: a range registered with
// rex::memory::Memory::AddVirtualMappedRange answers through its callbacks (values in host
// order), every other address is big-endian guest memory. Needs a runtime with guest memory.
uint32_t GuestLoad32(PPCContext& ctx, uint8_t* base, uint32_t address);
void GuestStore32(PPCContext& ctx, uint8_t* base, uint32_t address, uint32_t value);

}  // namespace title
