// User and player texts placed into formats with their own syntax: a query
// statement and line-based files.
#pragma once

#include <string>
#include <string_view>

namespace hub {

// `text` as a quoted literal of the query language: between single quotes,
// each quote in it doubled, so no user text can end the literal early.
std::string SqlStringLiteral(std::string_view text);

// Control characters (below 0x20, and 0x7F) as blanks: a name or tag text
// written into a line-based file stays one line and one field.
std::string BlankControlCharacters(std::string_view text);

}  // namespace hub
