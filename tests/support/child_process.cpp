// Child processes for cross-process tests, waited on through a pidfd so no
// wait in a test is unbounded.
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

extern char** environ;

namespace hub::test {

CommandOutput RunShellCommand(const std::string& command, int timeoutSeconds) {
  CommandOutput out;
  // stdin comes from /dev/null and stderr is merged into the text read here; timeout(1) bounds the
  // run.
  FILE* p = ::popen(("timeout " + std::to_string(timeoutSeconds) + " " + command + " </dev/null 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.text.append(buf, n);
  int raw = ::pclose(p);
  // Any end other than a normal exit, such as a signal, gives -1.
  out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Each quote closes the quoted word, adds an escaped quote and reopens it, so "it's" becomes
    // 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child, except the copy dup2 places on fd 1.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be a path.
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return;
  }
  pid_ = pid;
  out_ = fds[0];
  // When pidfd_open fails, pidFd_ stays negative and Wait falls back to a waitpid with no time
  // limit.
  pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::ChildProcess(const std::function<int()>& body) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // Flushing before the fork keeps text still buffered in the parent from being printed twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    int code = body();
    std::fflush(nullptr);
    ::_exit(code);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return;
  }
  pid_ = pid;
  out_ = fds[0];
  pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::~ChildProcess() {
  // Kill does nothing for a child that has already been reaped or was never started.
  Kill();
  if (out_ >= 0) ::close(out_);
  if (pidFd_ >= 0) ::close(pidFd_);
}

// Far more than any test's child prints; reached only by a child in a loop.
constexpr size_t kMaxOutputBytes = size_t{256} << 20;

std::optional<std::string> ChildProcess::ReadLine(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Complete lines already buffered are returned before the pipe is checked, so they are still
    // returned after an overflow or once the pipe is closed.
    size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    if (out_ < 0 || overflowed_) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return std::nullopt;
    char buf[512];
    ssize_t n = ::read(out_, buf, sizeof buf);
    // At end of output or on a read error the pipe is closed, and the loop still returns any
    // complete lines left in the buffer.
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      continue;
    }
    buffered_.append(buf, static_cast<size_t>(n));
    bytesRead_ += static_cast<size_t>(n);
    if (bytesRead_ > kMaxOutputBytes) {
      overflowed_ = true;
      std::fprintf(stderr, "child %d printed more than %zu bytes: its output is no longer read\n", pid_, kMaxOutputBytes);
    }
  }
}

std::vector<std::string> ChildProcess::ReadLines(int lineTimeoutMs, int totalMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs);
  std::vector<std::string> lines;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      std::fprintf(stderr, "child %d still printing after %d ms: its output is no longer read\n", pid_, totalMs);
      break;
    }
    // Each wait is bounded by both the per-line limit and the time left in the total.
    auto line = ReadLine(static_cast<int>(std::min<long long>(left, lineTimeoutMs)));
    if (!line) break;
    lines.push_back(std::move(*line));
  }
  return lines;
}

std::optional<int> ChildProcess::Wait(int timeoutMs) {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  pollfd p{pidFd_, POLLIN, 0};
  if (pidFd_ >= 0) {
    int rc;
    // Poll is retried when a signal interrupts it; a readable pidfd means the child has exited, so
    // the waitpid that follows does not block.
    do rc = ::poll(&p, 1, timeoutMs);
    while (rc < 0 && errno == EINTR);
    if (rc <= 0) return std::nullopt;
  }
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
  reaped_ = true;
  return status;
}

void ChildProcess::Kill() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
}

}  // namespace hub::test
