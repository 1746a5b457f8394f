/*
 * Passes each question about the stepping to a test's function when one is set, else to the
 * decoupled stepping. The choice is made on each call and entry by entry, so a test can replace
 * alpha alone.
 */
#include "sim/interp_steps.h"

#include <atomic>

#include "sim/decouple.h"
#include "sim/interp_seam.h"

namespace qel::interp {

namespace {

// Holds the caller's pointer, not a copy, so the StepSource must live as long as it is set. The
// release store and acquire loads make its filled entries visible to other threads.
std::atomic<const seam::StepSource*> source{nullptr};

}  // namespace

bool IsStepping() {
  const seam::StepSource* s = source.load(std::memory_order_acquire);
  return s && s->is_stepping ? s->is_stepping() : decouple::IsStepping();
}

uint32_t RealTickCount() {
  const seam::StepSource* s = source.load(std::memory_order_acquire);
  return s && s->real_tick_count ? s->real_tick_count() : decouple::RealTickCount();
}

double Alpha() {
  const seam::StepSource* s = source.load(std::memory_order_acquire);
  return s && s->alpha ? s->alpha() : decouple::Alpha();
}

uint8_t InExtraDraw() {
  const seam::StepSource* s = source.load(std::memory_order_acquire);
  return s && s->in_extra_draw ? s->in_extra_draw() : decouple::InExtraDraw();
}

uint8_t InDrawOnlyFrame() {
  const seam::StepSource* s = source.load(std::memory_order_acquire);
  return s && s->in_draw_only_frame ? s->in_draw_only_frame() : decouple::InDrawOnlyFrame();
}

double NowMs() {
  const seam::StepSource* s = source.load(std::memory_order_acquire);
  return s && s->now_ms ? s->now_ms() : decouple::NowMs();
}

namespace seam {

void SetStepSource(const StepSource* step_source) {
  source.store(step_source, std::memory_order_release);
}

}  // namespace seam

}  // namespace qel::interp
