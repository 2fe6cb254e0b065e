// The manager's option pages, the account editor and the options sheet.
#include "manager/options/option_pages.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/atomic_file.h"
#include "common/product_profile.h"
#include "common/settings.h"
#include "common/shell_routines.h"
#include "common/text.h"
#include "common/ui/tree_prop_sheet.h"
#include "common/version.h"
#include "platform/log.h"
#include "platform/unique_fd.h"

namespace hub {

using namespace platform::ui;

namespace {

// Builds and runs the manager's options sheet with a general page, a web-server page and an About
// page. Each page is built from a fixed template; its constructor loads fields from settings,
// DoDataExchange moves them to and from the controls, and OnApply writes them back, returning
// false to keep the sheet open when saving fails. The web page also keeps the remote-access
// accounts in a list view: it loads them from the account file in OnInitDialog, writes them back
// in OnApply before any setting, and then restarts the server. The tables below pair control ids,
// labels, setting names and member pointers, so the constructor, the exchange and the apply loop
// all walk the same rows.
constexpr int kMaxPort = 65535;

// One checkbox of the general page; `member` lets the same loop read or write whichever int field
// of the page the row belongs to.
struct GeneralSetting {
  int control;
  const char* label;
  const char* setting;
  int COptionGeneral::*member;
  uint32_t defaultValue;
};
// Row order sets the order of the checkboxes in the template and the order of writes in OnApply,
// where a failed write skips every later row.
constexpr GeneralSetting kGeneralSettings[] = {
    {1014, "Do not ask to confirm when exiting Manager.", "Gen_DisableKestMgrCloseConfirm",
     &COptionGeneral::disableCloseConfirm, 0},
    {1015, "Enable Shell Context Menu Integration (experimental).", "Gen_Tx_EnableContextMenu",
     &COptionGeneral::enableContextMenu, 1},
    {1021, "Increase Explorer-Manager communications timeout.", "Gen_DisableManagerTimeout",
     &COptionGeneral::disableManagerTimeout, 0},
    {1026, "Do not show Connect/Disconnect progress window.", "Gen_DisableSystrayProgress",
     &COptionGeneral::disableSystrayProgress, 0},
};

DialogTemplate GeneralTemplate() {
  DialogTemplate t{128, "General", {}};
  for (const auto& s : kGeneralSettings) t.controls.push_back({s.control, ControlKind::CheckBox, s.label});
  return t;
}

// The web page's checkboxes in the same pattern; there is no per-row default, and the constructor
// reads each one with 0.
struct WebCheck {
  int control;
  const char* label;
  const char* setting;
  int KestwebOptionsDlg::*member;
};
constexpr WebCheck kWebChecks[] = {
    {KestwebOptionsDlg::kDisable, "Disable Glimmet completely.", "KW_Disable", &KestwebOptionsDlg::disable},
    {KestwebOptionsDlg::kBlockRemote, "Disable remote access.", "KW_BlockRemote", &KestwebOptionsDlg::blockRemote},
    {KestwebOptionsDlg::kRequireAuth, "Require username and password for remote access.", "KW_RequireAuthentication",
     &KestwebOptionsDlg::requireAuth},
    {KestwebOptionsDlg::kLogLocal, "Log local accesses.", "KW_LogLocal", &KestwebOptionsDlg::logLocal},
    {KestwebOptionsDlg::kLogRemote, "Log remote accesses.", "KW_LogRemote", &KestwebOptionsDlg::logRemote},
    {KestwebOptionsDlg::kLogPages, "Log page accesses.", "KW_LogPages", &KestwebOptionsDlg::logPages},
    {KestwebOptionsDlg::kOldSkinMode, "Old Skin Mode", "KW_OldSkinMode", &KestwebOptionsDlg::oldSkinMode},
};

// The checkboxes come first, then the port edit, the skin combo, the account list and the buttons.
// Their ids come from the page's enum, so OnCommand and DoDataExchange use the same numbers.
DialogTemplate WebTemplate() {
  using K = KestwebOptionsDlg;
  DialogTemplate t{129, "Glimmet HTTP Options", {}};
  for (const auto& c : kWebChecks) t.controls.push_back({c.control, ControlKind::CheckBox, c.label});
  t.controls.insert(t.controls.end(), {
                                          {K::kPort, ControlKind::Edit, ""},
                                          {K::kSkin, ControlKind::ComboBox, ""},
                                          {K::kAccounts, ControlKind::ListView, ""},
                                          {K::kAdd, ControlKind::Button, "Add"},
                                          {K::kEdit, ControlKind::Button, "Edit"},
                                          {K::kDelete, ControlKind::Button, "Delete"},
                                          {K::kEditFile, ControlKind::Button, "Edit Usernames and Passwords"},
                                          {K::kViewLog, ControlKind::Button, "View Log"},
                                          {K::kClearLog, ControlKind::Button, "Clear Log"},
                                      });
  return t;
}

// True only for an existing regular file; a failed stat or a directory gives false.
bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string AppDataDir() { return SettingString("Gen_AppDataDir", ""); }
std::string InstallFolder() { return SettingString("", ""); }
std::string AccessLogPath() { return InstallFolder() + "/httplog.html"; }

// Removes every ':' because ParseAccounts splits a line at its first colon, so a colon in a user
// name would move that split. For example, "a:b" becomes "ab".
std::string WithoutColons(std::string text) {
  std::erase(text, ':');
  return text;
}

}  // namespace

// --- COptionGeneral

COptionGeneral::COptionGeneral() : PropertyPage(GeneralTemplate()) {
  // Each flag is loaded from its own setting, and the stored 32-bit value is cast to the page's
  // int field.
  for (const auto& s : kGeneralSettings) this->*s.member = static_cast<int>(SettingDword(s.setting, s.defaultValue));
}

void COptionGeneral::DoDataExchange(DataExchange& dx) {
  for (const auto& s : kGeneralSettings) dx.Check(s.control, this->*s.member);
}

// Once a write fails, the guard skips the remaining rows, so the message shows the first failure
// and later settings keep their old values.
bool COptionGeneral::OnApply() {
  platform::Status written;
  for (const auto& s : kGeneralSettings)
    if (written.ok()) written = WriteSettingDword(s.setting, static_cast<uint32_t>(this->*s.member));
  if (SettingWriteFailed(written)) {
    ShowMessage("Could not save the settings: " + written.message() + ".", kMbOk | kMbIconWarning);
    return false;
  }
  return true;
}

// --- Accounts

std::vector<Account> ParseAccounts(std::string_view text) {
  std::vector<Account> out;
  while (!text.empty()) {
    // A last line without '\n' is still parsed, because a missing newline ends `text` and not the
    // loop body.
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // A '#' anywhere starts a comment, including inside a password, which is why AskAccount
    // refuses '#'.
    line = line.substr(0, line.find('#'));
    std::string trimmed = TrimWhitespace(line);
    size_t colon = trimmed.find(':');
    // Blank lines and comment-only lines have no colon and are dropped. For "alice:p:w", the split
    // at the first colon gives user "alice" and password "p:w".
    if (colon == std::string::npos) continue;
    out.emplace_back(trimmed.substr(0, colon), trimmed.substr(colon + 1));
  }
  return out;
}

// Writes only "user:password\n" lines, so comment lines in the file, such as the template that
// OnEditFile writes, are lost the next time OnApply saves.
std::string FormatAccounts(const std::vector<Account>& accounts) {
  std::string out;
  for (const auto& [user, password] : accounts) out += user + ":" + password + "\n";
  return out;
}

// Only a one-character letter is looked up. For example, "T" gives 8049, while "TT" or an unlisted
// letter falls through to 8045.
int DefaultPortForLetter(std::string_view letter) {
  static constexpr std::pair<char, int> kPorts[] = {{'X', 8045}, {'W', 8042}, {'1', 8044}, {'P', 8046},
                                                    {'H', 8047}, {'V', 8048}, {'T', 8049}, {'L', 8050}};
  if (letter.size() == 1)
    for (const auto& [c, port] : kPorts)
      if (c == letter[0]) return port;
  return 8045;
}

// An empty result means there is no account file. Loading and saving are then skipped, and
// OnEditFile reports it.
std::string AccountFilePath() {
  std::string dir = AppDataDir();
  return dir.empty() ? std::string() : dir + "/httpauth.txt";
}

// --- EditAccountDlg

EditAccountDlg::EditAccountDlg(std::string initialUser, std::string initialPassword)
    : Dialog(DialogTemplate{130,
                            "Remote Access Account",
                            {{1036, ControlKind::Edit, ""},
                             {1037, ControlKind::Edit, ""},
                             {kIdOk, ControlKind::Button, "OK"},
                             {kIdCancel, ControlKind::Button, "Cancel"}}}),
      user(std::move(initialUser)),
      password(std::move(initialPassword)) {}

void EditAccountDlg::DoDataExchange(DataExchange& dx) {
  dx.Text(1036, user);
  dx.Text(1037, password);
}

// --- KestwebOptionsDlg

KestwebOptionsDlg::KestwebOptionsDlg(WebServerControl* server, std::string letter)
    : PropertyPage(WebTemplate()), server_(server), letter_(std::move(letter)) {
  // Every checkbox setting is read with 0 as the value passed alongside its name.
  for (const auto& c : kWebChecks) this->*c.member = static_cast<int>(SettingDword(c.setting, 0));
  // The port setting's name ends with the page's letter, so the letter "T" reads "KW_PortT".
  int stored = static_cast<int>(SettingDword("KW_Port" + letter_, 0));
  // A stored value of 2^31 or more turns negative after the cast and is replaced like 0 or
  // anything above 65535. For example, a stored 70000 on letter "T" shows 8049.
  port = stored <= 0 || stored > kMaxPort ? DefaultPortForLetter(letter_) : stored;
  skin = SettingString("KW_Skin", "");
  if (skin.empty()) skin = "Default";
}

// Fills the skin combo from the server and the account list from the file before the base call, so
// the controls hold these values when the base initialisation runs.
bool KestwebOptionsDlg::OnInitDialog() {
  auto& list = Ctl<ComboBox>(kSkin);
  list.ResetContent();
  if (server_) {
    for (const auto& name : server_->SkinNames()) list.AddString(name);
    // If the saved skin is not among the server's skins, the first listed skin takes its place.
    // With no server or no skins, the combo stays empty and `skin` keeps its value.
    if (list.Count() > 0 && list.FindStringExact(skin) < 0) skin = list.ItemText(0);
  }

  auto& accounts = Ctl<ListView>(kAccounts);
  accounts.DeleteAllItems();
  // Columns are added only when the list has none, so running this again never duplicates them.
  if (accounts.Columns().empty()) {
    accounts.InsertColumn(0, "Username", 100);
    accounts.InsertColumn(1, "Password", 100);
  }
  accounts.SetFullRowSelect(true);
  if (std::string path = AccountFilePath(); !path.empty()) {
    // A missing or unreadable file yields empty text, which leaves the list empty. Rows are
    // inserted at increasing indexes, so the file's order is kept.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    int row = 0;
    for (const auto& [user, password] : ParseAccounts(text.str())) {
      accounts.InsertItem(row, user);
      accounts.SetItemText(row++, 1, password);
    }
  }
  return PropertyPage::OnInitDialog();
}

void KestwebOptionsDlg::DoDataExchange(DataExchange& dx) {
  for (const auto& c : kWebChecks) dx.Check(c.control, this->*c.member);
  // The port is bound to the range 1 to kMaxPort, the same range the constructor uses to accept a
  // stored port.
  dx.IntRange(kPort, port, 1, kMaxPort);
  dx.ComboText(kSkin, skin);
}

// The list view, not the file, holds the accounts being edited; OnApply saves exactly these rows,
// top to bottom, taking columns 0 and 1.
std::vector<Account> KestwebOptionsDlg::ListedAccounts() const {
  std::vector<Account> out;
  auto& list = Ctl<ListView>(kAccounts);
  for (int i = 0; i < list.ItemCount(); ++i) out.emplace_back(list.ItemText(i, 0), list.ItemText(i, 1));
  return out;
}

bool KestwebOptionsDlg::OnApply() {
  if (!UpdateData(true)) return false;
  // The account file first: when it cannot be written, nothing else changes and the page stays open.
  if (std::string path = AccountFilePath(); !path.empty()) {
    // Mode 0600 leaves the stored passwords readable and writable only by the file's owner.
    if (!WriteFileAtomically(path, FormatAccounts(ListedAccounts()), 0600).ok()) {
      ShowMessage("Could not save the usernames and passwords to " + path + ".", kMbOk | kMbIconWarning);
      return false;
    }
  }
  platform::Status written;
  for (const auto& c : kWebChecks)
    if (written.ok()) written = WriteSettingDword(c.setting, static_cast<uint32_t>(this->*c.member));
  // The port and skin are written after the checkboxes, under the same stop-at-first-failure
  // guard.
  if (written.ok()) written = WriteSettingDword("KW_Port" + letter_, static_cast<uint32_t>(port));
  if (written.ok()) written = WriteSettingString("KW_Skin", skin);
  if (SettingWriteFailed(written)) {
    ShowMessage("Could not save the settings: " + written.message() + ".", kMbOk | kMbIconWarning);
    return false;
  }
  // The server is stopped on every successful apply, even when nothing changed, and started again
  // only when it is not disabled. A failed start is only reported: the page still returns true and
  // closes.
  if (server_) {
    server_->Stop();
    if (!disable && !server_->Start(port))
      ShowMessage("Could not start Glimmet HTTP server.  Port was already occupied.", kMbOk | kMbIconInformation);
  }
  return true;
}

// Routes the page's own buttons and passes every other id to the base class.
bool KestwebOptionsDlg::OnCommand(int id) {
  switch (id) {
    case kAdd: OnAdd(); return true;
    case kEdit: OnEdit(); return true;
    case kDelete: OnDelete(); return true;
    case kEditFile: OnEditFile(); return true;
    case kViewLog: OnViewLog(); return true;
    case kClearLog: OnClearLog(); return true;
    default: return PropertyPage::OnCommand(id);
  }
}

// The editor opens prefilled with the caller's values. Colons are removed silently before the
// checks, so an entry of only colons counts as blank. The caller's strings change only when this
// returns true.
bool KestwebOptionsDlg::AskAccount(std::string& user, std::string& password) {
  EditAccountDlg dlg(user, password);
  if (dlg.DoModal() != kIdOk) return false;
  std::string u = WithoutColons(dlg.user), p = WithoutColons(dlg.password);
  if (u.empty() || p.empty()) {
    ShowMessage("Username and password cannot be blank.", kMbOk | kMbIconInformation);
    return false;
  }
  // The file's reader would take the rest of the line for a comment.
  if (u.find('#') != std::string::npos || p.find('#') != std::string::npos) {
    ShowMessage("Username and password cannot contain \"#\".", kMbOk | kMbIconInformation);
    return false;
  }
  user = u;
  password = p;
  return true;
}

// The new account goes in at the top row. An existing row with the same user name is not detected,
// so the file can end up with both.
void KestwebOptionsDlg::OnAdd() {
  std::string user, password;
  if (!AskAccount(user, password)) return;
  auto& list = Ctl<ListView>(kAccounts);
  list.InsertItem(0, user);
  list.SetItemText(0, 1, password);
}

void KestwebOptionsDlg::OnEdit() {
  auto& list = Ctl<ListView>(kAccounts);
  // Only the first selected row is edited; with no selection this does nothing.
  int row = list.FirstSelected();
  if (row < 0) return;
  std::string user = list.ItemText(row, 0), password = list.ItemText(row, 1);
  if (!AskAccount(user, password)) return;
  list.SetItemText(row, 0, user);
  list.SetItemText(row, 1, password);
}

void KestwebOptionsDlg::OnDelete() {
  auto& list = Ctl<ListView>(kAccounts);
  auto rows = list.SelectedRows();
  // Deletes from the back of SelectedRows, so earlier rows keep their indexes. With ascending rows
  // {1, 3}, row 3 goes first and row 1 is still row 1.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) list.DeleteItem(*it);
}

void KestwebOptionsDlg::OnEditFile() {
  std::string path = AccountFilePath();
  if (path.empty()) {
    ShowMessage("Could not read install directory from registry.", kMbOk | kMbIconInformation);
    return;
  }
  // A template that cannot be written leaves nothing to open below.
  if (!IsFile(path))
    (void)WriteFileAtomically(path,
                        "# One user entry per line in this format: username:password\n"
                        "# Hash indicates rest of line is a comment.\n",
                        0600);
  // Edits made in the opened file are not read back into the list here, and OnApply later rewrites
  // the file from the list.
  if (IsFile(path)) OpenDocument(path, "");
  else ShowMessage("Could not create password file.", kMbOk | kMbIconInformation);
}

void KestwebOptionsDlg::OnViewLog() { OpenWithShell(AccessLogPath()); }

void KestwebOptionsDlg::OnClearLog() {
  // Opening with O_TRUNC empties the log, creating it with mode 0644 if it is missing. UniqueFd
  // closes the descriptor as soon as the test is done.
  if (!platform::UniqueFd(::open(AccessLogPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))) {
    ShowMessage("Could not clear the log " + AccessLogPath() + ".", kMbOk | kMbIconWarning);
    return;
  }
  ShowMessage("Log cleared.", kMbOk | kMbIconInformation);
}

// --- CManagerOptionAbout

CManagerOptionAbout::CManagerOptionAbout(KernelDevice* device)
    : PropertyPage(DialogTemplate{131,
                                  "About",
                                  {{1071, ControlKind::Static, ""}, {1072, ControlKind::Button, "Driver"}}}),
      device_(device) {}

bool CManagerOptionAbout::OnInitDialog() {
  // Fills the static text with the product's manager name followed by the module's version string.
  FindControl(1071)->SetText(TheProductProfile().managerName + " " + GetModuleVersionString());
  return PropertyPage::OnInitDialog();
}

bool CManagerOptionAbout::OnCommand(int id) {
  // Every id except the driver button goes to the base class; the button itself always counts as
  // handled.
  if (id != 1072) return PropertyPage::OnCommand(id);
  // The answer is not shown; a failing device changes nothing here but is logged.
  try {
    // A null device makes the button do nothing.
    if (device_) device_->GetDriverName();
  } catch (const std::exception& e) {
    platform::LogError("about page", e.what());
  }
  return true;
}

// The pages are locals and unique_ptrs because the sheet is given only their addresses; each page
// must stay alive until DoModal returns.
int ShowManagerOptions(WebServerControl* server, KernelDevice* device) {
  TreePropSheet::CTreePropSheet sheet(TheProductProfile().managerName + " Options");
  sheet.SetTreeMode(true, true, false);
  // Keeps the sheet's existing flags and adds kPshNoApplyNow.
  sheet.SetFlags(sheet.Flags() | kPshNoApplyNow);
  COptionGeneral general;
  std::unique_ptr<KestwebOptionsDlg> web;
  std::unique_ptr<CManagerOptionAbout> about;
  sheet.AddPage(&general);
  if (server) {
    // The letter "T" makes the web page use the setting "KW_PortT", with 8049 when no usable port
    // is stored.
    web = std::make_unique<KestwebOptionsDlg>(server, "T");
    sheet.AddPage(web.get());
  }
  if (device) {
    about = std::make_unique<CManagerOptionAbout>(device);
    sheet.AddPage(about.get());
  }
  return sheet.DoModal();
}

}  // namespace hub
