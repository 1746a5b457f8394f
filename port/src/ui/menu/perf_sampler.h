// The system-load sampler of the performance overlay: a thread of its own ("qel perf overlay")
// that, while the detailed panel is drawn, measures once a second the machine's and this
// process's CPU and memory use and the render adapter's load, temperature and video memory, and
// stores the ten figures in the statistics record. Otherwise it idles in 250 ms sleeps.
#pragma once

#include <pdh.h>
#include <windows.h>

#include <stop_token>
#include <string>
#include <vector>

namespace qel::perf {

// The thread's body: a pass and its sleep, until a stop is asked.
void SamplerThread(std::stop_token stop);
// Starts the thread once (later calls do nothing until a stop); a thread that cannot be started
// is logged once and the panel goes on without figures.
void StartSampler();
// Stops and joins the thread; the next StartSampler starts it again.
void StopSampler();

struct CounterItem {
  std::wstring name;  // the instance name in lower case
  double value = 0.0;
};

// The instances of the counter whose lower-cased name contains filter (every one for an empty
// filter), in PDH's order; empty on any PDH failure.
std::vector<CounterItem> ReadGpuCounters(PDH_HCOUNTER counter, const std::wstring& filter);

}  // namespace qel::perf
