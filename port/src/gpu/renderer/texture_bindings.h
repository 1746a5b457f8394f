// The textures of a draw: for each texture binding of a stage's shader, a view of the best host
// texture for its fetch constant (a resolved render-target copy for two-dimensional fetches, else
// the texture cache's copy of guest memory, else a null view of the binding's dimension), and the
// per-slot texture constants the translated shaders read. A keyboard-key picture shown during
// split-screen also carries the game's own picture for the other player's half. Command thread
// only.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/registers.h"
#include "gpu/renderer/descriptor_tables.h"
#include "gpu/shaders/shader_cache.h"
#include "gpu/xenos/translator/shader.h"

namespace qel::gpu {

struct TextureBindStatistics {
  uint64_t guest_binds = 0;
  uint64_t resolved_binds = 0;
  uint64_t null_binds = 0;
  uint64_t lookup_hits = 0;
};

// tex_info and tex_size are the draw's 16-entry tables, shared by both stages; written_mask tells
// which of their entries are already written (the pixel stage, bound first, decides a slot
// shared by both). The caller zeroes the table, the two arrays and the mask before the first
// stage.
void BindTextures(const HostShader* shader, const GuestRegisters& registers,
                  TextureBindingTable& table, uint32_t (*tex_info)[4], float (*tex_size)[4],
                  uint32_t& written_mask, bool small_target);
void BindTextureBindings(const std::vector<rex::graphics::TextureFetchBinding>& bindings,
                         const GuestRegisters& registers, TextureBindingTable& table,
                         uint32_t (*tex_info)[4], float (*tex_size)[4], uint32_t& written_mask,
                         bool small_target);
TextureBindStatistics GetTextureBindStatistics();

// A two-dimensional texture binding in slot k of the table shows the resolved render-target copy
// at the fetch constant's address when there is a current one: the slot's resource and view are
// set, info gets the resolve's scale and scale the fraction of the copy the fetch covers. False
// leaves everything as it was.
bool BindResolvedSlot(const uint32_t fetch[6], bool small_target, uint32_t k,
                      TextureBindingTable& table, uint32_t& info, float scale[2]);

}  // namespace qel::gpu
