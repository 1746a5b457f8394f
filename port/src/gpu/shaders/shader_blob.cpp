#include "gpu/shaders/shader_blob.h"

#include <d3dcompiler.h>
#include <wrl/client.h>
#include <xxhash.h>

#include <cstring>

namespace qel::gpu {
namespace {

// Our own magic word: "QSB" and 0x1A, so that a text tool that shows the file stops there.
constexpr uint8_t kMagic[4] = {'Q', 'S', 'B', 0x1A};
constexpr uint32_t kVersion = 1;

// Header layout, little-endian: magic[4], version u32, compiler id u64, size u32, reserved u32
// (0), checksum u64 (XXH3-64, seed 0, of the DXBC bytes).
constexpr size_t kVersionAt = 4;
constexpr size_t kCompilerAt = 8;
constexpr size_t kSizeAt = 16;
constexpr size_t kReservedAt = 20;
constexpr size_t kChecksumAt = 24;

void Put(std::vector<uint8_t>& out, size_t at, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i)
    out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t Get(std::string_view in, size_t at, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i)
    value |= uint64_t{static_cast<uint8_t>(in[at + i])} << (8 * i);
  return value;
}

// Small enough to compile in a moment, and it goes through the same target and flags as the
// game's shaders.
constexpr char kProbeShader[] =
    "float4 main(float4 p : POSITION) : SV_Position { return p * 2.0 + 1.0; }\n";

}  // namespace

const char* DescribeShaderBlobStatus(ShaderBlobStatus status) {
  switch (status) {
    case ShaderBlobStatus::kValid:
      return "valid";
    case ShaderBlobStatus::kTooShort:
      return "shorter than its header";
    case ShaderBlobStatus::kNotABlob:
      return "not a shader cache blob";
    case ShaderBlobStatus::kOtherVersion:
      return "another version of the blob format";
    case ShaderBlobStatus::kOtherCompiler:
      return "made by another shader compiler";
    case ShaderBlobStatus::kWrongSize:
      return "its size does not match its header";
    case ShaderBlobStatus::kDamaged:
      return "its checksum does not match";
  }
  return "unknown";
}

std::vector<uint8_t> EncodeShaderBlob(const uint8_t* dxbc, size_t size, uint64_t compiler_id) {
  std::vector<uint8_t> out(kShaderBlobHeaderSize + size, 0);
  std::memcpy(out.data(), kMagic, sizeof(kMagic));
  Put(out, kVersionAt, kVersion, 4);
  Put(out, kCompilerAt, compiler_id, 8);
  Put(out, kSizeAt, size, 4);
  Put(out, kChecksumAt, XXH3_64bits(dxbc, size), 8);
  if (size)
    std::memcpy(out.data() + kShaderBlobHeaderSize, dxbc, size);
  return out;
}

ShaderBlobStatus DecodeShaderBlob(std::string_view file, uint64_t compiler_id,
                                  std::vector<uint8_t>& dxbc) {
  dxbc.clear();
  if (file.size() < kShaderBlobHeaderSize)
    return ShaderBlobStatus::kTooShort;
  if (std::memcmp(file.data(), kMagic, sizeof(kMagic)) != 0)
    return ShaderBlobStatus::kNotABlob;
  if (Get(file, kVersionAt, 4) != kVersion)
    return ShaderBlobStatus::kOtherVersion;
  if (Get(file, kCompilerAt, 8) != compiler_id)
    return ShaderBlobStatus::kOtherCompiler;
  const std::string_view bytes = file.substr(kShaderBlobHeaderSize);
  if (bytes.empty() || Get(file, kSizeAt, 4) != bytes.size() || Get(file, kReservedAt, 4) != 0)
    return ShaderBlobStatus::kWrongSize;
  if (Get(file, kChecksumAt, 8) != XXH3_64bits(bytes.data(), bytes.size()))
    return ShaderBlobStatus::kDamaged;
  dxbc.assign(bytes.begin(), bytes.end());
  return ShaderBlobStatus::kValid;
}

uint64_t ShaderCompilerIdentity() {
  Microsoft::WRL::ComPtr<ID3DBlob> code;
  Microsoft::WRL::ComPtr<ID3DBlob> errors;
  const HRESULT hr =
      D3DCompile(kProbeShader, sizeof(kProbeShader) - 1, nullptr, nullptr, nullptr, "main",
                 "vs_5_1", D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, &code, &errors);
  // A compiler that refuses the probe is still told apart by its answer.
  ID3DBlob* answer = SUCCEEDED(hr) && code ? code.Get() : errors.Get();
  uint64_t identity = XXH3_64bits(&hr, sizeof(hr));
  if (answer) {
    identity ^= XXH3_64bits(answer->GetBufferPointer(), answer->GetBufferSize());
  }
  return identity;
}

}  // namespace qel::gpu
