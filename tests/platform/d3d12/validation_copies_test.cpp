// Copies and barriers as Windows checks them: the states a copy needs, with the implicit
// promotion from COMMON and the decay back; compatible formats, footprints included;
// whole-subresource copies of depth and multisampled resources, to and from footprints too; the
// states a barrier may name; a draw's target states.
#include "rules.h"

namespace d3d12_test {
namespace {

// Records copies, barriers and draws on resources created in chosen states and reports whether
// they were accepted. Each helper builds one situation and keeps everything valid except what its
// arguments change; the table supplies those arguments and the expected message. Most helpers
// close, run and wait for the list, because an error may be stored at recording or only at
// execution. Some submit twice, so that the second list meets the states the first one left
// behind. The last test stands outside the table and reads the tracked states directly.
constexpr auto kRt = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
constexpr auto kDs = D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;

// The buffer is in a DEFAULT heap because upload and readback buffers are tied to fixed states,
// while the cases need to choose the state.
ComPtr<ID3D12Resource> DefaultBuffer(RuleTest& t, D3D12_RESOURCE_STATES state) {
  return t.Buffer(D3D12_HEAP_TYPE_DEFAULT, 256, state);
}

// Copying 64 bytes from offset 0 fits both 256-byte buffers, so the two states are all that can be
// wrong.
bool BufferCopy(RuleTest& t, D3D12_RESOURCE_STATES dstState, D3D12_RESOURCE_STATES srcState) {
  auto dst = DefaultBuffer(t, dstState);
  auto src = DefaultBuffer(t, srcState);
  t.list->CopyBufferRegion(dst.Get(), 0, src.Get(), 0, 64);
  // False means either that Close failed or that an error message was stored by the end of the
  // run, so a case need not know which step finds the fault.
  return t.ClosesAndRuns();
}

bool TextureCopy(RuleTest& t, D3D12_RESOURCE_DESC dstDesc, D3D12_RESOURCE_STATES dstState,
                 D3D12_RESOURCE_DESC srcDesc, D3D12_RESOURCE_STATES srcState,
                 const D3D12_BOX* box = nullptr) {
  auto dst = t.Texture(dstDesc, dstState);
  auto src = t.Texture(srcDesc, srcState);
  const auto to = At(dst.Get(), 0), from = At(src.Get(), 0);
  // The box cuts the source, and the result goes to the destination's origin. A null box copies
  // the whole subresource.
  t.list->CopyTextureRegion(&to, 0, 0, 0, &from, box);
  return t.ClosesAndRuns();
}

// The default is plain RGBA, but cases also pass other formats. The size of 8 by 8 leaves room for
// a box that covers only a part.
D3D12_RESOURCE_DESC Rgba(DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM,
                         D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE) {
  return TextureDesc(format, 8, 8, 1, 1, flags);
}

bool Transition(RuleTest& t, D3D12_RESOURCE_DESC desc, D3D12_RESOURCE_STATES before,
                D3D12_RESOURCE_STATES after) {
  // The texture is created in the same state that the barrier names as before, so a mismatch there
  // cannot hide the rule under test.
  auto tex = t.Texture(desc, before);
  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition = {tex.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, before, after};
  t.list->ResourceBarrier(1, &b);
  return t.ClosesAndRuns();
}

// A texture moved to COPY_DEST by a barrier on a copy queue, then transitioned on the direct
// queue from before: what a copy queue touched is COMMON again once its list has run.
bool AfterACopyQueueBarrier(RuleTest& t, D3D12_RESOURCE_STATES before) {
  // The texture starts in COMMON, which is what the copy queue's barrier names as its state
  // before.
  auto tex = t.Texture(Rgba(), D3D12_RESOURCE_STATE_COMMON);
  D3D12_COMMAND_QUEUE_DESC qd = {};
  qd.Type = D3D12_COMMAND_LIST_TYPE_COPY;
  ComPtr<ID3D12CommandQueue> q;
  ComPtr<ID3D12CommandAllocator> a;
  ComPtr<ID3D12GraphicsCommandList> l;
  EXPECT_EQ(t.device->CreateCommandQueue(&qd, IID_PPV_ARGS(&q)), S_OK);
  EXPECT_EQ(t.device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_COPY, IID_PPV_ARGS(&a)), S_OK);
  EXPECT_EQ(t.device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_COPY, a.Get(), nullptr,
                                        IID_PPV_ARGS(&l)),
            S_OK);
  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition = {tex.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_COMMON,
                  D3D12_RESOURCE_STATE_COPY_DEST};
  l->ResourceBarrier(1, &b);
  EXPECT_EQ(l->Close(), S_OK);
  ID3D12CommandList* lists[] = {l.Get()};
  q->ExecuteCommandLists(1, lists);
  // The copy queue signals the fixture's own fence, so the wait below covers this queue. The value
  // goes up first, which keeps it above earlier signals and below the one ClosesAndRuns sends
  // later.
  EXPECT_EQ(q->Signal(t.fence.Get(), ++t.fenceValue), S_OK);
  // Nothing else orders the two queues. Without this wait the direct queue could reach its barrier
  // before the copy queue's list has run.
  t.WaitForGpu();
  // Only the states of the barrier change; it still names the same texture and all its
  // subresources. Here COMMON matches, while COPY_DEST, the state the first barrier set, is a
  // mismatch.
  b.Transition.StateBefore = before;
  b.Transition.StateAfter = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
  t.list->ResourceBarrier(1, &b);
  return t.ClosesAndRuns();
}

