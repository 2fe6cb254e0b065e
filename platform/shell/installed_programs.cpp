// Installed players from the XDG desktop entries and PATH, kept in the
// registry's classes as Windows keeps them.
#include "platform/shell/installed_programs.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/ascii.h"
#include "platform/log.h"
#include "platform/unique_fd.h"

// The process environment, passed to the spawned xdg-mime so it sees the same settings.
extern char** environ;

namespace hub::platform {
namespace {

// Prefix of every classes key. The reads below try the current user's hive first, then the
// machine's.
constexpr std::string_view kUserClasses = "Software\\Classes\\";
// Desktop entries are read only up to 64 KiB; lines past that are ignored.
constexpr size_t kMaxEntryBytes = 64 * 1024;
// Players looked up on PATH even when they have no desktop entry.
constexpr const char* kPathPlayers[] = {"mpv", "vlc", "audacious", "mplayer"};
constexpr std::string_view kPlaylistMimeType = "audio/x-mpegurl";

// Requires a regular file this process may execute, so a directory with its x bit set is refused.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The fallback search path when PATH is unset.
std::string SearchPath() {
  const char* p = std::getenv("PATH");
  return p ? p : "/usr/local/bin:/usr/bin:/bin";
}

// Any MIME type containing "mpegurl" in any case counts, such as "audio/x-mpegurl" or
// "application/vnd.apple.mpegurl".
bool PlaysM3u(const DesktopEntry& e) {
  for (const std::string& t : e.mimeTypes)
    if (AsciiLower(t).find("mpegurl") != std::string::npos) return true;
  return false;
}

// The first word of an Exec line, quotes and escapes removed.
std::string ExecProgram(std::string_view exec) {
  size_t i = exec.find_first_not_of(" \t");
  if (i == std::string_view::npos) return {};
  std::string word;
  // In a quoted word a backslash keeps the next character, so "\"/opt/a b/run\" %f" gives "/opt/a
  // b/run". An unquoted word ends at the first space or tab.
  if (exec[i] == '"') {
    for (++i; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      word += exec[i];
    }
  } else {
    for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) word += exec[i];
  }
  return word;
}

// The user's data folder comes first, then XDG_DATA_DIRS or its default; ListDesktopEntries lets
// earlier folders hide later ones.
std::vector<std::string> DataDirs() {
  std::vector<std::string> dirs;
  if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home) {
    dirs.emplace_back(home);
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    dirs.push_back(std::string(h) + "/.local/share");
  }
  const char* list = std::getenv("XDG_DATA_DIRS");
  std::string all = list && *list ? list : "/usr/local/share:/usr/share";
  // at may equal size so the piece after the last colon is taken. Empty pieces are skipped, so
  // "/a::/b" gives /a and /b.
  for (size_t at = 0; at <= all.size();) {
    size_t cut = all.find(':', at);
    if (cut == std::string::npos) cut = all.size();
    if (cut > at) dirs.push_back(all.substr(at, cut - at));
    at = cut + 1;
  }
  return dirs;
}

