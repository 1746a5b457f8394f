// The pipeline store. All integers are little-endian (the host's order, written as they lie in
// memory); microcode is kept in the guest's byte order so that its hash and the shader cache's
// identity of it do not depend on this file.
#include "gpu/renderer/pipeline_store.h"

#include <rex/byte_swap.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "gpu/native_gpu_log.h"
#include "gpu/renderer/pipelines.h"
#include "gpu/renderer/renderer_clock.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/shaders/shader_cache.h"

namespace qel::gpu {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t kMagic[4] = {'Q', 'E', 'L', 'P'};
constexpr size_t kHeaderSize = 12;

uint32_t StageOf(const HostShader* shader) {
  return shader->shader->type() == rex::graphics::ShaderType::kPixel ? 1 : 0;
}

uint64_t IdentityOf(const HostShader* shader) {
  return ShaderIdentityKey(StageOf(shader), shader->shader->ucode_hash(), shader->modification);
}

void Put(std::vector<uint8_t>& out, const void* bytes, size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  out.insert(out.end(), p, p + size);
}

bool Get(std::FILE* file, void* bytes, size_t size) {
  return std::fread(bytes, 1, size, file) == size;
}

// Opens the file for appending the first time a record is written; a new or empty file gets its
// header first.
std::FILE* StoreFile() {
  PipelineStoreState& s = State();
  if (s.storeFile)
    return s.storeFile.get();
  std::error_code ec;
  fs::create_directories(fs::path(kPipelineStorePath).parent_path(), ec);
  const uintmax_t size = fs::file_size(kPipelineStorePath, ec);
  const bool needsHeader = ec || size == 0;
  s.storeFile = fileio::Open(kPipelineStorePath, "ab");
  if (!s.storeFile)
    return nullptr;
  if (needsHeader) {
    std::vector<uint8_t> header;
    Put(header, kMagic, 4);
    const uint32_t version = kPipelineStoreVersion;
    const uint32_t keySize = sizeof(PipelineKey);
    Put(header, &version, 4);
    Put(header, &keySize, 4);
    std::fwrite(header.data(), 1, header.size(), s.storeFile.get());
  }
  return s.storeFile.get();
}

// Reads the records after the header; the offset after the last whole record.
uint64_t ReadRecords(std::FILE* file, PipelineStoreState& s) {
  uint64_t whole = kHeaderSize;
  for (;;) {
    uint8_t tag;
    if (!Get(file, &tag, 1))
      return whole;
    if (tag == kPipelineRecordTag) {
      StoredPipeline body;
      if (!Get(file, &body, sizeof(body)))
        return whole;
      if (s.storedPipelines.insert(HashStoredPipeline(body)).second)
        s.pipelinesToPrepare.push_back(body);
      whole += 1 + sizeof(body);
    } else if (tag == kShaderRecordTag) {
      StoredShader shader;
      uint32_t count = 0;
      if (!Get(file, &shader.stage, 1) || !Get(file, &shader.hash, 8) ||
          !Get(file, &shader.modification, 8) || !Get(file, &count, 4))
        return whole;
      if (count < 1 || count > kMaxStoredShaderDwords)
        return whole;
      shader.words.resize(count);
      if (!Get(file, shader.words.data(), size_t{count} * 4))
        return whole;
      if (s.storedShaders.insert(ShaderIdentityKey(shader.stage, shader.hash, shader.modification))
              .second)
        s.shadersToPrepare.push_back(std::move(shader));
      whole += 22 + uint64_t{count} * 4;
    } else {
      return whole;
    }
  }
}

}  // namespace

uint64_t ShaderIdentityKey(uint32_t stage, uint64_t ucodeHash, uint64_t modification) {
  return (((uint64_t{stage} << 63) ^ ucodeHash) * 0x9E3779B97F4A7C15ull) ^ modification;
}

uint64_t HashStoredPipeline(const StoredPipeline& body) {
  uint64_t hash = 0xCBF29CE484222325ull;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&body);
  for (size_t i = 0; i < sizeof(body); ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001B3ull;
  }
  return hash;
}

void RecordShaderEntry(const HostShader* shader) {
  PipelineStoreState& s = State();
  if (!s.storedShaders.insert(IdentityOf(shader)).second)
    return;
  std::FILE* file = StoreFile();
  if (!file)
    return;
  const std::vector<uint32_t>& words = shader->shader->ucode();
  std::vector<uint8_t> record;
  record.reserve(22 + words.size() * 4);
  record.push_back(kShaderRecordTag);
  record.push_back(static_cast<uint8_t>(StageOf(shader)));
  const uint64_t hash = shader->shader->ucode_hash();
  const uint32_t count = static_cast<uint32_t>(words.size());
  Put(record, &hash, 8);
  Put(record, &shader->modification, 8);
  Put(record, &count, 4);
  for (uint32_t word : words) {
    const uint32_t guest = rex::byte_swap(word);
    Put(record, &guest, 4);
  }
  std::fwrite(record.data(), 1, record.size(), file);
}

