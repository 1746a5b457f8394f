// The shader cache. Translation happens on the command thread, which owns the shaders, the
// records and the translator; compiling, the slow part, happens on the workers, which own a job
// each and publish its record's bytes through the ready flag (stored last, with release order).
#include "gpu/shaders/shader_cache.h"

#include <d3dcompiler.h>
#include <fmt/format.h>
#include <wrl/client.h>
#include <xxhash.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include <rex/string_buffer.h>
#include "base/core_log.h"
#include "base/file_io.h"
#include "gpu/shaders/shader_blob.h"
#include "gpu/shaders/smoke_composite_patch.h"

namespace qel::gpu {
namespace {

const char* StageSuffix(uint32_t stage) {
  return stage == 0 ? "vs" : "ps";
}

void CreateFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
}

// A cache or dump file, written whole or not at all. A failure costs a compile at the next run
// (or a missing dump) and is logged.
void WriteCacheFile(const std::string& path, const void* bytes, size_t length) {
  const fileio::WriteStatus status =
      fileio::WriteThroughTemporary(path, {static_cast<const char*>(bytes), length});
  if (status != fileio::WriteStatus::kWritten) {
    QEL_GPU_WARN("shader_cache: {} not written: {}", path, fileio::DescribeWriteStatus(status));
  }
}

}  // namespace

uint32_t ShaderCacheWorkerCount(uint32_t n) {
  if (n < 9) {
    return 2;
  }
  if (n <= 27) {
    return n / 4;
  }
  return 6;
}

ShaderCache::ShaderCache(std::string cache_folder, std::string dump_folder)
    : cache_folder_(std::move(cache_folder)), dump_folder_(std::move(dump_folder)) {
  const uint32_t count = ShaderCacheWorkerCount(std::thread::hardware_concurrency());
  workers_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    // A thread that cannot start leaves the others to do the work; with none at all, shaders
    // are compiled on the calling thread (see GetShader).
    try {
      workers_.emplace_back([this] { CompileWorker(); });
    } catch (const std::system_error& e) {
      QEL_GPU_ERROR("shader_cache: compile worker {} could not start: {}", i, e.what());
      break;
    }
  }
}

ShaderCache::~ShaderCache() {
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    stop_ = true;
  }
  work_signal_.notify_all();
  // The workers finish every queued job first.
  for (std::thread& worker : workers_) {
    worker.join();
  }
}

rex::graphics::Shader* ShaderCache::GetUcodeShader(uint32_t stage, const uint32_t* words,
                                                   uint32_t count, uint64_t ucode_hash) {
  if (!words || count == 0) {
    return nullptr;
  }
  const uint64_t key = ucode_hash ^ (uint64_t{stage} << 63);
  auto it = shaders_.find(key);
  if (it != shaders_.end()) {
    return it->second.get();
  }
  auto shader = std::make_unique<rex::graphics::Shader>(
      static_cast<rex::graphics::ShaderType>(stage), ucode_hash, words, count, true);
  rex::string::StringBuffer buffer(0);
  shader->AnalyzeUcode(buffer);
  rex::graphics::Shader* result = shader.get();
  shaders_.emplace(key, std::move(shader));
  return result;
}

HostShader* ShaderCache::GetShader(uint32_t stage, const uint32_t* words, uint32_t count,
                                   uint64_t ucode_hash, uint64_t modification) {
  if (stage > 1) {
    QEL_GPU_ERROR("shader_cache: unknown shader stage {}", stage);
    return nullptr;
  }
  if (!words || count == 0)
    return nullptr;
  LastShader& last = last_[stage];
  if (last.shader && last.ucode_hash == ucode_hash && last.modification == modification)
    return last.shader;
  HostShader* shader = FindOrCreateShader(stage, words, count, ucode_hash, modification);
  if (shader)
    last = {ucode_hash, modification, shader};
  return shader;
}

HostShader* ShaderCache::FindOrCreateShader(uint32_t stage, const uint32_t* words, uint32_t count,
                                            uint64_t ucode_hash, uint64_t modification) {
  rex::graphics::Shader* shader = GetUcodeShader(stage, words, count, ucode_hash);
  if (!shader) {
    return nullptr;
  }
  const uint64_t key =
      (((uint64_t{stage} << 63) ^ ucode_hash) * 0x9E3779B97F4A7C15ull) ^ modification;
  auto it = host_shaders_.find(key);
  if (it != host_shaders_.end()) {
    return it->second.get();
  }
  HostShader* record =
      host_shaders_.emplace(key, std::make_unique<HostShader>()).first->second.get();
  record->shader = shader;
  record->modification = modification;

  if (dump_microcode_) {
    CreateFolder(dump_folder_);
    WriteCacheFile(fmt::format("{}/{:016X}_{:X}.{}.bin", dump_folder_, ucode_hash, modification,
                               StageSuffix(stage)),
                   words, size_t{count} * 4);
  }

  auto* translation = shader->GetOrCreateTranslation(modification, nullptr);
  const bool valid = translator_.TranslateAnalyzedShader(*translation);
  if (stage == 0) {
    const PositionPassThrough& pass = translator_.position_pass_through();
    if (pass.state == 1) {
      record->position_pass_through = {pass.found != 0, pass.fetch_constant, pass.offset,
                                       pass.stride, pass.format};
    }
  }
  for (const auto& error : translation->errors()) {
    record->messages += error.message;
    record->messages += '\n';
  }
  std::string hlsl = translation->GetBinaryString();

  if (stage == 1 && valid && smoke_edges_) {
    PatchSmokeCompositeShader(hlsl, ucode_hash);
  }

  if (!valid) {
    shaders_failed_.fetch_add(1, std::memory_order_relaxed);
    record->ready.store(true, std::memory_order_release);
    return record;
  }

  const std::string blob_path =
      fmt::format("{}/{:016X}.{}.dxbc", cache_folder_, XXH3_64bits(hlsl.data(), hlsl.size()),
                  StageSuffix(stage));
  if (LoadBlob(blob_path, record->dxbc)) {
    shaders_from_disk_.fetch_add(1, std::memory_order_relaxed);
    shaders_ok_.fetch_add(1, std::memory_order_relaxed);
    record->ready.store(true, std::memory_order_release);
    return record;
  }
  // No blob, or one that cannot be used: compile again and rewrite it.
  record->dxbc.clear();
  CreateFolder(cache_folder_);

  CompileJob job{record, stage, ucode_hash, std::move(hlsl), blob_path};
  if (workers_.empty()) {
    Compile(job);
    return record;
  }
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    pending_compiles_.fetch_add(1, std::memory_order_relaxed);
    job_queue_.push_back(std::move(job));
  }
  work_signal_.notify_one();
  return record;
}

