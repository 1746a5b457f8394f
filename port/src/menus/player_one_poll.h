// Player one's poll: every pad poll of local user 0 keeps the top-movie check up to date, tells
// the split-screen join whether the main menu or Campaign Mode is on top, starts the game's own
// split-screen once both players joined, and, while the keyboard drives another user, lets
// player one's A on Campaign Mode's split-screen item open the join window instead of reaching
// the game. Pad-poll thread only.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qel::menumouse {

inline constexpr int32_t kMaxSplitLabels = 12;

void PlayerOnePoll(PPCContext& ctx, uint8_t* base, uint32_t pad_address);

// Campaign Mode's item labels (at most 12, "" where none is found) and the selection, handed to
// the join's press test; true when it opened the join window.
bool TakeSplitPress(PPCContext& ctx, uint8_t* base, uint32_t movie);

// The labels as TakeSplitPress reads them.
std::vector<std::string> CampaignLabels(PPCContext& ctx, uint8_t* base, uint32_t movie);

}  // namespace qel::menumouse
