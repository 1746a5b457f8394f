/*
 * Splits the frame time of a look update into fixed recoil steps, so that the decay does not
 * follow the frame rate. StepRecoil has to run before the game's look update and ApplyRecoil after
 * it: the first leaves an average in guest memory and the end state in the controller's record,
 * the second writes that end state back. The record also carries the timer, so one period can span
 * several frames.
 */
#include "sim/recoil.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "sim/game_session.h"

QEL_CVAR_SHARED(int32_t, qel_recoil_hz, 30, "Gameplay",
                "Weapon and hit recoil as at this frame rate (the console's: 30); 0 = as the game "
                "computes it (weaker at higher simulation rates). Online co-op always uses 30",
                .range(0, 240));

namespace qel::recoil {

namespace {

constexpr int32_t kCoopRate = 30;
constexpr float kMaxFrame = 0.5f;
constexpr float kSnapLength = 0.1f;
// From the second triple's rate at +3076 to the second triple's last float.
constexpr uint32_t kFieldSpan = kSecondTriple + 12 - kSecondRate;

struct Record {
  OffsetState first;
  OffsetState second;
};

// Controllers by guest address; touched only by the game thread's look updates.
std::unordered_map<uint32_t, Record> records;

void ReadTriple(const uint8_t* base, uint32_t address, float v[3]) {
  for (uint32_t i = 0; i < 3; ++i)
    v[i] = guest::ReadFloat(base, address + 4 * i);
}

void WriteTriple(uint8_t* base, uint32_t address, const float v[3]) {
  for (uint32_t i = 0; i < 3; ++i)
    guest::WriteFloat(base, address + 4 * i, v[i]);
}

bool IsZero(const float v[3]) {
  return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f;
}

// Pending is set only where StepOffsets found a non-zero triple, so a frame without recoil leaves
// the game's values alone.
void ApplyState(uint8_t* base, uint32_t address, OffsetState& s) {
  if (!s.pending)
    return;
  WriteTriple(base, address, s.out);
  std::copy(s.out, s.out + 3, s.last);
  s.pending = false;
}

}  // namespace

int32_t StepRate(const uint8_t* base) {
  if (session::PlayerCount(base) > 1)
    return kCoopRate;
  return FLAGS_qel_recoil_hz_storage_().Load();
}

void StepOffsets(uint8_t* base, uint32_t address, OffsetState& s, float rate, float dt,
                 float period) {
  s.pending = false;
  float v[3];
  ReadTriple(base, address, v);
  // A recoil that has ended clears the timer as well, so the next one starts with a whole period.
  if (IsZero(v)) {
    s = OffsetState{};
    return;
  }
  // A triple that differs from the one last written was changed outside this code, for example by
  // a new hit, and restarts the period.
  if (v[0] != s.last[0] || v[1] != s.last[1] || v[2] != s.last[2] || !(s.timer > 0.0f))
    s.timer = period;
  float c[3] = {v[0], v[1], v[2]};
  float left = dt;
  float sum[3] = {};
  const float max_step = rate * period;
  // Rounding can leave a sliver of the period on the timer; up to a ten-thousandth of it counts as
  // elapsed.
  const float threshold = period * 0.0001f;
  // At 30 Hz the first triple loses up to 50000 / 30 = 1666.7 a step. With a length of 5000 and a
  // frame of 1/15 s, 5000 holds for the first 1/30 s and 3333.3 for the second, so the average is
  // 4166.7 and the end state 1666.7.
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    if (IsZero(c))
      break;
    const float slice = std::min(s.timer, left);
    s.timer -= slice;
    float next[3] = {c[0], c[1], c[2]};
    if (s.timer <= threshold) {
      const float length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
      if (length > kSnapLength) {
        const float keep = 1.0f - std::min(length, max_step) / length;
        for (int i = 0; i < 3; ++i)
          next[i] = c[i] * keep;
      } else {
        next[0] = next[1] = next[2] = 0.0f;
      }
      s.timer = period;
    }
    // The slice counts with the value from before the step, which held until the slice's end.
    for (int i = 0; i < 3; ++i)
      sum[i] += slice * c[i];
    left -= slice;
    std::copy(next, next + 3, c);
    if (!(left > 0.0f))
      break;
  }
  const float average[3] = {sum[0] / dt, sum[1] / dt, sum[2] / dt};
  WriteTriple(base, address, average);
  std::copy(c, c + 3, s.out);
  s.pending = true;
}

void StepRecoil(uint8_t* base, uint32_t controller, double frame_time) {
  if (!controller)
    return;
  const int32_t rate = StepRate(base);
  const auto dt = static_cast<float>(frame_time);
  // A controller whose fields cannot be read (a stale pointer) is left to the game.
  if (!(frame_time > 0.0) || frame_time > kMaxFrame || rate <= 0 ||
      !probe::IsGuestRangeReadable(base, controller + kSecondRate, kFieldSpan)) {
    // Without a record ApplyRecoil writes nothing, and a later valid frame starts afresh.
    records.erase(controller);
    return;
  }
  Record& record = records[controller];
  const float period = 1.0f / static_cast<float>(rate);
  StepOffsets(base, controller + kFirstTriple, record.first, kFirstRate, dt, period);
  StepOffsets(base, controller + kSecondTriple, record.second,
              guest::ReadFloat(base, controller + kSecondRate), dt, period);
}

void ApplyRecoil(uint8_t* base, uint32_t controller) {
  if (!controller)
    return;
  auto found = records.find(controller);
  if (found == records.end())
    return;
  ApplyState(base, controller + kFirstTriple, found->second.first);
  ApplyState(base, controller + kSecondTriple, found->second.second);
}

}  // namespace qel::recoil
