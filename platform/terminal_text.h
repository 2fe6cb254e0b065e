// Text printed on a terminal by the host programs.
#pragma once

#include <string>
#include <string_view>

namespace hub::platform {

// Text for a terminal, so that names and tags from the player cannot drive it:
// C0 controls and DEL in caret form ("^[" for ESC, "^G" for BEL, "^?" for DEL),
// C1 controls and bidi controls (U+200E-U+200F, U+202A-U+202E, U+2066-U+2069)
// as "\u009B" or "\u202E", bytes that are not UTF-8 as "\xNN". With
// `keepLayout` line feeds and tabs stay, for text already laid out in lines.
// The one filter of every program that prints player data.
std::string TerminalText(std::string_view text, bool keepLayout = false);

}  // namespace hub::platform
