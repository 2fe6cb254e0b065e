// Program entry: turns an escaped failure into one line on stderr.
#include "platform/program_main.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/ui/ui_types.h"

namespace hub::platform {
namespace {

// Any thread may set this through SetExitStatus, and RunProgram returns the last value written
// when the body returns 0.
std::atomic<int> g_exitStatus{0};

int Escaped(int argc, char** argv, const char* what) {
  std::string name = argc > 0 && argv[0] ? argv[0] : "hub";
  // Only the last path part names the program, so "/usr/bin/hub" prints as "hub: <message>".
  if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  std::fprintf(stderr, "%s: %s\n", name.c_str(), what);
  return 1;
}

}  // namespace

int RunProgram(int (*body)(int argc, char** argv), int argc, char** argv) {
  try {
    const int status = body(argc, argv);
    // A nonzero status from the body wins over one set with SetExitStatus.
    return status != 0 ? status : g_exitStatus.load();
  } catch (const std::exception& e) {
    return Escaped(argc, argv, e.what());
  } catch (const ui::UiScriptError& e) {
    return Escaped(argc, argv, e.what());
  }
}

void SetExitStatus(int status) { g_exitStatus = status; }

}  // namespace hub::platform
