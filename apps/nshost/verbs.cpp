// The verb table of nshost: each command's words are read here and handed to
// the host's verb of the same name.
#include "verbs.h"

#include <cstring>
#include <map>
#include <vector>

namespace hub::nshost {

using namespace hub::platform;

// Printed as it is by help. Nothing ties this text to kVerbs, so a verb added there needs its line
// here too; quit is handled in RunCommand and is not in the table.
const char* const kHelp =
    "info                 the namespace: product, module, class id, attach, live objects\n"
    "register MODULE      register a build of the shell library as the namespace\n"
    "unregister MODULE    remove its registration\n"
    "cd PATH              open a folder: a name, a path (Artists\\Aurora Tide), .. or /\n"
    "back                 the folder before the last cd\n"
    "pwd                  the folder's name in the address bar\n"
    "ls                   the right pane: the view's list as a table (* selected, > current), the\n"
    "                     status bar and the toolbar; message rows as plain lines\n"
    "ls -l                the listing itself: position, name, kind, attributes (F folder, S sub-folders,\n"
    "                     D drop target), count, icon\n"
    "sort COLUMN          sort by a shown column (again: the other way)\n"
    "cols                 the header menu (its columns, checked when shown)\n"
    "col NAME on|off      show or hide a column; col reset, col compact\n"
    "mode MODE            icons, small, list or details\n"
    "sel ROWS             select rows (0,2,5), all, none or invert\n"
    "key KEY              Enter, Alt+Enter, Delete, Ctrl+A, Ctrl+C, Ctrl+V, Shift+Insert in the list\n"
    "open ROW             double-click a row (its number or its name)\n"
    "tb BUTTON            press a toolbar button (its text or command)\n"
    "bar BUTTON           press a button of the folder's button bar\n"
    "menus                the merged menus of the view\n"
    "media KEY            a media key: next, prev, stop, play\n"
    "pmenu                Ctrl + right click: the playback menu\n"
    "refresh              the view re-reads its folder\n"
    "wait refresh [SECS]  serve the windows until the tree is told to refresh (a transfer or another\n"
    "                     program's change ends so); default 600 s\n"
    "enum FLAGS           the raw enumeration (32 folders, 64 non-folders, 96 both)\n"
    "tree [DEPTH]         the folder tree below this folder (default depth 2), again on F5\n"
    "notify               the change notices received (removed, made, updated)\n"
    "menu [ROWS]          the context menu of rows (0,2,5), or of this folder: ids, greyed, checked\n"
    "do ENTRY [ROWS]      run a menu entry: its id or its path (\"Add to Playlist/Create New Playlist...\")\n"
    "delete ROWS          Delete; remove ROWS: Remove from Playlist/Queue; props ROWS: Properties\n"
    "play ROWS            Play in ...; queue ROWS: Queue on Jukebox\n"
    "playlist new NAME [ROWS]   a new playlist (of the rows' tracks)\n"
    "playlist add PLAYLIST ROWS add the rows' tracks to a playlist\n"
    "backup all|ROWS DIR  back up every playlist, or the rows' playlists, into DIR\n"
    "note new NAME        a new note here (in Notes); contact new NAME likewise in Contacts\n"
    "copy ROWS [FOLDER]   Ctrl+C on the rows: Copy to Computer (into FOLDER when given)\n"
    "clip files PATHS     the computer's file manager copies files to the clipboard\n"
    "paste                Ctrl+V: paste the clipboard's files into this folder\n"
    "drop PATHS on FOLDER drop files of the computer on a folder (from here or the top; . is here)\n"
    "drag ROWS to TARGET  drag rows to a folder, to 'row N' of this view or to 'dir:PATH' on the\n"
    "                     computer; --escape lets go with Escape, --middle holds the middle button\n"
    "answer ...           in a script: what the next message box or dialog is answered with\n"
    "                     (ok, cancel, yes, no, N, press N, set N TEXT, menu N, folder PATH, name NAME,\n"
    "                     file PATH, color #RRGGBB, drop PATH|PATH, wait MS)\n"
    "help                 this text\n"
    "quit                 close the namespace and leave\n"
    "A name or path with blanks goes in double quotes: drop \"/music/Low Tide.flac\" on \"Audio Tracks\"\n";

namespace {

// A command line: the line as typed and its words.
struct Line {
  // Only references are held, so a Line must not outlive the text and words it was built from;
  // RunCommand builds it as a temporary while both are alive.
  const std::string& text;
  const std::vector<std::string>& words;
  // Indexes words[0] with no check; RunCommand builds a Line only after it has seen that words is
  // not empty.
  const std::string& verb() const { return words[0]; }
};

// The rest of the line after the verb, blanks and one pair of quotes
// trimmed; a verb that names a column, row or button needs it.
std::string ArgumentOf(const Line& l) {
  // Looks for the verb's first occurrence in the text and skips the spaces after it. `sort "Date
  // Added"` gives rest `"Date Added"`, which Unquoted turns into Date Added; nothing left after
  // the verb throws.
  const std::string& verb = l.verb();
  size_t at = l.text.find_first_not_of(' ', l.text.find(verb) + verb.size());
  std::string rest = at == std::string::npos ? std::string() : l.text.substr(at);
  rest = Unquoted(rest);
  if (rest.empty()) throw CommandError(verb + " needs an argument (help lists them)");
  return rest;
}

void RunHelp(Host&, const Line&) { PrintText(kHelp); }
void RunInfo(Host& host, const Line&) { host.Info(); }

// Serves both register and unregister; the verb alone chooses the boolean. Exactly one path word
// is accepted, and the namespace is reopened after either one.
void RunRegister(Host& host, const Line& l) {
  std::vector<std::string> a = QuotedWords(l.text);
  if (a.size() != 2) throw CommandError(l.verb() + " needs one module path (quoted when it has blanks)");
  host.Register(a[1], l.verb() == "register");
  host.Open();
}

// With no argument the target is "/". Inner blanks are kept and only one outer pair of quotes is
// stripped, so `cd Artists\Aurora Tide` works without quotes.
void RunCd(Host& host, const Line& l) {
  size_t at = l.text.find_first_not_of(' ', l.text.find("cd") + 2);
  std::string target = at == std::string::npos ? std::string("/") : l.text.substr(at);
  if (target.size() >= 2 && target.front() == '"' && target.back() == '"') target = target.substr(1, target.size() - 2);
  host.Cd(target);
}

void RunBack(Host& host, const Line&) { host.Back(); }
void RunPwd(Host& host, const Line&) { host.Pwd(); }

// Only "-l" as the second word selects the long listing; any other words are ignored and plain ls
// runs.
void RunLs(Host& host, const Line& l) {
  if (l.words.size() > 1 && l.words[1] == "-l") host.LsLong();
  else host.Ls();
}

void RunSort(Host& host, const Line& l) { host.Sort(ArgumentOf(l)); }
void RunOpen(Host& host, const Line& l) { host.OpenRow(ArgumentOf(l)); }
void RunToolbar(Host& host, const Line& l) { host.ToolbarButton(ArgumentOf(l)); }
void RunBar(Host& host, const Line& l) { host.BarButton(ArgumentOf(l)); }

// "reset" and "compact" go straight to fixed command ids. Otherwise the last word must be on or
// off and the part before it is the column name: `col "Date Added" off` hides Date Added. A single
// word leaves cut at npos and throws.
void RunCol(Host& host, const Line& l) {
  std::string rest = ArgumentOf(l);
  if (rest == "reset") return host.Command(3064);
  if (rest == "compact") return host.Command(3066);
  size_t cut = rest.rfind(' ');
  std::string state = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
  if (state != "on" && state != "off") throw CommandError("col NAME on|off, col reset or col compact");
  host.Column(Unquoted(rest.substr(0, cut)), state == "on");
}

void RunCols(Host& host, const Line&) { host.ShowHeaderMenu(); }

// Exactly one mode word is accepted, and its mapped command id is sent to host.Command.
void RunMode(Host& host, const Line& l) {
  static const std::map<std::string, int> kModes = {{"icons", 2021}, {"small", 2022}, {"list", 2023}, {"details", 2024}};
  auto it = l.words.size() == 2 ? kModes.find(l.words[1]) : kModes.end();
  if (it == kModes.end()) throw CommandError("mode icons|small|list|details");
  host.Command(it->second);
}

void RunSel(Host& host, const Line& l) {
  if (l.words.size() != 2) throw CommandError("sel ROWS|all|none|invert (rows as 0,2,3)");
  host.Select(l.words[1]);
}

void RunKey(Host& host, const Line& l) {
  if (l.words.size() != 2) throw CommandError("key needs one key");
  host.Key(l.words[1]);
}

void RunMenus(Host& host, const Line&) { host.Menus(); }

void RunMedia(Host& host, const Line& l) {
  if (l.words.size() != 2) throw CommandError("media next|prev|stop|play");
  host.Media(l.words[1]);
}

void RunPlaybackMenu(Host& host, const Line&) { host.PlaybackMenu(); }
void RunRefresh(Host& host, const Line&) { host.RefreshView(); }

// Takes "refresh" and at most one number of seconds, bounded by UINT32_MAX; without it the wait is
// 600 seconds.
void RunWait(Host& host, const Line& l) {
  const auto& w = l.words;
  if (w.size() < 2 || w.size() > 3 || w[1] != "refresh") throw CommandError("wait refresh [SECONDS]");
  host.WaitForRefresh(w.size() == 3 ? static_cast<uint32_t>(ParseNumber(w[2], "wait refresh", UINT32_MAX)) : 600);
}

// Without flags it enumerates folders and non-folders together (96, per the help text); a given
// number is bounded by 0 and UINT32_MAX.
void RunEnum(Host& host, const Line& l) {
  host.Enum(l.words.size() > 1 ? static_cast<uint32_t>(ParseNumber(l.words[1], "enum", UINT32_MAX, 0))
                               : SHCONTF_FOLDERS | SHCONTF_NONFOLDERS);
}

// Without an argument the tree depth is 2.
void RunTree(Host& host, const Line& l) { host.Tree(l.words.size() > 1 ? ParseCount(l.words[1], "tree") : 2); }
void RunNotify(Host& host, const Line&) { host.Notify(); }

// The context-menu verbs and their shortcuts (each a right click and a
// choice) read the line with quotes grouping names ("Road Trip").
std::vector<int> RowsAt(const std::vector<std::string>& a, size_t i) {
  // A missing word gives an empty row list; for menu that means the current folder's own menu.
  return a.size() > i ? ParseRows(a[i]) : std::vector<int>();
}

// n counts the verb, so Need(a, 2, ...) demands one argument after it.
void Need(const std::vector<std::string>& a, size_t n, const std::string& usage) {
  if (a.size() < n) throw CommandError("usage: " + usage);
}

// Quotes group words here, so a quoted row name with blanks stays one word.
void RunMenu(Host& host, const Line& l) { host.ContextMenu(RowsAt(QuotedWords(l.text), 1)); }

void RunDo(Host& host, const Line& l) {
  std::vector<std::string> a = QuotedWords(l.text);
  Need(a, 2, "do ID|\"Entry/Sub entry\" [ROWS]");
  host.Do(a[1], RowsAt(a, 2));
}

// delete, remove, props and queue: a menu command on the rows.
void RunRowCommand(Host& host, const Line& l) {
  // at() cannot miss, because kVerbs routes only these four verbs here; each maps to the id string
  // passed to host.Do.
  static const std::map<std::string, const char*> kCommands = {
      {"delete", "3035"}, {"remove", "3085"}, {"props", "3044"}, {"queue", "3055"}};
  std::vector<std::string> a = QuotedWords(l.text);
  // Unlike menu, these verbs require rows.
  Need(a, 2, l.verb() + " ROWS");
  host.Do(kCommands.at(l.verb()), RowsAt(a, 1));
}

void RunPlay(Host& host, const Line& l) {
  std::vector<std::string> a = QuotedWords(l.text);
  Need(a, 2, "play ROWS");
  // Runs the menu entry whose text starts with "Play in ", whatever follows; the last argument is
  // the name used when describing it.
  host.DoEntryStartingWith("Play in ", RowsAt(a, 1), "Play in entry");
}

void RunPlaylist(Host& host, const Line& l) {
  std::vector<std::string> a = QuotedWords(l.text);
  if (a.size() >= 3 && a[1] == "new") {
    // The name and an OK press are set up before host.Do and stay in scope through it, so the
    // naming dialog the command opens gets them. With rows, as in playlist new "Road Trip" 0,2, id
    // "6000" runs on them; without rows, "3045" runs alone.
    Host::Preanswers answers(host, {ui::UiAction::Set(kNameEditId, a[2]), ui::UiAction::Press(ui::kIdOk)});
    return a.size() > 3 ? host.Do("6000", RowsAt(a, 3)) : host.Do("3045", {});
  }
  // add needs the playlist name and rows: four words at least.
  if (a.size() >= 4 && a[1] == "add") return host.AddToPlaylist(a[2], RowsAt(a, 3));
  throw CommandError("usage: playlist new NAME [ROWS] | playlist add PLAYLIST ROWS");
}

void RunBackup(Host& host, const Line& l) {
  std::vector<std::string> a = QuotedWords(l.text);
  Need(a, 3, "backup all|ROWS FOLDER");
  // The folder to back up into, a[2], is set up as the folder-picker answer. "all" runs "4030"
  // with no rows; anything else is read as rows for "3037".
  Host::Preanswers answers(host, {ui::UiAction::PickFolder(a[2])});
  return a[1] == "all" ? host.Do("4030", {}) : host.Do("3037", RowsAt(a, 1));
}

// note new NAME, contact new NAME: in the Notes or Contacts folder.
void RunNewEntry(Host& host, const Line& l) {
  // note and contact run the same id "3043"; only the current folder differs, and the name is
  // answered into the dialog as in playlist new.
  std::vector<std::string> a = QuotedWords(l.text);
  if (a.size() < 3 || a[1] != "new") throw CommandError("usage: " + l.verb() + " new NAME");
  Host::Preanswers answers(host, {ui::UiAction::Set(kNameEditId, a[2]), ui::UiAction::Press(ui::kIdOk)});
  host.Do("3043", {});
}

void RunCopy(Host& host, const Line& l) {
  if (l.words.size() < 2) throw CommandError("copy ROWS [FOLDER]");
  // The folder is the text after the first occurrence of the rows word that follows "copy". `copy
  // 0,2 "C:\Out Dir"` gives rows 0,2 and the text ` "C:\Out Dir"`, which goes through Unquoted;
  // with no folder that text is empty.
  size_t at = l.text.find(l.words[1], l.text.find("copy") + 4) + l.words[1].size();
  host.Copy(l.words[1], Unquoted(l.text.substr(at)));
}

void RunClip(Host& host, const Line& l) {
  std::vector<std::string> w = QuotedWords(l.text);
  if (w.size() < 3 || w[1] != "files") throw CommandError("clip files PATHS");
  // Every word from the third on is a path, and quotes keep a path with blanks as one word.
  host.ClipFiles(std::vector<std::string>(w.begin() + 2, w.end()));
}

// Pasting is the same as pressing Ctrl+V in the list.
void RunPaste(Host& host, const Line&) { host.Key("Ctrl+V"); }

// Paths with blanks are quoted ("/music/Low Tide.flac"); " on " inside quotes is part of a name.
void RunDrop(Host& host, const Line& l) {
  const std::string& line = l.text;
  // Splits at the last " on " outside quotes: `drop "/a/on b.mp3" x.mp3 on "Audio Tracks"` gives
  // paths /a/on b.mp3 and x.mp3 and the folder Audio Tracks. A match before the verb's end is
  // refused.
  const size_t from = line.find("drop") + 4, on = FindUnquotedLast(line, " on ");
  if (on == std::string::npos || on < from) throw CommandError("drop PATHS on FOLDER");
  std::vector<std::string> paths = QuotedWords(line.substr(from, on - from));
  if (paths.empty()) throw CommandError("drop PATHS on FOLDER");
  host.DropFiles(paths, Unquoted(line.substr(on + 4)));
}

void RunDrag(Host& host, const Line& l) {
  // Splits at the first " to " in the line. The four-word minimum covers verb, rows, "to" and
  // target.
  size_t to = l.text.find(" to ");
  if (l.words.size() < 4 || to == std::string::npos)
    throw CommandError("drag ROWS to FOLDER|row N|dir:PATH [--escape] [--middle]");
  std::string target = l.text.substr(to + 4);
  bool escape = false, middle = false;
  for (const char* flag : {" --escape", " --middle"}) {
    // Every occurrence of each flag is removed from the target, wherever it sits, so `drag 0,1 to
    // "Road Trip" --escape` leaves the target "Road Trip" with escape set.
    for (size_t at; (at = target.find(flag)) != std::string::npos;) {
      (std::string(flag) == " --escape" ? escape : middle) = true;
      target.erase(at, std::strlen(flag));
    }
  }
  target = Unquoted(target);
  // The quotes after "dir:" are stripped too, so dir:"C:\My Music" becomes dir:C:\My Music.
  if (target.rfind("dir:", 0) == 0) target = "dir:" + Unquoted(target.substr(4));
  host.Drag(l.words[1], target, escape, middle);
}

void RunAnswer(Host& host, const Line& l) {
  // Only a script has an answer queue; each parsed action is pushed in the order written.
  if (!host.script()) throw CommandError("answer is for scripts; a person answers here directly");
  for (const ui::UiAction& a : ParseAnswer(l.words, l.text)) host.script()->Push(a);
}

struct Verb {
  const char* name;
  void (*run)(Host& host, const Line& line);
};

// Searched in order and the first name that matches wins. Several verbs share one handler, which
// tells them apart by l.verb().
constexpr Verb kVerbs[] = {
    {"help", RunHelp},         {"info", RunInfo},          {"register", RunRegister},
    {"unregister", RunRegister}, {"cd", RunCd},            {"back", RunBack},
    {"pwd", RunPwd},           {"ls", RunLs},              {"sort", RunSort},
    {"col", RunCol},           {"open", RunOpen},          {"tb", RunToolbar},
    {"bar", RunBar},           {"cols", RunCols},          {"mode", RunMode},
    {"sel", RunSel},           {"key", RunKey},            {"menus", RunMenus},
    {"media", RunMedia},       {"pmenu", RunPlaybackMenu}, {"refresh", RunRefresh},
    {"wait", RunWait},         {"enum", RunEnum},          {"tree", RunTree},
    {"notify", RunNotify},     {"menu", RunMenu},          {"do", RunDo},
    {"delete", RunRowCommand}, {"remove", RunRowCommand},  {"props", RunRowCommand},
    {"queue", RunRowCommand},  {"play", RunPlay},          {"playlist", RunPlaylist},
    {"backup", RunBackup},     {"note", RunNewEntry},      {"contact", RunNewEntry},
    {"copy", RunCopy},         {"clip", RunClip},          {"paste", RunPaste},
    {"drop", RunDrop},         {"drag", RunDrag},          {"answer", RunAnswer},
};

}  // namespace

// Blank lines and lines whose first word starts with '#' are skipped, and quit or exit end the
// session before the table is searched. An unknown verb throws, and errors from a handler pass
// through to the caller.
Outcome RunCommand(Host& host, const std::string& text) {
  std::vector<std::string> words = Words(text);
  if (words.empty() || words[0][0] == '#') return Outcome::Continue;
  const std::string& verb = words[0];
  if (verb == "quit" || verb == "exit") return Outcome::Quit;
  for (const Verb& v : kVerbs) {
    if (verb != v.name) continue;
    v.run(host, Line{text, words});
    return Outcome::Continue;
  }
  throw CommandError("unknown command: " + verb + " (help lists them)");
}

}  // namespace hub::nshost
