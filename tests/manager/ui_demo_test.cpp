// The demo program under the terminal driver, as a person sees it in a log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/control.h"
#include "support/hermetic_env.h"

namespace hub {
namespace {

// Runs the demo through the shell with stdout and stderr merged and stdin empty, reads the pipe
// until end of file, and returns everything the demo printed; `status` gets the value from pclose.
std::string RunDemo(const std::string& args, int& status) {
  // Input is not a terminal: every question takes its default; `timeout` bounds the run.
  std::string command = "HUB_UI_DRIVER=terminal timeout 30 " + std::string(HUBUIDEMO_PATH) + " " + args +
                        " </dev/null 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose waits for the shell and returns a wait status, so 0 means the command exited normally
  // with code 0; a run that `timeout` cuts off ends with a nonzero code.
  status = ::pclose(p);
  return out;
}

TEST(UiDemo, TerminalShowsMessageAndProgressBarThatEnds) {
  int status = -1;
  std::string out = RunDemo("all 8", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("=== Tarveld Explorer ===\n(information) This is how the system tells you something.\n-> ok"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Deleting files... [------------------------------]   0% Preparing to delete..."),
            std::string::npos)
      << out;
  // The finished bar ends its line with a newline, since each bar state is printed as its own line
  // rather than redrawn in place.
  EXPECT_NE(out.find("Deleting files... [##############################] 100% track 8\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("\r"), std::string::npos);  // no redraws in a log
}

TEST(UiDemo, OptionsSheetTakesDefaultsWithoutATerminal) {
  int status = -1;
  std::string out = RunDemo("options", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("sheet 0x"), std::string::npos) << out;
  EXPECT_NE(out.find("options sheet closed with"), std::string::npos) << out;
}

}  // namespace
}  // namespace hub

namespace hub {
namespace {

// The demo in a child process, driven through its control socket as hubplat does.
class DemoChild {
 public:
  // Forks at once: the child sets the terminal driver and its wait, reads stdin from /dev/null,
  // sends stdout and stderr to out.txt, and execs the demo, exiting 127 if exec fails. The parent
  // only keeps the pid.
  explicit DemoChild(const std::vector<std::string>& args) {
    // Set before the fork so the child opens the same file that Output later reads.
    outPath_ = test::MakeTempDir("demo") + "/out.txt";
    // In the parent, pid_ is the child's id, or -1 if fork failed, which the destructor's pid_ > 0
    // check then skips.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("HUB_UI_DRIVER", "terminal", 1);
      ::setenv("HUB_UI_WAIT_MS", "20000", 1);
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      // execv needs argv[0] and a null-terminated array of char*, so the strings are cast from
      // const without being copied.
      std::vector<char*> argv{const_cast<char*>(HUBUIDEMO_PATH)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(HUBUIDEMO_PATH, argv.data());
      ::_exit(127);
    }
  }
  // A child that Wait never saw exit is killed and reaped here, so a failed test leaves no demo
  // running and no zombie.
  ~DemoChild() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t Pid() const { return pid_; }
  // Asks until the answer contains `want` (bounded).
  std::string AskUntil(const std::string& request, const std::string& want) {
    std::string got;
    // Each request may take up to 2000 ms, and the loop stops at the 20-second deadline. It
    // returns the last answer even if `want` never appeared, and an absent reply counts as "".
    for (auto end = Deadline(); std::chrono::steady_clock::now() < end;) {
      got = platform::ui::SendUiControlRequest(pid_, request, 2000).value_or("");
      if (got.find(want) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got;
  }
  // The exit status, or -1 when it did not end in time.
  int Wait() {
    for (auto end = Deadline(); std::chrono::steady_clock::now() < end;) {
      int status;
      // WNOHANG makes this a poll. Recording the exit stops the destructor from killing a pid that
      // has already been reaped.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // An end by signal also gives -1, just like a timeout.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  std::string Output() const {
    std::ifstream in(outPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  // Each call to AskUntil or Wait gets its own 20-second bound from the moment it starts.
  static std::chrono::steady_clock::time_point Deadline() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(20);
  }
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string outPath_;
};

TEST(UiDemoRemote, AnotherProcessAnswersThePendingMessageBox) {
  DemoChild demo({"message"});
  // The child starts on its own schedule, so this polls until its message box is listed instead of
  // asking just once.
  std::string listing = demo.AskUntil("windows", "message box");
  EXPECT_NE(listing.find("message box \"Tarveld Explorer\": \"This is how the system tells you something.\""),
            std::string::npos)
      << listing;
  std::string out;
  // Answering from this process closes the box. The demo then prints "-> ok" and exits 0.
  EXPECT_EQ(platform::ui::RunUiVerb({"--pid", std::to_string(demo.Pid()), "answer", "ok"}, out), 0) << out;
  EXPECT_EQ(demo.Wait(), 0) << demo.Output();
  EXPECT_NE(demo.Output().find("-> ok"), std::string::npos) << demo.Output();
}

// As the README pairs them: the options sheet, closed by hubplat's "answer ok",
// stores its pages' settings and the demo ends.
TEST(UiDemoRemote, HubplatAnswerOkStoresTheOptionsSheet) {
  // The installer's key, which the sheet's settings go into.
  const std::string key = "Software\\Quorral Software\\Tarveld Explorer";
  // The key is installed before the demo starts, so the sheet has its key to write into.
  test::InstallProductKey(key);
  DemoChild demo({"options"});
  std::string listing = demo.AskUntil("windows", "sheet");
  ASSERT_NE(listing.find("sheet"), std::string::npos) << listing << demo.Output();
  const std::string pid = std::to_string(demo.Pid());
  // This runs the hubplat program as its own process, unlike the other tests, which call RunUiVerb
  // in-process.
  FILE* p = ::popen((std::string(HUBPLAT_PATH) + " answer --pid " + pid + " ok 2>&1").c_str(), "r");
  std::string said;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) said.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << said;
  EXPECT_EQ(demo.Wait(), 0) << demo.Output();
  EXPECT_NE(demo.Output().find("options sheet closed with OK"), std::string::npos) << demo.Output();
  // The page shown (General) is stored, as by the sheet's own OK button.
  p = ::popen((std::string(HUBREG_PATH) + " get '" + key + "' Gen_Tx_EnableContextMenu 2>&1").c_str(), "r");
  std::string stored;
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) stored.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << stored;
  // The setting is read back from the key after the demo has ended, so it shows what OK stored.
  EXPECT_EQ(stored, "1\n");
}

TEST(UiDemoRemote, TrayClicksAndMenuChoiceFromAnotherProcess) {
  DemoChild demo({"tray"});
  // This waits until the tray listing shows the icon before any clicks are sent to it.
  std::string tray = demo.AskUntil("tray", "icon 0x80040000");
  EXPECT_NE(tray.find("tip \"Tarveld Manager\""), std::string::npos) << tray;
  std::string pid = std::to_string(demo.Pid()), out;
  EXPECT_EQ(platform::ui::RunUiVerb({"--pid", pid, "tray", "double"}, out), 0) << out;
  EXPECT_EQ(platform::ui::RunUiVerb({"--pid", pid, "tray", "right", "501"}, out), 0) << out;
  EXPECT_EQ(platform::ui::RunUiVerb({"--pid", pid, "tray", "right", "502"}, out), 0) << out;
  // After the double click and the two right clicks with menu choices, the demo must end by itself
  // with code 0.
  EXPECT_EQ(demo.Wait(), 0) << demo.Output();
  std::string text = demo.Output();
  EXPECT_NE(text.find("tray icon double-clicked\nhello from the tray menu\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace hub
