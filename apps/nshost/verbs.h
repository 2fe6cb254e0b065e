// nshost's commands: a table of verbs, one handler each, that main walks for
// every line a person or a script gives.
#pragma once

#include <string>

#include "host.h"

namespace hub::nshost {

// The commands and their arguments, as "help" prints them.
extern const char* const kHelp;

enum class Outcome { Continue, Quit };

// Runs one command line on `host`; a blank line or a "#" comment does nothing.
// A bad command throws CommandError.
Outcome RunCommand(Host& host, const std::string& line);

}  // namespace hub::nshost
