// User and player texts placed into formats with their own syntax: a query
// statement and line-based files.
#pragma once

#include <string>
#include <string_view>

namespace hub {

// `text` as a quoted literal of the query language: between single quotes,
// each quote in it doubled, so no user text can end the literal early.
std::string SqlStringLiteral(std::string_view text);

// Control characters (C0, DEL, C1) and the bidirectional format controls as
// blanks, and each byte that starts no UTF-8 character as U+FFFD: a name or
// tag text written into a line-based file stays one line and one field, is
// valid UTF-8, and cannot reorder what a reader sees.
std::string BlankControlCharacters(std::string_view text);

// `text` without its bidirectional format controls: a name the system makes
// (a file name, a header) is shown in the order it is written.
std::string WithoutBidiControls(std::string_view text);

}  // namespace hub
