// Runs host code on several guest-visible threads of the runtime's kernel at once, the way the
// game's own threads reach the port's overrides, and waits until all of them have ended.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <functional>

namespace qel::test {

// Starts count threads, each running body(its context, its memory base), and joins them. False
// when a thread could not be created (the others are still joined).
bool RunGuestThreads(int count, const std::function<void(PPCContext&, uint8_t*)>& body);

}  // namespace qel::test
