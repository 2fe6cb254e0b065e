// Tokenizer, parser and the plain commands of the template language.
#include "webserver/template_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/kernel_device.h"
#include "common/plain_text.h"
#include "common/settings.h"
#include "common/text.h"
#include "webserver/http_exception.h"
#include "webserver/http_response.h"
#include "webserver/web_settings.h"
#include "webserver/skins.h"
#include "webserver/template_nodes.h"
#include "webserver/template_text.h"

namespace hub {
namespace {

// Every line gets this ending before it is tokenized, whatever ending it had in the file, so html
// lines are emitted with CR LF.
constexpr std::string_view kLineEnd = "\r\n";

void AddHtml(TokenList& tokens, std::string_view text) {
  Token t;
  t.name = "html";
  t.text = std::string(text);
  tokens.push_back(std::move(t));
}

std::string WrongCount(std::string_view name) { return "'" + std::string(name) + "' command has wrong number of arguments."; }

// Reads the whole file, bounded; false with the reason.
bool ReadBounded(const std::string& path, std::string& text) {
  // The size is checked twice: by fstat before reading, and by the growing length. A file that
  // grows while it is being read still stops past kMaxPageBytes.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxPageBytes;
  text.clear();
  char buffer[65536];
  while (ok) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read error fails, while 0 ends the loop normally.
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxPageBytes) ok = false;
  }
  ::close(fd);
  return ok;
}

}  // namespace

// Waits at most environment.lockWait. A timeout becomes HTTP 503 instead of blocking the request.
// The returned lock holds the device until it goes out of scope.
std::unique_lock<DeviceMutex> HoldDevice(const PageEnvironment& environment, KernelDevice& device) {
  auto lock = device.TryLockFor(environment.lockWait);
  if (!lock.owns_lock()) throw HttpException(503, "Thread timed out.");
  return lock;
}

void TemplateOutput::Write(std::string_view text) {
  // Bounds the whole page: bytes already sent, plus bytes buffered, plus the new text may not
  // exceed limit_.
  if (text.size() > limit_ - sent_ - text_.size()) throw TemplateError("The page is larger than 64 MiB.");
  text_.append(text);
  // Buffered text is sent only when a sender exists, at least piece_ bytes are waiting, and
  // mayNow_ agrees. Otherwise it keeps growing in text_.
  if (send_ && text_.size() >= piece_ && mayNow_()) {
    send_(text_);
    sent_ += text_.size();
    text_.clear();
  }
}

// False, with detail set, when the name resolves to no regular file. A file that exists but cannot
// be read throws a TemplateError instead.
bool SkinTemplateSource::Load(std::string_view name, std::string& text, std::string& detail) {
  std::string path;
  if (!ResolveSkinFile(name, path)) {
    // When resolution fails, detail is the resolver's message rather than the name.
    detail = path;
    return false;
  }
  // The page names the missing file as the skin does, never by its path on the computer.
  detail = std::string(name);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!ReadBounded(path, text)) throw TemplateError("Could not read '" + std::string(name) + "'.");
  return true;
}

void TokenizeLine(std::string_view line, TokenList& tokens) {
  std::string_view rest = line;
  while (!rest.empty()) {
    // A command with no closing "?>" drops the rest of the line.
    size_t open = rest.find("<?");
    if (open == std::string_view::npos) {
      AddHtml(tokens, rest);
      return;
    }
    // An xml declaration is not a command. For example, `<?xml v?><?print(a)?>` yields html "<?xml
    // v?>" and then the print token.
    if (rest.substr(open).starts_with("<?xml")) {
      size_t close = rest.find("?>", open + 5);
      if (close == std::string_view::npos) {
        // An unclosed declaration drops itself and the rest of the line, keeping only the text
        // before it.
        if (open > 0) AddHtml(tokens, rest.substr(0, open));
        return;
      }
      size_t next = rest.find("<?", close + 2);
      if (next == std::string_view::npos) {
        // With no command after it, the declaration and everything up to the end of the line stay
        // as one html token.
        AddHtml(tokens, rest);
        return;
      }
      // The declaration stays literal text before the next command.
      open = next;
    }
    if (open > 0) AddHtml(tokens, rest.substr(0, open));
    size_t close = rest.find("?>", open + 2);
    if (close == std::string_view::npos) return;
    Token token;
    // An empty command such as "<? ?>" produces no token.
    if (ParseCommandToken(rest.substr(open + 2, close - open - 2), token)) tokens.push_back(std::move(token));
    rest = rest.substr(close + 2);
  }
}

