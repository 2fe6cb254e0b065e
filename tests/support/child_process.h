// Test support: a child process that a test starts and always stops. Its
// stdout comes back through a pipe, read line by line with a time-out.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hub::test {

// What a command run to its end printed (stdout and stderr together) and its
// exit code (-1 when it did not exit by itself or could not start).
struct CommandOutput {
  int status = -1;
  std::string text;
};
// Runs `command` with sh, no input, stopped by timeout(1) after `timeoutSeconds`.
CommandOutput RunShellCommand(const std::string& command, int timeoutSeconds = 30);
// `s` as one word of a sh command line.
std::string ShellQuote(const std::string& s);

class ChildProcess {
 public:
  // Starts `argv` (argv[0] a path) with the test's environment.
  explicit ChildProcess(const std::vector<std::string>& argv);
  // Forks and runs `body` in the child, whose answer is its exit code; what it
  // prints goes to ReadLine. Keep the body to plain calls: other threads of the
  // test process do not exist in the child.
  explicit ChildProcess(const std::function<int()>& body);
  ~ChildProcess();  // kills and reaps a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of the child's output (without '\n'), or nothing when the
  // child closed its output, `timeoutMs` passed, or it printed more than any
  // test reads (a child printing in a loop must not keep a reader going).
  std::optional<std::string> ReadLine(int timeoutMs);
  // Every line up to the end of the output, read within `totalMs` in all.
  std::vector<std::string> ReadLines(int lineTimeoutMs, int totalMs);
  // The exit status (as from waitpid) once the child ended within the limit.
  std::optional<int> Wait(int timeoutMs);
  // SIGKILL and reap.
  void Kill();

 private:
  pid_t pid_ = -1;
  int pidFd_ = -1;
  int out_ = -1;
  std::string buffered_;
  size_t bytesRead_ = 0;
  bool overflowed_ = false;
  bool reaped_ = false;
};

}  // namespace hub::test
