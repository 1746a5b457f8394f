// The documented rules of copies and barriers: the states a copy needs (with the implicit
// promotion from COMMON and the decay back at the end of the list), compatible formats,
// whole-subresource copies of depth and multisampled resources, and the states a barrier may
// name for a resource.
#pragma once

#include <utility>
#include <vector>

#include "objects.h"

namespace d3d12_standin {

// Formats of one type group (R8G8B8A8_UNORM and R8G8B8A8_UINT), or a block-compressed format
// and the uncompressed one of its block size that a copy may reinterpret it as.
bool CopyCompatibleFormats(DXGI_FORMAT a, DXGI_FORMAT b);
// Formats of one type group only (what a footprint may name for a texture's texels).
bool SameFormatGroup(DXGI_FORMAT a, DXGI_FORMAT b);
// Depth-stencil and multisampled resources are copied as whole subresources only.
bool WholeSubresourceCopiesOnly(const Resource& resource);

// Null when a transition may name the state for the resource, else the rule it breaks: no
// write state with another state, target states only for resources with the flag, and only the
// states a list of the type can use (copy lists: COMMON and the copy states; compute lists: no
// graphics states).
const char* BarrierStateProblem(const Resource& resource, D3D12_RESOURCE_STATES state,
                                D3D12_COMMAND_LIST_TYPE listType, D3D12_MESSAGE_ID* message);

// Subresources whose state decays to COMMON when the list has run: those a list promoted from
// COMMON, and every state that buffers, simultaneous-access textures and the resources of a
// copy queue were given.
struct Promotions {
  std::vector<std::pair<Resource*, UINT>> decaying;
};
// A copy's use of a subresource as source or destination, when the queue runs it: in the
// state (COPY_SOURCE or COPY_DEST), or promoted to it from COMMON; reported when neither.
void UseForCopy(Resource* resource, UINT subresource, bool destination, bool copyQueue,
                Promotions* promotions, const char* method);
// A barrier's transition, when the queue runs it: the subresources decay at the end of the
// list when the resource is of a kind that decays (or the list runs on a copy queue).
void NoteTransition(Resource* resource, UINT subresource, bool copyQueue, Promotions* promotions);
// The end of a list: decaying subresources go back to COMMON.
void Decay(Promotions* promotions);

}  // namespace d3d12_standin
