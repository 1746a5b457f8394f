// Copies between buffers, footprints in buffers and texture subresources. Every region is
// checked against both resources when it is recorded; a bad one is reported, marks the list
// invalid (Close fails) and copies nothing.
#include <cstring>

#include "execute.h"
#include "validate_copies.h"

namespace d3d12_standin {
namespace {

// One side of a texture copy, in rows of blocks.
struct Surface {
  // Start of the described region, not of the resource: the subresource's offset or the
  // footprint's offset is already added.
  uint8_t* data = nullptr;
  // Bytes from one row of blocks to the next, padding included, so it can exceed the bytes that
  // hold texels.
  uint64_t rowPitch = 0;
  uint64_t slicePitch = 0;
  uint32_t width = 0;  // texels, rounded up to whole blocks
  // Texels, rounded up to whole blocks like width. Depth counts slices and is not rounded.
  uint32_t height = 0;
  uint32_t depth = 0;
  FormatInfo format;
  // Stays 1 for a footprint; only the texture branch of Describe sets it.
  uint32_t samples = 1;
};

// Brings either kind of copy location into one Surface, so the caller can check and copy without
// caring which kind it was. Every failure returns before out is written, with why pointing at a
// string literal; on success why is left alone.
bool Describe(const D3D12_TEXTURE_COPY_LOCATION& loc, Surface* out, const char** why) {
  auto* r = static_cast<Resource*>(loc.pResource);
  if (!r) {
    *why = "null resource";
    return false;
  }
  if (loc.Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX) {
    // A buffer is given a null layout here so that it falls into the same rejection as a bad
    // subresource index.
    const SubresourceLayout* l = r->IsBuffer() ? nullptr : r->Layout(loc.SubresourceIndex);
    if (!l) {
      *why = "invalid subresource of a texture";
      return false;
    }
    const uint32_t bs = l->format.blockSize;
    out->data = r->data() + l->offset;
    out->rowPitch = l->rowPitch;
    out->slicePitch = l->rowPitch * l->rows;
    // Small mips of block-compressed textures still occupy whole blocks: with 4x4 blocks, a width
    // of 2 becomes (2 + 3) / 4 * 4 = 4.
    out->width = (l->width + bs - 1) / bs * bs;
    out->height = (l->height + bs - 1) / bs * bs;
    out->depth = l->slices;
    out->format = l->format;
    out->samples = r->samples();
    return true;
  }
  if (loc.Type != D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT || !r->IsBuffer()) {
    *why = "footprint in a resource that is not a buffer";
    return false;
  }
  const D3D12_SUBRESOURCE_FOOTPRINT& f = loc.PlacedFootprint.Footprint;
  const FormatInfo info = GetFormatInfo(f.Format);
  // The zero sizes must be refused before the end computation below, where rows * Depth - 1 would
  // wrap for an empty footprint.
  if (!info.bytesPerBlock || f.Width == 0 || f.Height == 0 || f.Depth == 0) {
    *why = "footprint with an unknown format or an empty size";
    return false;
  }
  if (f.RowPitch % D3D12_TEXTURE_DATA_PITCH_ALIGNMENT ||
      loc.PlacedFootprint.Offset % D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT) {
    *why = "footprint row pitch not a multiple of 256 or offset not a multiple of 512";
    return false;
  }
  const uint32_t bs = info.blockSize;
  // Bytes of one row that hold texels, without padding. A width of 10 in 4x4 blocks of 8 bytes
  // takes 3 blocks, so 24 bytes.
  const uint64_t rowSize = uint64_t{(f.Width + bs - 1) / bs} * info.bytesPerBlock;
  const uint64_t rows = (f.Height + bs - 1) / bs;
  if (rowSize > f.RowPitch) {
    *why = "footprint rows wider than their pitch";
    return false;
  }
  // The last row counts only its texel bytes, so a buffer may end without the final row's padding.
  // With offset 512, pitch 256, 3 rows of blocks, depth 1 and 24-byte rows, the end is 512 + 256 *
  // 2 + 24 = 1048, not 1280.
  const uint64_t end = loc.PlacedFootprint.Offset + f.RowPitch * (rows * f.Depth - 1) + rowSize;
  if (end > r->byteSize()) {
    *why = "footprint runs past the end of its buffer";
    return false;
  }
  out->data = r->data() + loc.PlacedFootprint.Offset;
  out->rowPitch = f.RowPitch;
  out->slicePitch = f.RowPitch * rows;
  out->width = (f.Width + bs - 1) / bs * bs;
  out->height = static_cast<uint32_t>(rows * bs);
  out->depth = f.Depth;
  out->format = info;
  return true;
}

// A checked region reduced to addresses and byte counts, so that running it needs no formats or
// boxes. The fields have no defaults: whoever builds a plan must set them all.
struct TexturePlan {
  uint8_t* dst;
  const uint8_t* src;
  uint64_t dstRowPitch, dstSlicePitch, srcRowPitch, srcSlicePitch;
  uint64_t rowBytes;
  uint32_t rows, slices;
};

// Copies row by row because the two sides may have different pitches; the padding between
// destination rows is not written.
void RunTexturePlan(const TexturePlan& p) {
  for (uint32_t z = 0; z < p.slices; ++z)
    for (uint32_t y = 0; y < p.rows; ++y)
      std::memmove(p.dst + z * p.dstSlicePitch + y * p.dstRowPitch,
                   p.src + z * p.srcSlicePitch + y * p.srcRowPitch, p.rowBytes);
}

}  // namespace

void CommandList::CopyBufferRegion(ID3D12Resource* dst, UINT64 dstOffset, ID3D12Resource* src,
                                   UINT64 srcOffset, UINT64 bytes) {
  if (!Recording("CopyBufferRegion"))
    return;
  auto* d = static_cast<Resource*>(dst);
  auto* s = static_cast<Resource*>(src);
  if (!d || !s || !d->IsBuffer() || !s->IsBuffer()) {
    AddMessage(D3D12_MESSAGE_CATEGORY_RESOURCE_MANIPULATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_COPYBUFFERREGION_INVALIDDSTRESOURCEDIMENSION,
               "CopyBufferRegion: both resources must be buffers");
    Fail();
    return;
  }
  // Written as a subtraction because dstOffset + bytes could wrap in 64 bits; the first test keeps
  // the subtraction from going below zero. With 256 bytes and offset 200, 56 remain, so a copy of
  // 100 is refused. Zero bytes at the very end pass.
  if (dstOffset > d->byteSize() || d->byteSize() - dstOffset < bytes) {
    AddMessage(D3D12_MESSAGE_CATEGORY_RESOURCE_MANIPULATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_COPYBUFFERREGION_DSTRANGEOUTOFBOUNDS,
               "CopyBufferRegion: destination range %llu + %llu exceeds %llu bytes",
               static_cast<unsigned long long>(dstOffset), static_cast<unsigned long long>(bytes),
               static_cast<unsigned long long>(d->byteSize()));
    Fail();
    return;
  }
  if (srcOffset > s->byteSize() || s->byteSize() - srcOffset < bytes) {
    AddMessage(D3D12_MESSAGE_CATEGORY_RESOURCE_MANIPULATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_COPYBUFFERREGION_SRCRANGEOUTOFBOUNDS,
               "CopyBufferRegion: source range %llu + %llu exceeds %llu bytes",
               static_cast<unsigned long long>(srcOffset), static_cast<unsigned long long>(bytes),
               static_cast<unsigned long long>(s->byteSize()));
    Fail();
    return;
  }
  // The command below keeps raw pointers and uses them when it runs, so both resources must
  // outlive the recording.
  Hold(dst);
  Hold(src);
  uint8_t* to = d->data() + dstOffset;
  const uint8_t* from = s->data() + srcOffset;
  // The addresses are fixed now but the bytes are read when the command runs, so what is copied is
  // the source's content at that time.
  rec_->commands.push_back([to, from, bytes, d, s](ExecContext& context) {
    UseForCopy(s, 0, false, context.copyQueue, &context.promotions, "CopyBufferRegion");
    UseForCopy(d, 0, true, context.copyQueue, &context.promotions, "CopyBufferRegion");
    // Source and destination may be the same buffer with overlapping ranges, which memcpy would
    // not allow.
    std::memmove(to, from, bytes);
  });
}

void CommandList::CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* dst, UINT dstX, UINT dstY,
                                    UINT dstZ, const D3D12_TEXTURE_COPY_LOCATION* src,
                                    const D3D12_BOX* box) {
  if (!Recording("CopyTextureRegion"))
    return;
  // Returns void, so each failed check can report, fail the list and leave in one return
  // statement.
  auto reject = [this](D3D12_MESSAGE_ID id, const char* why) {
    AddMessage(D3D12_MESSAGE_CATEGORY_RESOURCE_MANIPULATION, D3D12_MESSAGE_SEVERITY_ERROR, id,
               "CopyTextureRegion: %s", why);
    Fail();
  };
  if (!dst || !src)
    return reject(D3D12_MESSAGE_ID_COPYTEXTUREREGION_NULLDST, "null location");
  Surface to, from;
  const char* why = "";
  if (!Describe(*dst, &to, &why))
    return reject(D3D12_MESSAGE_ID_COPYTEXTUREREGION_INVALIDDSTRESOURCE, why);
  if (!Describe(*src, &from, &why))
    return reject(D3D12_MESSAGE_ID_COPYTEXTUREREGION_INVALIDSRCRESOURCE, why);
  // From here on at least one side is a texture, so when the two types differ exactly one side is
  // a footprint.
  if (dst->Type == D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT &&
      src->Type == D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT) {
    return reject(D3D12_MESSAGE_ID_COPYTEXTUREREGION_INVALIDSRCRESOURCE,
                  "footprint to footprint: use CopyBufferRegion");
  }
  // The offsets and row sizes below are computed with the source's block size and element size for
  // both sides, which is valid only because of this test. Samples count too: 4-byte texels with 4
  // samples make 16 bytes and do not match a single-sampled surface of the same format.
  if (to.format.bytesPerBlock * to.samples != from.format.bytesPerBlock * from.samples ||
      to.format.blockSize != from.format.blockSize) {
    return reject(D3D12_MESSAGE_ID_COPYTEXTUREREGION_FORMATMISMATCH,
                  "source and destination formats differ in block size");
  }
  auto* dr = static_cast<Resource*>(dst->pResource);
  auto* sr = static_cast<Resource*>(src->pResource);
  const bool dstTexture = dst->Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  const bool srcTexture = src->Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  if (dstTexture && srcTexture && !CopyCompatibleFormats(dr->desc().Format, sr->desc().Format)) {
    return reject(D3D12_MESSAGE_ID_COPYTEXTUREREGION_FORMATMISMATCH,
                  "source and destination formats are neither identical nor of one type group");
  }
  // A footprint holds the texels in the texture's own type group (a plane's, for a planar
  // format): it does not reinterpret them.
  if (dstTexture != srcTexture) {
    const DXGI_FORMAT footprint =
        dstTexture ? src->PlacedFootprint.Footprint.Format : dst->PlacedFootprint.Footprint.Format;
    // Taken from the subresource's layout rather than the resource's description, so that each
    // plane is compared by its own format.
    const DXGI_FORMAT texels = dstTexture ? to.format.format : from.format.format;
    if (!SameFormatGroup(footprint, texels)) {
      // Only picks the message id; the copy is refused either way.
      const bool depth = WholeSubresourceCopiesOnly(dstTexture ? *dr : *sr);
      const D3D12_MESSAGE_ID id =
          dstTexture ? (depth ? D3D12_MESSAGE_ID_COPYTEXTUREREGION_INVALIDSRCDSPLACEDFOOTPRINTFORMAT
                              : D3D12_MESSAGE_ID_COPYTEXTUREREGION_INVALIDSRCFORMAT)
                     : (depth ? D3D12_MESSAGE_ID_COPYTEXTUREREGION_INVALIDDSTDSPLACEDFOOTPRINTFORMAT
                              : D3D12_MESSAGE_ID_COPYTEXTUREREGION_INVALIDDSTFORMAT);
      return reject(id, "the footprint's format is not in the texture's type group");
    }
  }
  // Depth-stencil and multisampled subresources move whole, whether the other side is a
  // texture or a footprint: the region starts at 0 on both sides and covers such a side.
  const bool dstWhole = dstTexture && WholeSubresourceCopiesOnly(*dr);
  const bool srcWhole = srcTexture && WholeSubresourceCopiesOnly(*sr);
  // Only a side that must move whole has to be covered; the other may be larger. A 128-wide
  // footprint copied into a 64-wide depth texture needs a box from 0 to 64, because without a box
  // the region takes the source's full width of 128 and is refused.
  if (dstWhole || srcWhole) {
    const uint32_t w = box ? box->right - box->left : from.width;
    const uint32_t h = box ? box->bottom - box->top : from.height;
    const uint32_t d = box ? box->back - box->front : from.depth;
    auto covers = [&](const Surface& side) {
      return side.width == w && side.height == h && side.depth == d;
    };
    const bool whole = dstX == 0 && dstY == 0 && dstZ == 0 &&
                       (!box || (box->left == 0 && box->top == 0 && box->front == 0)) &&
                       (!dstWhole || covers(to)) && (!srcWhole || covers(from));
    if (!whole) {
      return reject(D3D12_MESSAGE_ID_COPYTEXTUREREGION_INVALIDSRCBOX,
                    "depth-stencil and multisampled resources are copied as whole "
                    "subresources only");
    }
  }
  // Without a box the region is the entire source, already in whole blocks.
  D3D12_BOX b = box ? *box : D3D12_BOX{0, 0, 0, from.width, from.height, from.depth};
  const uint32_t bs = from.format.blockSize;
  // Inverted boxes have to stop here, since the sizes below are unsigned differences. An empty box
  // is an error too, not a copy of nothing.
  if (b.left >= b.right || b.top >= b.bottom || b.front >= b.back) {
    return reject(D3D12_MESSAGE_ID_COPYTEXTUREREGION_EMPTYBOX, "empty source box");
  }
  // Block-compressed sources: a box edge may stop at the unaligned texture edge.
  const uint32_t right = (b.right + bs - 1) / bs * bs;
  const uint32_t bottom = (b.bottom + bs - 1) / bs * bs;
  // With 4x4 blocks, a texture 10 texels wide has a Surface width of 12. A right edge of 10 rounds
  // to 12 and passes, 13 rounds to 16 and fails, and a left edge of 2 fails because it lies inside
  // a block.
  if (right > from.width || bottom > from.height || b.back > from.depth || b.left % bs ||
      b.top % bs) {
    return reject(D3D12_MESSAGE_ID_COPYTEXTUREREGION_INVALIDSRCBOX,
                  "source box outside the source or not on block boundaries");
  }
  const uint32_t w = right - b.left, h = bottom - b.top, d = b.back - b.front;
  // Uses the rounded size against the destination's rounded size, so a partly filled edge block
  // can be written. Slices are compared as they are.
  if (dstX % bs || dstY % bs || dstX + w > to.width || dstY + h > to.height ||
      dstZ + d > to.depth) {
    return reject(D3D12_MESSAGE_ID_COPYTEXTUREREGION_DSTREGIONOUTOFBOUNDS,
                  "destination region outside the destination");
  }
  // Bytes of one block, or of one texel with all its samples; the same on both sides.
  const uint64_t element = uint64_t{from.format.bytesPerBlock} * from.samples;
  TexturePlan plan;
  // Texel positions become block positions before the pitches apply. With 8-byte 4x4 blocks and a
  // row pitch of 256, dstX 8 and dstY 4 in slice 0 give 1 * 256 + 2 * 8 = 272 bytes.
  plan.dst = to.data + dstZ * to.slicePitch + (dstY / bs) * to.rowPitch + (dstX / bs) * element;
  plan.src = from.data + b.front * from.slicePitch + (b.top / bs) * from.rowPitch +
             (b.left / bs) * element;
  plan.dstRowPitch = to.rowPitch;
  plan.dstSlicePitch = to.slicePitch;
  plan.srcRowPitch = from.rowPitch;
  plan.srcSlicePitch = from.slicePitch;
  // The divisions leave no remainder, as both edges of the region are multiples of the block size
  // by now.
  plan.rowBytes = (w / bs) * element;
  plan.rows = h / bs;
  plan.slices = d;
  Hold(dst->pResource);
  Hold(src->pResource);
  // A footprint lives in a buffer, which is tracked as subresource 0. SubresourceIndex shares a
  // union with PlacedFootprint, so it must not be read for a footprint.
  const UINT dsub =
      dst->Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX ? dst->SubresourceIndex : 0;
  const UINT ssub =
      src->Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX ? src->SubresourceIndex : 0;
  // The box with its far edges rounded, so that the device copy gets the same region as the plan.
  const D3D12_BOX rounded = {b.left, b.top, b.front, right, bottom, b.back};
  // The locations are captured by value because the caller's structs need not exist any more when
  // the command runs.
  rec_->commands.push_back([plan, dr, sr, dsub, ssub, dstLoc = *dst, srcLoc = *src, dstX, dstY,
                            dstZ, rounded](ExecContext& context) {
    // Both uses are declared ahead of the copy, so they apply whether the device or the CPU
    // carries it out.
    UseForCopy(sr, ssub, false, context.copyQueue, &context.promotions, "CopyTextureRegion");
    UseForCopy(dr, dsub, true, context.copyQueue, &context.promotions, "CopyTextureRegion");
    // Texels the draws rendered are copied where they are; the CPU bytes are the truth else.
    if (VkCopyTextureOnDevice({&dstLoc, &srcLoc, dstX, dstY, dstZ, rounded}))
      return;
    // Reached only when the device copy did not take the region. Both calls have to come before
    // the plan touches the resources' memory directly.
    VkBytesForCpuRead(sr);
    VkBytesForCpuWrite(dr);
    RunTexturePlan(plan);
  });
}

