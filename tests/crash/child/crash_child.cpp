// Fails on purpose after installing the crash handlers, in the folder given as its first
// argument. Modes: "guest-fault" reads unmapped guest memory; "terminate" calls std::terminate.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "../crash_fixture.h"
#include "crash_report.h"

int main(int argc, char** argv) {
  if (argc < 3 || chdir(argv[1]) != 0)
    return 2;
  title::fixtures::GuestEnv env;
  title::fixtures::Ue3World world(env);
  if (!world.ok())
    return 3;
  constexpr uint32_t kFault = 0x50000100u;  // in a guest heap, never allocated
  crash_test::PointerWorld pointers;
  pointers.Build(world, env, kFault);
  crash_test::ParkedGuestThread thread("Render thread");
  thread.BuildBackChain(env.base());
  qel::crash::InstallCrashHandlers();
  std::printf("ready\n");
  std::fflush(stdout);
  if (std::strcmp(argv[2], "guest-fault") == 0) {
    volatile uint8_t* p = env.base() + kFault;
    std::printf("%d\n", *p);
  } else if (std::strcmp(argv[2], "terminate") == 0) {
    std::terminate();
  }
  return 0;
}
