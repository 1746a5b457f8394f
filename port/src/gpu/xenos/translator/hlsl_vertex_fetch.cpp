// Vertex fetch. The guest GPU has no vertex-input stage: a vertex shader loads its own vertex
// data from guest memory through a fetch constant (base address and endian mode) and decodes the
// data format itself.
#include <fmt/format.h>

#include <cmath>

#include "gpu/xenos/translator/hlsl_shader_translator.h"

namespace qel::gpu {
namespace {

// Emits the HLSL that reads one guest vertex element from shared memory and decodes it to a
// float4. The fetch method works out which format components the result uses, VertexWordsToLoad
// says which dwords hold them, and those are loaded, byte-swapped and decoded through a bit layout
// or a format switch before StoreResult. A full fetch sets xe_vfetch_address and later mini
// fetches read it, so instruction order matters. A new format needs an entry in VertexWordsToLoad,
// in FormatComponents, and in either the layout table or the decode switch.
enum VertexFormat : uint32_t {
  k8_8_8_8 = 6,
  k2_10_10_10 = 7,
  k10_11_11 = 16,
  k11_11_10 = 17,
  k16_16 = 25,
  k16_16_16_16 = 26,
  k16_16Float = 31,
  k16_16_16_16Float = 32,
  k32 = 33,
  k32_32 = 34,
  k32_32_32_32 = 35,
  k32Float = 36,
  k32_32Float = 37,
  k32_32_32_32Float = 38,
  k32_32_32Float = 57,
};

// shift counts from the least significant bit of the dword, so {11, 10} is (w >> 10) & 0x7FF.
struct Field {
  uint32_t bits;
  uint32_t shift;
};

// The bit fields of a packed format, per component; bits 0 ends the list.
struct PackedLayout {
  Field fields[4];
};

// Returns false for the float and 32-bit formats and then leaves the layout unset, so it may be
// read only after a true result.
bool PackedFormatLayout(uint32_t format, PackedLayout* layout) {
  switch (format) {
    case k8_8_8_8:
      *layout = {{{8, 0}, {8, 8}, {8, 16}, {8, 24}}};
      return true;
    case k2_10_10_10:
      *layout = {{{10, 0}, {10, 10}, {10, 20}, {2, 30}}};
      return true;
    case k10_11_11:
      *layout = {{{11, 0}, {11, 11}, {10, 22}, {0, 0}}};
      // Format names list their fields from the top bit down, so k11_11_10 has its 10-bit field
      // lowest and that field becomes x.
      return true;
    case k11_11_10:
      *layout = {{{10, 0}, {11, 10}, {11, 21}, {0, 0}}};
      return true;
    case k16_16:
      *layout = {{{16, 0}, {16, 16}, {0, 0}, {0, 0}}};
      return true;
    // z and w restart at shift 0 because they lie in the second dword; the decoder pairs this
    // layout with xe_w.xxyy.
    case k16_16_16_16:
      *layout = {{{16, 0}, {16, 16}, {16, 0}, {16, 16}}};
      return true;
    default:
      return false;
  }
}

// Components (as a 4-bit mask) that the format carries; 0 for an unsupported format.
uint32_t FormatComponents(uint32_t format) {
  switch (format) {
    case k8_8_8_8:
    case k2_10_10_10:
    case k16_16_16_16:
    case k16_16_16_16Float:
    case k32_32_32_32:
    case k32_32_32_32Float:
      return 0xF;
    case k10_11_11:
    case k11_11_10:
    case k32_32_32Float:
      return 0x7;
    case k16_16:
    case k16_16Float:
    case k32_32:
    case k32_32Float:
      return 0x3;
    case k32:
    case k32Float:
      return 0x1;
    default:
      return 0;
  }
}

constexpr char kLetters[] = "xyzw";

std::string Literal(double value) {
  // Callers compute in double, and rounding to float happens once, here.
  return HlslShaderTranslator::FloatLiteral(static_cast<float>(value));
}

}  // namespace

// Components the format does not carry ask for no words. For k16_16_16_16, using only z (0x4)
// gives word mask 2, and using y and w (0xA) gives 3.
uint32_t HlslShaderTranslator::VertexWordsToLoad(uint32_t format, uint32_t used) {
  used &= 0xF;
  if (!used) {
    return 0;
  }
  switch (format) {
    case k8_8_8_8:
    case k2_10_10_10:
      return 1;
    case k10_11_11:
    case k11_11_10:
      return (used & 0x7) ? 1 : 0;
    case k16_16:
    case k16_16Float:
      return (used & 0x3) ? 1 : 0;
    case k16_16_16_16:
    case k16_16_16_16Float:
      return ((used & 0x3) ? 1 : 0) | ((used & 0xC) ? 2 : 0);
    case k32:
    case k32Float:
      return used & 0x1;
    case k32_32:
    case k32_32Float:
      return used & 0x3;
    case k32_32_32_32:
    case k32_32_32_32Float:
      return used;
    case k32_32_32Float:
      return used & 0x7;
    default:
      return 0;
  }
}

void HlslShaderTranslator::ProcessVertexFetchInstruction(
    const rex::graphics::DecodedVertexFetch& fetch) {
  TrackVertexFetch(fetch);
  UpdatePredicateBlock(fetch.predicated, fetch.condition);

  const uint32_t mask = fetch.result.GetUsedWriteMask();
  uint32_t used = 0;
  // The write mask is over destination components, while used is over the format's own. A result
  // whose x and y take components z and w has selectors 2 and 3, so used is 0xC. Selectors above 3
  // read nothing from memory.
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t selector = uint32_t(fetch.result.components[i]);
    if ((mask & (1u << i)) && selector <= 3) {
      used |= 1u << selector;
    }
  }
  const uint32_t format = fetch.data_format;
  const uint32_t words = VertexWordsToLoad(format, used);

