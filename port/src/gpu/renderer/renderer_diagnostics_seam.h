// The diagnostics' test seam: a skip test in place of the skip list, and sinks that see the
// reasons of skipped draws and every line of the frame trace. While a trace-line sink is set a
// frame trace counts as open, and each line goes to it as well as to the open trace file. Only
// tests include this.
#pragma once

#include <cstdint>

namespace qel::gpu::seam {

struct DiagnosticsSinks {
  bool (*is_shader_skipped)(uint64_t vertex_hash, uint64_t pixel_hash) = nullptr;
  void (*trace_skipped_draw)(const char* reason) = nullptr;
  void (*trace_line)(const char* line) = nullptr;
};
// Empty sinks: the diagnostics as the settings make them.
void SetDiagnosticsSinks(const DiagnosticsSinks& sinks);

}  // namespace qel::gpu::seam
