// Processor faults reach the vectored handlers and the unhandled-exception filter as Windows
// delivers them: the record Windows gives each kind, a continuing handler's context changes
// taking effect, and faults after a continuing filter handled again.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

// What the handler saw of the last fault.
struct Seen {
  DWORD code = 0;
  DWORD flags = 0xFFFFFFFF;
  DWORD parameters = 0;
  ULONG_PTR access = 0;
  ULONG_PTR address = 0;
};

Seen seen;
int faults = 0;
sigjmp_buf landing_buffer;

// Where a continuing handler sends the faulting thread: back to the test, by its jump buffer.
[[noreturn]] void Landing() {
  siglongjmp(landing_buffer, 1);
}

void Record(PEXCEPTION_POINTERS pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  seen.code = record->ExceptionCode;
  seen.flags = record->ExceptionFlags;
  seen.parameters = record->NumberParameters;
  seen.access = record->ExceptionInformation[0];
  seen.address = record->ExceptionInformation[1];
  ++faults;
}

// Resumes the thread in Landing, on the faulting stack, aligned as after a call.
void SendToLanding(PCONTEXT context) {
  context->Rsp = (context->Rsp & ~DWORD64{15}) - 8;
  context->Rip = reinterpret_cast<DWORD64>(&Landing);
}

LONG WINAPI RedirectingHandler(PEXCEPTION_POINTERS pointers) {
  Record(pointers);
  SendToLanding(pointers->ContextRecord);
  return EXCEPTION_CONTINUE_EXECUTION;
}

volatile int zero = 0;

// A read the compiler cannot see through.
void ReadAt(uintptr_t address) {
  volatile int* volatile pointer = reinterpret_cast<volatile int*>(address);
  (void)*pointer;
}
uint8_t* read_only_page = nullptr;
uint8_t* data_page = nullptr;

struct FaultCase {
  const char* name;
  void (*fault)();
  DWORD code;
  DWORD parameters;
  ULONG_PTR access;  // checked with two parameters
  ULONG_PTR (*address)();
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

const FaultCase kFaultCases[] = {
    {"ReadOfNull", [] { ReadAt(0x10); }, EXCEPTION_ACCESS_VIOLATION, 2, 0,
     [] { return ULONG_PTR{0x10}; }},
    {"WriteToAReadOnlyPage", [] { *static_cast<volatile uint8_t*>(read_only_page + 8) = 1; },
     EXCEPTION_ACCESS_VIOLATION, 2, 1,
     [] { return reinterpret_cast<ULONG_PTR>(read_only_page + 8); }},
    {"ExecuteFromADataPage", [] { reinterpret_cast<void (*)()>(data_page)(); },
     EXCEPTION_ACCESS_VIOLATION, 2, 8, [] { return reinterpret_cast<ULONG_PTR>(data_page); }},
    {"IntegerDivisionByZero",
     [] {
       // The processor's divide, not C++'s (whose division by zero is undefined).
       int divisor = zero;
       asm volatile("xor %%edx, %%edx\n\tmov $7, %%eax\n\tidivl %0"
                    :
                    : "r"(divisor)
                    : "eax", "edx", "cc");
     },
     EXCEPTION_INT_DIVIDE_BY_ZERO, 0, 0, nullptr},
};

class FaultCases : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    read_only_page = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY));
    data_page = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(read_only_page, nullptr);
    ASSERT_NE(data_page, nullptr);
    handler_ = AddVectoredExceptionHandler(1, RedirectingHandler);
    seen = {};
    faults = 0;
  }
  void TearDown() override {
    RemoveVectoredExceptionHandler(handler_);
    VirtualFree(read_only_page, 0, MEM_RELEASE);
    VirtualFree(data_page, 0, MEM_RELEASE);
  }
  PVOID handler_ = nullptr;
};

