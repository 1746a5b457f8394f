// The lockstep tools' test kit: guest memory with the lockstep world (two player characters and
// their controllers, the world info and its pawn list, the lockstep object, the rand state), a
// recording fake of the game's actor move that moves the pawn it is given, the co-op messages
// sent (recorded in place of the presence service), the lines of the lockstep logs, and a working
// folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/game_players.h>
#include <title/lockstep_world.h>
#include <title/recorded_calls.h>
#include <title/scripting.h>
#include <title/ue3_world.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "guest/guest_memory.h"
#include "guest/ue3_objects_seam.h"
#include "sim/desync_correction.h"
#include "sim/lockstep_seam.h"
#include "sim/rand_isolation.h"
#include "sim/resync_shared.h"
#include "sim/resync_state.h"
#include "support/temp_dir.h"

namespace lockstep_test {

inline constexpr uint32_t kActorMove = 0x829F8AF0u;

struct Sent {
  std::string type;
  uint32_t frame;
  std::string a;
  std::string b;
};

inline std::mutex sent_mutex;
inline std::vector<Sent> sent;

inline void RecordSession(const std::string& type, uint32_t frame, const std::string& a,
                          const std::string& b) {
  std::lock_guard lock(sent_mutex);
  sent.push_back({type, frame, a, b});
}
inline void RecordTeleport(uint32_t frame, const std::string& to, const std::string& move) {
  RecordSession("TELEPORT", frame, to, move);
}

inline std::vector<Sent> SentOf(const std::string& type) {
  std::lock_guard lock(sent_mutex);
  std::vector<Sent> of;
  for (const Sent& s : sent) {
    if (s.type == type)
      of.push_back(s);
  }
  return of;
}

class LockstepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lockstep_.ok());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    ASSERT_TRUE(rex::cvar::SetFlagByName("log_to_files", "true"));
    qel::ue3::seam::ClearCaches();
    {
      std::lock_guard lock(sent_mutex);
      sent.clear();
    }
    qel::lockstep::seam::SetSenders(RecordSession, RecordTeleport);
    qel::lockstep::seam::SetHosting(0);
    echo_ = std::tmpfile();
    qel::lockstep::seam::EchoLogs(echo_);
    // A fresh level: the resync state and the private rand states as at start.
    qel::resync::ResetResyncState();
    qel::resync::ResetPrivateRands();
    auto& state = qel::resync::SharedResyncState();
    state.last_frame = 0;
    state.fields_resolved = false;
    state.test_kind.store(-1);
    state.gathered_packets.clear();
    state.sent_packets.clear();
    state.game_thread.store(std::this_thread::get_id());
    moves_.Answer(kActorMove, 1);
    moves_.Do(kActorMove, [this](PPCContext& ctx, uint8_t* base) {
      if (refuse_spots_ > 0) {
        --refuse_spots_;
        moves_.Answer(kActorMove, 0);
        return;
      }
      moves_.Answer(kActorMove, 1);
      const uint32_t target = ctx.r5.u32;
      lockstep_.SetLocation(ctx.r4.u32, qel::guest::ReadFloat(base, target),
                            qel::guest::ReadFloat(base, target + 4),
                            qel::guest::ReadFloat(base, target + 8));
    });
  }
  void TearDown() override {
    qel::lockstep::seam::EchoLogs(nullptr);
    qel::lockstep::seam::SetSenders(nullptr, nullptr);
    qel::lockstep::seam::SetHosting(-1);
    qel::lockstep::seam::SetWaitClock(nullptr, nullptr);
    std::fclose(echo_);
    std::filesystem::current_path(previous_);
  }

  // Every lockstep log line since the start of the test.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::fflush(echo_);
    std::rewind(echo_);
    char buffer[4096];
    while (std::fgets(buffer, sizeof(buffer), echo_)) {
      std::string line = buffer;
      if (!line.empty() && line.back() == '\n')
        line.pop_back();
      lines.push_back(line);
    }
    std::fseek(echo_, 0, SEEK_END);
    return lines;
  }
  bool HasLine(const std::string& text) {
    for (const std::string& line : Lines()) {
      if (line == text)
        return true;
    }
    return false;
  }
  size_t LinesWith(const std::string& fragment) {
    size_t n = 0;
    for (const std::string& line : Lines())
      n += line.find(fragment) != std::string::npos;
    return n;
  }
  std::string AllLines() {
    std::string all;
    for (const std::string& line : Lines())
      all += line + "\n";
    return all;
  }

  // One lockstep tick of the desync correction at the frame.
  void Tick(uint32_t frame) {
    lockstep_.SetFrame(frame);
    qel::resync::RunResync(ctx(), base());
  }

  PPCContext& ctx() { return env_.context(); }
  uint8_t* base() { return env_.base(); }
  uint32_t Word(uint32_t address) { return env_.Read32(address); }

  qel::test::TempDir dir_;
  std::filesystem::path previous_;
  FILE* echo_ = nullptr;
  title::fixtures::GuestEnv env_;
  title::fixtures::Ue3World world_{env_};
  title::fixtures::GamePlayers players_{env_, world_};
  title::fixtures::LockstepWorld lockstep_{env_, world_, players_};
  title::fixtures::RecordedCalls moves_{kActorMove};
  int refuse_spots_ = 0;
};

}  // namespace lockstep_test
