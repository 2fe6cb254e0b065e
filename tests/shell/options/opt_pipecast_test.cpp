// The Pipecast page: the media-library plug-in copies by the installer's bits,
// the boxes, the host's folder and its window; the playlist program chosen for
// ".m3u" among the desktop's players and the registered ones.
#include "shell/options/opt_pipecast.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/registry/registry.h"
#include "platform/shell/installed_programs.h"
#include "platform/ui/controls.h"
#include "platform/ui/driver.h"
#include "platform/window/window.h"
#include "support/hermetic_env.h"
#include "support/player_fixture.h"

namespace hub {
namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;
using platform::Hive;
using platform::Registry;
using platform::RegistryValue;
using ui::UiAction;

// Uninstall record of the host player. RecordHost writes its UninstallString, and the host folder
// (host_) is taken from the quoted program path in it. The last case of the first test shows that
// without this record the page has no plug-in folder.
constexpr const char* kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Winamp";
// The per-user .m3u key under the file-extension key; Chosen reads its Application value, where
// the page stores the chosen playlist program's key name.
const std::string kM3uChoice = std::string(platform::kFileExtsKey) + ".m3u";

// Each test starts with a fresh product key that points at an install folder holding the plug-in
// library, and an empty host folder with a Plugins subfolder; ui_ feeds scripted actions to the
// modal sheet and records every message it shows.
class PipecastPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The product is selected first so that the profile read on the next line is the irivmgr one.
    SelectProduct("irivmgr", TheProductProfile());
    key_ = TheProductProfile().productRegistryKey;
    test::InstallProductKey(key_);
    // The install folder holds the library the plug-in copies are made of.
    install_ = test::MakeTempDir("install");
    // The copy source; the cases that keep or make the plug-in file compare its bytes with exactly
    // this text.
    std::ofstream(install_ + "/kestro.so") << "plug-in library";
    // The empty value name writes the key's default value, set here to the install folder.
    EXPECT_TRUE(Registry::Instance().Write(Hive::CurrentUser, key_, "", RegistryValue::String(install_)).ok());
    host_ = test::MakeTempDir("host");
    // Plug-in copies land in host_/Plugins, the folder Plugin() names a file in.
    fs::create_directories(host_ + "/Plugins");
  }
  void TearDown() override {
    // The tests expect this to succeed even when RecordHost never ran, so deleting an absent key
    // reports ok.
    EXPECT_TRUE(Registry::Instance().DeleteKey(Hive::LocalMachine, kUninstall).ok());
    EXPECT_TRUE(Registry::Instance().DeleteKey(Hive::CurrentUser, key_).ok());
  }
  // Several cases expect the uninstall record to be there, while others start without it; callers
  // must delete kUninstall first, because CreateKey runs on a key that may already exist.
  void RecordHost() {
    Registry& r = Registry::Instance();
    ASSERT_TRUE(r.CreateKey(Hive::LocalMachine, kUninstall).ok());
    ASSERT_TRUE(r.Write(Hive::LocalMachine, kUninstall, "UninstallString",
                        RegistryValue::String("\"" + host_ + "/UninstWA.exe\" /S")).ok());
  }
  // `after`: the answers to what the closing press brings up.
  int RunPage(OptPipecast& page, std::vector<UiAction> script, int end = ui::kIdOk, std::vector<UiAction> after = {}) {
    ui::PropertySheet sheet("Options");
    sheet.AddPage(&page);
    // The queue order matters: the script plays while the page is up, then the closing press, then
    // the answers to any dialog that press opens, such as a message raised when OK is handled.
    for (auto& a : script) ui_->Push(a);
    ui_->Push(UiAction::Press(end));
    for (auto& a : after) ui_->Push(a);
    return sheet.DoModal();
  }
  // The plug-in copy that the first test follows; the box test installs ml_kestroj2.so beside it
  // instead.
  std::string Plugin() const { return host_ + "/Plugins/ml_kestrojz.so"; }
  std::string Chosen() {
    auto v = Registry::Instance().Read(Hive::CurrentUser, kM3uChoice, "Application");
    return v && v->type == platform::ValueType::String ? v->data : "<none>";
  }
  std::vector<std::string> Items(OptPipecast& page) {
    // 1230 is the playlist-program combo box; its entries are returned in display order so that
    // tests can look names up or check the first one.
    auto& combo = page.Ctl<ui::ComboBox>(1230);
    std::vector<std::string> out;
    for (int i = 0; i < combo.Count(); ++i) out.push_back(combo.ItemText(i));
    return out;
  }

  std::string key_, install_, host_;
  // Outlives every sheet RunPage builds, so Messages() can still be read after DoModal returns.
  ui::ScopedUiDriver<> ui_;
};