// Every ')' after the first '(' is dropped, and arguments are split on commas without trimming
// each one. For example, "loop( a ,b)" gives name "loop" and arguments "a " and "b". Empty
// arguments vanish, so "set(a,,b)" has two.
bool ParseCommandToken(std::string_view command, Token& token) {
  std::string text = TrimWhitespace(command);
  if (text.empty()) return false;
  token = Token();
  size_t paren = text.find('(');
  if (paren == std::string::npos) {
    token.name = text;
    return true;
  }
  token.name = TrimWhitespace(std::string_view(text).substr(0, paren));
  if (token.name.empty()) return false;
  std::string args;
  for (char c : std::string_view(text).substr(paren + 1)) {
    if (c != ')') args.push_back(c);
  }
  args = TrimWhitespace(args);
  size_t pos = 0;
  while (pos < args.size()) {
    size_t comma = args.find(',', pos);
    if (comma == std::string::npos) comma = args.size();
    if (comma > pos) token.arguments.push_back(args.substr(pos, comma - pos));
    pos = comma + 1;
  }
  return true;
}

// Lines split at '\n', with a trailing '\r' removed. A final line without a newline still gets
// kLineEnd, so "a\r\nb" becomes html "a\r\n" and "b\r\n". Commands cannot span lines.
TokenList TokenizeText(std::string_view text) {
  TokenList tokens;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string withEnd(line);
    withEnd += kLineEnd;
    TokenizeLine(withEnd, tokens);
    pos = next;
  }
  return tokens;
}

// Consumes the token at head and appends its node, and block commands recurse until their end
// token. A wrong argument count appends an ExpError node instead of throwing; the token is already
// consumed by then.
void TemplateFile::ParseNode(TokenList& tokens, size_t& head, ExpList& nodes) {
  if (head >= tokens.size()) return;
  Token token = std::move(tokens[head++]);
  const std::string& name = token.name;
  size_t n = token.arguments.size();
  auto error = [&](std::string text) { nodes.push_back(std::make_unique<ExpError>(this, std::move(text))); };
  if (name == "html") {
    nodes.push_back(std::make_unique<ExpHtml>(this, std::move(token.text)));
  } else if (name == "if") {
    if (n != 1) return error(WrongCount("if"));
    auto node = std::make_unique<ExpIf>(this, token.arguments[0]);
    ExpList* current = &node->thenList;
    while (head < tokens.size()) {
      // A missing endif ends the block at the end of the tokens. A second else, or a stray endif
      // or endloop, falls through to "Unrecognized command".
      if (tokens[head].name == "endif") {
        ++head;
        break;
      }
      if (tokens[head].name == "else" && current == &node->thenList) {
        ++head;
        current = &node->elseList;
        continue;
      }
      ParseNode(tokens, head, *current);
    }
    nodes.push_back(std::move(node));
  } else if (name == "include") {
    if (n != 1) return error(WrongCount("include"));
    nodes.push_back(std::make_unique<ExpInclude>(this, token.arguments[0]));
  } else if (name == "qcontrol") {
    if (n < 1 || n > 4) return error(WrongCount("qcontrol"));
    nodes.push_back(std::make_unique<ExpQueueControl>(this, std::move(token.arguments)));
  } else if (name == "print" || name == "printu") {
    if (n != 1) return error(WrongCount("print"));
    nodes.push_back(std::make_unique<ExpEcho>(this, token.arguments[0], name == "printu"));
  } else if (name == "loop") {
    if (n < 1 || n > 6) return error(WrongCount("loop"));
    auto node = std::make_unique<ExpLoop>(this, std::move(token.arguments));
    while (head < tokens.size()) {
      if (tokens[head].name == "endloop") {
        ++head;
        break;
      }
      ParseNode(tokens, head, node->body);
    }
    nodes.push_back(std::move(node));
  } else if (name == "set") {
    if (n != 2) return error(WrongCount("set"));
    nodes.push_back(std::make_unique<ExpSet>(this, token.arguments[0], token.arguments[1]));
  } else {
    error("Unrecognized command '" + name + "'.");
  }
}