void RecordPipelineEntry(const PipelineKey& key, const HostShader* vertexShader,
                         const HostShader* pixelShader) {
  PipelineStoreState& s = State();
  if (s.storeState != 1 || !vertexShader || !vertexShader->shader)
    return;
  if (pixelShader && !pixelShader->shader)
    return;
  StoredPipeline body;
  body.vertexHash = vertexShader->shader->ucode_hash();
  body.vertexModification = vertexShader->modification;
  if (pixelShader) {
    body.pixelHash = pixelShader->shader->ucode_hash();
    body.pixelModification = pixelShader->modification;
  }
  std::memcpy(body.key, &key, sizeof(body.key));
  std::memset(body.key, 0, 16);
  if (!s.storedPipelines.insert(HashStoredPipeline(body)).second)
    return;
  RecordShaderEntry(vertexShader);
  if (pixelShader)
    RecordShaderEntry(pixelShader);
  std::FILE* file = StoreFile();
  if (!file)
    return;
  std::fwrite(&kPipelineRecordTag, 1, 1, file);
  std::fwrite(&body, 1, sizeof(body), file);
  std::fflush(file);
}

void LoadPipelineStore() {
  RendererState& s = State();
  s.storeState = 1;
  s.storeLoadStartNs = CurrentRendererClock().nowNs();
  fileio::File file = fileio::Open(kPipelineStorePath, "rb");
  if (!file)
    return;
  uint8_t header[kHeaderSize] = {};
  uint32_t version = 0;
  uint32_t keySize = 0;
  const bool headerRead = Get(file.get(), header, kHeaderSize);
  std::memcpy(&version, header + 4, 4);
  std::memcpy(&keySize, header + 8, 4);
  if (!headerRead || std::memcmp(header, kMagic, 4) != 0 || version != kPipelineStoreVersion ||
      keySize != sizeof(PipelineKey)) {
    file.reset();
    std::error_code ec;
    fs::remove(kPipelineStorePath, ec);
  } else {
    const uint64_t whole = ReadRecords(file.get(), s);
    file.reset();
    // A record cut short (the process ended in the middle of a write) would hide every record
    // appended after it: the file is cut back to its last whole record.
    std::error_code ec;
    const uintmax_t size = fs::file_size(kPipelineStorePath, ec);
    if (!ec && size > whole) {
      fs::resize_file(kPipelineStorePath, whole, ec);
      if (ec)
        NativeGpuLog("pipeline storage: cannot drop the partial record at %llu\n",
                     static_cast<unsigned long long>(whole));
      else
        NativeGpuLog("pipeline storage: dropped %llu bytes after the last whole record\n",
                     static_cast<unsigned long long>(size - whole));
    }
  }
  NativeGpuLog("pipeline storage: %zu shaders, %zu pipelines to prepare\n",
               s.shadersToPrepare.size(), s.pipelinesToPrepare.size());
}

void PreparePipelineStore(ShaderCache& shaderCache) {
  RendererState& s = State();
  const bool shadersDone = s.shadersPrepared >= s.shadersToPrepare.size();
  if (shadersDone && s.pipelinesToPrepare.empty()) {
    if (!s.storeSummaryWritten && s.pendingPipelines.empty() &&
        (s.shadersPrepared > 0 || s.pipelinesCollected > 0)) {
      s.storeSummaryWritten = true;
      const double seconds =
          static_cast<double>(CurrentRendererClock().nowNs() - s.storeLoadStartNs) * 1e-9;
      NativeGpuLog("pipeline storage: prepared %zu shaders, %u pipelines in %.1f s\n",
                   s.shadersPrepared, s.pipelinesCollected, seconds);
    }
    return;
  }

  const RendererClock& clock = CurrentRendererClock();
  const int64_t start = clock.nowNs();
  while (s.shadersPrepared < s.shadersToPrepare.size()) {
    // Checked before each shader: one slow translation may overrun the budget.
    if (clock.nowNs() - start > kStorePrepareBudgetNs)
      break;
    const StoredShader& stored = s.shadersToPrepare[s.shadersPrepared++];
    HostShader* shader = shaderCache.GetShader(stored.stage, stored.words.data(),
                                               static_cast<uint32_t>(stored.words.size()),
                                               stored.hash, stored.modification);
    if (shader)
      s.preparedShaders[ShaderIdentityKey(stored.stage, stored.hash, stored.modification)] = shader;
  }

  const bool allShadersPrepared = s.shadersPrepared >= s.shadersToPrepare.size();
  auto find = [&s](uint32_t stage, uint64_t hash, uint64_t modification) -> HostShader* {
    const auto found = s.preparedShaders.find(ShaderIdentityKey(stage, hash, modification));
    return found == s.preparedShaders.end() ? nullptr : found->second;
  };
  size_t kept = 0;
  for (size_t i = 0; i < s.pipelinesToPrepare.size(); ++i) {
    const StoredPipeline& body = s.pipelinesToPrepare[i];
    HostShader* vs = find(0, body.vertexHash, body.vertexModification);
    HostShader* ps =
        body.pixelHash != 0 ? find(1, body.pixelHash, body.pixelModification) : nullptr;
    bool keep = false;
    if (!vs || (body.pixelHash != 0 && !ps)) {
      keep = !allShadersPrepared;
    } else if (!vs->is_ready() || (ps && !ps->is_ready())) {
      keep = true;
    } else if (!vs->dxbc.empty() && (!ps || !ps->dxbc.empty())) {
      PipelineKey key;
      std::memcpy(&key, body.key, sizeof(key));
      key.vertex_shader = vs;
      key.pixel_shader = ps;
      if (!IsPipelineKnown(key))
        QueuePipeline(key, vs, ps);
    }
    if (keep)
      s.pipelinesToPrepare[kept++] = body;
  }
  s.pipelinesToPrepare.resize(kept);
}

void RunPipelineStoreStep(ShaderCache& shaderCache) {
  if (State().storeState == 0)
    LoadPipelineStore();
  CollectCompletedPipelines();
  PreparePipelineStore(shaderCache);
}

}  // namespace qel::gpu
