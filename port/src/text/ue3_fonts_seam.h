// The engine font rebuild's test seam: the platform's thread count and the start of a font
// worker thread. Only tests include this.
#pragma once

#include <cstdint>
#include <thread>

namespace qel::cyrillic {

struct FontWorkerArgs;

namespace seam {

// The hardware threads the platform reports; null: std::thread's own answer.
using ThreadCount = uint32_t (*)();
void SetThreadCount(ThreadCount count);

// Starts thread running FontWorker(args); false when it cannot (args then stays the caller's).
// Null: a std::thread.
using ThreadStart = bool (*)(std::thread& thread, FontWorkerArgs* args);
void SetThreadStart(ThreadStart start);

}  // namespace seam
}  // namespace qel::cyrillic
