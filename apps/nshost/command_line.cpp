// The words, numbers and answers of nshost's command lines.
#include "command_line.h"

#include <map>
#include <sstream>

#include "platform/ascii.h"

namespace hub::nshost {

namespace ui = platform::ui;

// The third argument to platform::ParseWholeNumber is whether `base` differs from 10. When no
// value comes back, the error names `what`, the range and the text. For example,
// ParseNumber("70000", "port", 65535) throws "port: not a number from 0 to 65535: 70000".
uint64_t ParseNumber(const std::string& text, const std::string& what, uint64_t max, int base) {
  const std::optional<uint64_t> value = platform::ParseWholeNumber(text, max, base != 10);
  if (!value) throw CommandError(what + ": not a number from 0 to " + std::to_string(max) + ": " + text);
  return *value;
}

int ParseCount(const std::string& text, const std::string& what) {
  // The cap of INT32_MAX keeps the cast to int from ever overflowing.
  return static_cast<int>(ParseNumber(text, what, INT32_MAX));
}

// Leading spaces and tabs go, then trailing spaces, carriage returns and tabs, then at most one
// pair of quotes. For example, `  "Road Trip"\r` becomes `Road Trip`, and blanks inside the quotes
// stay.
std::string Unquoted(std::string text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(0, 1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\t')) text.pop_back();
  // The size check keeps a lone `"` from counting as both the opening and the closing quote.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return text;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  // Extraction splits at any whitespace and yields no empty words. Quotes mean nothing here, so
  // `"Road Trip"` gives two words with their quote marks kept.
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

std::vector<std::string> QuotedWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // `any` marks a word as begun even while it is empty, so `""` still yields one empty word.
  bool quoted = false, any = false;
  for (char c : line) {
    // A quote only toggles the mode and is never copied, so `a"b c"d` is one word, `ab cd`.
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t' || c == '\r') && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  // An unbalanced quote is an error rather than a guess at where the word ends.
  if (quoted) throw CommandError("a quote is not closed");
  if (any) words.push_back(word);
  return words;
}

// Every position is tested, and each match outside quotes overwrites `found`, so the last one
// wins. For `a > "x > y" > b` and ">", it returns the position of the third '>'.
size_t FindUnquotedLast(const std::string& line, const std::string& what) {
  size_t found = std::string::npos;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    else if (!quoted && line.compare(i, what.size(), what) == 0) found = i;
  }
  return found;
}

std::vector<int> ParseRows(const std::string& text) {
  std::vector<int> rows;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    // Each comma-separated part must be non-empty and all digits, so "0,,2", "1 ,2" and "-1" are
    // rejected. Empty text yields no rows at all.
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos)
      throw CommandError("rows are numbers separated by commas (0,2,5): " + text);
    rows.push_back(ParseCount(part, "rows"));
  }
  return rows;
}

// "answer ok|cancel|yes|no|N", "answer press N", "answer set N TEXT",
// "answer menu N", "answer folder PATH", "answer name NAME", "answer file PATH",
// "answer color #RRGGBB", "answer drop PATH|PATH", "answer wait MS": what a person would do next.
std::vector<ui::UiAction> ParseAnswer(const std::vector<std::string>& w, const std::string& line) {
  // Named buttons are checked first, so "answer ok" never reaches the number parse at the end.
  static const std::map<std::string, int> kButtons = {
      {"ok", ui::kIdOk}, {"cancel", ui::kIdCancel}, {"yes", ui::kIdYes}, {"no", ui::kIdNo},
      {"abort", ui::kIdAbort}, {"retry", ui::kIdRetry}, {"ignore", ui::kIdIgnore}};
  // A missing word is reported as missing before any parse is tried.
  auto number = [&](size_t i) {
    if (w.size() <= i) throw CommandError("answer: a number is missing");
    return ParseCount(w[i], "answer");
  };
  if (w.size() < 2) throw CommandError("answer: say what to answer");
  if (auto it = kButtons.find(w[1]); it != kButtons.end()) return {ui::UiAction::Answer(it->second)};
  if (w[1] == "press") return {ui::UiAction::Press(number(2))};
  if (w[1] == "menu") return {ui::UiAction::ChooseMenu(number(2))};
  if (w[1] == "set") {
    int id = number(2);
    // The text is the raw line after the id word, skipping one separator, so its inner blanks
    // survive. "answer set 12 Road  Trip" gives id 12 and "Road  Trip"; nothing after the id gives
    // empty text.
    size_t at = line.find(w[2], line.find("set") + 3) + w[2].size();
    return {ui::UiAction::Set(id, at < line.size() ? line.substr(at + 1) : std::string())};
  }
  if (w[1] == "name") {
    // The name prompt: its text, then OK.
    std::vector<std::string> q = QuotedWords(line);
    if (q.size() < 3) throw CommandError("answer name NAME");
    return {ui::UiAction::Set(kNameEditId, q[2]), ui::UiAction::Press(ui::kIdOk)};
  }
  if (w[1] == "folder") {
    // Everything after "folder" and one separator is the path, with its blanks and quotes
    // stripped.
    size_t at = line.find("folder") + 6;
    return {ui::UiAction::PickFolder(Unquoted(at < line.size() ? line.substr(at + 1) : std::string()))};
  }
  auto restAfter = [&](const std::string& word) {
    // The search starts after "answer", skips the keyword and one separator, and returns the rest
    // of the raw line.
    size_t at = line.find(word, line.find("answer") + 6) + word.size();
    return at < line.size() ? line.substr(at + 1) : std::string();
  };
  if (w[1] == "file") return {ui::UiAction::PickFile(Unquoted(restAfter("file")))};
  // The colour text is passed on as written, without unquoting.
  if (w[1] == "color") return {ui::UiAction::PickColor(restAfter("color"))};
  if (w[1] == "wait") return {ui::UiAction::Pump(number(2))};
  if (w[1] == "drop") {
    std::vector<std::string> paths;
    std::string rest = restAfter("drop");
    // `<=` lets the segment after the last bar, or a whole text without bars, be read too. Empty
    // segments are dropped, so `a.mp3||"b c.mp3"` gives two paths.
    for (size_t at = 0; at <= rest.size();) {
      size_t bar = rest.find('|', at);
      if (bar == std::string::npos) bar = rest.size();
      if (std::string path = Unquoted(rest.substr(at, bar - at)); !path.empty()) paths.push_back(path);
      at = bar + 1;
    }
    if (paths.empty()) throw CommandError("answer drop PATH[|PATH...]");
    return {ui::UiAction::DropFiles(paths)};
  }
  // Any other word must be a numeric button id: "answer 6" answers with id 6, and a non-number
  // throws.
  return {ui::UiAction::Answer(number(1))};
}

}  // namespace hub::nshost
