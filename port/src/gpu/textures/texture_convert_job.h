// Converting one level of one array layer of a guest texture into the upload memory of its host
// subresource: the level is found in the runtime's guest layout, described as a row job and run
// through the row routine its swap mode and conversion kind select, or converted block by block
// where no routine applies. Large levels are cut into chunks of rows that the caller and the
// shared "Texture convert %u" pool convert together.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/textures/texture_layout.h"

namespace qel::gpu {

// level counts from the layout's mipMin; base and mips are the host addresses of guest memory at
// baseAddress and mipAddress. dstRows are rows per slice of the footprint (block rows for
// block-compressed host formats) and dst_row_bytes the bytes of a row that may be written. False,
// with nothing written, when the level has no pitch or no source. Returns when every row is
// written.
bool RunConvertJob(const TextureLayout& layout, uint32_t level, uint32_t arraySlice,
                   const uint8_t* base, const uint8_t* mips, uint8_t* dst, uint32_t dstRowPitch,
                   uint32_t dstSliceSize, uint32_t dstRows, uint32_t dst_row_bytes,
                   bool allow_row_routines);

// Workers of the pool on a machine with hardware_threads threads: none below 8, at most 6.
uint32_t TextureConvertPoolWorkers(uint32_t hardware_threads);
// Rows taken per grab for rows of rowBytes bytes: about 64 KB of output, at least one row.
uint32_t TextureConvertChunkRows(uint32_t rowBytes);
// The pool workers that help the caller with a level of output_bytes: none up to the split size
// (262,144 bytes, converted on the caller), then one for every MiB beyond the first, at most
// pool_workers.
uint32_t TextureConvertJobWorkers(uint64_t output_bytes, uint32_t pool_workers);
// Jobs the pool has been handed so far (0 before the pool exists).
uint64_t TextureConvertPoolJobs();
// Stops and joins the pool's workers once the job being converted is done; the next job split
// over the pool starts them again.
void StopTextureConvertPool();
// Pool workers running.
size_t TextureConvertPoolThreads();

}  // namespace qel::gpu
