/*
 * Drives microcode and HLSL text through the real pipeline and hands tests plain result structs.
 * The program overload of Translate assembles its words and passes them to the word overload,
 * which analyses a fresh shader before translating it and copies the outcome out while the shader
 * is still alive. CompileHlsl and BracesNestWithinMain then judge the resulting text independently
 * of each other.
 */
#include "translate_util.h"

#include <d3dcompiler.h>
#include <wrl/client.h>

#include <rex/string_buffer.h>

namespace qel::test {

bool Translated::HasError(std::string_view message, bool fatal) const {
  for (const auto& e : errors) {
    if (e.message == message && e.is_fatal == fatal) {
      return true;
    }
  }
  return false;
}

Translated Translate(rex::graphics::ShaderType type, const std::vector<uint32_t>& words,
                     uint64_t modification) {
  rex::graphics::Shader shader(type, 0x1234, words.data(), words.size(), false);
  rex::string::StringBuffer buffer;
  shader.AnalyzeUcode(buffer);
  gpu::HlslShaderTranslator translator;
  auto* translation = shader.GetOrCreateTranslation(modification);
  Translated out;
  // The text and errors below are copied whatever this returns, so a test can inspect a failed
  // translation too.
  out.valid = translator.TranslateAnalyzedShader(*translation);
  out.hlsl = translation->GetBinaryString();
  out.errors = translation->errors();
  out.pass_through = translator.position_pass_through();
  return out;
}

Translated Translate(const ucode::ProgramBuilder& program, uint64_t modification) {
  return Translate(program.type(), program.Build(), modification);
}

Compiled CompileHlsl(const std::string& hlsl, rex::graphics::ShaderType type) {
  Microsoft::WRL::ComPtr<ID3DBlob> code;
  Microsoft::WRL::ComPtr<ID3DBlob> errors;
  HRESULT hr = D3DCompile(hlsl.data(), hlsl.size(), nullptr, nullptr, nullptr, "main",
                          type == rex::graphics::ShaderType::kVertex ? "vs_5_1" : "ps_5_1",
                          D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, &code, &errors);
  Compiled out;
  out.ok = SUCCEEDED(hr) && code && code->GetBufferSize() > 0;
  // Warnings fill this blob even when compilation succeeds, so messages may be non-empty while ok
  // is true.
  if (errors) {
    out.messages = static_cast<const char*>(errors->GetBufferPointer());
  }
  return out;
}

bool BracesNestWithinMain(const std::string& hlsl) {
  const size_t main = hlsl.find(" main(");
  if (main == std::string::npos) {
    return false;
  }
  int depth = 0;
  bool opened = false;
  for (size_t i = main; i < hlsl.size(); ++i) {
    if (hlsl[i] == '{') {
      ++depth;
      opened = true;
    } else if (hlsl[i] == '}') {
      // A closing brace ahead of any opening one takes the depth to -1. For " main() {}\n" the
      // depth goes 1, 0 and the remainder is the newline, which gives true.
      if (--depth < 0) {
        return false;
      }
      if (depth == 0) {
        // Only the final newline may follow the end of main.
        return hlsl.substr(i + 1) == "\n";
      }
    }
  }
  return opened && depth == 0;
}

}  // namespace qel::test
