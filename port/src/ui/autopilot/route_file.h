// The route file "autopilot.path" in the working folder: a tester or a tool drops it there, the
// autopilot tick looks for it at most every 250 ms, reads it whole, deletes it and hands the
// driver what it says: a route to install, or a stop. The grammar is a function over text, so the
// file step is a thin wrapper around it. Game thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/autopilot/route.h"

namespace qel::autopilot {

inline constexpr char kRouteFileName[] = "autopilot.path";
// Between two looks for the route file.
inline constexpr int64_t kRouteFileCheckNs = 250'000'000;

// What one text says, line by line, before its end is judged.
struct ParsedRoute {
  std::vector<RoutePoint> points;
  std::vector<RouteAction> actions;
  bool stop = false;
  bool follow = false;
  float clear_radius = 0.0f;  // the route-wide clear radius ("clear R")
  float lookahead = 0.0f;     // the route lookahead ("lookahead L", else the setting)
};

// Reads a route text (lines end in LF or CR LF). lookahead is the route lookahead a text without
// a "lookahead" line gets (the setting qel_autopilot_lookahead).
ParsedRoute ParseRoute(std::string_view text, float lookahead);

// What the driver does with a read file.
struct RouteOutcome {
  enum class Kind { kStop, kInstall };
  Kind kind = Kind::kStop;
  std::string stop_reason;  // kStop: "autopilot.path: stop", "autopilot.path: fewer than 2 points"
  // kInstall: the route as installed (empty points and actions in follow mode; empty points for a
  // clear-only route), the follow flag and the route-wide clear radius.
  std::vector<RoutePoint> points;
  std::vector<RouteAction> actions;
  bool follow = false;
  float clear_radius = 0.0f;
  // The driver's route lookahead from now on, whatever the kind.
  float lookahead = 0.0f;
  // kInstall: the line the install logs once it is done ("route: ...", "follow: the partner",
  // "clear: enemies within ..."), line feed included.
  std::string install_line;
};

// The end of a file: a stop, too few points, or the route to install.
RouteOutcome JudgeRoute(ParsedRoute parsed);

// The first step of the autopilot tick, every frame (now: the frame time, steady-clock ns). At
// most once per 250 ms it looks for the file; when one is read it is deleted and its outcome
// returned. A file that cannot be deleted is taken once and then left alone, with one log line,
// until it changes. Nothing when no file was read.
std::optional<RouteOutcome> RouteFileStep(int64_t now);

}  // namespace qel::autopilot