// A copy between a texture and a footprint that names the texels as footprintFormat: out of the
// texture into the footprint, or into the texture when intoTexture.
bool FootprintCopy(RuleTest& t, D3D12_RESOURCE_DESC desc, DXGI_FORMAT footprintFormat,
                   bool intoTexture, const D3D12_BOX* box = nullptr) {
  // Both resources start in COMMON and are promoted by the copy, so their states cannot cause the
  // refusal.
  auto tex = t.Texture(desc, D3D12_RESOURCE_STATE_COMMON);
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT f = {};
  UINT64 total = 0;
  // The layout comes from the texture's own format and only the format is replaced afterwards. The
  // pitch stays right because the formats the cases pass have 4 bytes per texel, like the
  // textures.
  t.device->GetCopyableFootprints(&desc, 0, 1, 0, &f, nullptr, nullptr, &total);
  f.Footprint.Format = footprintFormat;
  auto buf = DefaultBuffer(t, D3D12_RESOURCE_STATE_COMMON);
  // An 8 by 8 texture with 4 bytes per texel has 32-byte rows at a pitch of 256, so the total is 7
  // * 256 + 32 = 1824 bytes and the small buffer is replaced.
  if (total > 256)
    buf = t.Buffer(D3D12_HEAP_TYPE_DEFAULT, total, D3D12_RESOURCE_STATE_COMMON);
  const auto texture = At(tex.Get(), 0), footprint = At(buf.Get(), f);
  // The box belongs to the source in both directions: it cuts the footprint when copying into the
  // texture, and the texture otherwise.
  if (intoTexture)
    t.list->CopyTextureRegion(&texture, 0, 0, 0, &footprint, box);
  else
    t.list->CopyTextureRegion(&footprint, 0, 0, 0, &texture, box);
  return t.ClosesAndRuns();
}

