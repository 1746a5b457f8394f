// The autopilot's two hot paths against their physical limits in the same run:
//   - Steer on a recorded walk of 10,000 points, once walking along it (the local search over
//     about 800 units of route) and once far off it (the whole route, twice at worst), against
//     as many segment projections in a plain loop (one scan of the route, nothing else);
//   - one pad poll's share of the autopilot (PollPad and NotePadButtons, as the pad poll calls
//     them while the autopilot drives) against four atomic loads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ratio.h"
#include "ui/autopilot/steer.h"
#include "ui/autopilot/virtual_pad.h"

namespace {

using qel::autopilot::RoutePoint;

// A winding walk of about 50-unit steps, a jump every 1000 points.
std::vector<RoutePoint> Walk() {
  std::vector<RoutePoint> route;
  float x = 0.0f;
  float y = 0.0f;
  for (int i = 0; i < 10000; ++i) {
    const float heading = 0.002f * static_cast<float>(i) + 0.6f * std::sin(0.05f * i);
    x += 50.0f * std::cos(heading);
    y += 50.0f * std::sin(heading);
    route.push_back({x, y, 0.0f, static_cast<uint8_t>(i % 1000 == 999 ? 1 : 0)});
  }
  return route;
}

// The floor of any search: project the player onto every segment, keep the nearest.
float ProjectAll(const std::vector<RoutePoint>& route, float x, float y) {
  float best = std::numeric_limits<float>::infinity();
  for (size_t i = 0; i + 1 < route.size(); ++i) {
    const float dx = route[i + 1].x - route[i].x;
    const float dy = route[i + 1].y - route[i].y;
    const float length_sq = dx * dx + dy * dy;
    float t = length_sq > 0.0f ? ((x - route[i].x) * dx + (y - route[i].y) * dy) / length_sq : 0.0f;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    const float px = route[i].x + t * dx - x;
    const float py = route[i].y + t * dy - y;
    best = std::min(best, px * px + py * py);
  }
  return best;
}

void BM_SteerWalkingAlong(benchmark::State& state) {
  const std::vector<RoutePoint> route = Walk();
  size_t segment = 0;
  size_t along = 0;
  float sink = 0.0f;
  qel::bench::MeasureRatio(
      state, 16,
      [&] {
        sink += ProjectAll(route, route[along].x, route[along].y);
        benchmark::DoNotOptimize(sink);
      },
      [&] {
        // One step further along each call; back to the start at the end.
        along = (along + 1) % (route.size() - 1);
        if (along == 0)
          segment = 0;
        const RoutePoint& p = route[along];
        const qel::autopilot::SteerResult r =
            qel::autopilot::Steer(route, segment, 0.0f, p.x + 3.0f, p.y - 3.0f, 100.0f);
        benchmark::DoNotOptimize(r);
      });
}
BENCHMARK(BM_SteerWalkingAlong)->Unit(benchmark::kMicrosecond);

void BM_SteerFarOff(benchmark::State& state) {
  const std::vector<RoutePoint> route = Walk();
  size_t segment = 0;
  float sink = 0.0f;
  qel::bench::MeasureRatio(
      state, 4,
      [&] {
        sink += ProjectAll(route, 1e6f, -1e6f);
        benchmark::DoNotOptimize(sink);
      },
      [&] {
        segment = 0;
        const qel::autopilot::SteerResult r =
            qel::autopilot::Steer(route, segment, 0.0f, 1e6f, -1e6f, 100.0f);
        benchmark::DoNotOptimize(r);
      });
}
BENCHMARK(BM_SteerFarOff)->Unit(benchmark::kMicrosecond);

void BM_PollPadWithNotes(benchmark::State& state) {
  qel::autopilot::SetDriving(true);
  qel::autopilot::SetPad(0.5f, 1.0f, -0.25f, 0.0f, 0x1000, 0, 255);
  std::atomic<uint64_t> words[4] = {1, 2, 3, 4};
  uint32_t poll = 0;
  qel::bench::MeasureRatio(
      state, 1024,
      [&] {
        uint64_t sum = 0;
        for (std::atomic<uint64_t>& word : words)
          sum += word.load();
        benchmark::DoNotOptimize(sum);
      },
      [&] {
        // The player presses and releases a button every few polls.
        ++poll;
        qel::autopilot::NotePadButtons((poll & 4) ? 0x1000u : 0u, 0, 0);
        qel::autopilot::VirtualPad pad;
        benchmark::DoNotOptimize(qel::autopilot::PollPad(&pad));
        benchmark::DoNotOptimize(pad);
      });
  qel::autopilot::SetDriving(false);
  qel::autopilot::ReleasePad();
}
BENCHMARK(BM_PollPadWithNotes);

}  // namespace
