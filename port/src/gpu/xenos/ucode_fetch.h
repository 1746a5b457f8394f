// Fetch instructions of the shader microcode: the bit layouts of vertex and texture fetches, the
// fetch destination decoder and the decoders into DecodedVertexFetch and DecodedTextureFetch.
// Decoders are pure and read exactly the three words of the slot (and, for a mini vertex fetch,
// the three words of the last full fetch).
#pragma once

#include "gpu/xenos/ucode.h"

namespace rex::graphics {

// Fields shared by both fetch kinds.
namespace fetch_field {
constexpr UcodeField kOpcode{0, 0, 5};
constexpr UcodeField kSrcRegister{0, 5, 6};
constexpr UcodeField kSrcRelative{0, 11, 1};
constexpr UcodeField kDstRegister{0, 12, 6};
constexpr UcodeField kDstRelative{0, 18, 1};
constexpr UcodeField kDstSwizzle{1, 0, 12};  // 3 bits per component
constexpr UcodeField kPredicated{1, 31, 1};
constexpr UcodeField kPredicateCondition{2, 31, 1};
}  // namespace fetch_field

namespace vfetch_field {
constexpr UcodeField kConstIndex{0, 20, 5};
constexpr UcodeField kConstIndexSelect{0, 25, 2};  // constant = index * 3 + select
constexpr UcodeField kPrefetchCount{0, 27, 3};     // minus 1
constexpr UcodeField kSrcComponent{0, 30, 2};
constexpr UcodeField kSigned{1, 12, 1};
constexpr UcodeField kInteger{1, 13, 1};
constexpr UcodeField kSignedRfMode{1, 14, 1};
constexpr UcodeField kRoundIndex{1, 15, 1};
constexpr UcodeField kDataFormat{1, 16, 6};
constexpr UcodeField kExpAdjust{1, 24, 6};  // signed
constexpr UcodeField kMini{1, 30, 1};
constexpr UcodeField kStride{2, 0, 8};   // 32-bit words
constexpr UcodeField kOffset{2, 8, 23};  // signed, 32-bit words
}  // namespace vfetch_field

namespace tfetch_field {
constexpr UcodeField kFetchValidOnly{0, 19, 1};
constexpr UcodeField kConstIndex{0, 20, 5};
constexpr UcodeField kUnnormalizedCoords{0, 25, 1};
constexpr UcodeField kSrcSwizzle{0, 26, 6};  // 2 bits per component
constexpr UcodeField kMagFilter{1, 12, 2};
constexpr UcodeField kMinFilter{1, 14, 2};
constexpr UcodeField kMipFilter{1, 16, 2};
constexpr UcodeField kAnisoFilter{1, 18, 3};
constexpr UcodeField kVolMagFilter{1, 24, 2};
constexpr UcodeField kVolMinFilter{1, 26, 2};
constexpr UcodeField kUseComputedLod{1, 28, 1};
constexpr UcodeField kUseRegisterLod{1, 29, 1};
constexpr UcodeField kUseRegisterGradients{2, 0, 1};
constexpr UcodeField kLodBias{2, 2, 7};  // signed, sixteenths
constexpr UcodeField kDimension{2, 14, 2};
constexpr UcodeField kOffsetX{2, 16, 5};  // signed, halves
constexpr UcodeField kOffsetY{2, 21, 5};
constexpr UcodeField kOffsetZ{2, 26, 5};
}  // namespace tfetch_field

constexpr uint32_t kVertexFetchConstantCount = 96;
constexpr uint32_t kTextureFetchConstantCount = 32;

constexpr FetchOpcode GetFetchOpcode(const uint32_t* words) {
  return static_cast<FetchOpcode>(GetField(words, fetch_field::kOpcode));
}

// The vertex fetch constant an instruction names in its own words (also for a mini fetch).
// Select 3 of number 31 would name a 97th constant that does not exist; it wraps to 0 so that
// damaged words never index past the 96 constants.
constexpr uint32_t GetVertexFetchConstant(const uint32_t* words) {
  return (GetField(words, vfetch_field::kConstIndex) * 3 +
          GetField(words, vfetch_field::kConstIndexSelect)) %
         kVertexFetchConstantCount;
}

// setTexLOD, setGradientH and setGradientV only set state for later fetches: they have no result
// and no fetch constant.
constexpr bool IsTextureStateFetch(FetchOpcode opcode) {
  return opcode == FetchOpcode::kSetTextureLod || opcode == FetchOpcode::kSetTextureGradientsHorz ||
         opcode == FetchOpcode::kSetTextureGradientsVert;
}

// Name of a texture fetch by opcode and dimension, or null when the opcode has none.
const char* GetTextureFetchName(FetchOpcode opcode, TextureDimension dimension);

// Destination of a fetch: 3-bit selectors 0-3 fetched x-w, 4 and 6 constant 0, 5 constant 1,
// 7 not written.
void ParseFetchResult(uint32_t dest_register, uint32_t dest_swizzle, bool dest_relative,
                      DecodedResult& out);

// Decodes a vertex fetch; a mini fetch takes its source, fetch constant, stride and round index
// from last_full_words. Returns true for a full fetch, whose words the caller then remembers.
bool ParseVertexFetchInstruction(const uint32_t* words, const uint32_t* last_full_words,
                                 DecodedVertexFetch& out);

// Decodes a texture fetch into `out`, which the caller initialises (a default DecodedTextureFetch
// holds the defaults); opcodes 24-26 keep the defaults of the fields they do not carry, and any
// opcode outside 1, 16-19 and 24-26 leaves the record as it was.
void ParseTextureFetchInstruction(const uint32_t* words, DecodedTextureFetch& out);

}  // namespace rex::graphics
