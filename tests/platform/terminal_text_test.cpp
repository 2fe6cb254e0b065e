// Text from the player as a terminal shows it: controls visible, never obeyed.
#include "platform/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace hub::platform {
namespace {

TEST(TerminalTextTest, ControlsAreShownAndEverythingElseIsKept) {
  struct Case {
    // in is the input, out the expected one-argument result, and laidOut the expected result when
    // true is passed.
    std::string in, out, laidOut;
  };
  const Case cases[] = {
      {"Plain \xC3\x96 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5", "Plain \xC3\x96 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5",
       "Plain \xC3\x96 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5"},
      {"Mix\x1b]0;owned\x07", "Mix^[]0;owned^G", "Mix^[]0;owned^G"},
      {"\x1b[2J\x1b[31mred", "^[[2J^[[31mred", "^[[2J^[[31mred"},
      {"a\r\nb\tc\x7f", "a^M^Jb^Ic^?", "a^M\nb\tc^?"},
      {std::string("nul\0x", 5), "nul^@x", "nul^@x"},
      {"csi \xC2\x9B" "31m and nel \xC2\x85", "csi \\u009B31m and nel \\u0085", "csi \\u009B31m and nel \\u0085"},
      // Bidi controls would show a name in another order than it is written.
      {"pl \xE2\x80\xAEgnp.exe \xE2\x81\xA6x\xE2\x81\xA9 \xE2\x80\x8Fm", "pl \\u202Egnp.exe \\u2066x\\u2069 \\u200Fm",
       "pl \\u202Egnp.exe \\u2066x\\u2069 \\u200Fm"},
      {"\xE2\x80\x8B zero-width space and \xE2\x80\x94 dash stay", "\xE2\x80\x8B zero-width space and \xE2\x80\x94 dash stay",
       "\xE2\x80\x8B zero-width space and \xE2\x80\x94 dash stay"},
      {"\xC2\xA0 nbsp stays", "\xC2\xA0 nbsp stays", "\xC2\xA0 nbsp stays"},
      {"latin-1 \x9B" "31m \xE9t\xE9", "latin-1 \\x9B31m \\xE9t\\xE9", "latin-1 \\x9B31m \\xE9t\\xE9"},
      {"overlong \xC0\x9B \xE0\x82\x9B cut \xE6\x97", "overlong \\xC0\\x9B \\xE0\\x82\\x9B cut \\xE6\\x97",
       "overlong \\xC0\\x9B \\xE0\\x82\\x9B cut \\xE6\\x97"},
  };
  for (const Case& c : cases) {
    // Failure messages name the input that caused them.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TerminalText(c.in), c.out);
    EXPECT_EQ(TerminalText(c.in, true), c.laidOut);
  }
}

}  // namespace
}  // namespace hub::platform
