/*
 * Runs the Pipecast option page. It offers a compensation slider, a choice of playlist player and,
 * when the install result carries the integration bit, check boxes that add or remove per-family
 * media-library plug-in files in the host player's Plugins folder. The constructor clamps the
 * stored compensation and records which plug-in files already exist. FillApplications builds the
 * player list from the registry's classes and keeps three maps between list text, program path and
 * application key name. On apply, OptionPage writes the settings, then WriteMore changes the
 * plug-in files and writes or deletes the per-user .m3u "Application" value.
 */
#include "shell/options/opt_pipecast.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/settings.h"
#include "common/shell_routines.h"
#include "platform/fs/whole_file.h"
#include "platform/registry/registry.h"
#include "platform/shell/installed_programs.h"
#include "platform/ui/controls.h"
#include "platform/ui/prompts.h"
#include "platform/window/window.h"

namespace hub {
namespace ui = platform::ui;
using K = ui::ControlKind;
using platform::Hive;
using platform::Registry;

namespace {

// The current user's key for the .m3u extension; WriteMore keeps the chosen player's application
// name in its "Application" value.
const std::string kFileExts = std::string(platform::kFileExtsKey) + ".m3u";
constexpr const char* kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Winamp";
constexpr const char* kHostWindowClass = "Winamp v1.x";
constexpr const char* kNoneSelected = "None Selected";

// Only an existing regular file counts, so directories and dangling commands are dropped from the
// list; an empty path is rejected without calling stat.
bool IsFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Splits on either separator: "C:\dir\play.exe" and "/opt/play" give "play.exe" and "play"; a path
// without a separator comes back whole.
std::string FileNameOf(std::string_view path) {
  size_t at = path.find_last_of("/\\");
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

// The program's display text: its version information's description and
// product version; without them, the file name.
std::string VersionText(const std::string& program) {
  // Description "Player" with product version "5.1" gives "Player 5.1"; with no product version,
  // only "Player".
  auto info = platform::GetFileVersionInfo(program);
  if (!info || info->description.empty()) return FileNameOf(program);
  return info->productVersion.empty() ? info->description : info->description + " " + info->productVersion;
}

}  // namespace

std::string ProductBaseName() { return "kestro"; }

// Leading blanks are skipped. A quoted first word ends at the next quote, so `  "/opt/my
// player/run" "%1"` gives `/opt/my player/run`, and an unclosed quote takes the rest of the line.
// An unquoted word ends at a blank or tab, and a blank line gives "".
std::string FirstArgument(std::string_view line) {
  size_t b = line.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  line.remove_prefix(b);
  if (line.front() == '"') {
    size_t close = line.find('"', 1);
    return std::string(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(line.substr(0, line.find_first_of(" \t")));
}

// The folder is taken from the host player's uninstall command: "/apps/host/uninst.sh" gives
// "/apps/host/Plugins/". Only '/' is searched for, so a command path with no '/' gives nullopt, as
// does a missing or non-string value.
std::optional<std::string> PluginFolder() {
  auto v = Registry::Instance().Read(Hive::LocalMachine, kUninstall, "UninstallString");
  if (!v || v->type != platform::ValueType::String) return std::nullopt;
  std::string program = FirstArgument(v->data);
  size_t slash = program.find_last_of('/');
  if (program.empty() || slash == std::string::npos) return std::nullopt;
  return program.substr(0, slash) + "/Plugins/";
}

// Neither setting is given a control, so DoDataExchange skips them; ExchangeMore moves the
// compensation to and from the slider.
OptPipecast::OptPipecast()
    : OptionPage(ui::DialogTemplate{563,
                                    "Pipecast",
                                    {{1230, K::ComboBox, ""}, {1232, K::Static, ""},
                                     {1128, K::Button, "Register Application..."}, {1069, K::Slider, ""},
                                     {1155, K::Static, "Winamp 5 Media Library Integration"},
                                     {1150, K::CheckBox, "NOMAD Jukebox 1"}, {1109, K::CheckBox, "NOMAD Jukebox 2"},
                                     {1110, K::CheckBox, "NOMAD Jukebox 3"}, {1111, K::CheckBox, "NOMAD Jukebox Zen"},
                                     {1156, K::Static, "Only for Winamp 5.  This support is still Beta."}},
                                    300,
                                    240},
                 {[] {
                    SettingDef s{"Pip_Compensation", SettingDef::Type::Dword};
                    return s;
                  }(),
                  [] {
                    SettingDef s{"Pip_ExternalPlayer", SettingDef::Type::Dword};
                    return s;
                  }()}) {
  // Clamps to the slider's 0..20 range, so a stored 35 is shown and saved as 20.
  Dword("Pip_Compensation") = std::clamp(Dword("Pip_Compensation"), 0, 20);
  // The bits of this value decide whether the plug-in boxes are shown and which of them can be
  // ticked.
  ReadSettingDword("Vad_InstallResult", installResult_);
  auto folder = PluginFolder();
  for (int i = 0; i < 4; ++i) {
    std::string file = folder ? *folder + "ml_" + ProductBaseName() + kPluginFamilies[i].code + ".so" : std::string();
    // installed_[i] is 1 only when that family's plug-in file already exists; without a plug-in
    // folder every entry is 0.
    installed_[i] = folder && ::access(file.c_str(), F_OK) == 0 ? 1 : 0;
  }
}

bool OptPipecast::OnInitDialog() {
  FillApplications();
  return OptionPage::OnInitDialog();
}

void OptPipecast::FillApplications() {
  auto& combo = Ctl<ui::ComboBox>(1230);
  // The maps are emptied along with the list so that they describe exactly its entries. Index 0 is
  // always "None Selected", which WriteMore reads as no player.
  combo.ResetContent();
  textToPath_.clear();
  textToName_.clear();
  nameToText_.clear();
  combo.AddString(kNoneSelected);
  // A repeated text adds a second list line but overwrites the map entries, and nameToText_ keeps
  // the last text given for a name.
  auto enter = [&](const std::string& text, const std::string& path, const std::string& name) {
    combo.AddString(text);
    textToPath_[text] = path;
    textToName_[text] = name;
    nameToText_[name] = text;
  };
  // The desktop's players, as the context menu's "Play in " finds them.
  platform::RegisterInstalledPlayersOnce();
  // The type's default handler, from its icon.
  if (std::string type = platform::ReadClassesString(".m3u", ""); !type.empty())
    if (std::string icon = platform::ReadClassesString(type + "\\DefaultIcon", ""); !icon.empty()) {
      // The icon value is cut at its first comma before expansion, so "/usr/bin/player,1" gives
      // "/usr/bin/player".
      std::string program = platform::ExpandEnvironmentStrings(icon.substr(0, icon.find(',')));
      enter("* Default: " + VersionText(program), program, FileNameOf(program));
    }
  // An application is listed only if it has a shell\open key and its command's first argument
  // expands to an existing regular file.
  for (const std::string& name : platform::ListClassesSubkeys("Applications")) {
    std::string base = "Applications\\" + name + "\\shell";
    if (!platform::ClassesKeyExists(base + "\\open")) continue;
    std::string program =
        platform::ExpandEnvironmentStrings(FirstArgument(platform::ReadClassesString(base + "\\open\\command", "")));
    if (!IsFile(program)) continue;
    // The cached friendly name wins; when it is empty the program's version text is shown instead.
    std::string friendly = platform::ReadClassesString(base, "FriendlyCache");
    enter(friendly.empty() ? VersionText(program) : friendly, program, name);
  }
  int select = 0;
  // The user's chosen application name maps back to its list text, and the first list line
  // starting with that text is selected. An unknown or missing choice leaves "None Selected".
  if (std::string chosen = platform::UserChosenApplication(".m3u"); !chosen.empty())
    if (auto it = nameToText_.find(chosen); it != nameToText_.end())
      for (int i = 0; i < combo.Count(); ++i)
        if (combo.ItemText(i).rfind(it->second, 0) == 0) {
          select = i;
          break;
        }
  combo.SetCurSel(select);
}

// Registers a chosen program under the current user's Applications key with the command `"<path>"
// "%1"`, then refills the list, where the new entry appears if the file passes IsFile.
void OptPipecast::RegisterApplication() {
  ui::FileRequest r;
  r.owner = Handle();
  r.title = "Select a playback application to register...";
  r.filter = "Playback Applications (*.exe)|*.exe||";
  r.defaultExtension = ".exe";
  auto file = ui::ChooseFile(r);
  if (!file) return;
  std::string name = FileNameOf(*file);
  // The check covers every classes key, so an application already registered for all users is not
  // registered again per user.
  if (platform::ClassesKeyExists("Applications\\" + name + "\\shell\\open")) {
    ShowMessage("The selected application is already registered.", ui::kMbIconInformation);
    return;
  }
  std::string key = "Software\\Classes\\Applications\\" + name + "\\shell\\open\\command";
  Registry& reg = Registry::Instance();
  if (!reg.CreateKey(Hive::CurrentUser, key).ok() ||
      !reg.Write(Hive::CurrentUser, key, "", platform::RegistryValue::String("\"" + *file + "\" \"%1\"")).ok()) {
    ShowMessage("The application could not be registered.", ui::kMbIconInformation);
    return;
  }
  FillApplications();
  ShowMessage("The selected application has been registered and added to the list.", ui::kMbIconInformation);
}

void OptPipecast::ShowPluginBoxes() {
  bool integration = (installResult_ & kPluginIntegrationBit) != 0;
  for (int i = 0; i < 4; ++i) {
    // Each box shows whether its file is present, can be ticked only if its family's bit is set,
    // and is visible only with the integration bit, as are the two labels below.
    auto& box = Ctl<ui::CheckBox>(kPluginFamilies[i].control);
    box.SetCheck(installed_[i]);
    box.Enable((installResult_ & kPluginFamilies[i].bit) != 0);
    box.Show(integration);
  }
  FindControl(1155)->Show(integration);
  FindControl(1156)->Show(integration);
}

void OptPipecast::ExchangeMore(ui::DataExchange& dx) {
  auto& slider = Ctl<ui::Slider>(1069);
  // The range is set on every exchange, before the position is read or written.
  slider.SetRange(0, 20);
  if (dx.Saving()) {
    Dword("Pip_Compensation") = slider.Pos();
    // Saving copies the boxes into installed_, which ApplyPluginFiles then follows.
    for (int i = 0; i < 4; ++i) installed_[i] = Ctl<ui::CheckBox>(kPluginFamilies[i].control).Check();
  } else {
    slider.SetPos(Dword("Pip_Compensation"));
  }
  ShowPluginBoxes();
}

bool OptPipecast::BeforeWrite() {
  // Runs before WriteAll, so the value stored on every apply is 1068.
  Dword("Pip_ExternalPlayer") = 1068;
  return true;
}

void OptPipecast::WriteMore() {
  // The plug-in files are changed first; the player choice is written after, whatever happened to
  // them.
  ApplyPluginFiles();
  Registry& reg = Registry::Instance();
  platform::Status written = reg.CreateKey(Hive::CurrentUser, kFileExts);
  auto& combo = Ctl<ui::ComboBox>(1230);
  // A failure to create the key falls through to the shared message below.
  if (!written.ok()) {
    // said below
  } else if (combo.CurSel() <= 0) {
    written = reg.DeleteValue(Hive::CurrentUser, kFileExts, "Application");
    if (written.code() == ENOENT) written = {};  // no player was chosen before either
  } else if (auto it = textToName_.find(combo.ItemText(combo.CurSel())); it != textToName_.end()) {
    written = reg.Write(Hive::CurrentUser, kFileExts, "Application", platform::RegistryValue::String(it->second));
  }
  if (!written.ok())
    ShowMessage("Could not save the player chosen for playlists: " + written.message() + ".", ui::kMbIconInformation);
}

void OptPipecast::ApplyPluginFiles() {
  // lastPluginActions lists the copies and deletions tried by this apply only, and is emptied even
  // when nothing is to be done.
  lastPluginActions.clear();
  if (!(installResult_ & kPluginIntegrationBit) || !boxesChanged_) return;
  // Nothing is touched while the host window exists. boxesChanged_ stays set, so a later apply
  // with the host closed makes the changes.
  if (platform::FindWindowByClass(kHostWindowClass)) return;  // told when the box was clicked
  auto folder = PluginFolder();
  if (!folder) {
    // Without the host's record there is no folder to put the files in.
    lastPluginActions.push_back("no plug-in folder");
    ShowMessage("The media-library plug-in files were not changed: the player program's installation could not be "
                "found.",
                ui::kMbIconInformation);
    return;
  }
  std::string install;
  ReadSettingString("", install);
  // The install path from the setting gets a '/' only when it lacks one: "/opt/k" and "/opt/k/"
  // both give "/opt/k/kestro.so", and an empty path gives the bare "kestro.so".
  std::string source = install + (install.empty() || install.back() == '/' ? "" : "/") + ProductBaseName() + ".so";
  std::vector<std::string> failures;
  for (int i = 0; i < 4; ++i) {
    // One file per family, named "ml_" + base name + the family's code + ".so", in the plug-in
    // folder.
    std::string target = *folder + "ml_" + ProductBaseName() + kPluginFamilies[i].code + ".so";
    if (installed_[i]) {
      // A file already present is left as it is, not refreshed from the source.
      if (::access(target.c_str(), F_OK) == 0) continue;  // already there
      lastPluginActions.push_back("copy " + target);
      std::vector<uint8_t> bytes;
      // The source is read whole, up to 256u << 20 = 268435456 bytes.
      if (platform::Status read = platform::ReadWholeFile(source, 256u << 20, bytes); !read.ok()) {
        failures.push_back("copy " + source + ": " + std::strerror(read.code()));
        continue;
      }
      auto written = platform::WriteFileAtomically(target, bytes.data(), bytes.size(), 0755);
      if (!written.ok()) failures.push_back("copy to " + target + ": " + std::strerror(written.code()));
    } else {
      // A file that is already absent (ENOENT) is neither an action nor a failure.
      if (::unlink(target.c_str()) == 0) lastPluginActions.push_back("delete " + target);
      else if (errno != ENOENT) failures.push_back("delete " + target + ": " + std::strerror(errno));
    }
  }
  // All failures are gathered and reported in one message after every family has been tried.
  if (!failures.empty()) {
    std::string text = "Some media-library plug-in files could not be changed:";
    for (const auto& f : failures) text += "\n" + f;
    ShowMessage(text, ui::kMbIconInformation);
  }
}

bool OptPipecast::OnCommand(int id) {
  for (const auto& family : kPluginFamilies)
    if (id == family.control) {
      // Only recorded here; the files change when the page is applied, and only if the host window
      // is gone by then.
      boxesChanged_ = true;
      if (platform::FindWindowByClass(kHostWindowClass))
        ShowMessage("Please close Winamp before changing these options.", ui::kMbIconInformation);
      return true;
    }
  if (id == 1128) {
    RegisterApplication();
    return true;
  }
  return OptionPage::OnCommand(id);
}

}  // namespace hub
