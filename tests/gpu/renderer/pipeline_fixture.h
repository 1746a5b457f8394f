// Host shaders for pipeline tests: a guest shader record with a given microcode hash around DXBC
// the shader compiler stand-in made from the renderer's present shaders, and a wait for the
// pipeline thread's results.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "gpu/renderer/edram_shaders.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/pipelines.h"
#include "gpu/renderer/present_pipelines.h"
#include "gpu/shaders/shader_cache.h"

namespace qel::gpu::test {

struct TestShader {
  std::unique_ptr<rex::graphics::Shader> guest;
  HostShader host;
};

inline std::unique_ptr<TestShader> MakeTestShader(bool pixel, uint64_t hash, bool withDxbc = true,
                                                  uint64_t modification = 0) {
  auto shader = std::make_unique<TestShader>();
  const std::vector<uint32_t> words = {0x11223344u, 0x55667788u, static_cast<uint32_t>(hash)};
  shader->guest = std::make_unique<rex::graphics::Shader>(
      pixel ? rex::graphics::ShaderType::kPixel : rex::graphics::ShaderType::kVertex, hash,
      words.data(), words.size());
  shader->host.shader = shader->guest.get();
  shader->host.modification = modification;
  if (withDxbc)
    shader->host.dxbc = CompileInternalShader(PresentShaderSource(), pixel ? "ps" : "vs",
                                              pixel ? "ps_5_1" : "vs_5_1");
  shader->host.ready.store(true);
  return shader;
}

// A triangle-list key drawing into one RGBA8 target.
inline PipelineKey TriangleKey(HostShader* vs, HostShader* ps) {
  PipelineKey key;
  key.vertex_shader = vs;
  key.pixel_shader = ps;
  key.color_formats[0] = 28;  // R8G8B8A8_UNORM
  key.topology_type = 3;
  key.write_masks[0] = 0xF;
  return key;
}

// Collects until the key has left the pending set; false after the time-out.
inline bool CollectUntilKnown(const PipelineKey& key) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < limit) {
    CollectCompletedPipelines();
    if (IsPipelineKnown(key))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace qel::gpu::test