TEST_P(FaultCases, RecordIsWhatWindowsGives) {
  const FaultCase& c = GetParam();
  if (sigsetjmp(landing_buffer, 1) == 0) {
    c.fault();
    FAIL() << "no fault";
  }
  EXPECT_EQ(faults, 1);
  EXPECT_EQ(seen.code, c.code);
  EXPECT_EQ(seen.flags, 0u) << "processor faults are continuable";
  EXPECT_EQ(seen.parameters, c.parameters);
  if (c.parameters == 2) {
    EXPECT_EQ(seen.access, c.access);
    EXPECT_EQ(seen.address, c.address());
  }
}

INSTANTIATE_TEST_SUITE_P(Win32Exceptions, FaultCases, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A filter that continues: the context it changed takes effect, and the next fault goes through
// the vectored handlers and the filter again.
int filter_calls = 0;
int handler_calls = 0;

LONG WINAPI CountingHandler(PEXCEPTION_POINTERS) {
  ++handler_calls;
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI ContinuingFilter(PEXCEPTION_POINTERS pointers) {
  ++filter_calls;
  Record(pointers);
  SendToLanding(pointers->ContextRecord);
  return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(Win32Exceptions, FaultsAfterAContinuingFilterAreHandledAgain) {
  PVOID handler = AddVectoredExceptionHandler(0, CountingHandler);
  LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(ContinuingFilter);
  for (int round = 1; round <= 3; ++round) {
    if (sigsetjmp(landing_buffer, 1) == 0) {
      ReadAt(0x20);
      ADD_FAILURE() << "no fault";
    }
    EXPECT_EQ(handler_calls, round);
    EXPECT_EQ(filter_calls, round);
  }
  SetUnhandledExceptionFilter(previous);
  RemoveVectoredExceptionHandler(handler);
}

}  // namespace

// A register the handler sets is what the thread goes on with. The landing takes the register
// before any code the compiler adds at a function's entry (a sanitizer's entry hook is called
// with its argument in rdi): its first instruction stores it, then it goes on in C++.
extern "C" {
volatile uint64_t exceptions_test_landed_rdi = 0;
[[noreturn]] void ExceptionsTestLandingGoesOn() {
  siglongjmp(landing_buffer, 1);
}
[[gnu::naked]] void ExceptionsTestLandingWithRdi() {
  asm("movq %rdi, exceptions_test_landed_rdi(%rip)\n\t"
      "jmp ExceptionsTestLandingGoesOn");
}
}

namespace {

LONG WINAPI RdiHandler(PEXCEPTION_POINTERS pointers) {
  Record(pointers);
  pointers->ContextRecord->Rdi = 0x1234;
  pointers->ContextRecord->Rsp = (pointers->ContextRecord->Rsp & ~DWORD64{15}) - 8;
  pointers->ContextRecord->Rip = reinterpret_cast<DWORD64>(&ExceptionsTestLandingWithRdi);
  return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(Win32Exceptions, ContinuingHandlersContextChangesTakeEffect) {
  PVOID handler = AddVectoredExceptionHandler(1, RdiHandler);
  exceptions_test_landed_rdi = 0;
  if (sigsetjmp(landing_buffer, 1) == 0) {
    ReadAt(0x30);
    ADD_FAILURE() << "no fault";
  }
  RemoveVectoredExceptionHandler(handler);
  EXPECT_EQ(exceptions_test_landed_rdi, 0x1234u);
}

// Runs until the stack is gone.
volatile bool keep_recursing = true;
int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (!keep_recursing)
    return frame[0];
  return Recurse(depth + 1) + frame[0];
}

LONG WINAPI ExitWithTheCode(PEXCEPTION_POINTERS pointers) {
  _exit(pointers->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW ? 0 : 1);
}

TEST(Win32Exceptions, StackOverflowIsItsOwnException) {
  pid_t pid = fork();
  if (pid == 0) {
    SetUnhandledExceptionFilter(ExitWithTheCode);
    Recurse(0);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "not reported as a stack overflow";
}

}  // namespace