  OpenBlock("");
  // A mini fetch reads at the last full fetch's address, but in the endian mode of the constant
  // its own words name: the game interleaves streams of different byte orders in one vertex.
  AppendLineF("uint2 xe_vf = xe_vfetch_constant({}u);", fetch.instruction_fetch_constant);
  if (!fetch.is_mini) {
    // A zero stride makes the index irrelevant, so it is not evaluated. The address mask drops the
    // low two bits, which keeps the address on a dword.
    if (fetch.stride == 0) {
      AppendLine("xe_vfetch_address = xe_vf.x & 0x1FFFFFFCu;");
    } else {
      std::string index = ScalarSourceText(fetch.operands[0], 0);
      // Together with the floor below this rounds to nearest: 2.7 becomes 3 instead of 2.
      if (fetch.round_index) {
        index = "(" + index + " + 0.5)";
      }
      // The stride is in dwords, so stride 8 and index 3 add 96 bytes. Going through int lets a
      // negative index step backwards by wrapping.
      AppendLine(
          fmt::format("xe_vfetch_address = (xe_vf.x & 0x1FFFFFFCu) + uint(int(floor({}))) * {}u;",
                      index, fetch.stride * 4));
    }
  }
  // The address has already been set by this point, even when nothing is loaded, because a
  // following mini fetch may depend on it.
  if (!words) {
    // An unknown format loads nothing, so it has to be reported here, before the decode that
    // would otherwise name it.
    if (used && !FormatComponents(format)) {
      EmitTranslationError("unsupported vertex format", false);
    }
    StoreResult(fetch.result, "float4(0.0, 0.0, 0.0, 0.0)");
    CloseBlock();
    return;
  }
  AppendLine("uint4 xe_w = 0u;");
  for (uint32_t k = 0; k < 4; ++k) {
    if (words & (1u << k)) {
      // Offsets are signed; the address arithmetic wraps like the hardware's.
      const uint32_t byte_offset = static_cast<uint32_t>(fetch.offset) * 4u + k * 4u;
      // Offset 2 and word 1 give byte 12; offset -1 and word 0 give 0xFFFFFFFC, which steps back
      // one dword.
      AppendLineF("xe_w.{} = xe_shared_memory.Load(xe_vfetch_address + {}u);", kLetters[k],
                  byte_offset);
    }
  }
  // Must come before the decode, since packed fields cross byte boundaries.
  AppendLine("xe_w = xe_swap(xe_w, xe_vf.y & 3u);");
  AppendLine("float4 xe_v = 0.0;");

