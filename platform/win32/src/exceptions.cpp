// Structured-exception delivery on POSIX signals. A fault signal becomes an exception record and
// a register context built from the signal's information and the interrupted thread's machine
// context, handed first to the vectored handlers and then to the unhandled-exception filter.
// Either may answer EXCEPTION_CONTINUE_EXECUTION: the thread then goes on with the context as
// they left it (the registers are written back into the machine context), and later faults are
// handled the same way. Any other answer of the filter puts the default action back and returns:
// the faulting instruction runs again under it, and the process ends with the signal, as an
// unhandled exception ends it on Windows.
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include <windows.h>

namespace {

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> unhandled_filter{nullptr};
std::atomic<_purecall_handler> purecall_handler{nullptr};
std::atomic<_invalid_parameter_handler> invalid_parameter_handler{nullptr};

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Vectored handlers live in fixed slots read with atomics, so the signal handler never takes a
// lock. Order: the slots from first to last; "first" handlers are put before the others.
constexpr int kMaxVectoredHandlers = 16;
std::atomic<PVECTORED_EXCEPTION_HANDLER> vectored[kMaxVectoredHandlers];
std::mutex vectored_mutex;  // serialises adding and removing
int vectored_count = 0;     // under vectored_mutex

void ContextFromMachine(const ucontext_t* uc, CONTEXT* context) {
  std::memset(context, 0, sizeof(*context));
#if defined(__x86_64__)
  const greg_t* g = uc->uc_mcontext.gregs;
  context->Rax = g[REG_RAX];
  context->Rcx = g[REG_RCX];
  context->Rdx = g[REG_RDX];
  context->Rbx = g[REG_RBX];
  context->Rsp = g[REG_RSP];
  context->Rbp = g[REG_RBP];
  context->Rsi = g[REG_RSI];
  context->Rdi = g[REG_RDI];
  context->R8 = g[REG_R8];
  context->R9 = g[REG_R9];
  context->R10 = g[REG_R10];
  context->R11 = g[REG_R11];
  context->R12 = g[REG_R12];
  context->R13 = g[REG_R13];
  context->R14 = g[REG_R14];
  context->R15 = g[REG_R15];
  context->Rip = g[REG_RIP];
  context->EFlags = static_cast<DWORD>(g[REG_EFL]);
#else
  (void)uc;
#endif
}

void ContextToMachine(const CONTEXT* context, ucontext_t* uc) {
#if defined(__x86_64__)
  greg_t* g = uc->uc_mcontext.gregs;
  g[REG_RAX] = static_cast<greg_t>(context->Rax);
  g[REG_RCX] = static_cast<greg_t>(context->Rcx);
  g[REG_RDX] = static_cast<greg_t>(context->Rdx);
  g[REG_RBX] = static_cast<greg_t>(context->Rbx);
  g[REG_RSP] = static_cast<greg_t>(context->Rsp);
  g[REG_RBP] = static_cast<greg_t>(context->Rbp);
  g[REG_RSI] = static_cast<greg_t>(context->Rsi);
  g[REG_RDI] = static_cast<greg_t>(context->Rdi);
  g[REG_R8] = static_cast<greg_t>(context->R8);
  g[REG_R9] = static_cast<greg_t>(context->R9);
  g[REG_R10] = static_cast<greg_t>(context->R10);
  g[REG_R11] = static_cast<greg_t>(context->R11);
  g[REG_R12] = static_cast<greg_t>(context->R12);
  g[REG_R13] = static_cast<greg_t>(context->R13);
  g[REG_R14] = static_cast<greg_t>(context->R14);
  g[REG_R15] = static_cast<greg_t>(context->R15);
  g[REG_RIP] = static_cast<greg_t>(context->Rip);
  g[REG_EFL] = static_cast<greg_t>(context->EFlags);
#else
  (void)context;
  (void)uc;
#endif
}

// A fault just below or at the stack pointer is the stack running into its guard page: the host
// reports it as any other SIGSEGV. (A push or call writes just below the stack pointer; a large
// frame is probed a page at a time.)
bool IsStackOverflow(const void* fault_address, DWORD64 stack_pointer) {
  constexpr DWORD64 kBelow = 64 * 1024, kAbove = 4096;
  auto address = reinterpret_cast<DWORD64>(fault_address);
  return address + kBelow >= stack_pointer && address <= stack_pointer + kAbove;
}

void OnFaultSignal(int signal_number, siginfo_t* info, void* machine_context) {
  auto* uc = static_cast<ucontext_t*>(machine_context);
  EXCEPTION_RECORD record{};
  CONTEXT context;
  ContextFromMachine(uc, &context);
  // Faults of the processor are continuable exceptions on Windows.
  record.ExceptionFlags = 0;
  record.ExceptionAddress = reinterpret_cast<PVOID>(context.Rip);
  switch (signal_number) {
    case SIGSEGV:
    case SIGBUS: {
      bool overflow = signal_number == SIGSEGV && info->si_code > 0 &&
                      IsStackOverflow(info->si_addr, context.Rsp);
      record.ExceptionCode = overflow ? EXCEPTION_STACK_OVERFLOW : EXCEPTION_ACCESS_VIOLATION;
      ULONG_PTR access = 0;
#if defined(__x86_64__)
      // Page-fault error code: bit 1 write, bit 4 instruction fetch.
      greg_t error = uc->uc_mcontext.gregs[REG_ERR];
      access = (error & 0x10) ? 8 : (error & 0x2) ? 1 : 0;
#endif
      record.NumberParameters = 2;
      record.ExceptionInformation[0] = access;
      record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
      break;
    }
    case SIGILL:
      record.ExceptionCode = EXCEPTION_ILLEGAL_INSTRUCTION;
      break;
    default:
      record.ExceptionCode = info->si_code == FPE_INTDIV ? EXCEPTION_INT_DIVIDE_BY_ZERO
                                                         : EXCEPTION_FLT_INVALID_OPERATION;
      break;
  }
  EXCEPTION_POINTERS pointers{&record, &context};
  for (auto& slot : vectored) {
    PVECTORED_EXCEPTION_HANDLER handler = slot.load(std::memory_order_acquire);
    if (handler && handler(&pointers) == EXCEPTION_CONTINUE_EXECUTION) {
      ContextToMachine(&context, uc);
      return;
    }
  }
  if (auto filter = unhandled_filter.load()) {
    if (filter(&pointers) == EXCEPTION_CONTINUE_EXECUTION) {
      ContextToMachine(&context, uc);
      return;
    }
  }
  // With the default action back, returning re-raises the fault under it. A signal sent by
  // another process (no faulting instruction) is raised again by hand.
  signal(signal_number, SIG_DFL);
  if (info->si_code <= 0)
    raise(signal_number);
}

void InstallFaultHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int signal_number : kFaultSignals) {
      struct sigaction action {};
      action.sa_sigaction = OnFaultSignal;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      sigaction(signal_number, &action, nullptr);
    }
  });
}

