// D3DCompile: the HLSL is checked by glslang's HLSL front end for the target's stage and turned
// into SPIR-V, which is what the code blob carries. Syntax, type and link errors come back as
// glslang reports them, in the error blob, with a failing result.
#include <d3dcompiler.h>

#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "blob.h"

namespace {

// Intrinsics of the shader model 5.1 compiler that glslang's HLSL front end does not know.
// Resource indices are always uniform for glslang's purposes.
// Binding bases of the register classes (see D3DCompile).
constexpr unsigned kBindingBaseCbv = 0;
constexpr unsigned kBindingBaseSrv = 256;
constexpr unsigned kBindingBaseSampler = 512;
constexpr unsigned kBindingBaseUav = 768;
constexpr unsigned kBindingStageSpan = 1024;

unsigned StageBindingBase(EShLanguage stage) {
  switch (stage) {
    case EShLangFragment:
      return kBindingStageSpan;
    case EShLangGeometry:
      return 2 * kBindingStageSpan;
    default:
      return 0;
  }
}

constexpr std::string_view kIntrinsicPreamble = "#define NonUniformResourceIndex(x) (x)\n";

// glslang keeps process-wide tables (built-in symbols, the pool allocator's thread keys) that
// must be set up exactly once before the first shader; after that, shaders compile independently
// on any thread.
std::once_flag glslang_init;

bool IsIdentifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) {
    return false;
  }
  for (char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// "vs_5_0", "vs_5_1", "ps_..." and "gs_..." of shader model 5.
bool StageOfTarget(const char* target, EShLanguage* stage) {
  if (!target) {
    return false;
  }
  std::string_view t(target);
  if (t.size() != 6 || (t.substr(2) != "_5_0" && t.substr(2) != "_5_1")) {
    return false;
  }
  std::string_view kind = t.substr(0, 2);
  if (kind == "vs") {
    *stage = EShLangVertex;
  } else if (kind == "ps") {
    *stage = EShLangFragment;
  } else if (kind == "gs") {
    *stage = EShLangGeometry;
  } else {
    return false;
  }
  return true;
}

// The defines as preprocessor lines. A macro without a definition is defined as 1; a line break
// inside a definition would start a new directive, so it is written as a blank.
bool BuildPreamble(const D3D_SHADER_MACRO* defines, std::string* preamble, std::string* error) {
  preamble->assign(kIntrinsicPreamble);
  for (const D3D_SHADER_MACRO* m = defines; m && m->Name; ++m) {
    if (!IsIdentifier(m->Name)) {
      *error = std::string("error: invalid macro name '") + m->Name + "'\n";
      return false;
    }
    std::string value = m->Definition ? m->Definition : "1";
    for (char& c : value) {
      if (c == '\n' || c == '\r') {
        c = ' ';
      }
    }
    *preamble += "#define ";
    *preamble += m->Name;
    *preamble += ' ';
    *preamble += value;
    *preamble += '\n';
  }
  return true;
}

// glslang accepts pixel-only operations in any stage (it quietly samples level 0 outside pixel
// shaders); the shader model 5 compiler does not: sampling with an implicit level of detail,
// level-of-detail queries, derivatives and discard exist only in pixel shaders.
class PixelOnlyFinder : public glslang::TIntermTraverser {
 public:
  const char* what = nullptr;
  int line = 0;

  bool visitAggregate(glslang::TVisit, glslang::TIntermAggregate* node) override {
    switch (node->getOp()) {
      case glslang::EOpTexture:
      case glslang::EOpTextureProj:
      case glslang::EOpTextureOffset:
      case glslang::EOpTextureProjOffset:
      case glslang::EOpTextureClamp:
      case glslang::EOpTextureOffsetClamp:
      case glslang::EOpTextureBias:
      case glslang::EOpSparseTexture:
      case glslang::EOpSparseTextureOffset:
      case glslang::EOpSparseTextureClamp:
      case glslang::EOpSparseTextureOffsetClamp:
        return Found("sampling with an implicit level of detail", node);
      case glslang::EOpTextureQueryLod:
        return Found("a level-of-detail query", node);
      default:
        return true;
    }
  }
  bool visitUnary(glslang::TVisit, glslang::TIntermUnary* node) override {
    switch (node->getOp()) {
      case glslang::EOpDPdx:
      case glslang::EOpDPdy:
      case glslang::EOpFwidth:
      case glslang::EOpDPdxFine:
      case glslang::EOpDPdyFine:
      case glslang::EOpFwidthFine:
      case glslang::EOpDPdxCoarse:
      case glslang::EOpDPdyCoarse:
      case glslang::EOpFwidthCoarse:
        return Found("a derivative", node);
      default:
        return true;
    }
  }
  bool visitBranch(glslang::TVisit, glslang::TIntermBranch* node) override {
    switch (node->getFlowOp()) {
      case glslang::EOpKill:
      case glslang::EOpTerminateInvocation:
      case glslang::EOpDemote:
        return Found("discard", node);
      default:
        return true;
    }
  }

 private:
  bool Found(const char* kind, TIntermNode* node) {
    if (!what) {
      what = kind;
      line = node->getLoc().line;
    }
    return false;
  }
};

void AppendLog(std::string* messages, const char* log) {
  if (log && *log) {
    *messages += log;
    if (messages->back() != '\n') {
      *messages += '\n';
    }
  }
}

HRESULT Finish(HRESULT result, const std::vector<unsigned int>* spirv, const std::string& messages,
               ID3DBlob** code, ID3DBlob** errors) {
  if (errors && !messages.empty()) {
    *errors = d3dcompiler::CreateTextBlob(messages);
  }
  if (SUCCEEDED(result) && spirv) {
    *code = d3dcompiler::CreateBlob(spirv->data(), spirv->size() * sizeof(unsigned int));
    if (!*code) {
      return E_OUTOFMEMORY;
    }
  }
  return result;
}

}  // namespace

