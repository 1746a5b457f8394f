// Runs another program of the build as a child process with pipes on its standard input and
// output, for tests that need a second process (named objects shared between processes, programs
// whose static initialisation is under test).
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::test {

class ChildProcess {
 public:
  // Starts program with the arguments (argv[0] is the program itself) and the test's environment
  // with the given variables set (an empty optional removes a variable). With merge_error_stream
  // the child's error stream goes into the same pipe as its output (logs, message boxes).
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::optional<std::string>>& env = {},
               bool merge_error_stream = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Sends the signal to the child (false when it has ended and been waited for).
  bool Signal(int signal_number);
  // One line of the child's output without its line feed; empty optional at the end of output.
  std::optional<std::string> ReadLine();
  // Writes the text to the child's standard input; false when the pipe is closed.
  bool WriteInput(std::string_view text);
  // Closes the child's standard input (a child waiting for its end goes on).
  void CloseInput();
  // Reads the rest of the output, waits for the child and returns its exit code (-1 when it did
  // not end normally).
  int Wait(std::string* rest_of_output = nullptr);

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
};

// Runs the program to its end; output receives everything it wrote to standard output.
int RunChild(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::optional<std::string>>& env, std::string& output);

}  // namespace qel::test
