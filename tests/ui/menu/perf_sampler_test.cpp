// The sampler's passes on scripted system calls and the performance counter's clock held by the
// test: the LUID filter, the GPU counters, the CPU and memory figures, the temperature's rhythm,
// idling, and when the GPU management library counts as ready.
#include "ui/menu/perf_sampler.h"

#include <gtest/gtest.h>
#include <pdhmsg.h>
#include <standin/win32_input.h>
#include <standin/win32_loader.h>
#include <standin/win32_system_load.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "support/host_threads.h"
#include "ui/menu/perf_sampler_seam.h"
#include "ui/menu/perf_stats.h"

namespace {

// Runs sampler passes directly on the test's thread and compares the published figures with
// scripted system answers. A test installs its scripts, makes a fresh state, calls a pass, reads
// the figures and advances the clock before the next pass; a figure of -1 means unknown. Only the
// start and stop test runs the real sampler thread. The scripts are taken back after each test,
// but the clock's position and the LUID handed over carry on through the process, so tests measure
// from the current time and set the LUID they need.
constexpr int64_t kMs = 1000000;
constexpr wchar_t kEngines[] = L"\\GPU Engine(*)\\Utilization Percentage";
constexpr wchar_t kMemory[] = L"\\GPU Adapter Memory(*)\\Dedicated Usage";
constexpr uint32_t kLow = 0x0000c3d2u;
constexpr int32_t kHigh = 0x12;

// In nanoseconds, and atomic so that other threads can read it while a test moves it.
std::atomic<int64_t> clock_now{1000 * kMs};
std::atomic<int64_t> clock_step{0};  // added at every reading
// Returns the time after the step. With a step of 0 the clock stands still; with 20 ms the
// readings come 20, 40 and 60 ms after the start, so a wait on this clock ends without real
// waiting.
int64_t TestClock() {
  return clock_now.fetch_add(clock_step.load()) + clock_step.load();
}

// Notes presents every millisecond while it lives, as a running game does.
class PresentPump {
 public:
  // The sleep is real time, so presents keep coming even while the test's clock stands still.
  PresentPump()
      : thread_([this] {
          while (!stop_.load()) {
            qel::perf::NotePresent();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~PresentPump() {
    stop_.store(true);
    thread_.join();
  }

 private:
  // Declared before the thread, so it is initialised before the loop first reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class SamplerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32_standin::SetPerformanceCounterSource(&TestClock);
    // Far beyond the clock, so passes take samples instead of idling until a test moves the limit
    // back.
    qel::perf::SetSampleUntil(INT64_MAX / 2);
  }
  void TearDown() override {
    win32_standin::SetPerformanceCounterSource(nullptr);
    win32_standin::SetPdh(nullptr);
    win32_standin::SetDisplayAdapter(nullptr);
    win32_standin::SetGpuManagement(nullptr);
    win32_standin::SetSystemLoad(nullptr);
    win32_standin::ClearHiddenExports();
  }
  static void Advance(int64_t ns) { clock_now.fetch_add(ns); }
};

win32_standin::PdhItem Item(const std::wstring& name, double value, DWORD status = 0) {
  win32_standin::PdhItem item;
  item.name = name;
  item.value = value;
  item.status = status;
  return item;
}

// Builds an instance name carrying the LUID of kHigh and kLow, high part first, as the filter
// expects: pid_10_luid_0x00000012_0x0000c3d2_phys_0_eng_0_engtype_3d.
std::wstring Instance(const wchar_t* pid, const wchar_t* rest) {
  return std::wstring(L"pid_") + pid + L"_luid_0x00000012_0x0000c3d2" + rest;
}

// The stop joins the sampler thread, which reads the statistics record and the adapter; the next
// start starts it again.
TEST_F(SamplerTest, TheStopJoinsTheThreadAndTheNextStartStartsItAgain) {
  qel::perf::StartSampler();
  EXPECT_EQ(qel::perf::SamplerThreadsRunning(), 1u);
  EXPECT_TRUE(qel::test::WaitForThreadsNamed("qel perf overlay", 1));
  // A start while the thread runs must not add a second one.
  qel::perf::StartSampler();
  EXPECT_EQ(qel::perf::SamplerThreadsRunning(), 1u);

  qel::perf::StopSampler();
  EXPECT_EQ(qel::perf::SamplerThreadsRunning(), 0u);
  EXPECT_TRUE(qel::test::WaitForThreadsNamed("qel perf overlay", 0));

  qel::perf::StartSampler();
  EXPECT_EQ(qel::perf::SamplerThreadsRunning(), 1u);
  qel::perf::StopSampler();
  EXPECT_EQ(qel::perf::SamplerThreadsRunning(), 0u);
}

TEST_F(SamplerTest, TheFilterNamesTheHighPartFirst) {
  EXPECT_EQ(qel::perf::LuidFilter(0x000000120000c3d2ull), L"luid_0x00000012_0x0000c3d2");
  // Hex letters come out in lower case and each part is padded to eight digits; the counter names
  // are lowered to match.
  EXPECT_EQ(qel::perf::LuidFilter(0xABCDEF0100000001ull), L"luid_0xabcdef01_0x00000001");
}

TEST_F(SamplerTest, CountersMatchUpperCaseNamesAndSkipBadItems) {
  win32_standin::PdhScript script;
  auto& engines = script.counters[kEngines];
  // Items 1 and 4 are kept. The second differs in the LUID's high part only, the third has an
  // error status, and the fourth's status 1 still counts as valid data.
  engines.items = {Item(L"PID_1_LUID_0X00000012_0X0000C3D2_PHYS_0_ENG_0", 5),
                   Item(L"pid_2_luid_0x00000099_0x0000c3d2_phys_0_eng_0", 6),
                   Item(L"pid_3_luid_0x00000012_0x0000c3d2_phys_0_eng_1", 7, 0xC0000BC6u),
                   Item(L"pid_4_luid_0x00000012_0x0000c3d2_phys_0_eng_2", 8, 1)};
  // An item without a name must be passed over before its text is touched.
  win32_standin::PdhItem unnamed;
  unnamed.named = false;
  engines.items.push_back(unnamed);
  win32_standin::SetPdh(&script);
  PDH_HQUERY query = nullptr;
  PDH_HCOUNTER counter = nullptr;
  ASSERT_EQ(PdhOpenQueryW(nullptr, 0, &query), 0);
  // The English call takes this path whatever language Windows runs in.
  ASSERT_EQ(PdhAddEnglishCounterW(query, kEngines, 0, &counter), 0);
  const std::wstring filter = L"luid_0x00000012_0x0000c3d2";
  auto kept = qel::perf::ReadGpuCounters(counter, filter);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].name, L"pid_1_luid_0x00000012_0x0000c3d2_phys_0_eng_0");
  EXPECT_EQ(kept[0].value, 5.0);
  EXPECT_EQ(kept[1].value, 8.0);
  EXPECT_EQ(qel::perf::ReadGpuCounters(counter, L"").size(), 3u);
  // A filter longer than the names simply matches nothing.
  EXPECT_TRUE(qel::perf::ReadGpuCounters(counter, std::wstring(300, L'x')).empty());
  // A failure while the items are filled in, or a refused read below, gives an empty list and no
  // partial one.
  script.counters[kEngines].fail_fill = true;
  win32_standin::SetPdh(&script);
  EXPECT_TRUE(qel::perf::ReadGpuCounters(counter, filter).empty());
  script.counters[kEngines].fail_fill = false;
  script.counters[kEngines].refuse = static_cast<PDH_STATUS>(PDH_NO_DATA);
  win32_standin::SetPdh(&script);
  EXPECT_TRUE(qel::perf::ReadGpuCounters(counter, filter).empty());
  PdhCloseQuery(query);
}

TEST_F(SamplerTest, TheBusiestEngineSummedOverProcessesIsTheLoad) {
  qel::perf::SetAdapterLuid(kLow, kHigh);
  win32_standin::PdhScript script;
  // Engine 0 sums to 60 + 30 = 90 over two processes and engine 1 has 70, so the load is 90:
  // neither the largest single item nor the total of 160.
  script.counters[kEngines].items = {Item(Instance(L"10", L"_phys_0_eng_0_engtype_3d"), 60),
                                     Item(Instance(L"10", L"_phys_0_eng_1_engtype_copy"), 70),
                                     Item(Instance(L"20", L"_phys_0_eng_0_engtype_3d"), 30)};
  // Memory is added up over the adapter's parts: 2.5e9 + 0.5e9 = 3.0e9.
  script.counters[kMemory].items = {Item(L"luid_0x00000012_0x0000c3d2_phys_0", 2.5e9),
                                    Item(L"luid_0x00000012_0x0000c3d2_phys_1", 0.5e9)};
  win32_standin::SetPdh(&script);
  qel::perf::SamplerState state = qel::perf::NewSamplerState();
  qel::perf::SamplerPass(state);
  qel::perf::Figures f = qel::perf::CopyFigures();
  EXPECT_FLOAT_EQ(f.gpu_load, 90.0f);
  EXPECT_DOUBLE_EQ(f.video_memory_used, 3.0e9);
  EXPECT_EQ(f.gpu_temperature, -1.0f);    // no adapter to read it from
  EXPECT_EQ(f.video_memory_total, -1.0);  // DXGI has no adapter of this LUID

  // Engine 1 now sums to 70 + 45 = 115, overtakes engine 0 and is capped at 100.
  script.counters[kEngines].items.push_back(
      Item(Instance(L"30", L"_phys_0_eng_1_engtype_copy"), 45));
  win32_standin::SetPdh(&script);
  Advance(1000 * kMs);
  qel::perf::SamplerPass(state);
  EXPECT_FLOAT_EQ(qel::perf::CopyFigures().gpu_load, 100.0f);
}

TEST_F(SamplerTest, WithoutTheLuidOrCountersTheGpuFiguresStayEmpty) {
  uint64_t luid = 0;
  // A LUID cannot be taken back here, so this test only means something before the first
  // hand-over.
  if (qel::perf::AdapterLuid(&luid))
    GTEST_SKIP() << "an earlier test of this process handed a LUID over";
  qel::perf::SamplerState state = qel::perf::NewSamplerState();
  qel::perf::SamplerPass(state);
  const qel::perf::Figures f = qel::perf::CopyFigures();
  EXPECT_FALSE(state.gpu_set_up);
  EXPECT_EQ(f.gpu_load, -1.0f);
  EXPECT_EQ(f.video_memory_used, -1.0);
  EXPECT_EQ(f.game_video_memory, -1.0);
  // The host's own memory figures.
  EXPECT_GT(f.memory_total, 0.0);
  EXPECT_GE(f.memory_used, 0.0);
  EXPECT_GT(f.game_memory, 0.0);
}

TEST_F(SamplerTest, OneBusyThreadOfEightProcessorsIsTwelveAndAHalfPercent) {
  win32_standin::SystemLoad load;
  load.processors = 8;
  load.idle = 1000000;
  load.kernel = 2000000;
  load.user = 2000000;
  load.total_physical = 16ull << 30;
  load.available_physical = 6ull << 30;
  load.working_set = 1ull << 30;
  win32_standin::SetSystemLoad(&load);
  qel::perf::SamplerState state = qel::perf::NewSamplerState();
  EXPECT_EQ(state.processors, 8.0);
  qel::perf::SamplerPass(state);
  // CPU load is the difference between two samples, so the first pass can only store one.
  EXPECT_EQ(qel::perf::CopyFigures().cpu_load, -1.0f);  // no previous sample yet

  // One second: eight processor-seconds, of which 2 idle and this process's one busy second.
  Advance(1000 * kMs);
  // The times count in units of 100 ns, so 10000000 is one second.
  load.idle += 2 * 10000000ull;
  // Kernel and user time add up to 8 s, and 2 s of that are idle: 6 / 8 = 75%.
  load.kernel += 4 * 10000000ull;  // the idle time counts into the kernel time
  load.user += 4 * 10000000ull;
  // One busy second out of 1 s on eight processors is 1 / 8 = 12.5%.
  load.process_user += 10000000ull;
  win32_standin::SetSystemLoad(&load);
  qel::perf::SamplerPass(state);
  const qel::perf::Figures f = qel::perf::CopyFigures();
  EXPECT_NEAR(f.cpu_load, 75.0f, 0.01f);
  EXPECT_NEAR(f.game_cpu_load, 12.5f, 0.01f);
  // Used memory is the total less what is available: 16 - 6 = 10 GiB.
  EXPECT_DOUBLE_EQ(f.memory_used, static_cast<double>(10ull << 30));
  EXPECT_DOUBLE_EQ(f.memory_total, static_cast<double>(16ull << 30));
  EXPECT_DOUBLE_EQ(f.game_memory, static_cast<double>(1ull << 30));

  // A failing call empties only its own figures.
  load.memory_fail = true;
  win32_standin::SetSystemLoad(&load);
  Advance(1000 * kMs);
  qel::perf::SamplerPass(state);
  EXPECT_EQ(qel::perf::CopyFigures().memory_total, -1.0);
  EXPECT_DOUBLE_EQ(qel::perf::CopyFigures().game_memory, static_cast<double>(1ull << 30));
}

TEST_F(SamplerTest, IdlingEmptiesTheFiguresAndForgetsTheCpuSample) {
  win32_standin::SystemLoad load;
  load.processors = 4;
  load.total_physical = 8ull << 30;
  load.available_physical = 4ull << 30;
  load.working_set = 1ull << 28;
  // Moves clock and counters together by one second of four processors: 2 s kernel, of which 1 s
  // idle, and 2 s user. The load has to be measured over a matching span of time.
  auto next_second = [&] {
    Advance(1000 * kMs);
    load.idle += 10000000ull;
    load.kernel += 20000000ull;
    load.user += 20000000ull;
    load.process_user += 5000000ull;
    win32_standin::SetSystemLoad(&load);
  };
  win32_standin::SetSystemLoad(&load);
  qel::perf::SamplerState state = qel::perf::NewSamplerState();
  // A pass returns the clock time at which the next one is due, not a delay: 1 s ahead while
  // sampling, 250 ms while idling.
  const int64_t wake = qel::perf::SamplerPass(state);
  EXPECT_EQ(wake - clock_now.load(), 1000 * kMs);
  next_second();
  qel::perf::SamplerPass(state);
  EXPECT_GE(qel::perf::CopyFigures().cpu_load, 0.0f);

  // One nanosecond in the past is enough to make the next pass idle.
  qel::perf::SetSampleUntil(clock_now.load() - 1);
  EXPECT_EQ(qel::perf::SamplerPass(state) - clock_now.load(), 250 * kMs);
  const qel::perf::Figures idle = qel::perf::CopyFigures();
  EXPECT_EQ(idle.cpu_load, -1.0f);
  EXPECT_EQ(idle.memory_total, -1.0);
  EXPECT_EQ(idle.game_memory, -1.0);

  qel::perf::SetSampleUntil(INT64_MAX / 2);
  next_second();
  qel::perf::SamplerPass(state);
  const qel::perf::Figures back = qel::perf::CopyFigures();
  // The sample from before the idling is gone, so the load needs two passes again and never
  // averages over the pause. Memory needs no earlier sample and is back at once.
  EXPECT_EQ(back.cpu_load, -1.0f);
  EXPECT_EQ(back.game_cpu_load, -1.0f);
  EXPECT_GT(back.memory_total, 0.0);
}

TEST_F(SamplerTest, TheTemperatureIsReadEveryFifthPassRightAfterAPresent) {
  qel::perf::SetAdapterLuid(kLow, kHigh);
  win32_standin::DisplayAdapterScript adapter;
  adapter.luid.LowPart = kLow;
  adapter.luid.HighPart = kHigh;
  std::vector<uint64_t> presents_at_reading;
  std::vector<uint64_t> presents_before;
  // Records how many presents had been noted at the moment the temperature is read.
  adapter.on_perf_data = [&] { presents_at_reading.push_back(qel::perf::PresentCount()); };
  qel::perf::SamplerState state = qel::perf::NewSamplerState();
  std::vector<float> temperatures;
  {
    PresentPump pump;
    // Eleven passes cover three readings, at 0, 5 and 10.
    for (int pass = 0; pass < 11; ++pass) {
      // In tenths of a degree, one degree more at each pass, so a kept value differs from a fresh
      // one: at pass 4 the script says 44.0, but the figure is still 40.0 from pass 0.
      adapter.temperature_tenths = 400 + 10 * static_cast<ULONG>(pass);
      win32_standin::SetDisplayAdapter(&adapter);
      // Counted before the pass. The count at the reading must be strictly higher, which shows
      // that the pass waited for a new present and did not settle for an earlier one.
      if (pass % 5 == 0)
        presents_before.push_back(qel::perf::PresentCount());
      qel::perf::SamplerPass(state);
      temperatures.push_back(qel::perf::CopyFigures().gpu_temperature);
      Advance(1000 * kMs);
    }
  }
  // Stops the test on a wrong count, since the loop below indexes three readings.
  ASSERT_EQ(presents_at_reading.size(), 3u);  // passes 0, 5 and 10
  for (size_t i = 0; i < 3; ++i)
    EXPECT_GT(presents_at_reading[i], presents_before[i]);
  EXPECT_FLOAT_EQ(temperatures[0], 40.0f);
  EXPECT_FLOAT_EQ(temperatures[4], 40.0f);
  EXPECT_FLOAT_EQ(temperatures[5], 45.0f);
  EXPECT_FLOAT_EQ(temperatures[9], 45.0f);
  EXPECT_FLOAT_EQ(temperatures[10], 50.0f);
}

TEST_F(SamplerTest, WithoutAPresentTheTemperatureWaitsFiftyMilliseconds) {
  qel::perf::SetAdapterLuid(kLow, kHigh);
  win32_standin::DisplayAdapterScript adapter;
  adapter.luid.LowPart = kLow;
  adapter.luid.HighPart = kHigh;
  adapter.temperature_tenths = 612;
  int64_t read_at = 0;
  adapter.on_perf_data = [&] { read_at = clock_now.load(); };
  win32_standin::SetDisplayAdapter(&adapter);
  qel::perf::SamplerState state = qel::perf::NewSamplerState();
  // No present comes here, so the clock itself has to run for the wait to end. Steps of 20 ms pass
  // the 50 ms mark at 60 ms, hence a lower bound and not an exact time.
  clock_step.store(20 * kMs);
  const int64_t start = clock_now.load();
  qel::perf::SamplerPass(state);
  // The step is shared by the tests and would keep the clock running in later ones.
  clock_step.store(0);
  EXPECT_GE(read_at - start, 50 * kMs);
  EXPECT_FLOAT_EQ(qel::perf::CopyFigures().gpu_temperature, 61.2f);
}

struct NvmlCase {
  const char* hidden;  // an export the library lacks, or null
  int init_result;
  const char* bus_id;
  bool ready;
};

TEST_F(SamplerTest, TheManagementLibraryIsReadyOnlyWithItsThreeCallsAndBothAnswers) {
  qel::perf::SetAdapterLuid(kLow, kHigh);
  // Each failing case breaks one condition: a missing export, a failed initialisation, or a bus id
  // whose function 0 is not the adapter's function 1.
  const NvmlCase cases[] = {
      {nullptr, 0, "00000000:2B:00.1", true},
      {"nvmlInit_v2", 0, "00000000:2B:00.1", false},
      {"nvmlDeviceGetHandleByPciBusId_v2", 0, "00000000:2B:00.1", false},
      {"nvmlDeviceGetTemperature", 0, "00000000:2B:00.1", false},
      {nullptr, 3, "00000000:2B:00.1", false},
      {nullptr, 0, "00000000:2B:00.0", false},
  };
  // The clock stands still in this test, so 50 ms never pass on it; presents are what end the wait
  // before each reading.
  PresentPump pump;
  for (const NvmlCase& c : cases) {
    // Otherwise the export hidden for the previous case would still be missing in this one.
    win32_standin::ClearHiddenExports();
    if (c.hidden)
      win32_standin::HideExport(c.hidden);
    win32_standin::DisplayAdapterScript adapter;
    adapter.luid.LowPart = kLow;
    adapter.luid.HighPart = kHigh;
    adapter.bus = 0x2B;
    adapter.function = 1;
    // The adapter says 45.0 and the library 70, so the figure shows which one was used: the
    // adapter's reading stands in when the library is not ready.
    adapter.temperature_tenths = 450;
    win32_standin::SetDisplayAdapter(&adapter);
    win32_standin::GpuManagementScript nvml;
    nvml.init_result = c.init_result;
    nvml.bus_id = c.bus_id;
    nvml.temperature = 70;
    win32_standin::SetGpuManagement(&nvml);
    // A fresh state per case makes the pass look for the library again and read the temperature,
    // which is due on a first pass.
    qel::perf::SamplerState state = qel::perf::NewSamplerState();
    qel::perf::SamplerPass(state);
    EXPECT_EQ(state.nvml_ready, c.ready) << (c.hidden ? c.hidden : c.bus_id);
    EXPECT_FLOAT_EQ(qel::perf::CopyFigures().gpu_temperature, c.ready ? 70.0f : 45.0f);
  }
}

TEST_F(SamplerTest, WithoutTheLibraryOrAnAdapterNoTemperatureIsShown) {
  qel::perf::SetAdapterLuid(kLow, kHigh);
  // The LUID is known, but no adapter script is installed, so the lookup leaves the handle at 0
  // and there is no source for a temperature.
  qel::perf::SamplerState state = qel::perf::NewSamplerState();
  qel::perf::SamplerPass(state);
  EXPECT_FALSE(state.nvml_ready);
  EXPECT_EQ(state.adapter, 0u);
  EXPECT_EQ(qel::perf::CopyFigures().gpu_temperature, -1.0f);
}

TEST_F(SamplerTest, TheDxgiAdapterGivesThisProcessesVideoMemory) {
  // Replaces the LUID of the earlier tests, which DXGI does not know, with one it can find.
  qel::perf::SetAdapterLuid(0x0000A11Eu, 0);  // the Direct3D 12 device's adapter
  qel::perf::SamplerState state = qel::perf::NewSamplerState();
  qel::perf::SamplerPass(state);
  ASSERT_TRUE(state.dxgi_adapter);
  const qel::perf::Figures f = qel::perf::CopyFigures();
  // Zero is a real answer here; only -1 would mean that none came.
  EXPECT_GE(f.game_video_memory, 0.0);
  EXPECT_EQ(f.video_memory_total, state.video_memory_size);
}

}  // namespace
