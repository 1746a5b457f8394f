// The pipeline store "shader_cache/pipelines.bin": every guest shader (its microcode, not the
// compiled code) and every pipeline the renderer created, appended as they first appear, so
// that the next run can translate those shaders and create those pipelines in the background
// during its first frames. Command thread only.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/file_io.h"
#include "gpu/renderer/pipeline_key.h"

namespace qel::gpu {

class ShaderCache;

inline constexpr char kPipelineStorePath[] = "shader_cache/pipelines.bin";
inline constexpr uint32_t kPipelineStoreVersion = 1;
inline constexpr uint8_t kShaderRecordTag = 'S';
inline constexpr uint8_t kPipelineRecordTag = 'P';
inline constexpr uint32_t kMaxStoredShaderDwords = 65536;
inline constexpr int64_t kStorePrepareBudgetNs = 2999999;

// The body of a pipeline record: the key with its two shader references zeroed, after the
// identities of its shaders (pixel fields 0 without a pixel shader).
struct StoredPipeline {
  uint64_t vertexHash = 0;
  uint64_t vertex_modification = 0;
  uint64_t pixel_hash = 0;
  uint64_t pixel_modification = 0;
  uint8_t key[64] = {};
};
static_assert(sizeof(StoredPipeline) == 96);

struct StoredShader {
  uint8_t stage = 0;
  uint64_t hash = 0;
  uint64_t modification = 0;
  std::vector<uint32_t> words;  // as in the file: the guest's byte order
};

struct PipelineStoreState {
  std::unordered_set<uint64_t> stored_shaders;    // ShaderIdentityKey values
  std::unordered_set<uint64_t> stored_pipelines;  // FNV-1a-64 of StoredPipeline bodies
  std::vector<StoredShader> shaders_to_prepare;
  size_t shaders_prepared = 0;
  std::vector<StoredPipeline> pipelines_to_prepare;
  std::unordered_map<uint64_t, HostShader*> prepared_shaders;
  uint8_t store_state = 0;  // 1: loaded, records may be written
  fileio::File store_file;
  int64_t store_load_start_ns = 0;
  bool store_summary_written = false;
};

uint64_t ShaderIdentityKey(uint32_t stage, uint64_t ucode_hash, uint64_t modification);
uint64_t HashStoredPipeline(const StoredPipeline& body);

void RecordShaderEntry(const HostShader* shader);
// After every successful pipeline creation.
void RecordPipelineEntry(const PipelineKey& key, const HostShader* vertex_shader,
                         const HostShader* pixel_shader);
// At most once per run.
void LoadPipelineStore();
void PreparePipelineStore(ShaderCache& shader_cache);
// The draw path's step at the first draw of every frame: load (once), collect the background
// pipelines, prepare.
void RunPipelineStoreStep(ShaderCache& shader_cache);

}  // namespace qel::gpu
