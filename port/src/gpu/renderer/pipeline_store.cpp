// The pipeline store. All integers are little-endian (the host's order, written as they lie in
// memory); microcode is kept in the guest's byte order so that its hash and the shader cache's
// identity of it do not depend on this file.
#include "gpu/renderer/pipeline_store.h"

#include <rex/byte_swap.h>

#include <atomic>
#include <cstdint>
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

// The 12-byte header holds these four bytes, the store version and the size of PipelineKey, four
// bytes each. LoadPipelineStore deletes a file in which any of them differs.
constexpr uint8_t kMagic[4] = {'Q', 'E', 'L', 'P'};
constexpr size_t kHeaderSize = 12;

// 1 for a pixel shader and 0 for everything else. The same numbers are written to the file and
// passed to GetShader, so changing them would misread existing stores.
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

// A short read counts as failure, which is how ReadRecords notices both the end of the file and a
// record cut short.
bool Get(std::FILE* file, void* bytes, size_t size) {
  return std::fread(bytes, 1, size, file) == size;
}

// True when the store's path is free or a regular file. Anything else there (a named pipe, a
// device, a folder) is never opened: opening a pipe would hold the command thread until some
// other program opened its other end.
bool StorePathUsable() {
  // A missing file passes, since only kNotRegular is refused; StoreFile can then create it.
  const fileio::ReadStatus status = fileio::ProbeRegularFile(kPipelineStorePath, SIZE_MAX);
  if (status != fileio::ReadStatus::kNotRegular)
    return true;
  static std::atomic<bool> told{false};
  if (!told.exchange(true))
    NativeGpuLog("pipeline storage: %s is not a regular file; pipelines are not stored\n",
                 kPipelineStorePath);
  return false;
}

// Opens the file for appending the first time a record is written; a new or empty file gets its
// header first.
std::FILE* StoreFile() {
  PipelineStoreState& s = State();
  if (s.store_file)
    return s.store_file.get();
  if (!StorePathUsable())
    return nullptr;
  std::error_code ec;
  fs::create_directories(fs::path(kPipelineStorePath).parent_path(), ec);
  const uintmax_t size = fs::file_size(kPipelineStorePath, ec);
  // file_size reports an error for a missing file, so both a missing and an empty file get a
  // header. This has to be determined before the open, which creates the file.
  const bool needs_header = ec || size == 0;
  s.store_file = fileio::Open(kPipelineStorePath, "ab");
  if (!s.store_file)
    return nullptr;
  if (needs_header) {
    std::vector<uint8_t> header;
    Put(header, kMagic, 4);
    const uint32_t version = kPipelineStoreVersion;
    const uint32_t key_size = sizeof(PipelineKey);
    Put(header, &version, 4);
    Put(header, &key_size, 4);
    std::fwrite(header.data(), 1, header.size(), s.store_file.get());
  }
  return s.store_file.get();
}

// Reads the records after the header; the offset after the last whole record.
uint64_t ReadRecords(std::FILE* file, PipelineStoreState& s) {
  // Advances only after a complete record. With one shader of 10 words it goes from 12 to 12 + 22
  // + 40 = 74; if the file is 80 bytes long, the caller cuts off the last 6.
  uint64_t whole = kHeaderSize;
  for (;;) {
    uint8_t tag;
    if (!Get(file, &tag, 1))
      return whole;
    if (tag == kPipelineRecordTag) {
      StoredPipeline body;
      if (!Get(file, &body, sizeof(body)))
        return whole;
      // A duplicate is not queued again, but its bytes still count as a whole record.
      if (s.stored_pipelines.insert(HashStoredPipeline(body)).second)
        s.pipelines_to_prepare.push_back(body);
      whole += 1 + sizeof(body);
    } else if (tag == kShaderRecordTag) {
      StoredShader shader;
      uint32_t count = 0;
      if (!Get(file, &shader.stage, 1) || !Get(file, &shader.hash, 8) ||
          !Get(file, &shader.modification, 8) || !Get(file, &count, 4))
        return whole;
      // Checked before the resize, so a damaged count cannot demand a huge allocation. Like an
      // unknown tag, it ends the reading, and the caller drops everything from this record on.
      if (count < 1 || count > kMaxStoredShaderDwords)
        return whole;
      shader.words.resize(count);
      if (!Get(file, shader.words.data(), size_t{count} * 4))
        return whole;
      if (s.stored_shaders.insert(ShaderIdentityKey(shader.stage, shader.hash, shader.modification))
              .second)
        s.shaders_to_prepare.push_back(std::move(shader));
      // 22 is the tag and stage at 1 byte each, the hash and modification at 8 each and the count
      // at 4.
      whole += 22 + uint64_t{count} * 4;
    } else {
      return whole;
    }
  }
}

}  // namespace

