// SPIR-V reflection: one walk over the instructions collects decorations, types and variables,
// then each resource or input variable is described. Only what the binding rule and the input
// layout need is read.
#include "vk_spirv.h"

#include <cctype>
#include <cstring>
#include <unordered_map>

namespace d3d12_standin {
namespace {

// Turns a SPIR-V binary into a SpirvModule with the entry point name, the located stage inputs and
// the descriptor bindings. ReflectSpirv first files decorations, types and constants under their
// result ids and lists the variables, then resolves each variable through those maps, going from
// its pointer type to the type behind it. All working state is local to the call, and the valid
// flag is set only once both passes have finished.
constexpr uint32_t kMagic = 0x07230203;
enum Op : uint32_t {
  kOpEntryPoint = 15,
  kOpTypeInt = 21,
  kOpTypeFloat = 22,
  kOpTypeImage = 25,
  kOpTypeSampler = 26,
  kOpTypeSampledImage = 27,
  kOpTypeArray = 28,
  kOpTypeRuntimeArray = 29,
  kOpTypeStruct = 30,
  kOpTypePointer = 32,
  kOpConstant = 43,
  kOpVariable = 59,
  kOpDecorate = 71,
  kOpDecorateString = 5632,
};
enum Decoration : uint32_t {
  kBlock = 2,
  kBufferBlock = 3,
  kBuiltIn = 11,
  kLocation = 30,
  kBinding = 33,
  kDescriptorSet = 34,
  kUserSemantic = 5635,
};
enum StorageClass : uint32_t {
  kUniformConstant = 0,
  kInput = 1,
  kUniform = 2,
  kStorageBuffer = 12,
};

// Facts gathered for one id, which may be a variable or a struct type. UINT32_MAX marks a number
// that was never decorated, because 0 is a legal set, binding and location.
struct Decorations {
  uint32_t set = UINT32_MAX;
  uint32_t binding = UINT32_MAX;
  uint32_t location = UINT32_MAX;
  bool builtIn = false;
  bool block = false;
  bool bufferBlock = false;
  std::string semantic;
};

struct Type {
  uint32_t op = 0;
  // For a pointer, [0] is the storage class and [1] the pointee; for an array, [0] is the element
  // type and [1] the id of the length constant.
  std::vector<uint32_t> operands;  // after the result id
};

}  // namespace

SpirvModule ReflectSpirv(const void* code, size_t bytes) {
  SpirvModule out;
  // The header alone is five words, or 20 bytes, and a module is a whole number of 32-bit words.
  if (!code || bytes < 20 || bytes % 4)
    return out;
  // Copying into words gives aligned access whatever the alignment of the caller's pointer.
  std::vector<uint32_t> words(bytes / 4);
  std::memcpy(words.data(), code, bytes);
  if (words[0] != kMagic)
    return out;
  std::unordered_map<uint32_t, Decorations> decorations;
  std::unordered_map<uint32_t, Type> types;
  std::unordered_map<uint32_t, uint32_t> constants;
  struct Variable {
    uint32_t id, pointerType, storage;
  };
  std::vector<Variable> variables;
  for (size_t i = 5; i < words.size();) {
    // The high half of the first word is the instruction's length, itself included, and the low
    // half its opcode: 0x0004003B is a four-word OpVariable (59).
    const uint32_t count = words[i] >> 16;
    const uint32_t op = words[i] & 0xFFFF;
    // A zero length would keep the walk in place forever, and one past the end would read outside
    // the words.
    if (count == 0 || i + count > words.size())
      return out;
    const uint32_t* w = &words[i];
    switch (op) {
      case kOpEntryPoint:
        // The first entry point wins. Its name starts at the fourth word and interface ids may
        // follow it, so the text ends at its null, or at the end of the instruction at the latest.
        if (count >= 4 && out.entry.empty()) {
          const char* text = reinterpret_cast<const char*>(&w[3]);
          out.entry.assign(text, strnlen(text, (count - 3) * 4));
        }
        break;
      case kOpDecorate:
        if (count >= 3) {
          Decorations& d = decorations[w[1]];
          const uint32_t value = count >= 4 ? w[3] : 0;
          switch (w[2]) {
            case kBlock:
              d.block = true;
              break;
            case kBufferBlock:
              d.bufferBlock = true;
              break;
            case kBuiltIn:
              d.builtIn = true;
              break;
            case kLocation:
              d.location = value;
              break;
            case kBinding:
              d.binding = value;
              break;
            case kDescriptorSet:
              d.set = value;
              break;
            default:
              break;
          }
        }
        break;
      case kOpDecorateString:
        if (count >= 4 && w[2] == kUserSemantic) {
          const char* text = reinterpret_cast<const char*>(&w[3]);
          decorations[w[1]].semantic.assign(text, strnlen(text, (count - 3) * 4));
        }
        break;
      case kOpTypeInt:
      case kOpTypeFloat:
      case kOpTypeImage:
      case kOpTypeSampler:
      case kOpTypeSampledImage:
      case kOpTypeArray:
      case kOpTypeRuntimeArray:
      case kOpTypeStruct:
      case kOpTypePointer:
        if (count >= 2)
          types[w[1]] = {op, std::vector<uint32_t>(w + 2, w + count)};
        break;
      case kOpConstant:
        // Stored by result id; only the low 32 bits of the value are kept.
        if (count >= 4)
          constants[w[2]] = w[3];
        break;
      case kOpVariable:
        if (count >= 4)
          variables.push_back({w[2], w[1], w[3]});
        break;
      default:
        break;
    }
    i += count;
  }

  for (const Variable& v : variables) {
    // An undecorated variable gets a default entry here, so the UINT32_MAX tests below drop it.
    const Decorations& d = decorations[v.id];
    if (v.storage == kInput) {
      if (d.builtIn || d.location == UINT32_MAX)
        continue;
      SpirvInput input;
      input.location = d.location;
      std::string name = d.semantic;
      // Splits trailing digits off the semantic and uppercases the rest: "Texcoord12" becomes
      // TEXCOORD with index 12, and "position" becomes POSITION with index 0.
      size_t digits = name.size();
      while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
      input.semanticIndex = digits < name.size() ? std::stoul(name.substr(digits)) : 0;
      name.resize(digits);
      for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      input.semantic = name;
      out.inputs.push_back(input);
      continue;
    }
    if (v.storage != kUniformConstant && v.storage != kUniform && v.storage != kStorageBuffer)
      continue;
    if (d.set == UINT32_MAX || d.binding == UINT32_MAX)
      continue;
    auto pointer = types.find(v.pointerType);
    if (pointer == types.end() || pointer->second.op != kOpTypePointer ||
        pointer->second.operands.size() < 2) {
      continue;
    }
    SpirvBinding b;
    b.set = d.set;
    b.binding = d.binding;
    uint32_t typeId = pointer->second.operands[1];
    auto type = types.find(typeId);
    // Peels arrays down to the element type, multiplying their lengths: [4][3] scales the count by
    // 12. A runtime array has no length and leaves the count as it is.
    while (type != types.end() &&
           (type->second.op == kOpTypeArray || type->second.op == kOpTypeRuntimeArray)) {
      if (type->second.op == kOpTypeArray && type->second.operands.size() >= 2)
        b.count *= constants[type->second.operands[1]];
      typeId = type->second.operands[0];
      type = types.find(typeId);
    }
    if (type == types.end())
      continue;
    const Type& t = type->second;
    if (t.op == kOpTypeSampler) {
      b.type = VK_DESCRIPTOR_TYPE_SAMPLER;
    } else if (t.op == kOpTypeSampledImage) {
      b.type = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    } else if (t.op == kOpTypeImage && t.operands.size() >= 6) {
      const bool buffer = t.operands[1] == 5;  // Dim Buffer
      // The Sampled operand is 2 for images used without a sampler, as storage.
      const bool storage = t.operands[5] == 2;
      b.type =
          buffer ? (storage ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER
                            : VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER)
                 : (storage ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
    } else if (t.op == kOpTypeStruct) {
      // BufferBlock decorates the struct type, not the variable, so the lookup uses the peeled
      // type id. It marks a storage buffer declared in the Uniform class.
      const Decorations& sd = decorations[typeId];
      b.type = (v.storage == kStorageBuffer || sd.bufferBlock) ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER
                                                               : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    } else {
      continue;
    }
    out.bindings.push_back(b);
  }
  out.valid = true;
  return out;
}

}  // namespace d3d12_standin