ExpList ParseTemplateText(TemplateFile& file, std::string_view text) {
  TokenList tokens = TokenizeText(text);
  ExpList nodes;
  size_t head = 0;
  while (head < tokens.size()) file.ParseNode(tokens, head, nodes);
  return nodes;
}

void TemplateFile::Run(std::string_view text, TemplateOutput& output, VariableMap& variables, KernelDevice& device) {
  ExpList nodes = ParseTemplateText(*this, text);
  std::shared_ptr<const WebSettings> settings = CurrentWebSettings();
  // Set before every run, so each page sees the escaped last query.
  if (settings->hasLastSearchQuery) variables["last_query"] = HtmlEscape(settings->lastSearchQuery);
  RunExpList(nodes, output, variables, device);
}

void RunExpList(const ExpList& list, TemplateOutput& output, VariableMap& variables, KernelDevice& device) {
  for (const auto& node : list) {
    // Step is called on the output before each node runs.
    output.Step();
    node->Execute(output, variables, device);
  }
}

void ExpHtml::Execute(TemplateOutput& output, VariableMap&, KernelDevice&) { output.Write(text_); }

void ExpEcho::Execute(TemplateOutput& output, VariableMap& variables, KernelDevice&) {
  // The value's address is remembered per variable map, so later runs, such as loop rows, skip the
  // lookup. An unset variable prints nothing and remembers nothing.
  if (map_ != &variables) {
    auto it = variables.find(name_);
    if (it == variables.end()) return;
    map_ = &variables;
    value_ = &it->second;
  }
  // For printu, the value is HTML-unescaped first, but only when it holds '&', and is then encoded
  // for a link.
  if (passable_) {
    // Into the node's own room, kept from row to row of a loop.
    std::string_view raw = *value_;
    if (raw.find('&') != std::string_view::npos) {
      unescaped_.clear();
      AppendHtmlUnescaped(unescaped_, raw);
      raw = unescaped_;
    }
    passableText_.clear();
    AppendPassableForLink(passableText_, raw);
    output.Write(passableText_);
  } else if (File()->Environment().plainText) {
    output.Write(BlankControlCharacters(HtmlUnescape(*value_)));
  } else {
    output.Write(*value_);
  }
}

void ExpSet::Execute(TemplateOutput&, VariableMap& variables, KernelDevice&) { variables[name_] = value_; }

void ExpIf::Execute(TemplateOutput& output, VariableMap& variables, KernelDevice& device) {
  auto it = variables.find(name_);
  // A variable set to an empty string counts as unset.
  bool set = it != variables.end() && !it->second.empty();
  RunExpList(set ? thenList : elseList, output, variables, device);
}

void ExpInclude::Execute(TemplateOutput& output, VariableMap& variables, KernelDevice& device) {
  TemplateFile* parent = File();
  // The nested file would have depth Depth()+1, so the limit is checked before anything is loaded.
  if (parent->Depth() + 1 > kMaxIncludeDepth) {
    output.Write("Cannot include '" + HtmlEscape(name_) + "': nested too deeply.");
    return;
  }
  std::string text, detail;
  TemplateSource* source = parent->Environment().source;
  if (!source || !source->Load(name_, text, detail)) {
    // Load sets detail to the name or to the resolver's message, and it is escaped before being
    // written into the page.
    output.Write("Cannot include '" + HtmlEscape(detail.empty() ? name_ : detail) + "'.");
    return;
  }
  // The included file shares the caller's output and variables, so values it sets are seen after
  // the include.
  TemplateFile included(name_, parent->Environment(), parent->Depth() + 1);
  included.Run(text, output, variables, device);
}

}  // namespace hub
