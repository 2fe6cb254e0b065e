// How nshost reads a command line: its words, quoted names, row lists,
// numbers and the "answer" lines a script gives the next dialog. Every
// malformed argument is a CommandError that says what was wrong.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/driver.h"

namespace hub::nshost {

// A command that cannot be done; the session prints it and reads on (a
// script stops).
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The edit box of the library's name prompt.
constexpr int kNameEditId = 1008;

// A whole decimal number from 0 to `max` (any other base also takes 0x...);
// a sign, blank or leading zero is an error that names the argument.
uint64_t ParseNumber(const std::string& text, const std::string& what, uint64_t max, int base = 10);
int ParseCount(const std::string& text, const std::string& what);

// The text without surrounding blanks and one pair of double quotes.
std::string Unquoted(std::string text);
// The words of a line, split at blanks.
std::vector<std::string> Words(const std::string& line);
// The words of a line; double quotes group ("Road Trip").
std::vector<std::string> QuotedWords(const std::string& line);
// Where the last `what` outside double quotes starts in `line`; npos when none.
size_t FindUnquotedLast(const std::string& line, const std::string& what);
// "0,2,5": rows of the view's list.
std::vector<int> ParseRows(const std::string& text);

// What a script's "answer ..." line (`w` its words) does next in a dialog.
std::vector<platform::ui::UiAction> ParseAnswer(const std::vector<std::string>& w, const std::string& line);

}  // namespace hub::nshost