bool ShaderCache::LoadBlob(const std::string& path, std::vector<uint8_t>& dxbc) {
  dxbc.clear();
  if (!compiler_id_known_) {
    // Before the first job is queued: the workers see it through the queue lock.
    compiler_id_ = ShaderCompilerIdentity();
    compiler_id_known_ = true;
  }
  // Only a regular file of a bounded size is read: a folder or a named pipe in a blob's place
  // must neither hold the command thread up nor make it allocate what the file claims.
  std::string file;
  const fileio::ReadStatus read = fileio::ReadWholeFile(path, kMaxShaderBlobFileSize, file);
  if (read == fileio::ReadStatus::kMissing) {
    return false;
  }
  if (read != fileio::ReadStatus::kRead) {
    if (reported_files_.insert(path).second) {
      QEL_GPU_WARN("shader_cache: {}: {}; the shader is compiled again", path,
                   fileio::DescribeReadStatus(read));
    }
    return false;
  }
  const ShaderBlobStatus status = DecodeShaderBlob(file, compiler_id_, dxbc);
  if (status == ShaderBlobStatus::kValid) {
    return true;
  }
  // A blob from an older cache or another compiler is expected after an update; one that is
  // damaged is worth a warning. Either way it is removed and rebuilt.
  if (reported_files_.insert(path).second) {
    if (status == ShaderBlobStatus::kOtherCompiler || status == ShaderBlobStatus::kOtherVersion) {
      QEL_GPU_INFO("shader_cache: {}: {}; removed, the shader is compiled again", path,
                   DescribeShaderBlobStatus(status));
    } else {
      QEL_GPU_WARN("shader_cache: {}: {}; removed, the shader is compiled again", path,
                   DescribeShaderBlobStatus(status));
    }
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return false;
}

void ShaderCache::CompileWorker() {
  for (;;) {
    std::unique_lock<std::mutex> lock(queue_lock_);
    work_signal_.wait(lock, [this] { return stop_ || !job_queue_.empty(); });
    if (job_queue_.empty()) {
      return;  // stop, and nothing left to do
    }
    CompileJob job = std::move(job_queue_.front());
    job_queue_.pop_front();
    lock.unlock();
    Compile(job);
    lock.lock();
    pending_compiles_.fetch_sub(1, std::memory_order_relaxed);
  }
}

void ShaderCache::Compile(CompileJob& job) {
  HostShader* record = job.host_shader;
  Microsoft::WRL::ComPtr<ID3DBlob> code;
  Microsoft::WRL::ComPtr<ID3DBlob> errors;
  const HRESULT hr =
      D3DCompile(job.hlsl.data(), job.hlsl.size(), nullptr, nullptr, nullptr, "main",
                 job.stage == 0 ? "vs_5_1" : "ps_5_1", D3DCOMPILE_OPTIMIZATION_LEVEL3, 0,
                 code.GetAddressOf(), errors.GetAddressOf());
  if (SUCCEEDED(hr) && code) {
    const auto* bytes = static_cast<const uint8_t*>(code->GetBufferPointer());
    record->dxbc.assign(bytes, bytes + code->GetBufferSize());
    if (!job.blob_path.empty()) {
      const std::vector<uint8_t> file =
          EncodeShaderBlob(record->dxbc.data(), record->dxbc.size(), compiler_id_);
      WriteCacheFile(job.blob_path, file.data(), file.size());
    }
  }
  if (errors) {
    const char* text = static_cast<const char*>(errors->GetBufferPointer());
    record->messages.append(text, strnlen(text, errors->GetBufferSize()));
  }
  const bool failed = record->dxbc.empty();
  if (failed) {
    shaders_failed_.fetch_add(1, std::memory_order_relaxed);
  } else {
    shaders_ok_.fetch_add(1, std::memory_order_relaxed);
  }
  if (failed || dump_compiled_) {
    CreateFolder(dump_folder_);
    const std::string stem = fmt::format("{}/{:016X}_{:X}.{}", dump_folder_, job.ucode_hash,
                                         record->modification, StageSuffix(job.stage));
    WriteCacheFile(stem + ".hlsl", job.hlsl.data(), job.hlsl.size());
    std::string text = record->shader->ucode_disassembly();
    text += "\n--- errors ---\n";
    text += record->messages;
    WriteCacheFile(stem + ".txt", text.data(), text.size());
  }
  record->ready.store(true, std::memory_order_release);
}

}  // namespace qel::gpu
