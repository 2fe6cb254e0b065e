// nshost: the namespace host. It registers a build of the shell library as a
// namespace junction, opens the registered namespace the way Explorer does
// (class object, folder, Initialize with an absolute list that starts with
// the host's own item) and owns an Explorer window with its folder tree, so
// the manager's refreshes reach it. Commands come from a terminal or a script.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "platform/program_main.h"
#include "platform/com/shell_allocator.h"
#include "platform/ui/pump.h"
#include "platform/unique_fd.h"
#include "platform/window/window.h"
#include "verbs.h"

namespace {

using namespace hub::platform;
using namespace hub::nshost;

// Closes the namespace and checks that the library handed every block back.
int Finish(Host& host, int code) {
  host.Close();
  size_t left = ShellBlocksOutstanding();
  if (left != 0) {
    Print("error: %zu shell blocks outstanding\n", left);
    return code ? code : 1;
  }
  return code;
}

// Runs `work`; a command that failed, or a script step that did not fit,
// prints its error. False then.
template <class Work>
bool RunReported(Work&& work) {
  try {
    work();
    return true;
  } catch (const std::exception& e) {
    Print("error: %s\n", e.what());
  } catch (const ui::UiScriptError& e) {
    Print("error: %s\n", e.what());
  }
  return false;
}

int Session(Host& host, int fd) {
  bool interactive = !host.scripted();
  auto prompt = [&] {
    if (interactive) {
      Print("%s", host.Prompt().c_str());
      std::fflush(stdout);
    }
  };
  prompt();
  std::string pending;
  int lineNumber = 0;
  for (;;) {
    Message msg;
    MessageWait w = WaitWindowMessageOrInput(msg, fd, kWaitForever);
    if (w == MessageWait::Quit) return Finish(host, static_cast<int>(msg.wParam));
    if (w == MessageWait::Message) {
      DispatchWindowMessage(msg);
      RunReported([&] { host.RunPendingBrowse(); });
      if (host.StatusChanged()) prompt();
      continue;
    }
    if (w != MessageWait::Input) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    bool end = n <= 0;
    if (n > 0) pending.append(buf, static_cast<size_t>(n));
    if (end && !pending.empty() && pending.back() != '\n') pending += '\n';
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      ++lineNumber;
      if (host.scripted() && !Words(line).empty()) {
        Print("> %s\n", line.c_str());
      }
      bool quit = false;
      bool done = RunReported([&] {
        quit = RunCommand(host, line) == Outcome::Quit;
        if (quit) return;
        host.RunPendingBrowse();
        host.StatusChanged();
      });
      if (quit) return Finish(host, 0);
      if (!done) {
        std::fflush(stdout);
        if (!interactive) {
          Print("script stopped at line %d: %s\n", lineNumber, line.c_str());
          return Finish(host, 1);
        }
      }
      std::fflush(stdout);
      prompt();
    }
    if (end) {
      if (interactive) Print("\n");
      return Finish(host, 0);
    }
  }
}

}  // namespace

static int Main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string scriptPath;
  std::vector<std::string> command;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--script" && i + 1 < argc) {
      scriptPath = argv[++i];
    } else if (a == "--help" || a == "-h") {
      Print("usage: nshost [--script FILE] [COMMAND ARGS...]\n%s", kHelp);
      return 0;
    } else {
      command.push_back(a);
    }
  }
  hub::platform::UniqueFd scriptFile;
  if (!scriptPath.empty()) {
    scriptFile.Reset(::open(scriptPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!scriptFile) {
      Print("error: cannot read %s\n", scriptPath.c_str());
      return 1;
    }
  }
  const int fd = scriptFile ? scriptFile.get() : 0;
  bool scripted = !scriptPath.empty() || !::isatty(0) || !command.empty();
  Host host(scripted);
  // A script answers the library's boxes with its own "answer" lines, unless
  // the terminal driver was asked for to watch them.
  const char* chosen = std::getenv("HUB_UI_DRIVER");
  std::unique_ptr<ui::UiDriver> inner;
  ui::ScriptedUiDriver* script = nullptr;
  if (scripted && !(chosen && std::string(chosen) == "terminal")) {
    auto driver = std::make_unique<ui::ScriptedUiDriver>();
    script = driver.get();
    host.SetScriptDriver(script);
    inner = std::move(driver);
  } else {
    inner = ui::MakeUiDriverFromEnvironment();
  }
  auto hostDriver = std::make_unique<HostUiDriver>(std::move(inner), script);
  host.SetHostDriver(hostDriver.get());
  ui::SetUiDriver(std::move(hostDriver));
  if (!command.empty()) {
    // One command from the command line, then leave.
    std::string line;
    for (const auto& c : command) line += (line.empty() ? "" : " ") + c;
    bool done = RunReported([&] {
      if (command[0] != "register" && command[0] != "unregister") host.Open();
      RunCommand(host, line);
    });
    return Finish(host, done ? 0 : 1);
  }
  if (!RunReported([&] { host.Open(); })) return Finish(host, 1);
  return Session(host, fd);
}

int main(int argc, char** argv) { return hub::platform::RunProgram(Main, argc, argv); }