// The stage goes into the top bit, so stage must be 0 or 1. As the multiplier is odd, the same
// hash and modification give two keys that differ in just that top bit for the two stages. The
// file stores the three parts, not this key.
uint64_t ShaderIdentityKey(uint32_t stage, uint64_t ucode_hash, uint64_t modification) {
  return (((uint64_t{stage} << 63) ^ ucode_hash) * 0x9E3779B97F4A7C15ull) ^ modification;
}

// FNV-1a over every byte of the body, including the key's reserved bytes. Bodies that differ only
// in an unused byte would count as different pipelines.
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
  // The set also holds the shaders read at load, so a shader already in the file is not appended
  // again.
  if (!s.stored_shaders.insert(IdentityOf(shader)).second)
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
    // ucode() words are swapped to guest order here; on loading, PreparePipelineStore hands the
    // stored words to GetShader unswapped.
    const uint32_t guest = rex::byte_swap(word);
    Put(record, &guest, 4);
  }
  std::fwrite(record.data(), 1, record.size(), file);
}

void RecordPipelineEntry(const PipelineKey& key, const HostShader* vertex_shader,
                         const HostShader* pixel_shader) {
  PipelineStoreState& s = State();
  // Nothing is recorded before LoadPipelineStore has run, because only then do the sets know what
  // the file already contains.
  if (s.store_state != 1 || !vertex_shader || !vertex_shader->shader)
    return;
  if (pixel_shader && !pixel_shader->shader)
    return;
  StoredPipeline body;
  body.vertexHash = vertex_shader->shader->ucode_hash();
  body.vertex_modification = vertex_shader->modification;
  if (pixel_shader) {
    body.pixel_hash = pixel_shader->shader->ucode_hash();
    body.pixel_modification = pixel_shader->modification;
  }
  std::memcpy(body.key, &key, sizeof(body.key));
  // The first 16 bytes are the two shader pointers, which mean nothing in another run and would
  // give the same pipeline a new hash each time. The shader hashes and modifications identify the
  // shaders instead.
  std::memset(body.key, 0, 16);
  if (!s.stored_pipelines.insert(HashStoredPipeline(body)).second)
    return;
  // Shaders are written ahead of the pipeline that needs them, so a file cut between the records
  // has an unused shader rather than a pipeline without its shaders.
  RecordShaderEntry(vertex_shader);
  if (pixel_shader)
    RecordShaderEntry(pixel_shader);
  std::FILE* file = StoreFile();
  if (!file)
    return;
  std::fwrite(&kPipelineRecordTag, 1, 1, file);
  std::fwrite(&body, 1, sizeof(body), file);
  // Pushes the shader records and this one out of the stdio buffer, so they do not depend on the
  // process closing the file.
  std::fflush(file);
}

void LoadPipelineStore() {
  RendererState& s = State();
  // Set before any return, so a missing or unusable file is not probed again at every step and
  // recording can begin.
  s.store_state = 1;
  s.store_load_start_ns = CurrentRendererClock().now_ns();
  if (!StorePathUsable())
    return;
  fileio::File file = fileio::Open(kPipelineStorePath, "rb");
  if (!file)
    return;
  uint8_t header[kHeaderSize] = {};
  uint32_t version = 0;
  uint32_t key_size = 0;
  const bool header_read = Get(file.get(), header, kHeaderSize);
  std::memcpy(&version, header + 4, 4);
  std::memcpy(&key_size, header + 8, 4);
  if (!header_read || std::memcmp(header, kMagic, 4) != 0 || version != kPipelineStoreVersion ||
      key_size != sizeof(PipelineKey)) {
    // Closed first, because Windows normally refuses to delete an open file. The next record then
    // makes StoreFile start a new file with a current header.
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
               s.shaders_to_prepare.size(), s.pipelines_to_prepare.size());
}

