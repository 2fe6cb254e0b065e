// A program run on a terminal of its own, as a person runs it in a terminal
// window: what it writes is read from the terminal's other side, and closing
// that side is the window closing. Killed and reaped if it still runs when
// this goes.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"

namespace hub::test {

class TerminalChild {
 public:
  explicit TerminalChild(const std::vector<std::string>& argv) {
    // Made before the fork: the child of a process with threads only execs.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~TerminalChild() {
    if (pid_ > 0 && !status_ && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    CloseTerminal();
  }
  TerminalChild(const TerminalChild&) = delete;
  TerminalChild& operator=(const TerminalChild&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Everything the program wrote so far.
  const std::string& Screen() const { return screen_; }

  // The terminal's window closed: the program is hung up on.
  void CloseTerminal() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Types `keys` at the terminal, as a person would.
  bool Type(const std::string& keys) {
    return master_ >= 0 && ::write(master_, keys.data(), keys.size()) == ssize_t(keys.size());
  }

  // Reads what the program writes until the screen holds `text`; false
  // after `timeoutMs` or once the terminal is gone.
  bool ReadUntil(const std::string& text, int timeoutMs) {
    const uint64_t end = platform::TickCount64() + uint64_t(timeoutMs);
    while (screen_.find(text) == std::string::npos && platform::TickCount64() < end) {
      if (!ReadFor(100)) break;
    }
    return screen_.find(text) != std::string::npos;
  }

  // Waits for the program's end, reading what it writes meanwhile so it
  // never waits to write; its wait status, or none after `timeoutMs`.
  std::optional<int> Wait(int timeoutMs) {
    const uint64_t end = platform::TickCount64() + uint64_t(timeoutMs);
    while (!status_ && platform::TickCount64() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
      else if (!ReadFor(20)) platform::SleepMs(20);
    }
    return status_;
  }

 private:
  // Reads for at most `waitMs`; false when the terminal is closed or gone.
  bool ReadFor(int waitMs) {
    if (master_ < 0) return false;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    screen_.append(buffer, size_t(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string screen_;
  std::optional<int> status_;
};

}  // namespace hub::test