// The desktop's default application id for a MIME type ("" when none).
std::string DefaultApplicationFor(std::string_view mimeType) {
  // Runs "xdg-mime query default <type>" with its output sent to a pipe; every failure gives "".
  std::string program = FindOnPath("xdg-mime", SearchPath());
  if (program.empty()) return {};
  int fds[2];
  // Both ends are close-on-exec. The child's standard output is a dup2 copy, which does not carry
  // that flag, so only it survives the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  // Standard input and error go to /dev/null, so the child reads end of file and writes nothing to
  // our terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string type(mimeType);
  char* argv[] = {program.data(), const_cast<char*>("query"), const_cast<char*>("default"), type.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  writeEnd.Reset();  // the child's copy is what keeps the pipe open
  std::string out;
  if (rc == 0) {
    char buf[512];
    // Reads until end of file or roughly 4 KiB, then reaps the child, retrying waitpid while it is
    // interrupted.
    for (ssize_t n; out.size() < 4096 && (n = ::read(readEnd.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  readEnd.Reset();
  // Only the first line of the answer is kept.
  size_t end = out.find_first_of("\r\n");
  out = out.substr(0, end);
  // One desktop id: a file name, nothing that could reach another key.
  if (out.find_first_of("\\/ ;") != std::string::npos) return {};
  return out;
}

// Makes the key under the user's classes and writes one string. A failure is logged, not returned.
void WriteClassesString(std::string_view key, std::string_view name, std::string_view value) {
  Registry& r = Registry::Instance();
  std::string full = std::string(kUserClasses) + std::string(key);
  Status written = r.CreateKey(Hive::CurrentUser, full);
  if (written.ok()) written = r.Write(Hive::CurrentUser, full, name, RegistryValue::String(value));
  // A mirror made again at each start: a program left out is only not offered.
  if (!written.ok()) LogError("installed players", written.message());
}

// Wraps the path in double quotes so a path with spaces stays one argument in the command.
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The key name of a program: its file name, without characters a key cannot hold.
std::string ApplicationKeyName(const std::string& program) {
  // With no slash, rfind gives npos and npos + 1 is 0, so the whole string is kept. A backslash
  // would split a registry key, so "/opt/a\\b" gives "a_b".
  std::string name = program.substr(program.rfind('/') + 1);
  for (char& c : name)
    if (c == '\\') c = '_';
  return name;
}

}  // namespace

// The user's value wins; the machine's is read only when the user has none.
std::optional<RegistryValue> ReadClassesValue(std::string_view key, std::string_view name) {
  Registry& r = Registry::Instance();
  std::string k = std::string(kUserClasses) + std::string(key);
  if (auto v = r.Read(Hive::CurrentUser, k, name)) return v;
  return r.Read(Hive::LocalMachine, k, name);
}

std::string ReadClassesString(std::string_view key, std::string_view name) {
  auto v = ReadClassesValue(key, name);
  // Missing values and values of other types both give "".
  return v && v->type == ValueType::String ? v->data : std::string();
}

bool ClassesKeyExists(std::string_view key) {
  Registry& r = Registry::Instance();
  std::string k = std::string(kUserClasses) + std::string(key);
  return r.KeyExists(Hive::CurrentUser, k) || r.KeyExists(Hive::LocalMachine, k);
}

// User subkeys come first, then machine subkeys not already listed, so a name present in both
// appears once.
std::vector<std::string> ListClassesSubkeys(std::string_view key) {
  Registry& r = Registry::Instance();
  std::string k = std::string(kUserClasses) + std::string(key);
  std::vector<std::string> out = r.ListSubkeys(Hive::CurrentUser, k);
  for (std::string& name : r.ListSubkeys(Hive::LocalMachine, k))
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  return out;
}

// Replaces %NAME% with the variable's value. An unknown name, "%%" and a lone % are copied as
// written: with HOME=/h, "%HOME%/x" gives "/h/x" while "%NOPE%" stays.
std::string ExpandEnvironmentStrings(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t close = text[i] == '%' ? text.find('%', i + 1) : std::string_view::npos;
    if (close != std::string_view::npos && close > i + 1) {
      std::string name(text.substr(i + 1, close - i - 1));
      if (const char* v = std::getenv(name.c_str())) {
        out += v;
        i = close + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// Reads the extension's "Application" value in the user's hive only and caps it at 260 characters.
std::string UserChosenApplication(std::string_view extension) {
  auto v = Registry::Instance().Read(Hive::CurrentUser, std::string(kFileExtsKey) + std::string(extension), "Application");
  if (!v || v->type != ValueType::String) return {};
  // A name, never a path into other keys.
  if (v->data.find('\\') != std::string::npos) return {};
  return v->data.substr(0, 260);
}

std::string UserChosenOpenCommand(std::string_view extension) {
  std::string app = UserChosenApplication(extension);
  if (app.empty()) return {};
  // The command found under Applications\<app> is cut to 4095 characters.
  return ReadClassesString("Applications\\" + app + "\\shell\\open\\command", "").substr(0, 4095);
}

// A name containing a slash is used only if it is absolute and executable. Otherwise each
// non-empty piece of searchPath is tried in order, and the first executable match wins.
std::string FindOnPath(std::string_view program, const std::string& searchPath) {
  if (program.empty()) return {};
  if (program.find('/') != std::string_view::npos) {
    std::string p(program);
    return program.front() == '/' && IsExecutableFile(p) ? p : std::string();
  }
  for (size_t at = 0; at <= searchPath.size();) {
    size_t cut = searchPath.find(':', at);
    if (cut == std::string::npos) cut = searchPath.size();
    if (cut > at) {
      std::string candidate = searchPath.substr(at, cut - at) + "/" + std::string(program);
      if (IsExecutableFile(candidate)) return candidate;
    }
    at = cut + 1;
  }
  return {};
}

std::optional<DesktopEntry> ReadDesktopEntry(const std::string& file, const std::string& searchPath) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  DesktopEntry e;
  // The id is the file name, such as "mpv.desktop", which is what RegisterInstalledPlayers
  // compares with the desktop default.
  e.id = file.substr(file.rfind('/') + 1);
  std::string line, exec, type;
  bool inMain = false, hidden = false;
  size_t read = 0;
  // read counts each line plus its newline; once the total passes kMaxEntryBytes the loop stops.
  while (std::getline(in, line) && (read += line.size() + 1) <= kMaxEntryBytes) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Only keys inside [Desktop Entry] count. Any other group header switches them off until
      // that group appears again.
      inMain = line == "[Desktop Entry]";
      continue;
    }
    if (!inMain) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Spaces are trimmed at the end of the key and the start of the value. Localised keys such as
    // Name[de] match none of the names below.
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    size_t start = value.find_first_not_of(' ');
    value = start == std::string::npos ? std::string() : value.substr(start);
    if (key == "Name") e.name = value;
    else if (key == "Exec") exec = value;
    else if (key == "Type") type = value;
    else if (key == "Hidden") hidden = value == "true";
    else if (key == "MimeType") {
      // MimeType is a ;-separated list; empty items are skipped.
      for (size_t at = 0; at < value.size();) {
        size_t cut = value.find(';', at);
        if (cut == std::string::npos) cut = value.size();
        if (cut > at) e.mimeTypes.push_back(value.substr(at, cut - at));
        at = cut + 1;
      }
    }
  }
  // Hidden entries and any Type other than Application are dropped; a missing Type is accepted.
  if (hidden || (!type.empty() && type != "Application")) return std::nullopt;
  std::string program = ExecProgram(exec);
  // A field code or an assignment (env VAR=...) is no program of its own.
  if (program.empty() || program[0] == '%' || program.find('=') != std::string::npos) return std::nullopt;
  // A bare name is searched on searchPath. realpath then resolves links, so two routes to the same
  // program compare equal.
  e.program = FindOnPath(program, searchPath);
  if (e.program.empty()) return std::nullopt;
  if (char* real = ::realpath(e.program.c_str(), nullptr)) {
    e.program = real;
    std::free(real);
  }
  return e;
}

// Folders are scanned in DataDirs order with names sorted within each, so the result repeats from
// run to run.
std::vector<DesktopEntry> ListDesktopEntries(const std::string& searchPath) {
  std::vector<DesktopEntry> entries;
  std::set<std::string> seen;
  for (const std::string& dir : DataDirs()) {
    std::string apps = dir + "/applications";
    DIR* d = ::opendir(apps.c_str());
    if (!d) continue;
    std::vector<std::string> names;
    while (dirent* ent = ::readdir(d)) {
      std::string n = ent->d_name;
      if (n.size() > 8 && n.compare(n.size() - 8, 8, ".desktop") == 0) names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      if (!seen.insert(n).second) continue;  // the earlier folder's entry hides this one
      if (auto e = ReadDesktopEntry(apps + "/" + n, searchPath)) entries.push_back(std::move(*e));
    }
  }
  return entries;
}

// Each desktop entry that plays m3u gets the open command "\"<program>\" \"%1\"" under
// Applications\<name>, then each PATH player not yet written does too. The first writer of a key
// name wins. If the desktop default for playlists is a listed entry, .m3u points at its id and the
// id's DefaultIcon at its program.
void RegisterInstalledPlayers() {
  const std::string path = SearchPath();
  std::vector<DesktopEntry> entries = ListDesktopEntries(path);
  std::set<std::string> written;
  for (const DesktopEntry& e : entries) {
    if (!PlaysM3u(e)) continue;
    std::string app = ApplicationKeyName(e.program);
    if (!written.insert(app).second) continue;
    WriteClassesString("Applications\\" + app + "\\shell\\open\\command", "", Quoted(e.program) + " \"%1\"");
    // FriendlyCache under shell holds the entry's display name.
    if (!e.name.empty()) WriteClassesString("Applications\\" + app + "\\shell", "FriendlyCache", e.name);
  }
  for (const char* player : kPathPlayers) {
    std::string program = FindOnPath(player, path);
    if (program.empty()) continue;
    // Resolved as the desktop entries are, so a link to a program already written gives the same
    // key name and is skipped.
    if (char* real = ::realpath(program.c_str(), nullptr)) {
      program = real;
      std::free(real);
    }
    std::string app = ApplicationKeyName(program);
    if (!written.insert(app).second) continue;
    WriteClassesString("Applications\\" + app + "\\shell\\open\\command", "", Quoted(program) + " \"%1\"");
  }
  // Only the desktop default for audio/x-mpegurl is asked.
  std::string type = DefaultApplicationFor(kPlaylistMimeType);
  if (type.empty()) return;
  for (const DesktopEntry& e : entries) {
    // The default is used only when it names one of the entries that were read.
    if (e.id != type) continue;
    WriteClassesString(".m3u", "", type);
    WriteClassesString(type + "\\DefaultIcon", "", e.program + ",0");
    return;
  }
}

// The scan runs at most once per process. A call made while it runs waits for it to finish, and
// later calls return at once.
void RegisterInstalledPlayersOnce() {
  static std::once_flag once;
  std::call_once(once, RegisterInstalledPlayers);
}

// Compares the resolved path with every desktop entry's program, rescanning all folders on each
// call. The match gives the entry's name with an empty second field.
std::optional<FileVersionInfo> GetFileVersionInfo(const std::string& program) {
  std::string wanted = program;
  if (char* real = ::realpath(program.c_str(), nullptr)) {
    wanted = real;
    std::free(real);
  }
  for (const DesktopEntry& e : ListDesktopEntries(SearchPath()))
    if (e.program == wanted && !e.name.empty()) return FileVersionInfo{e.name, ""};
  return std::nullopt;
}

}  // namespace hub::platform
