// A test still running after its limit (HUB_TEST_TIME_LIMIT_S, 600 s unless
// set) is named with the state of its process and of every process it
// started, which are then stopped, and the suite ends there: a hang shows
// where it hangs instead of holding CI until an outer time-out says nothing.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace hub::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string ReadSmall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ProcessState {
  int parent = 0;
  char state = '?';
};

// The parent and state fields of /proc/<pid>/stat (the name may hold spaces and brackets).
ProcessState StateOf(const std::string& stat) {
  ProcessState s;
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return s;
  std::istringstream rest(stat.substr(close + 2));
  rest >> s.state >> s.parent;
  return s;
}

std::string CommandLine(int pid) {
  std::string text = ReadSmall("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text.substr(0, 200);
}

// This process's descendants, parents before children.
std::vector<int> Descendants() {
  std::map<int, std::vector<int>> children;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      children[StateOf(ReadSmall("/proc/" + std::to_string(pid) + "/stat")).parent].push_back(pid);
    }
    ::closedir(d);
  }
  std::vector<int> out;
  std::vector<int> todo{static_cast<int>(::getpid())};
  while (!todo.empty()) {
    const int pid = todo.back();
    todo.pop_back();
    for (int child : children[pid]) {
      out.push_back(child);
      todo.push_back(child);
    }
  }
  return out;
}

void DescribeProcess(int pid, const char* what) {
  const std::string base = "/proc/" + std::to_string(pid);
  const ProcessState s = StateOf(ReadSmall(base + "/stat"));
  std::fprintf(stderr, "  %s %d (parent %d) state %c waiting in %s: %s\n", what, pid, s.parent, s.state,
               ReadSmall(base + "/wchan").c_str(), CommandLine(pid).c_str());
}

// What the watching thread reads. Never freed: the thread waits on it until
// the process ends, after the listener list (and its listeners) are gone.
struct WatchState {
  int limitSeconds = 600;
  std::mutex mutex;
  std::condition_variable changed;
  std::string name;
  Clock::time_point deadline;
  bool running = false;
};

void Report(const WatchState& state) {
  std::fflush(stdout);
  std::fprintf(stderr, "\n%s is still running after %d s; the processes of the test:\n", state.name.c_str(),
               state.limitSeconds);
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (std::atoi(e->d_name) > 0) DescribeProcess(std::atoi(e->d_name), "thread");
    ::closedir(d);
  }
  const std::vector<int> started = Descendants();
  for (int pid : started) DescribeProcess(pid, "process");
  // The stacks of the test's threads, where a debugger is at hand.
  if (::access("/usr/bin/gdb", X_OK) == 0) {
    const std::string command = "timeout 60 /usr/bin/gdb -q -batch -p " + std::to_string(::getpid()) +
                                " -ex 'thread apply all bt 25' </dev/null 1>&2 2>/dev/null";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "  (no stacks: the debugger could not attach)\n");
  }
  for (int pid : started) ::kill(pid, SIGKILL);
  std::fflush(stderr);
}

void Watch(WatchState& state) {
  std::unique_lock lock(state.mutex);
  for (;;) {
    if (!state.running) {
      state.changed.wait(lock);
      continue;
    }
    const Clock::time_point deadline = state.deadline;
    if (state.changed.wait_until(lock, deadline) == std::cv_status::timeout && state.running &&
        state.deadline == deadline) {
      Report(state);
      std::_Exit(124);
    }
  }
}

WatchState* const gWatchState = new WatchState;

class TestWatchdog : public ::testing::EmptyTestEventListener {
 public:
  TestWatchdog() {
    const char* limit = std::getenv("HUB_TEST_TIME_LIMIT_S");
    if (limit && std::atoi(limit) > 0) gWatchState->limitSeconds = std::atoi(limit);
    std::thread([] { Watch(*gWatchState); }).detach();
  }

  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard lock(gWatchState->mutex);
    gWatchState->name = std::string(info.test_suite_name()) + "." + info.name();
    gWatchState->deadline = Clock::now() + std::chrono::seconds(gWatchState->limitSeconds);
    gWatchState->running = true;
    gWatchState->changed.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(gWatchState->mutex);
    gWatchState->running = false;
    gWatchState->changed.notify_all();
  }
};

// Owned by the listener list, which outlives every test.
[[maybe_unused]] const bool kWatchdog =
    (::testing::UnitTest::GetInstance()->listeners().Append(new TestWatchdog), true);

}  // namespace
}  // namespace hub::test
