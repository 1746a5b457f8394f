// A movie is not freed while its last render command is still pending: the free (guest
// 0x82960510) waits until the game's render thread has executed the command (its first word 0),
// and after the movie is deleted (guest 0x829142A8) the command is handed to the game's function
// 0x828270A8. The wait is bounded: a render thread that no longer runs (shutdown, a lost device)
// would otherwise hold the freeing thread for ever, so after kFreeWaitBoundMs, or at once once
// the program shuts down, the movie is freed as the game would free it.
#pragma once

#include <cstdint>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_movie_free_wait);

namespace qel::movies {

inline constexpr uint32_t kMovieRenderCommand = 0x68;
inline constexpr uint32_t kRenderThreadRunning = 0x83796F18u;
inline constexpr uint32_t kRenderQueueRunning = 0x83719834u;
inline constexpr uint32_t kHandOffRenderCommand = 0x828270A8u;
inline constexpr int64_t kFreeWaitBoundMs = 2000;

// Ends every free wait at once, now and for the rest of the run (the app's shutdown).
void EndFreeWaits();

}  // namespace qel::movies
