// Fails on purpose after installing the crash handlers, in the folder given as its first
// argument. Modes: "guest-fault" reads unmapped guest memory; "terminate" calls std::terminate;
// "pure-call" calls a pure virtual function from a base-class constructor.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "../crash_fixture.h"
#include "reports/crash_report.h"

// Outside an anonymous namespace and called through a volatile pointer, so that the compiler
// cannot prove which F runs and has to make the call during construction.
struct PureBase {
  PureBase();
  virtual ~PureBase() = default;
  virtual void F() = 0;
};

PureBase* volatile pure_self = nullptr;

PureBase::PureBase() {
  pure_self = this;
  pure_self->F();
}

struct PureDerived : PureBase {
  void F() override {}
};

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
  } else if (std::strcmp(argv[2], "pure-call") == 0) {
    PureDerived derived;
  }
  return 0;
}
