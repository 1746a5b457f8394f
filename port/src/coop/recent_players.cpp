/*
 * Keeps the list of recent co-op partners in the shared presence state and mirrors it to a text
 * file. The session check picks one name under the presence lock, lets the lock go to test the
 * name, then takes it again to load the file on first use, move the name to the front and write
 * the list back. Parsing and formatting work on bytes alone and touch no file. The list holds a
 * name once, compared without regard to ASCII case, for what this code inserts.
 */
#include "coop/recent_players.h"

#include <rex/runtime.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "base/file_io.h"

namespace qel::invite {

namespace {

// Far more than 20 rows of any name a datagram can carry.
constexpr size_t kMaxFileBytes = 1u << 20;

// Folds ASCII letters only; bytes of other letters stay as they are, so names that differ in the
// case of such a letter count as different players.
std::string FoldCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// Lenient on purpose of reading edited rows: leading blanks and one sign are taken, reading stops
// at the first non-digit, and no digits give 0. So " 12x" reads as 12.
int64_t ReadTime(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Tested before the multiplication, because at this bound value * 10 + 9 still fits in 64
    // bits. A longer number keeps its leading digits instead of overflowing.
    if (value > (INT64_MAX - 9) / 10)
      break;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// A name that would not read back as it was written (a TAB ends the name, a line end the row).
bool FitsInARow(std::string_view name) {
  return name.find_first_of("\t\r\n") == std::string_view::npos;
}

}  // namespace

std::filesystem::path RecentPlayersPath() {
  rex::Runtime* runtime = rex::Runtime::instance();
  if (runtime == nullptr)
    return {};
  return runtime->user_data_root() / "recent_players.txt";
}

std::vector<RecentPartner> ParseRecentPlayers(std::string_view bytes) {
  std::vector<RecentPartner> list;
  size_t start = 0;
  while (start < bytes.size() && list.size() < kMaxRecentPartners) {
    size_t end = bytes.find('\n', start);
    std::string_view line =
        bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Moved on before the checks below, so a skipped row cannot hold the loop; a last row without
    // a line end is still read.
    start = end == std::string_view::npos ? bytes.size() : end + 1;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    // Without a TAB the whole line is the name and the time is 0; "Ann", TAB, "120" gives Ann and
    // 120.
    size_t tab = line.find('\t');
    std::string_view name = line.substr(0, tab);
    if (name.empty())
      continue;
    int64_t time = tab == std::string_view::npos ? 0 : ReadTime(line.substr(tab + 1));
    list.push_back({std::string(name), time});
  }
  return list;
}

std::string FormatRecentPlayers(const std::vector<RecentPartner>& list) {
  std::string bytes;
  for (const RecentPartner& partner : list) {
    bytes += partner.name;
    bytes += '\t';
    bytes += std::to_string(partner.time);
    bytes += "\r\n";
  }
  return bytes;
}

void LoadRecentPlayers() {
  PresenceState& state = Presence();
  if (state.recent_loaded)
    return;
  // Set before the attempt, so a missing or unreadable file is tried just once.
  state.recent_loaded = true;
  const std::filesystem::path path = RecentPlayersPath();
  if (path.empty())
    return;
  std::string bytes;
  fileio::ReadStatus status = fileio::ReadWholeFile(path, kMaxFileBytes, bytes);
  if (status != fileio::ReadStatus::kRead) {
    if (status != fileio::ReadStatus::kMissing)
      InviteLog("recent partners: %s not read (%s)", "recent_players.txt",
                fileio::DescribeReadStatus(status));
    return;
  }
  state.recent = ParseRecentPlayers(bytes);
}

void UpdateRecentPartner(int64_t now) {
  PresenceState& state = Presence();
  std::string partner;
  {
    std::lock_guard lock(state.mutex);
    std::vector<std::string> playing;
    for (const auto& [end, peer] : state.peers) {
      if (peer.state == "game" && now - peer.last_seen < 6 * kSecond)
        playing.push_back(peer.name);
    }
    auto listed = [&](const std::string& name) {
      return std::find(playing.begin(), playing.end(), name) != playing.end();
    };
    // An accepted invite names the partner most surely, so it goes before the guess below. It
    // counts only while that name, compared exactly, is among the peers playing now.
    if (state.has_accepted_invite && listed(state.accepted_invite.name)) {
      partner = state.accepted_invite.name;
    } else {
      for (const OutgoingInvite& invite : state.outgoing_invites) {
        if (invite.state == kInviteAccepted && listed(invite.name)) {
          partner = invite.name;
          break;
        }
      }
      // With two or more players and no matching invite the partner is unclear, and nothing is
      // recorded.
      if (partner.empty() && playing.size() == 1)
        partner = playing.front();
    }
  }
  if (partner.empty() || partner == PlayerName())
    return;
  if (!FitsInARow(partner)) {
    InviteLog("recent partner not recorded: the name holds a TAB or a line end");
    return;
  }
  std::lock_guard lock(state.mutex);
  LoadRecentPlayers();
  const int64_t calendar = CalendarNow();
  const std::string folded = FoldCase(partner);
  auto found = std::find_if(state.recent.begin(), state.recent.end(),
                            [&](const RecentPartner& r) { return FoldCase(r.name) == folded; });
  // The second test protects found->time: in an empty list begin equals end. A front entry stamped
  // 1000 is left alone at 1059 and written anew at 1060.
  if (found == state.recent.begin() && found != state.recent.end() && calendar - found->time < 60)
    return;
  if (found != state.recent.end())
    state.recent.erase(found);
  state.recent.insert(state.recent.begin(), RecentPartner{partner, calendar});
  if (state.recent.size() > kMaxRecentPartners)
    state.recent.resize(kMaxRecentPartners);
  const std::filesystem::path path = RecentPlayersPath();
  if (!path.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // The list in memory is already changed here, so a failed write loses only the file's copy.
    fileio::WriteStatus status =
        fileio::WriteThroughTemporary(path, FormatRecentPlayers(state.recent));
    if (status != fileio::WriteStatus::kWritten)
      InviteLog("recent partners: %s not written (%s)", "recent_players.txt",
                fileio::DescribeWriteStatus(status));
  }
  InviteLog("recent partner: %s", partner.c_str());
}

}  // namespace qel::invite
