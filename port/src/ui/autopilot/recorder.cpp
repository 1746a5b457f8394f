#include "ui/autopilot/recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/file_io.h"
#include "guest/ue3_objects.h"
#include "input/mouse_aim.h"
#include "ui/autopilot/autopilot_log.h"
#include "ui/autopilot/autopilot_seam.h"
#include "ui/autopilot/autopilot_settings.h"
#include "ui/autopilot/player.h"
#include "ui/autopilot/route.h"
#include "ui/autopilot/virtual_pad.h"

namespace qel::autopilot {

namespace {

// A new way point once the player is this far from the last one.
constexpr float kWayPointDistance = 50.0f;
// Farther in one sample is a jump, a fall or a move made by the level.
constexpr float kJumpDistance = 800.0f;
// A respawn within this distance of the walk goes back to its nearest entry.
constexpr float kRespawnReach = 1500.0f;

struct RecorderState {
  std::vector<RecordEntry> entries;
  int64_t next_sample = 0;
  uint32_t last_pawn = 0;
};

RecorderState recorder;

float Horizontal(const RecordEntry& entry, float x, float y) {
  return std::hypot(entry.x - x, entry.y - y);
}

void AppendLine(std::string& text, const char* format, auto... args) {
  char line[160];
  const int size = std::snprintf(line, sizeof(line), format, args...);
  if (size > 0)
    text.append(line, std::min(static_cast<size_t>(size), sizeof(line) - 1));
}

// The whole walk replaces the file in one move: a reader never sees half a file, and a write that
// fails leaves the earlier file as it was.
void WriteRecordFile() {
  const fileio::WriteStatus status = fileio::WriteThroughTemporary(
      std::filesystem::path(kRecordFileName), RecordText(recorder.entries), ".tmp");
  if (status != fileio::WriteStatus::kWritten) {
    Log("record: %s not written (%s), the earlier file stays\n", kRecordFileName,
        fileio::DescribeWriteStatus(status));
  }
}

}  // namespace

std::string RecordText(std::span<const RecordEntry> entries) {
  std::string text =
      "# recorded with qel_autopilot_record: the way; \"x y z NAME\" = a press there\r\n";
  for (const RecordEntry& entry : entries) {
    if (entry.jump)
      text += "# jump\r\n";
    if (entry.buttons != 0) {
      AppendLine(text, "%.1f %.1f %.1f %s\r\n", double{entry.x}, double{entry.y}, double{entry.z},
                 ButtonName(entry.buttons));
    } else {
      AppendLine(text, "%.1f %.1f %.1f\r\n", double{entry.x}, double{entry.y}, double{entry.z});
    }
  }
  return text;
}

void RecordStep(int64_t now, const uint8_t* base) {
  if (!FLAGS_qel_autopilot_record_storage_().Load())
    return;
  const input::PadButtonMask presses = TakePendingPresses();
  if (presses == 0 && now < recorder.next_sample)
    return;
  recorder.next_sample = now + kRecordSampleNs;

  // No player to follow (a menu without a world, a cutscene): the recording pauses, and the
  // presses taken meanwhile are dropped.
  const uint32_t controller = PlayerController(base);
  if (!controller || !ue3::IsLiveGuestObject(base, controller))
    return;
  const uint32_t pawn = ControllerPawn(base, controller);
  if (!pawn || CutsceneFlag(base, controller))
    return;
  const input::PadButtonMask noted = mouseaim::LookActive() ? presses : 0;

  const bool respawn = recorder.last_pawn != 0 && pawn != recorder.last_pawn;
  recorder.last_pawn = pawn;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  if (!PawnLocation(base, pawn, x, y, z))
    return;

  std::vector<RecordEntry>& entries = recorder.entries;
  const size_t length_before = entries.size();
  bool changed = false;
  const RecordEntry* last_way_point = nullptr;
  for (size_t i = entries.size(); i-- > 0;) {
    if (entries[i].buttons == 0) {
      last_way_point = &entries[i];
      break;
    }
  }
  if (!last_way_point) {
    entries.push_back({x, y, z, 0, 0});
    changed = true;
  } else if (respawn) {
    size_t nearest = entries.size();
    float nearest_distance = kRespawnReach;
    for (size_t i = 0; i < entries.size(); ++i) {
      const float distance = Horizontal(entries[i], x, y);
      if (distance < nearest_distance) {
        nearest_distance = distance;
        nearest = i;
      }
    }
    if (nearest == entries.size()) {
      Log("record: respawn at (%.0f %.0f %.0f), far from the way: a jump\n", double{x}, double{y},
          double{z});
      entries.push_back({x, y, z, 0, 1});
      changed = true;
    } else {
      Log("record: respawn at (%.0f %.0f %.0f): back to point %zu of %zu\n", double{x}, double{y},
          double{z}, nearest, length_before);
      entries.resize(nearest + 1);
      changed = entries.size() != length_before;
    }
  } else {
    const float distance = Horizontal(*last_way_point, x, y);
    if (distance > kJumpDistance) {
      Log("record: moved to (%.0f %.0f %.0f) at once: a jump\n", double{x}, double{y}, double{z});
      entries.push_back({x, y, z, 0, 1});
      changed = true;
    } else if (distance >= kWayPointDistance) {
      entries.push_back({x, y, z, 0, 0});
      changed = true;
    }
  }

  for (const ButtonRow& row : kButtonTable) {
    if ((noted & row.mask) == 0)
      continue;
    entries.push_back({x, y, z, row.mask, 0});
    changed = true;
    Log("record: %s at (%.0f %.0f %.0f)\n", row.name, double{x}, double{y}, double{z});
  }
  if (changed)
    WriteRecordFile();
}

namespace seam {

void ResetRecorder() {
  recorder = RecorderState{};
}

}  // namespace seam

}  // namespace qel::autopilot
