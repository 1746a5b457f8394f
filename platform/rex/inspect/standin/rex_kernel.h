// Test controls of the runtime stand-in's guest kernel. Not part of the runtime's interface; only
// tests include this.
#pragma once

#include <cstdint>

namespace rex_standin {

// Calls of the export "__imp__RtlEnterCriticalSection" since the process started.
uint32_t CriticalSectionEnterCalls();

}  // namespace rex_standin