void CommandList::CopyResource(ID3D12Resource* dst, ID3D12Resource* src) {
  if (!Recording("CopyResource"))
    return;
  auto* d = static_cast<Resource*>(dst);
  auto* s = static_cast<Resource*>(src);
  // The null tests come first because the later ones dereference both pointers. The comparisons
  // matter because the copy is one flat block of bytes: it relies on each subresource lying at the
  // same offset on both sides. Copying a resource onto itself is refused.
  if (!d || !s || d == s || d->byteSize() != s->byteSize() ||
      d->desc().Dimension != s->desc().Dimension || d->desc().Width != s->desc().Width ||
      d->desc().Height != s->desc().Height || d->samples() != s->samples() ||
      d->SubresourceCount() != s->SubresourceCount() ||
      !CopyCompatibleFormats(d->desc().Format, s->desc().Format)) {
    AddMessage(D3D12_MESSAGE_CATEGORY_RESOURCE_MANIPULATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_COPYRESOURCE_INVALIDDSTRESOURCE,
               "CopyResource: resources differ in shape, sample count, subresources or format "
               "type group");
    Fail();
    return;
  }
  Hold(dst);
  Hold(src);
  uint8_t* to = d->data();
  const uint8_t* from = s->data();
  const uint64_t bytes = d->byteSize();
  rec_->commands.push_back([to, from, bytes, d, s](ExecContext& context) {
    // The copy touches the entire resource, so each subresource is declared as used, and the equal
    // counts checked above let one index serve both sides.
    for (UINT sub = 0; sub < s->SubresourceCount(); ++sub) {
      UseForCopy(s, sub, false, context.copyQueue, &context.promotions, "CopyResource");
      UseForCopy(d, sub, true, context.copyQueue, &context.promotions, "CopyResource");
    }
    // Unlike CopyTextureRegion, this makes no attempt at a device copy; the bytes always go
    // through CPU memory, so both sides are prepared for that first.
    VkBytesForCpuRead(s);
    VkBytesForCpuWrite(d);
    std::memmove(to, from, bytes);
  });
}

}  // namespace d3d12_standin
