/*
 * Starts a program with its standard input and output on pipes and lets the caller talk to it line
 * by line. The constructor builds the environment and spawns the child; writing and reading then
 * go through the two pipe ends kept here, with bytes read beyond the current line held in a
 * buffer. Waiting closes the input, reads the output to its end and only then collects the exit
 * status, so a child with much to say cannot block on a full pipe. The process id is set to -1
 * when the spawn fails or the child has been collected.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace qel::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& env,
                           bool merge_error_stream) {
  // Writing to a child that has exited now fails with an error instead of ending the test program.
  // This holds for the whole process and stays in force afterwards.
  signal(SIGPIPE, SIG_IGN);
  int to_child[2], from_child[2];
  // Close-on-exec keeps these ends out of other children, where a stray copy would hold a pipe
  // open and hide its end. The copies made by dup2 for the child do not carry the flag.
  if (pipe2(to_child, O_CLOEXEC) != 0)
    return;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return;
  }
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    std::string key = text.substr(0, text.find('='));
    // Each name in the given map replaces the inherited variable; a name without a value removes
    // it.
    if (!env.count(key))
      environment.push_back(text);
  }
  for (const auto& [key, value] : env) {
    if (value)
      environment.push_back(key + "=" + *value);
  }
  // A program of the build that starts up as the game does applies its online mode; a child
  // stays in LAN mode, so that no lobby host name is ever looked up, unless the test names the
  // mode itself (also when the test program runs outside ctest).
  const std::string kNetMode = "REX_qel_net_mode";
  if (!env.count(kNetMode) && !std::getenv(kNetMode.c_str()))
    environment.push_back(kNetMode + "=lan");
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // These are pointers into the strings, so the environment must not change from here until the
  // spawn.
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  if (merge_error_stream)
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDERR_FILENO);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends, or reading would never reach the end of the output.
  close(to_child[0]);
  close(from_child[1]);
  input_ = to_child[1];
  output_ = from_child[0];
}

bool ChildProcess::Signal(int signal_number) {
  // The check matters: kill with 0 or -1 would reach a whole group of processes.
  return pid_ > 0 && kill(pid_, signal_number) == 0;
}

ChildProcess::~ChildProcess() {
  CloseInput();
  if (pid_ > 0)
    Wait();
  if (output_ >= 0)
    close(output_);
}

// Blocks until a line or the end of the output arrives. Output of "a\nb" gives "a", then "b"
// without its newline, then nothing.
std::optional<std::string> ChildProcess::ReadLine() {
  for (;;) {
    size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    char chunk[4096];
    ssize_t n = output_ >= 0 ? read(output_, chunk, sizeof(chunk)) : 0;
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (buffer_.empty())
        return std::nullopt;
      std::string line = std::move(buffer_);
      buffer_.clear();
      return line;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

bool ChildProcess::WriteInput(std::string_view text) {
  while (!text.empty()) {
    if (input_ < 0)
      return false;
    // A pipe may take only part of the text, so the rest is sent in further rounds.
    ssize_t wrote = write(input_, text.data(), text.size());
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0)
      return false;
    text.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

void ChildProcess::CloseInput() {
  if (input_ >= 0)
    close(input_);
  input_ = -1;
}

int ChildProcess::Wait(std::string* rest_of_output) {
  CloseInput();
  std::string rest = std::move(buffer_);
  buffer_.clear();
  char chunk[4096];
  ssize_t n;
  while (output_ >= 0 &&
         ((n = read(output_, chunk, sizeof(chunk))) > 0 || (n < 0 && errno == EINTR))) {
    if (n > 0)
      rest.append(chunk, static_cast<size_t>(n));
  }
  if (rest_of_output)
    *rest_of_output = std::move(rest);
  if (pid_ <= 0)
    return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // A second wait returns -1, and no signal can hit a reused process id.
  pid_ = -1;
  // A child ended by a signal has no exit code and also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunChild(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::optional<std::string>>& env, std::string& output) {
  ChildProcess child(program, args, env);
  // The output string is left untouched when the child did not start.
  if (!child.started())
    return -1;
  return child.Wait(&output);
}

}  // namespace qel::test
