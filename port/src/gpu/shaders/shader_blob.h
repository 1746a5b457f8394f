// The shader cache's file format for a compiled blob: a small header of our own (a magic word,
// the format's version, the identity of the compiler that made the blob, the blob's size and
// checksum) followed by the DXBC bytes. A file is used only when its header matches the running
// compiler and its bytes: anything else (cut short, damaged, foreign, or from another compiler)
// is compiled again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qel::gpu {

inline constexpr size_t kShaderBlobHeaderSize = 32;
// The largest file the cache reads: a compiled shader of the game is a few kilobytes.
inline constexpr size_t kMaxShaderBlobFileSize = 4u << 20;

enum class ShaderBlobStatus {
  kValid,
  kTooShort,       // shorter than the header
  kNotABlob,       // wrong magic word
  kOtherVersion,   // another version of this format
  kOtherCompiler,  // made by another compiler
  kWrongSize,      // the stored size is not the file's (or the header is damaged there)
  kDamaged,        // the checksum does not match
};

const char* DescribeShaderBlobStatus(ShaderBlobStatus status);

// The file contents for a compiled blob.
std::vector<uint8_t> EncodeShaderBlob(const uint8_t* dxbc, size_t size, uint64_t compiler_id);

// Checks the file contents against the running compiler's identity; on kValid, dxbc holds the
// compiled bytes (it is emptied otherwise).
ShaderBlobStatus DecodeShaderBlob(std::string_view file, uint64_t compiler_id,
                                  std::vector<uint8_t>& dxbc);

// The identity of the compiler behind D3DCompile: the hash of what it makes of a fixed probe
// shader with the cache's flags, so that a changed compiler (or compiler version) gives a new
// identity and every stored blob is built again. Compiles once; call it on one thread.
uint64_t ShaderCompilerIdentity();

}  // namespace qel::gpu