// A buffer moved to COPY_DEST by a barrier in one submission, then transitioned from before in
// the next: a buffer is COMMON again once its list has run.
bool BufferAfterASubmission(RuleTest& t, D3D12_RESOURCE_STATES before) {
  auto buf = DefaultBuffer(t, D3D12_RESOURCE_STATE_COMMON);
  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition = {buf.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_COMMON,
                  D3D12_RESOURCE_STATE_COPY_DEST};
  t.list->ResourceBarrier(1, &b);
  // The first submission must store no error. ClosesAndRuns counts every error stored since the
  // case began, so one from here would also fail the second call.
  EXPECT_TRUE(t.ClosesAndRuns());
  // Checks the decay directly, so a failure of the second barrier can be told from a failure to
  // decay.
  EXPECT_EQ(d3d12_standin::TrackedState(buf.Get(), 0), D3D12_RESOURCE_STATE_COMMON);
  // The allocator may be reset because ClosesAndRuns has waited for the GPU. It is reset before
  // the list starts recording into it again.
  EXPECT_EQ(t.allocator->Reset(), S_OK);
  EXPECT_EQ(t.list->Reset(t.allocator.Get(), nullptr), S_OK);
  // The buffer has decayed by now, so a barrier from COMMON is accepted and one from COPY_DEST,
  // its last explicit state, is a mismatch.
  b.Transition.StateBefore = before;
  b.Transition.StateAfter = D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
  t.list->ResourceBarrier(1, &b);
  return t.ClosesAndRuns();
}

// A barrier from COMMON on a copy list.
bool CopyListBarrier(RuleTest& t, D3D12_RESOURCE_STATES after) {
  auto tex = t.Texture(Rgba(), D3D12_RESOURCE_STATE_COMMON);
  // The case needs a list of the COPY type, so it makes its own and leaves the fixture's direct
  // list alone.
  ComPtr<ID3D12CommandAllocator> a;
  ComPtr<ID3D12GraphicsCommandList> l;
  EXPECT_EQ(t.device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_COPY, IID_PPV_ARGS(&a)), S_OK);
  EXPECT_EQ(t.device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_COPY, a.Get(), nullptr,
                                        IID_PPV_ARGS(&l)),
            S_OK);
  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition = {tex.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_COMMON,
                  after};
  l->ResourceBarrier(1, &b);
  // The list is closed but not run: the refusal depends on the list's type and the named state,
  // both known while recording.
  return l->Close() == S_OK;
}

// A draw into a render target (and a depth buffer) in the given states.
bool DrawInto(RuleTest& t, D3D12_RESOURCE_STATES target, D3D12_RESOURCE_STATES depth) {
  // Both textures carry the flag their view needs, so the views are valid and only the states are
  // in question.
  auto colour = t.Texture(Rgba(DXGI_FORMAT_R8G8B8A8_UNORM, kRt), target);
  auto z = t.Texture(TextureDesc(DXGI_FORMAT_D32_FLOAT, 8, 8, 1, 1, kDs), depth);
  auto rtvs = t.Heap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, false);
  auto dsvs = t.Heap(D3D12_DESCRIPTOR_HEAP_TYPE_DSV, false);
  const auto rtv = rtvs->GetCPUDescriptorHandleForHeapStart();
  const auto dsv = dsvs->GetCPUDescriptorHandleForHeapStart();
  t.device->CreateRenderTargetView(colour.Get(), nullptr, rtv);
  t.device->CreateDepthStencilView(z.Get(), nullptr, dsv);
  // Binds the two targets together, so one draw checks the state of both. Each refused case puts
  // just one of them in a wrong state.
  t.list->OMSetRenderTargets(1, &rtv, FALSE, &dsv);
  t.list->DrawInstanced(3, 1, 0, 0);
  return t.ClosesAndRuns();
}

// Ties the TEST_P below to this file's table, apart from the other rule suites built on RuleTest.
class CopyRules : public RuleTest {};

TEST_P(CopyRules, CopiesAndBarriersFollowTheDocumentedRules) {
  Check();
}

