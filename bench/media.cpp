// The media overrides the game calls every frame or every decode step, against the game's own
// function called directly in the same run (the override's cost on top of the call it wraps):
// the movie player's per-frame function with a movie playing and no request, and the menu
// movie codec guard's cached decision for a codec that decodes. And the voice key of a sound
// (FNV-1a over 4 KB, once per voice start) against memcpy of the same bytes.
#include <benchmark/benchmark.h>
#include <tarnrecomp_pch.h>
#include <windows.h>

#include <title/fixtures.h>
#include <title/game_players.h>
#include <title/media_objects.h>
#include <title/ue3_world.h>

#include <cstring>
#include <string>

#include "guest/guest_memory.h"
#include "media/media_neighbours.h"
#include "media/subtitle_table.h"
#include "ratio.h"

namespace {

struct Game {
  title::fixtures::GuestEnv env;
  title::fixtures::Ue3World world{env};
  title::fixtures::GamePlayers players{env, world};
  title::fixtures::MediaObjects media{env, world, players};
};

void MoviePlayerFrame(benchmark::State& state) {
  Game game;
  game.players.AddLocalPlayer(0);
  const title::fixtures::MediaObjects::Movie movie = game.media.AddMoviePlayer(100000);
  game.media.SetFrame(movie, 500);
  PPCContext& ctx = game.env.context();
  uint8_t* base = game.env.base();
  qel::bench::MeasureRatio(
      state, 256,
      [&] {
        ctx.r3.u64 = movie.player;
        __imp__sub_82BF3EA8(ctx, base);
      },
      [&] {
        ctx.r3.u64 = movie.player;
        sub_82BF3EA8(ctx, base);
      });
}
BENCHMARK(MoviePlayerFrame);

void CodecGuardCached(benchmark::State& state) {
  Game game;
  const uint32_t codec = game.media.AddCodec(1);
  game.media.AddMovieTexture("Chapter1", "Intro", codec);
  PPCContext& ctx = game.env.context();
  uint8_t* base = game.env.base();
  // The menu mouse looked just now and found no menu: the codec's decision is looked up.
  qel::media::MediaNeighbours neighbours;
  neighbours.last_top_check = [](uint64_t* tick) {
    *tick = GetTickCount64();
    return false;
  };
  qel::media::SetMediaNeighbours(neighbours);
  qel::bench::MeasureRatio(
      state, 256,
      [&] {
        ctx.r3.u64 = codec;
        __imp__sub_82934B38(ctx, base);
      },
      [&] {
        ctx.r3.u64 = codec;
        sub_82934B38(ctx, base);
      });
}
BENCHMARK(CodecGuardCached);

std::string SoundBytes() {
  std::string bytes(4096, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 131 + 7);
  return bytes;
}

void VoiceKey4K(benchmark::State& state) {
  const std::string bytes = SoundBytes();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        qel::subtitles::Fnv1a64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(VoiceKey4K);

void Memcpy4K(benchmark::State& state) {
  const std::string bytes = SoundBytes();
  std::string out(bytes.size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(Memcpy4K);

}  // namespace