// Does a limited share of the work per call and resumes at shaders_prepared. Pipelines are
// revisited in each call until they are queued or given up.
void PreparePipelineStore(ShaderCache& shader_cache) {
  RendererState& s = State();
  const bool shaders_done = s.shaders_prepared >= s.shaders_to_prepare.size();
  if (shaders_done && s.pipelines_to_prepare.empty()) {
    // The summary is logged once, after the pending pipelines are finished, and not at all when
    // nothing was prepared.
    if (!s.store_summary_written && s.pending_pipelines.empty() &&
        (s.shaders_prepared > 0 || s.pipelines_collected > 0)) {
      s.store_summary_written = true;
      const double seconds =
          static_cast<double>(CurrentRendererClock().now_ns() - s.store_load_start_ns) * 1e-9;
      NativeGpuLog("pipeline storage: prepared %zu shaders, %u pipelines in %.1f s\n",
                   s.shaders_prepared, s.pipelines_collected, seconds);
    }
    return;
  }

  const RendererClock& clock = CurrentRendererClock();
  const int64_t start = clock.now_ns();
  while (s.shaders_prepared < s.shaders_to_prepare.size()) {
    // Checked before each shader: one slow translation may overrun the budget.
    if (clock.now_ns() - start > kStorePrepareBudgetNs)
      break;
    // The index moves on whatever the result, so a shader that fails is not retried.
    const StoredShader& stored = s.shaders_to_prepare[s.shaders_prepared++];
    HostShader* shader = shader_cache.GetShader(stored.stage, stored.words.data(),
                                                static_cast<uint32_t>(stored.words.size()),
                                                stored.hash, stored.modification);
    if (shader)
      s.prepared_shaders[ShaderIdentityKey(stored.stage, stored.hash, stored.modification)] =
          shader;
  }

  // Separates "not reached yet" from "failed": a missing shader keeps its pipeline waiting while
  // shaders remain, and drops it once all have been tried.
  const bool all_shaders_prepared = s.shaders_prepared >= s.shaders_to_prepare.size();
  auto find = [&s](uint32_t stage, uint64_t hash, uint64_t modification) -> HostShader* {
    const auto found = s.prepared_shaders.find(ShaderIdentityKey(stage, hash, modification));
    return found == s.prepared_shaders.end() ? nullptr : found->second;
  };
  // Compacts the list in place. kept never exceeds i, so no unread entry is overwritten: if
  // entries 1 and 3 of 5 stay, they move to 0 and 1 and the list shrinks to 2.
  size_t kept = 0;
  for (size_t i = 0; i < s.pipelines_to_prepare.size(); ++i) {
    const StoredPipeline& body = s.pipelines_to_prepare[i];
    HostShader* vs = find(0, body.vertexHash, body.vertex_modification);
    // A pixel hash of 0 means the pipeline has no pixel shader, which differs from one that was
    // not found.
    HostShader* ps =
        body.pixel_hash != 0 ? find(1, body.pixel_hash, body.pixel_modification) : nullptr;
    bool keep = false;
    if (!vs || (body.pixel_hash != 0 && !ps)) {
      keep = !all_shaders_prepared;
    } else if (!vs->IsFinal() || (ps && !ps->IsFinal())) {
      keep = true;
    } else if (!vs->dxbc.empty() && (!ps || !ps->dxbc.empty())) {
      PipelineKey key;
      // Restores the fixed-function state; the zeroed pointers are then filled with this run's
      // shaders, as the key is compared by its bytes.
      std::memcpy(&key, body.key, sizeof(key));
      key.vertex_shader = vs;
      key.pixel_shader = ps;
      // A draw may have requested the same pipeline in the meantime, so known keys are not queued
      // again.
      if (!IsPipelineKnown(key))
        QueuePipeline(key, vs, ps);
    }
    if (keep)
      s.pipelines_to_prepare[kept++] = body;
  }
  s.pipelines_to_prepare.resize(kept);
}

void RunPipelineStoreStep(ShaderCache& shader_cache) {
  // Loads on the first call only. Collecting comes before preparing, whose summary reads
  // pending_pipelines and pipelines_collected.
  if (State().store_state == 0)
    LoadPipelineStore();
  CollectCompletedPipelines();
  PreparePipelineStore(shader_cache);
}

}  // namespace qel::gpu
