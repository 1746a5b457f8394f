// Vertex and index data of a draw in guest memory on the GPU. Shaders fetch both straight from
// the guest memory buffer; when that buffer is a mirror, the 4 KB pages a draw reads are brought
// up to date first and watched for the next CPU write. Command thread only.
#pragma once

#include <cstdint>

#include "gpu/registers.h"

namespace qel::gpu {

struct HostShader;

// A vertex fetch constant n (0..95): registers 0x4800 + 2n and 0x4801 + 2n.
struct VertexFetch {
  uint32_t address;  // guest physical, dword aligned
  uint32_t size;     // bytes
  uint32_t endian;   // endian mode
};
VertexFetch ReadVertexFetch(const GuestRegisters& registers, uint32_t index);

// The index base is a guest physical address; base and byte count are 0 without guest indices.
void UploadVertexPages(const HostShader* vertex_shader, const GuestRegisters& registers,
                       uint32_t index_base, uint32_t index_bytes);

}  // namespace qel::gpu
