// Program entry: turns an escaped failure into one line on stderr.
#include "platform/program_main.h"

#include <cstdio>
#include <exception>
#include <string>

#include "platform/ui/ui_types.h"

namespace hub::platform {
namespace {

int Escaped(int argc, char** argv, const char* what) {
  std::string name = argc > 0 && argv[0] ? argv[0] : "hub";
  if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  std::fprintf(stderr, "%s: %s\n", name.c_str(), what);
  return 1;
}

}  // namespace

int RunProgram(int (*body)(int argc, char** argv), int argc, char** argv) {
  try {
    return body(argc, argv);
  } catch (const std::exception& e) {
    return Escaped(argc, argv, e.what());
  } catch (const ui::UiScriptError& e) {
    return Escaped(argc, argv, e.what());
  }
}

}  // namespace hub::platform