  PackedLayout layout;
  if (PackedFormatLayout(format, &layout)) {
    AppendLine(format == k16_16_16_16 ? "uint4 xe_bits = xe_w.xxyy;"
                                      : "uint4 xe_bits = xe_w.xxxx;");
    for (uint32_t c = 0; c < 4; ++c) {
      const Field f = layout.fields[c];
      if (!f.bits) {
        continue;
      }
      const char l = kLetters[c];
      if (fetch.is_signed) {
        // The left shift brings the field's sign bit to bit 31 and the arithmetic right shift
        // extends it. For 10 bits at shift 10 that is << 12 and >> 22, so 0x3FF becomes -1.
        AppendLineF("xe_v.{0} = float(int(xe_bits.{0} << {1}u) >> {2});", l, 32 - f.bits - f.shift,
                    32 - f.bits);
        if (!fetch.is_integer) {
          // For 10 bits the range is 1023: -512 maps to (-1024 + 1) / 1023 = -1 and 511 to (1022 +
          // 1) / 1023 = 1.
          const double range = std::ldexp(1.0, static_cast<int>(f.bits)) - 1.0;
          if (fetch.signed_rf_mode) {
            // The full range maps to -1 ... 1, with no exact zero.
            AppendLineF("xe_v.{0} = xe_v.{0} * {1} + {2};", l, Literal(2.0 / range),
                        Literal(1.0 / range));
          } else if (f.bits < 3) {
            AppendLineF("xe_v.{0} = max(xe_v.{0}, -1.0);", l);
          } else {
            // For 10 bits this is 511, so 511 maps to 1 and -512 lands just below -1, hence the
            // clamp.
            const double half = std::ldexp(1.0, static_cast<int>(f.bits) - 1) - 1.0;
            AppendLine(
                fmt::format("xe_v.{0} = max(xe_v.{0} * {1}, -1.0);", l, Literal(1.0 / half)));
          }
        }
      } else {
        const uint32_t field_mask = static_cast<uint32_t>((uint64_t{1} << f.bits) - 1);
        AppendLine(
            fmt::format("xe_v.{0} = float((xe_bits.{0} >> {1}u) & {2}u);", l, f.shift, field_mask));
        if (!fetch.is_integer) {
          AppendLineF("xe_v.{0} *= {1};", l, Literal(1.0 / field_mask));
        }
      }
    }
  } else {
    switch (format) {
      case k16_16Float:
      case k16_16_16_16Float:
        // f16tof32 uses only the low 16 bits of each lane, so the unshifted lanes need no mask.
        AppendLine("xe_v = f16tof32(uint4(xe_w.x, xe_w.x >> 16, xe_w.y, xe_w.y >> 16));");
        break;
      case k32:
      case k32_32:
      case k32_32_32_32:
        if (fetch.is_signed) {
          AppendLine("xe_v = float4(int4(xe_w));");
          if (!fetch.is_integer) {
            AppendLine(fetch.signed_rf_mode
                           ? "xe_v = xe_v * (1.0 / 2147483647.5) + (0.5 / 2147483647.5);"
                           : "xe_v *= 1.0 / 2147483647.0;");
          }
        } else {
          AppendLine("xe_v = float4(xe_w);");
          if (!fetch.is_integer) {
            AppendLine("xe_v *= 1.0 / 4294967295.0;");
          }
        }
        break;
      case k32Float:
      case k32_32Float:
      case k32_32_32_32Float:
      case k32_32_32Float:
        AppendLine("xe_v = asfloat(xe_w);");
        break;
      default:
        break;
    }
  }
  if (fetch.exp_adjust != 0) {
    AppendLineF("xe_v *= {};", Literal(std::ldexp(1.0, fetch.exp_adjust)));
  }
  const uint32_t carried = FormatComponents(format);
  for (uint32_t c = 0; c < 4; ++c) {
    // Lanes that were never loaded can still be nonzero here: the signed_rf_mode bias for k32_32
    // is added to z and w too.
    if ((used & (1u << c)) && !(carried & (1u << c))) {
      AppendLineF("xe_v.{} = 0.0;", kLetters[c]);
    }
  }
  StoreResult(fetch.result, "xe_v");
  CloseBlock();
}

}  // namespace qel::gpu