// Many refused cases sit next to an accepted one that differs in a single argument, so a failing
// pair points to the rule. Keep that pairing when adding cases.
INSTANTIATE_TEST_SUITE_P(
    Copies, CopyRules,
    ::testing::Values(
        RuleCase{"buffer_copy_in_copy_states",
                 [](RuleTest& t) {
                   return BufferCopy(t, D3D12_RESOURCE_STATE_COPY_DEST,
                                     D3D12_RESOURCE_STATE_COPY_SOURCE);
                 },
                 true},
        RuleCase{"buffer_copy_promoted_from_common",
                 [](RuleTest& t) {
                   // Neither buffer has a barrier; the copy promotes one to COPY_DEST and the
                   // other to COPY_SOURCE.
                   return BufferCopy(t, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COMMON);
                 },
                 true},
        RuleCase{"buffer_copy_source_in_generic_read",
                 [](RuleTest& t) {
                   // GENERIC_READ is a set of read states that includes COPY_SOURCE, so the source
                   // needs no barrier.
                   return BufferCopy(t, D3D12_RESOURCE_STATE_COPY_DEST,
                                     D3D12_RESOURCE_STATE_GENERIC_READ);
                 },
                 true},
        RuleCase{"buffer_copy_destination_in_a_read_state",
                 [](RuleTest& t) {
                   // Promotion starts from COMMON only. A buffer in an explicit read state needs a
                   // barrier before it can be written.
                   return BufferCopy(t, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE,
                                     D3D12_RESOURCE_STATE_COPY_SOURCE);
                 },
                 false, D3D12_MESSAGE_ID_INVALID_SUBRESOURCE_STATE},
        RuleCase{"buffer_copy_source_in_copy_dest",
                 [](RuleTest& t) {
                   // The destination is right here, so the message can only be about the source.
                   return BufferCopy(t, D3D12_RESOURCE_STATE_COPY_DEST,
                                     D3D12_RESOURCE_STATE_COPY_DEST);
                 },
                 false, D3D12_MESSAGE_ID_INVALID_SUBRESOURCE_STATE},
        RuleCase{"texture_copy_promoted_from_common",
                 [](RuleTest& t) {
                   return TextureCopy(t, Rgba(), D3D12_RESOURCE_STATE_COMMON, Rgba(),
                                      D3D12_RESOURCE_STATE_COMMON);
                 },
                 true},
        RuleCase{"texture_copy_source_in_render_target",
                 [](RuleTest& t) {
                   // The source needs the render target flag just to be created in RENDER_TARGET;
                   // the fault is its state.
                   return TextureCopy(t, Rgba(), D3D12_RESOURCE_STATE_COPY_DEST,
                                      Rgba(DXGI_FORMAT_R8G8B8A8_UNORM, kRt),
                                      D3D12_RESOURCE_STATE_RENDER_TARGET);
                 },
                 false, D3D12_MESSAGE_ID_INVALID_SUBRESOURCE_STATE},
        RuleCase{"texture_copy_within_a_type_group",
                 [](RuleTest& t) {
                   // Both formats belong to the R8G8B8A8 typeless group, so the bits are copied as
                   // they are, with no conversion from UNORM to UINT.
                   return TextureCopy(t, Rgba(DXGI_FORMAT_R8G8B8A8_UINT),
                                      D3D12_RESOURCE_STATE_COPY_DEST, Rgba(),
                                      D3D12_RESOURCE_STATE_COPY_SOURCE);
                 },
                 true},
        RuleCase{"texture_copy_across_type_groups",
                 [](RuleTest& t) {
                   // Both formats have 32 bits per texel. An equal size is not enough between
                   // textures; the type group has to match.
                   return TextureCopy(t, Rgba(DXGI_FORMAT_R32_FLOAT),
                                      D3D12_RESOURCE_STATE_COPY_DEST, Rgba(),
                                      D3D12_RESOURCE_STATE_COPY_SOURCE);
                 },
                 false, D3D12_MESSAGE_ID_COPYTEXTUREREGION_FORMATMISMATCH},
        RuleCase{"texture_copy_bgra_srgb_group",
                 [](RuleTest& t) {
                   // The sRGB variant shares its typeless group with the plain format, so it
                   // counts as the same layout.
                   return TextureCopy(
                       t, Rgba(DXGI_FORMAT_B8G8R8A8_UNORM_SRGB), D3D12_RESOURCE_STATE_COPY_DEST,
                       Rgba(DXGI_FORMAT_B8G8R8A8_UNORM), D3D12_RESOURCE_STATE_COPY_SOURCE);
                 },
                 true},
        RuleCase{"depth_copy_whole",
                 [](RuleTest& t) {
                   const auto d = TextureDesc(DXGI_FORMAT_D32_FLOAT, 8, 8, 1, 1, kDs);
                   return TextureCopy(t, d, D3D12_RESOURCE_STATE_COPY_DEST, d,
                                      D3D12_RESOURCE_STATE_COPY_SOURCE);
                 },
                 true},
        RuleCase{"depth_copy_of_a_part",
                 [](RuleTest& t) {
                   const auto d = TextureDesc(DXGI_FORMAT_D32_FLOAT, 8, 8, 1, 1, kDs);
                   // The order is left, top, front, right, bottom, back: a 4 by 4 corner of the 8
                   // by 8 texture.
                   const D3D12_BOX box = {0, 0, 0, 4, 4, 1};
                   return TextureCopy(t, d, D3D12_RESOURCE_STATE_COPY_DEST, d,
                                      D3D12_RESOURCE_STATE_COPY_SOURCE, &box);
                 },
                 false, D3D12_MESSAGE_ID_COPYTEXTUREREGION_INVALIDSRCBOX},
        RuleCase{"typeless_depth_copy_of_a_part",
                 [](RuleTest& t) {
                   // The format names no depth, but the depth-stencil flag is set, and the
                   // whole-subresource rule still applies.
                   const auto d = TextureDesc(DXGI_FORMAT_R32_TYPELESS, 8, 8, 1, 1, kDs);
                   const D3D12_BOX box = {0, 0, 0, 4, 4, 1};
                   return TextureCopy(t, d, D3D12_RESOURCE_STATE_COPY_DEST, d,
                                      D3D12_RESOURCE_STATE_COPY_SOURCE, &box);
                 },
                 false, D3D12_MESSAGE_ID_COPYTEXTUREREGION_INVALIDSRCBOX},
        RuleCase{
            "footprint_in_the_textures_type_group_into_a_texture",
            [](RuleTest& t) { return FootprintCopy(t, Rgba(), DXGI_FORMAT_R8G8B8A8_UINT, true); },
            true},
        RuleCase{"footprint_in_the_textures_type_group_from_a_texture",
                 [](RuleTest& t) {
                   // The typeless member of the group is accepted for a footprint as well as the
                   // typed ones.
                   return FootprintCopy(t, Rgba(), DXGI_FORMAT_R8G8B8A8_TYPELESS, false);
                 },
                 true},
        RuleCase{"footprint_of_another_type_group_into_a_texture",
                 [](RuleTest& t) { return FootprintCopy(t, Rgba(), DXGI_FORMAT_R32_FLOAT, true); },
                 false, D3D12_MESSAGE_ID_COPYTEXTUREREGION_INVALIDSRCFORMAT},
        RuleCase{
            "footprint_of_another_type_group_from_a_texture",
            [](RuleTest& t) { return FootprintCopy(t, Rgba(), DXGI_FORMAT_B8G8R8A8_UNORM, false); },
            false, D3D12_MESSAGE_ID_COPYTEXTUREREGION_INVALIDDSTFORMAT},
        RuleCase{"depth_footprint_of_another_type_group",
                 [](RuleTest& t) {
                   const auto d = TextureDesc(DXGI_FORMAT_D32_FLOAT, 8, 8, 1, 1, kDs);
                   // A depth texture reports a wrong footprint format under a message of its own,
                   // not the one used for the colour texture above.
                   return FootprintCopy(t, d, DXGI_FORMAT_R8G8B8A8_UNORM, false);
                 },
                 false, D3D12_MESSAGE_ID_COPYTEXTUREREGION_INVALIDDSTDSPLACEDFOOTPRINTFORMAT},
        RuleCase{"depth_to_a_footprint_whole",
                 [](RuleTest& t) {
                   const auto d = TextureDesc(DXGI_FORMAT_D32_FLOAT, 8, 8, 1, 1, kDs);
                   // R32_FLOAT is the colour format that matches the 32-bit depth values, so a
                   // depth texture can be read out through it.
                   return FootprintCopy(t, d, DXGI_FORMAT_R32_FLOAT, false);
                 },
                 true},
        RuleCase{"footprint_into_a_whole_depth_texture",
                 [](RuleTest& t) {
                   const auto d = TextureDesc(DXGI_FORMAT_D32_FLOAT, 8, 8, 1, 1, kDs);
                   // The opposite direction, with the typeless format of the same group and no
                   // box.
                   return FootprintCopy(t, d, DXGI_FORMAT_R32_TYPELESS, true);
                 },
                 true},
        RuleCase{"depth_to_a_footprint_of_a_part",
                 [](RuleTest& t) {
                   const auto d = TextureDesc(DXGI_FORMAT_D32_FLOAT, 8, 8, 1, 1, kDs);
                   // Full height but half the width: covering one dimension completely does not
                   // make the copy whole.
                   const D3D12_BOX box = {0, 0, 0, 4, 8, 1};
                   return FootprintCopy(t, d, DXGI_FORMAT_R32_FLOAT, false, &box);
                 },
                 false, D3D12_MESSAGE_ID_COPYTEXTUREREGION_INVALIDSRCBOX},
        RuleCase{"footprint_into_a_part_of_a_depth_texture",
                 [](RuleTest& t) {
                   const auto d = TextureDesc(DXGI_FORMAT_D32_FLOAT, 8, 8, 1, 1, kDs);
                   // Here the box cuts the footprint, not the texture. The copy would fill only 8
                   // by 4 texels of the depth texture, so it is refused as well, and the message
                   // still names the source box.
                   const D3D12_BOX box = {0, 0, 0, 8, 4, 1};
                   return FootprintCopy(t, d, DXGI_FORMAT_R32_FLOAT, true, &box);
                 },
                 false, D3D12_MESSAGE_ID_COPYTEXTUREREGION_INVALIDSRCBOX},
        RuleCase{"buffer_after_a_submission_from_common",
                 [](RuleTest& t) { return BufferAfterASubmission(t, D3D12_RESOURCE_STATE_COMMON); },
                 true},
        RuleCase{
            "buffer_after_a_submission_from_its_last_state",
            [](RuleTest& t) { return BufferAfterASubmission(t, D3D12_RESOURCE_STATE_COPY_DEST); },
            false, D3D12_MESSAGE_ID_RESOURCE_BARRIER_BEFORE_AFTER_MISMATCH},
        RuleCase{"after_a_copy_queue_from_common",
                 [](RuleTest& t) { return AfterACopyQueueBarrier(t, D3D12_RESOURCE_STATE_COMMON); },
                 true},
        RuleCase{
            "after_a_copy_queue_from_copy_dest",
            [](RuleTest& t) { return AfterACopyQueueBarrier(t, D3D12_RESOURCE_STATE_COPY_DEST); },
            false, D3D12_MESSAGE_ID_RESOURCE_BARRIER_BEFORE_AFTER_MISMATCH},
        RuleCase{"multisampled_copy_of_a_part",
                 [](RuleTest& t) {
                   // Four samples per texel. A multisampled texture has to allow render target or
                   // depth-stencil use, hence the flag.
                   const auto d = TextureDesc(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 1, 4, kRt);
                   const D3D12_BOX box = {0, 0, 0, 4, 8, 1};
                   return TextureCopy(t, d, D3D12_RESOURCE_STATE_COPY_DEST, d,
                                      D3D12_RESOURCE_STATE_COPY_SOURCE, &box);
                 },
                 false, D3D12_MESSAGE_ID_COPYTEXTUREREGION_INVALIDSRCBOX},
        RuleCase{"barrier_to_combined_read_states",
                 [](RuleTest& t) {
                   // Read states may be joined with OR, so one barrier can make the texture
                   // readable in all shader stages.
                   return Transition(t, Rgba(), D3D12_RESOURCE_STATE_COPY_DEST,
                                     D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE |
                                         D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
                 },
                 true},
        RuleCase{"barrier_write_with_read_state",
                 [](RuleTest& t) {
                   // The flag is set so that the missing-flag rule stays silent and the mix of a
                   // write and a read state is what gets refused.
                   return Transition(t, Rgba(DXGI_FORMAT_R8G8B8A8_UNORM, kRt),
                                     D3D12_RESOURCE_STATE_COPY_DEST,
                                     D3D12_RESOURCE_STATE_RENDER_TARGET |
                                         D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
                 },
                 false, D3D12_MESSAGE_ID_RESOURCE_BARRIER_INVALID_COMBINATION},
        RuleCase{"barrier_two_write_states",
                 [](RuleTest& t) {
                   // A write state has to stand alone, so two of them are refused even without any
                   // read state.
                   return Transition(
                       t, Rgba(), D3D12_RESOURCE_STATE_COMMON,
                       D3D12_RESOURCE_STATE_COPY_DEST | D3D12_RESOURCE_STATE_RESOLVE_DEST);
                 },
                 false, D3D12_MESSAGE_ID_RESOURCE_BARRIER_INVALID_COMBINATION},
        RuleCase{"barrier_render_target_with_the_flag",
                 [](RuleTest& t) {
                   return Transition(t, Rgba(DXGI_FORMAT_R8G8B8A8_UNORM, kRt),
                                     D3D12_RESOURCE_STATE_COMMON,
                                     D3D12_RESOURCE_STATE_RENDER_TARGET);
                 },
                 true},
        RuleCase{"barrier_render_target_without_the_flag",
                 [](RuleTest& t) {
                   // The same barrier as in the case before, on a texture created without the
                   // render target flag.
                   return Transition(t, Rgba(), D3D12_RESOURCE_STATE_COMMON,
                                     D3D12_RESOURCE_STATE_RENDER_TARGET);
                 },
                 false, D3D12_MESSAGE_ID_RESOURCE_BARRIER_MISSING_BIND_FLAGS},
        RuleCase{"barrier_depth_write_without_the_flag",
                 [](RuleTest& t) {
                   return Transition(t, Rgba(), D3D12_RESOURCE_STATE_COMMON,
                                     D3D12_RESOURCE_STATE_DEPTH_WRITE);
                 },
                 false, D3D12_MESSAGE_ID_RESOURCE_BARRIER_MISSING_BIND_FLAGS},
        RuleCase{"copy_list_barrier_to_copy_dest",
                 [](RuleTest& t) { return CopyListBarrier(t, D3D12_RESOURCE_STATE_COPY_DEST); },
                 true},
        RuleCase{"copy_list_barrier_to_a_shader_state",
                 [](RuleTest& t) {
                   // Copy lists know only the states copying needs; a shader state has to be set
                   // from another kind of list.
                   return CopyListBarrier(t, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
                 },
                 false, D3D12_MESSAGE_ID_RESOURCE_BARRIER_INVALID_COMMAND_LIST_TYPE},
        RuleCase{"barrier_of_an_upload_buffer",
                 [](RuleTest& t) {
                   // Written out here because the Transition helper makes textures, and this rule
                   // is about a buffer in an upload heap.
                   auto up = t.Buffer(D3D12_HEAP_TYPE_UPLOAD, 256);
                   D3D12_RESOURCE_BARRIER b = {};
                   b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
                   // The state before is the one an upload buffer really has, so the refusal is
                   // about the heap: its buffers must stay in GENERIC_READ.
                   b.Transition = {up.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
                                   D3D12_RESOURCE_STATE_GENERIC_READ,
                                   D3D12_RESOURCE_STATE_COPY_DEST};
                   t.list->ResourceBarrier(1, &b);
                   return t.ClosesAndRuns();
                 },
                 false, D3D12_MESSAGE_ID_RESOURCE_BARRIER_INVALID_HEAP},
        RuleCase{"draw_into_targets_in_their_states",
                 [](RuleTest& t) {
                   return DrawInto(t, D3D12_RESOURCE_STATE_RENDER_TARGET,
                                   D3D12_RESOURCE_STATE_DEPTH_WRITE);
                 },
                 true},
        RuleCase{"draw_with_a_read_only_depth_buffer",
                 [](RuleTest& t) {
                   // DEPTH_READ can be joined with a shader state since both only read, and a draw
                   // accepts a bound depth buffer in that state.
                   return DrawInto(t, D3D12_RESOURCE_STATE_RENDER_TARGET,
                                   D3D12_RESOURCE_STATE_DEPTH_READ |
                                       D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
                 },
                 true},
        RuleCase{"draw_into_a_target_in_common",
                 [](RuleTest& t) {
                   // A draw does not promote: COMMON is enough for a copy but not for a bound
                   // render target.
                   return DrawInto(t, D3D12_RESOURCE_STATE_COMMON,
                                   D3D12_RESOURCE_STATE_DEPTH_WRITE);
                 },
                 false, D3D12_MESSAGE_ID_INVALID_SUBRESOURCE_STATE},
        RuleCase{"draw_with_a_depth_buffer_in_common",
                 [](RuleTest& t) {
                   // The same holds for the depth buffer. The colour target is in its right state
                   // here, so the message is about the depth buffer.
                   return DrawInto(t, D3D12_RESOURCE_STATE_RENDER_TARGET,
                                   D3D12_RESOURCE_STATE_COMMON);
                 },
                 false, D3D12_MESSAGE_ID_INVALID_SUBRESOURCE_STATE}),
    RuleName);

// Buffers promoted by a copy go back to COMMON when the list has run; a texture promoted to
// COPY_DEST stays there.
TEST_F(DebugDeviceTest, PromotedStatesDecayWhenTheListHasRun) {
  auto dst = Buffer(D3D12_HEAP_TYPE_DEFAULT, 256, D3D12_RESOURCE_STATE_COMMON);
  auto up = Buffer(D3D12_HEAP_TYPE_UPLOAD, 256);
  auto tex = Texture(TextureDesc(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8));
  auto src = Texture(TextureDesc(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8));
  // The copy has no barrier before it, so dst reaches COPY_DEST by promotion alone.
  list->CopyBufferRegion(dst.Get(), 0, up.Get(), 0, 64);
  const auto to = At(tex.Get(), 0), from = At(src.Get(), 0);
  list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
  // The decay happens when the list has finished, so the tracked states are read only after the
  // run.
  Run();
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, ""), 0);
  EXPECT_EQ(d3d12_standin::TrackedState(dst.Get(), 0), D3D12_RESOURCE_STATE_COMMON);
  // The source texture was promoted to a read state, and that decays for a texture as it does for
  // a buffer.
  EXPECT_EQ(d3d12_standin::TrackedState(src.Get(), 0), D3D12_RESOURCE_STATE_COMMON);
  // A promotion to a write state lasts for a texture, so a later list has to name COPY_DEST as the
  // state before.
  EXPECT_EQ(d3d12_standin::TrackedState(tex.Get(), 0), D3D12_RESOURCE_STATE_COPY_DEST);
}

}  // namespace
}  // namespace d3d12_test
