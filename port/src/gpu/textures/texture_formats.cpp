/*
 * Answers what a guest format becomes on the host from a table of 64 rows, filled on first use. A
 * lookup through GetTextureFormatInfo first runs BuildTextureFormatTable, whose once flag lets one
 * thread fill the rows while the others wait. After that the rows are only read, so lookups take
 * no further lock and the references they return stay valid. ParseTextureFetch turns away a
 * texture whose row is still kConvertUnsupported.
 */
#include "gpu/textures/texture_formats.h"

#include <windows.h>

#include <dxgiformat.h>

#include <array>
#include <mutex>

namespace qel::gpu {
namespace {

struct FormatTableState {
  std::once_flag built;
  std::array<TextureFormatInfo, 64> rows{};
};

// A function-local static is constructed on the first call, so a lookup made while other globals
// are being initialised still finds a constructed once flag.
FormatTableState& TableState() {
  static FormatTableState state;
  return state;
}

// The values are listed in the field order of TextureFormatInfo, so a field moved there must move
// here too. The casts let the header store plain integers and do without the DXGI header.
TextureFormatInfo Row(DXGI_FORMAT resource, DXGI_FORMAT view, DXGI_FORMAT signed_view, uint8_t kind,
                      uint8_t block, uint8_t bytes, uint32_t swizzle) {
  return {static_cast<uint32_t>(resource),
          static_cast<uint32_t>(view),
          static_cast<uint32_t>(signed_view),
          kind,
          block,
          bytes,
          swizzle};
}

void FillTable(std::array<TextureFormatInfo, 64>& t) {
  // Formats given no row below, such as 5, stay unsupported. Their block edge is 1 rather than the
  // 0 of a value-initialised row.
  for (auto& row : t)
    row = TextureFormatInfo{0, 0, 0, kConvertUnsupported, 1, 0, 0};
  constexpr DXGI_FORMAT kNone = DXGI_FORMAT_UNKNOWN;
  // A typeless resource can carry both the UNORM and the SNORM view; formats without a signed view
  // use a typed resource instead.
  t[2] = Row(DXGI_FORMAT_R8_TYPELESS, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_SNORM, kConvertCopy, 1,
             1, kHostSwizzleRRRR);
  t[3] = Row(DXGI_FORMAT_B5G5R5A1_UNORM, DXGI_FORMAT_B5G5R5A1_UNORM, kNone, kConvert1555, 1, 2,
             kHostSwizzleRGBA);
  // There is no fourth channel here, so the swizzle 0x488 reads as 0, 1, 2, 2 from the low bits
  // up: the fourth component repeats host component 2.
  t[4] = Row(DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B5G6R5_UNORM, kNone, kConvert565, 1, 2,
             kHostSwizzleRGBB);
  t[6] = Row(DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_SNORM,
             kConvertCopy, 1, 4, kHostSwizzleRGBA);
  t[7] = Row(DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_UNORM, kNone, kConvertCopy, 1,
             4, kHostSwizzleRGBA);
  // Copied rows need their source row assigned earlier in this function, else they would copy the
  // unsupported default.
  t[8] = t[2];
  t[10] = Row(DXGI_FORMAT_R8G8_TYPELESS, DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8_SNORM,
              kConvertCopy, 1, 2, kHostSwizzleRGGG);
  t[15] = Row(DXGI_FORMAT_B4G4R4A4_UNORM, DXGI_FORMAT_B4G4R4A4_UNORM, kNone, kConvert4444, 1, 2,
              kHostSwizzleRGBA);
  // The byte count is the host's: a 4-byte guest texel widens to four 16-bit channels, 8 bytes.
  t[16] = Row(DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM, kNone,
              kConvert11_11_10, 1, 8, kHostSwizzleRGBB);
  t[17] = Row(DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM, kNone,
              kConvert10_11_11, 1, 8, kHostSwizzleRGBB);
  t[18] = Row(DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_UNORM, kNone, kConvertCopy, 4, 8,
              kHostSwizzleRGBA);
  t[19] = Row(DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC2_UNORM, kNone, kConvertCopy, 4, 16,
              kHostSwizzleRGBA);
  t[20] = Row(DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC3_UNORM, kNone, kConvertCopy, 4, 16,
              kHostSwizzleRGBA);
  // Depth arrives as a 32-bit float, which already holds a sign, so both views use the same
  // format.
  t[22] = Row(DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT,
              kConvertDepth24Unorm, 1, 4, kHostSwizzleRRRR);
  t[23] = Row(DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT,
              kConvertDepth24Float, 1, 4, kHostSwizzleRRRR);
  t[24] = Row(DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16_SNORM, kConvertCopy,
              1, 2, kHostSwizzleRRRR);
  t[25] = Row(DXGI_FORMAT_R16G16_TYPELESS, DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16_SNORM,
              kConvertCopy, 1, 4, kHostSwizzleRGGG);
  t[26] = Row(DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_R16G16B16A16_UNORM,
              DXGI_FORMAT_R16G16B16A16_SNORM, kConvertCopy, 1, 8, kHostSwizzleRGBA);
  t[27] = Row(DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16_FLOAT, kConvertCopy, 1,
              2, kHostSwizzleRRRR);
  t[28] = Row(DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16_FLOAT,
              kConvertCopy, 1, 4, kHostSwizzleRGGG);
  t[29] = Row(DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT,
              DXGI_FORMAT_R16G16B16A16_FLOAT, kConvertCopy, 1, 8, kHostSwizzleRGBA);
  t[30] = t[27];
  t[31] = t[28];
  t[32] = t[29];
  t[36] = Row(DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT, kConvertCopy, 1,
              4, kHostSwizzleRRRR);
  t[37] = Row(DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32_FLOAT,
              kConvertCopy, 1, 8, kHostSwizzleRGGG);
  t[38] = Row(DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT,
              DXGI_FORMAT_R32G32B32A32_FLOAT, kConvertCopy, 1, 16, kHostSwizzleRGBA);
  t[49] = Row(DXGI_FORMAT_BC5_UNORM, DXGI_FORMAT_BC5_UNORM, kNone, kConvertCopy, 4, 16,
              kHostSwizzleRGGG);
  t[50] = t[6];
  t[51] = t[18];
  t[52] = t[19];
  t[53] = t[20];
  t[54] = t[7];
  t[55] = t[16];
  t[56] = t[17];
  // ConvertNibbleBlock spreads an 8-byte block of 4x4 nibbles over single bytes, hence block edge
  // 1 and 1 byte here. The row routines cover kinds 1 to 8 only, so this kind and kConvertCtx1 are
  // converted outside them.
  t[58] = Row(DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UNORM, kNone, kConvertNibbleBlock, 1, 1,
              kHostSwizzleRRRR);
  t[59] = Row(DXGI_FORMAT_BC4_UNORM, DXGI_FORMAT_BC4_UNORM, kNone, kConvertCopy, 4, 8,
              kHostSwizzleRRRR);
  t[60] = Row(DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8_UNORM, kNone, kConvertCtx1, 1, 2,
              kHostSwizzleRGGG);
}

}  // namespace

void BuildTextureFormatTable() {
  FormatTableState& state = TableState();
  std::call_once(state.built, [&state] { FillTable(state.rows); });
}

const TextureFormatInfo& GetTextureFormatInfo(uint32_t format) {
  BuildTextureFormatTable();
  // The mask keeps the index inside the 64 rows: 70 reads row 6.
  return TableState().rows[format & 63];
}

}  // namespace qel::gpu
