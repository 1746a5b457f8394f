// Test controls of the runtime stand-in's guest kernel. Not part of the runtime's interface; only
// tests include this.
#pragma once

#include <cstdint>

namespace rex_standin {

// Calls of the export "__imp__RtlEnterCriticalSection" since the process started.
uint32_t CriticalSectionEnterCalls();

// The video mode that VdQueryVideoMode reports; until set, 1280x720, wide-screen, high
// definition, 60 Hz.
void SetVideoMode(uint32_t width, uint32_t height, bool widescreen, bool high_definition);

}  // namespace rex_standin
