// qel::gpu::ShaderCache: the renderer's compiled host shader for a guest shader and a
// modification key. Each (stage, microcode hash) is analysed once and each (shader,
// modification) translated once, on the calling thread; compiled blobs are kept in a folder
// under the XXH3 hash of their HLSL and otherwise compiled on 2 to 6 worker threads. GetShader
// never waits: the record it returns becomes ready when its bytes are final.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gpu/xenos/translator/hlsl_shader_translator.h"

namespace qel::gpu {

// One compiled host shader. Owned by the cache and never freed before it. The compiled bytes and
// the messages may be read only once IsFinal() is true; empty bytes then mean the shader failed.
struct HostShader {
  struct PassThrough {
    bool found = false;
    uint32_t fetch_constant = 0;
    uint32_t offset = 0;
    uint32_t stride = 0;
    uint32_t format = 0;
  };

  rex::graphics::Shader* shader = nullptr;
  uint64_t modification = 0;
  std::vector<uint8_t> dxbc;
  std::string messages;  // translation errors, one per line, then the compiler's messages
  PassThrough position_pass_through;
  std::atomic<bool> ready{false};

  bool IsFinal() const { return ready.load(std::memory_order_acquire); }
};

// Compile workers for a machine with this many hardware threads (0 when unknown).
uint32_t ShaderCacheWorkerCount(uint32_t hardware_threads);

class ShaderCache {
 public:
  // Folders are relative to the working folder unless given as absolute paths.
  explicit ShaderCache(std::string cache_folder = "shader_cache",
                       std::string dump_folder = "shader_dump");
  ~ShaderCache();
  ShaderCache(const ShaderCache&) = delete;
  ShaderCache& operator=(const ShaderCache&) = delete;

  // Set once by the graphics system's set-up, before the first GetShader.
  void set_dump_compiled(bool value) { dump_compiled_ = value; }
  void set_smoke_edges(bool value) { smoke_edges_ = value; }
  void set_dump_microcode(bool value) { dump_microcode_ = value; }

  // stage 0 vertex, 1 pixel; words as the guest stores them (big-endian). Null for null words or
  // a count of 0. Only one thread calls it.
  HostShader* GetShader(uint32_t stage, const uint32_t* words, uint32_t count, uint64_t ucode_hash,
                        uint64_t modification);

  // Read without the lock by the frame statistics.
  uint32_t shaders_ok() const { return shaders_ok_.load(std::memory_order_relaxed); }
  uint32_t shaders_failed() const { return shaders_failed_.load(std::memory_order_relaxed); }
  uint32_t shaders_from_disk() const { return shaders_from_disk_.load(std::memory_order_relaxed); }
  uint32_t pending_compiles() const { return pending_compiles_.load(std::memory_order_relaxed); }
  uint32_t worker_count() const { return static_cast<uint32_t>(workers_.size()); }

 private:
  struct CompileJob {
    HostShader* host_shader;
    uint32_t stage;
    uint64_t ucode_hash;
    std::string hlsl;
    std::string blob_path;
  };
  // Spreads the keys, whose low bits are often alike, over the buckets.
  struct KeyHash {
    size_t operator()(uint64_t x) const {
      uint64_t y = (x ^ (x >> 33)) * 0xFF51AFD7ED558CCDull;
      return static_cast<size_t>(y ^ (y >> 33));
    }
  };

  rex::graphics::Shader* GetUcodeShader(uint32_t stage, const uint32_t* words, uint32_t count,
                                        uint64_t ucode_hash);
  HostShader* FindOrCreateShader(uint32_t stage, const uint32_t* words, uint32_t count,
                                 uint64_t ucode_hash, uint64_t modification);
  // The compiled bytes of a valid blob file at path; false when there is none (a file that
  // cannot be used is logged once and removed).
  bool LoadBlob(const std::string& path, std::vector<uint8_t>& dxbc);
  void Compile(CompileJob& job);
  void CompileWorker();

  uint64_t compiler_id_ = 0;  // written on the command thread before the first job is queued
  bool compiler_id_known_ = false;
  std::unordered_set<std::string> reported_files_;  // command thread only
  std::string cache_folder_;
  std::string dump_folder_;
  bool dump_compiled_ = false;
  bool smoke_edges_ = true;
  bool dump_microcode_ = false;
  std::unordered_map<uint64_t, std::unique_ptr<rex::graphics::Shader>, KeyHash> shaders_;
  std::unordered_map<uint64_t, std::unique_ptr<HostShader>, KeyHash> host_shaders_;
  // The shader each stage gave last: draws in a row mostly ask for the same pair, and records
  // are never removed from the maps, so the pointer stays good.
  struct LastShader {
    uint64_t ucode_hash = 0;
    uint64_t modification = 0;
    HostShader* shader = nullptr;
  };
  LastShader last_[2];
  HlslShaderTranslator translator_;
  std::atomic<uint32_t> shaders_ok_{0};
  std::atomic<uint32_t> shaders_failed_{0};
  std::atomic<uint32_t> shaders_from_disk_{0};
  std::atomic<uint32_t> pending_compiles_{0};
  std::mutex queue_lock_;
  std::condition_variable work_signal_;
  std::deque<CompileJob> job_queue_;
  std::vector<std::thread> workers_;
  bool stop_ = false;
};

}  // namespace qel::gpu