// The thread's alternate stack, kept for the thread's life: a second filter reuses it.
thread_local void* alt_stack = nullptr;

void InstallAltStack() {
  // Room to run the filter when the thread's own stack is what overflowed.
  static constexpr size_t kAltStackSize = 256 * 1024;
  if (alt_stack)
    return;
  stack_t alt{};
  alt.ss_sp = std::malloc(kAltStackSize);
  alt.ss_size = kAltStackSize;
  if (alt.ss_sp && sigaltstack(&alt, nullptr) == 0)
    alt_stack = alt.ss_sp;
  else
    std::free(alt.ss_sp);
}

}  // namespace

EXTERN_C LPTOP_LEVEL_EXCEPTION_FILTER WINAPI
SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  LPTOP_LEVEL_EXCEPTION_FILTER previous = unhandled_filter.exchange(filter);
  if (filter) {
    InstallAltStack();
    InstallFaultHandlers();
  }
  return previous;
}

EXTERN_C PVOID WINAPI AddVectoredExceptionHandler(ULONG first,
                                                  PVECTORED_EXCEPTION_HANDLER handler) {
  if (!handler) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    std::lock_guard lock(vectored_mutex);
    if (vectored_count == kMaxVectoredHandlers) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    int slot = vectored_count;
    if (first) {
      for (; slot > 0; --slot)
        vectored[slot].store(vectored[slot - 1].load(std::memory_order_relaxed),
                             std::memory_order_release);
    }
    vectored[slot].store(handler, std::memory_order_release);
    ++vectored_count;
  }
  InstallFaultHandlers();
  return reinterpret_cast<PVOID>(handler);
}

EXTERN_C ULONG WINAPI RemoveVectoredExceptionHandler(PVOID handle) {
  std::lock_guard lock(vectored_mutex);
  for (int i = 0; i < vectored_count; ++i) {
    if (reinterpret_cast<PVOID>(vectored[i].load(std::memory_order_relaxed)) != handle)
      continue;
    for (int j = i; j + 1 < vectored_count; ++j)
      vectored[j].store(vectored[j + 1].load(std::memory_order_relaxed), std::memory_order_release);
    vectored[--vectored_count].store(nullptr, std::memory_order_release);
    return 1;
  }
  return 0;
}

EXTERN_C void WINAPI RtlCaptureContext(PCONTEXT context) {
  ucontext_t uc;
  getcontext(&uc);
  ContextFromMachine(&uc, context);
}

EXTERN_C _purecall_handler __cdecl _set_purecall_handler(_purecall_handler handler) {
  return purecall_handler.exchange(handler);
}

EXTERN_C _invalid_parameter_handler __cdecl _set_invalid_parameter_handler(
    _invalid_parameter_handler handler) {
  return invalid_parameter_handler.exchange(handler);
}

// The C++ runtime calls this for a pure virtual call; this layer's definition comes before the
// C++ library's in the search order of every program that links it.
extern "C" __attribute__((visibility("default"))) void __cxa_pure_virtual() {
  if (auto handler = purecall_handler.load())
    handler();
  std::terminate();
}