EXTERN_C HRESULT WINAPI D3DCompile(LPCVOID pSrcData, SIZE_T SrcDataSize, LPCSTR pSourceName,
                                   const D3D_SHADER_MACRO* pDefines, ID3DInclude* /*pInclude*/,
                                   LPCSTR pEntrypoint, LPCSTR pTarget, UINT /*Flags1*/,
                                   UINT /*Flags2*/, ID3DBlob** ppCode, ID3DBlob** ppErrorMsgs) {
  if (ppErrorMsgs) {
    *ppErrorMsgs = nullptr;
  }
  if (!ppCode) {
    return E_INVALIDARG;
  }
  *ppCode = nullptr;
  if (!pSrcData || SrcDataSize > static_cast<SIZE_T>(INT_MAX) || !pEntrypoint || !*pEntrypoint) {
    return Finish(E_INVALIDARG, nullptr, "error: invalid source or entry point\n", ppCode,
                  ppErrorMsgs);
  }
  EShLanguage stage;
  if (!StageOfTarget(pTarget, &stage)) {
    return Finish(E_INVALIDARG, nullptr,
                  std::string("error: unsupported target '") + (pTarget ? pTarget : "") + "'\n",
                  ppCode, ppErrorMsgs);
  }
  std::string preamble;
  std::string messages;
  if (!BuildPreamble(pDefines, &preamble, &messages)) {
    return Finish(E_INVALIDARG, nullptr, messages, ppCode, ppErrorMsgs);
  }

  std::call_once(glslang_init, [] { glslang::InitializeProcess(); });

  try {
    const char* text = static_cast<const char*>(pSrcData);
    int length = static_cast<int>(SrcDataSize);
    // glslang's HLSL front end crashes on clip distances of a geometry shader's input array (any
    // element but the first). For geometry shaders they are checked as ordinary varyings of the
    // same types, which is all the check needs.
    std::string geometry_text;
    if (stage == EShLangGeometry) {
      geometry_text.assign(text, SrcDataSize);
      static constexpr std::string_view kClip = "SV_ClipDistance";
      static constexpr std::string_view kVarying = "XE_GS_CLIPDIST";
      for (size_t at = geometry_text.find(kClip); at != std::string::npos;
           at = geometry_text.find(kClip, at + kVarying.size())) {
        geometry_text.replace(at, kClip.size(), kVarying);
      }
      text = geometry_text.c_str();
      length = static_cast<int>(geometry_text.size());
    }
    const char* name = pSourceName ? pSourceName : "source";
    glslang::TShader shader(stage);
    shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
    shader.setPreamble(preamble.c_str());
    shader.setEntryPoint(pEntrypoint);
    shader.setSourceEntryPoint(pEntrypoint);
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
    // The binding rule the Direct3D 12 device's pipeline layouts follow: register space M is
    // descriptor set M; a register's binding is its number plus the base of its class (b 0,
    // t 256, s 512, u 768) plus the base of the stage (vertex 0, pixel 1024, geometry 2048).
    // So the classes never share a binding, and a register that a root signature binds
    // differently per stage (shader visibility) is a binding of each stage's own.
    const unsigned stageBase = StageBindingBase(stage);
    shader.setHlslIoMapping(true);
    shader.setShiftBinding(glslang::EResUbo, stageBase + kBindingBaseCbv);
    shader.setShiftBinding(glslang::EResTexture, stageBase + kBindingBaseSrv);
    shader.setShiftBinding(glslang::EResSsbo, stageBase + kBindingBaseSrv);
    shader.setShiftBinding(glslang::EResSampler, stageBase + kBindingBaseSampler);
    shader.setShiftBinding(glslang::EResImage, stageBase + kBindingBaseUav);
    shader.setShiftBinding(glslang::EResUav, stageBase + kBindingBaseUav);
    // Semantics stay in the module (UserSemantic), so the device matches the input layout's
    // elements to vertex shader inputs by name, as Direct3D 12 does.
    shader.setEnvTargetHlslFunctionality1();
    const auto rules =
        static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl);
    bool parsed = shader.parse(GetDefaultResources(), 100, false, rules);
    AppendLog(&messages, shader.getInfoLog());
    if (!parsed) {
      return Finish(E_FAIL, nullptr, messages, ppCode, ppErrorMsgs);
    }
    glslang::TProgram program;
    program.addShader(&shader);
    bool linked = program.link(rules);
    AppendLog(&messages, program.getInfoLog());
    if (!linked || !program.getIntermediate(stage)) {
      return Finish(E_FAIL, nullptr, messages, ppCode, ppErrorMsgs);
    }
    // glslang only warns about a missing entry point and produces an empty module.
    if (program.getIntermediate(stage)->getNumEntryPoints() == 0) {
      messages += std::string(name) + ": error: entry point '" + pEntrypoint + "' not found\n";
      return Finish(E_FAIL, nullptr, messages, ppCode, ppErrorMsgs);
    }
    // The binding shifts take effect when the program's resources are mapped.
    if (!program.mapIO()) {
      AppendLog(&messages, program.getInfoLog());
      return Finish(E_FAIL, nullptr, messages, ppCode, ppErrorMsgs);
    }
    if (stage != EShLangFragment) {
      PixelOnlyFinder finder;
      program.getIntermediate(stage)->getTreeRoot()->traverse(&finder);
      if (finder.what) {
        messages += std::string(name) + "(" + std::to_string(finder.line) +
                    "): error: " + finder.what + " is not available in target " + pTarget + "\n";
        return Finish(E_FAIL, nullptr, messages, ppCode, ppErrorMsgs);
      }
    }
    std::vector<unsigned int> spirv;
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(*program.getIntermediate(stage), spirv, &logger);
    AppendLog(&messages, logger.getAllMessages().c_str());
    if (spirv.empty()) {
      return Finish(E_FAIL, nullptr, messages, ppCode, ppErrorMsgs);
    }

    return Finish(S_OK, &spirv, messages, ppCode, ppErrorMsgs);
  } catch (const std::bad_alloc&) {
    return Finish(E_OUTOFMEMORY, nullptr, messages, ppCode, ppErrorMsgs);
  }
}
