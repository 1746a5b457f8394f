// The players this player recently played co-op with, newest first, at most 20, kept in
// "recent_players.txt" in the runtime's user data folder (one row per partner: the name, a TAB,
// the calendar time in seconds, CR LF).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "coop/presence_state.h"

namespace qel::invite {

inline constexpr size_t kMaxRecentPartners = 20;

// Empty while the runtime does not exist.
std::filesystem::path RecentPlayersPath();

// Reads the file once per process into the state's list; the caller holds the presence lock.
void LoadRecentPlayers();

// The rows of a file's bytes (at most 20; empty names skipped), and the bytes of a list.
std::vector<RecentPartner> ParseRecentPlayers(std::string_view bytes);
std::string FormatRecentPlayers(const std::vector<RecentPartner>& list);

// The loop's check while a co-op session runs: moves the partner of the session to the front
// and writes the file when the front changed or its time is a minute old.
void UpdateRecentPartner(int64_t now);

}  // namespace qel::invite
