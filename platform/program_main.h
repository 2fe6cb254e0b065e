// The entry every program goes through: a failure that nothing below handled
// (a private folder that is refused, say) ends the program with its message
// and status 1, not with an abort and a core file.
#pragma once

namespace hub::platform {

int RunProgram(int (*body)(int argc, char** argv), int argc, char** argv);

// A failure a library reports for the program that called it (a send that
// found nothing, a file that could not be sent): RunProgram ends with it
// when the body itself returned 0.
void SetExitStatus(int status);

}  // namespace hub::platform