// Each case resets the uninstall record, the plug-in file and the install bits, then builds a
// fresh page, so nothing carries over between cases.
TEST_F(PipecastPage, PluginCopiesFollowTheBitsTheBoxesTheFolderAndTheHostWindow) {
  // record: write the uninstall record; hostWindow: a host window exists; before: the plug-in file
  // exists beforehand; click: press box 1111; actions: the expected lastPluginActions; after:
  // whether the file exists afterwards; message: the one message expected, or none.
  struct Case {
    const char* name;
    uint32_t bits;
    bool record, hostWindow, before, click;
    std::vector<std::string> actions;
    bool after;
    const char* message;
  } cases[] = {
      {"integration off: the boxes hidden, the file left", 0x40, true, false, true, false, {}, true, nullptr},
      {"ticked: copied", 0x01000040, true, false, false, true, {"copy " + Plugin()}, true, nullptr},
      {"unticked: deleted", 0x01000040, true, false, true, true, {"delete " + Plugin()}, false, nullptr},
      {"not clicked: left as it is", 0x01000040, true, false, true, false, {}, true, nullptr},
      {"host running: refused", 0x01000040, true, true, false, true, {}, false,
       "Please close Winamp before changing these options."},
      {"no uninstall record: no folder, said", 0x01000040, false, false, false, true, {"no plug-in folder"}, false,
       "The media-library plug-in files were not changed: the player program's installation could not be found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Registry::Instance().DeleteKey(Hive::LocalMachine, kUninstall).ok());
    if (c.record) RecordHost();
    fs::remove(Plugin());
    // The seeded file holds the same bytes as the library, so the content check below holds both
    // for a fresh copy and for a file that was left as it was.
    if (c.before) std::ofstream(Plugin()) << "plug-in library";
    // Written before the page is built, so the page sees this case's bits from the start.
    EXPECT_TRUE(WriteSettingDword("Vad_InstallResult", c.bits).ok());
    // hostClass keeps the window class registered while the hidden window lives; it is destroyed
    // at the end of the loop body, after DestroyWindow has run.
    std::optional<platform::ScopedWindowClass> hostClass;
    platform::WindowHandle host = 0;
    if (c.hostWindow) {
      // A hidden window with this class and title makes the page refuse to change the plug-in, as
      // the "host running" case expects.
      hostClass.emplace("Winamp v1.x", platform::DefaultWindowProc);
      host = platform::CreateHiddenWindow("Winamp v1.x", "Winamp");
      ASSERT_NE(host, 0u);
    }
    // Counted here, so that each case checks only the messages it raised itself.
    size_t messages = ui_->Messages().size();
    OptPipecast page;
    std::vector<UiAction> script;
    if (c.click) script.push_back(UiAction::Press(1111));
    // With the host running, the refusal comes right after the press while the page is up, so its
    // answer belongs in the script; in the other message case it comes when OK is handled, so its
    // answer follows the closing press.
    if (c.message && c.hostWindow) script.push_back(UiAction::Answer(ui::kIdOk));
    std::vector<UiAction> after;
    if (c.message && !c.hostWindow) after.push_back(UiAction::Answer(ui::kIdOk));
    EXPECT_EQ(RunPage(page, script, ui::kIdOk, after), ui::kIdOk);
    // Expected strings look like "copy <path>", "delete <path>" or "no plug-in folder"; an empty
    // list means the page touched nothing.
    EXPECT_EQ(page.lastPluginActions, c.actions);
    EXPECT_EQ(fs::exists(Plugin()), c.after);
    if (c.after) {
      std::ifstream in(Plugin());
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(bytes, "plug-in library");
    }
    if (c.message) {
      ASSERT_EQ(ui_->Messages().size(), messages + 1);
      EXPECT_EQ(ui_->Messages().back().text, c.message);
    } else {
      EXPECT_EQ(ui_->Messages().size(), messages);
    }
    // Destroyed before hostClass goes out of scope at the end of the iteration.
    if (host) (void)platform::DestroyWindow(host);
  }
}

TEST_F(PipecastPage, BoxesShowTheInstalledFilesAndTheirBits) {
  RecordHost();
  std::ofstream(host_ + "/Plugins/ml_kestroj2.so") << "x";
  // With these bits and the j2 file in place, box 1109 alone is enabled and ticked, while all four
  // boxes stay visible.
  ASSERT_TRUE(WriteSettingDword("Vad_InstallResult", 0x01000010).ok());  // integration, j2 only
  OptPipecast page;
  // The checks run inside Call while the page is up; the sheet is then cancelled, so nothing is
  // written.
  EXPECT_EQ(RunPage(page, {UiAction::Call([&] {
                      for (int id : {1150, 1109, 1110, 1111}) {
                        SCOPED_TRACE(id);
                        EXPECT_TRUE(page.FindControl(id)->IsVisible());
                        EXPECT_EQ(page.FindControl(id)->IsEnabled(), id == 1109);
                        EXPECT_EQ(page.Ctl<ui::CheckBox>(id).Check(), id == 1109 ? 1 : 0);
                      }
                    })},
                    ui::kIdCancel),
            ui::kIdCancel);
  ASSERT_TRUE(WriteSettingDword("Vad_InstallResult", 0x7F).ok());  // every family, no integration
  OptPipecast hidden;
  // A second page, built after the new bits, hides the four boxes and also 1155 and 1156.
  EXPECT_EQ(RunPage(hidden, {UiAction::Call([&] {
                      for (int id : {1150, 1109, 1110, 1111, 1155, 1156}) EXPECT_FALSE(hidden.FindControl(id)->IsVisible());
                    })},
                    ui::kIdCancel),
            ui::kIdCancel);
}

TEST_F(PipecastPage, PlaylistProgramIsChosenAmongTheDesktopsAndTheRegisteredOnes) {
  // The fixture gives mpv a desktop entry that handles the playlist MIME type and is the default
  // for playlists; after RegisterInstalledPlayers the list is expected to show it twice, as the
  // default and as a registered program.
  test::PlayerFixture desktop;
  desktop.Program("mpv");
  desktop.Entry("mpv.desktop", "Name=mpv Media Player\nExec=mpv %U\nMimeType=audio/x-mpegurl;\n");
  desktop.DefaultForPlaylists("mpv.desktop");
  platform::RegisterInstalledPlayers();
  // A machine-wide registration whose program is gone is not offered.
  Registry& r = Registry::Instance();
  const std::string gone = "Software\\Classes\\Applications\\gone.exe\\shell\\open\\command";
  ASSERT_TRUE(r.CreateKey(Hive::LocalMachine, gone).ok());
  // The command quotes a program path that does not exist, so the page must leave this
  // registration out of the list.
  ASSERT_TRUE(r.Write(Hive::LocalMachine, gone, "", RegistryValue::String("\"/nowhere/gone.exe\" \"%1\"")).ok());

  OptPipecast page;
  EXPECT_EQ(RunPage(page, {UiAction::Call([&] {
                      std::vector<std::string> items = Items(page);
                      ASSERT_FALSE(items.empty());
                      EXPECT_EQ(items[0], "None Selected");
                      // Entry 0 is "None Selected", and it is the one selected while no choice is
                      // stored.
                      EXPECT_EQ(page.Ctl<ui::ComboBox>(1230).CurSel(), 0) << "nothing chosen yet";
                      for (const char* want : {"* Default: mpv Media Player", "mpv Media Player"})
                        EXPECT_NE(std::find(items.begin(), items.end(), want), items.end()) << want;
                      for (const std::string& item : items) EXPECT_EQ(item.find("gone"), std::string::npos);
                    }),
                    UiAction::Set(1230, "mpv Media Player")}),
            ui::kIdOk);
  // Set picks the entry by its text, and the closing OK stores it.
  EXPECT_EQ(Chosen(), "mpv") << "the program's key name, not its path";

  // Reopened, the choice is selected; "None Selected" removes it.
  OptPipecast again;
  EXPECT_EQ(RunPage(again, {UiAction::Call([&] {
                      auto& combo = again.Ctl<ui::ComboBox>(1230);
                      EXPECT_EQ(combo.ItemText(combo.CurSel()), "mpv Media Player");
                    }),
                    UiAction::Set(1230, "None Selected")}),
            ui::kIdOk);
  // Choosing "None Selected" leaves no string value behind, rather than storing that text.
  EXPECT_EQ(Chosen(), "<none>");

  // Registering a program: listed by its file name, then refused a second time.
  const std::string program = desktop.Program("tinyplay.exe");
  size_t messages = ui_->Messages().size();
  OptPipecast reg;
  // Press 1128 opens a file picker, and each registration answers one message. The second pick of
  // the same program is refused, which gives the second message, and the messages are checked in
  // order below.
  EXPECT_EQ(RunPage(reg, {UiAction::Press(1128), UiAction::PickFile(program), UiAction::Answer(ui::kIdOk),
                          UiAction::Call([&] {
                            std::vector<std::string> items = Items(reg);
                            EXPECT_NE(std::find(items.begin(), items.end(), "tinyplay.exe"), items.end());
                          }),
                          UiAction::Press(1128), UiAction::PickFile(program), UiAction::Answer(ui::kIdOk),
                          UiAction::Set(1230, "tinyplay.exe")}),
            ui::kIdOk);
  ASSERT_EQ(ui_->Messages().size(), messages + 2);
  EXPECT_EQ(ui_->Messages()[messages].text, "The selected application has been registered and added to the list.");
  EXPECT_EQ(ui_->Messages()[messages + 1].text, "The selected application is already registered.");
  // Registration writes a per-user open command that quotes the program path and passes "%1".
  auto command = r.Read(Hive::CurrentUser, "Software\\Classes\\Applications\\tinyplay.exe\\shell\\open\\command", "");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->data, "\"" + program + "\" \"%1\"");
  EXPECT_EQ(Chosen(), "tinyplay.exe");
  EXPECT_EQ(platform::UserChosenApplication(".m3u"), "tinyplay.exe") << "what the context menu's player reads";
  // The machine-wide registration is removed here, because TearDown deletes only the product key
  // and the uninstall record.
  ASSERT_TRUE(r.DeleteKey(Hive::LocalMachine, "Software\\Classes\\Applications\\gone.exe").ok());
}

TEST_F(PipecastPage, CompensationIsClampedAndTheExternalPlayerModeStored) {
  ASSERT_TRUE(WriteSettingDword("Pip_Compensation", 35).ok());
  OptPipecast page;
  // The stored 35 shows as 20 on slider 1069, so the value is clamped on reading; the slider is
  // then moved to 7.
  EXPECT_EQ(RunPage(page, {UiAction::Call([&] { EXPECT_EQ(page.Ctl<ui::Slider>(1069).Pos(), 20); }),
                           UiAction::Set(1069, "7")}),
            ui::kIdOk);
  EXPECT_EQ(SettingDword("Pip_Compensation", 99), 7u);
  // OK also stores the external-player mode, 1068, although no action touched it.
  EXPECT_EQ(SettingDword("Pip_ExternalPlayer", 0), 1068u);
}

}  // namespace
}  // namespace hub
