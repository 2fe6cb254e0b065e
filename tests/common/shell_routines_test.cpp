// Message boxes with the product's caption, the shell starters and the pump.
#include "common/shell_routines.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/product_profile.h"
#include "common/ui/progress_dialogs.h"
#include "platform/registry/registry.h"
#include "platform/ui/driver.h"
#include "platform/ui/menu.h"
#include "platform/ui/tray.h"
#include "platform/window/window.h"
#include "support/hermetic_env.h"

namespace hub {
namespace {

using namespace platform::ui;

class ShellRoutinesTest : public ::testing::Test {
 protected:
  // Unsetting DISPLAY and WAYLAND_DISPLAY leaves the process without a desktop, which the document
  // tests below rely on: with nothing to hand a document to, the open is written to the shell
  // request log instead.
  void SetUp() override {
    // The product chosen here supplies the caption that every message box carries, its
    // explorerName, as the first test checks.
    SelectProduct("kestmgr.exe", TheProductProfile());
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
  // The message owner is reset after each test, so a handle set by one test does not reach the
  // next one.
  void TearDown() override { SetMessageOwner(0); }
  ScopedUiDriver<> ui;
  // ui is declared before driver, so it is built first and driver can take its pointer; swapping
  // the two members would read ui before it exists.
  ScriptedUiDriver* driver = ui.get();
};

TEST_F(ShellRoutinesTest, MessagesCarryExplorerNameAndLiveOwner) {
  Dialog owner(DialogTemplate{1, "owner", {}});
  owner.Create();
  SetMessageOwner(owner.Handle());
  // The scripted driver answers the boxes in the order they appear: OK for the topmost box, Yes
  // for the question, and OK for the box shown after its owner is destroyed.
  driver->Push({UiAction::Answer(kIdOk), UiAction::Answer(kIdYes), UiAction::Answer(kIdOk)});
  EXPECT_EQ(ShowTopmostMessage("Hello", kMbOk), kIdOk);
  EXPECT_EQ(ShowMessage("Sure?", kMbYesNo | kMbIconQuestion), kIdYes);
  owner.DestroyWindow();
  // The owner window is gone by now, so this box gets owner 0 and the stored owner is cleared as
  // well, as the last two checks show.
  ShowMessage("Owner gone", kMbOk);
  const auto& m = driver->Messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].caption, TheProductProfile().explorerName);
  EXPECT_TRUE(m[0].Topmost());
  // The topmost box and the plain box both carry the same owner handle that was set before them.
  EXPECT_EQ(m[0].owner, m[1].owner);
  EXPECT_FALSE(m[1].Topmost());
  EXPECT_EQ(m[2].owner, 0u);
  EXPECT_EQ(GetMessageOwner(), 0u);
}

TEST_F(ShellRoutinesTest, RunProgramPassesParametersAsTheShellSplitsThem) {
  std::string dir = test::MakeTempDir("run");
  std::string script = dir + "/prog.sh";
  std::string outFile = dir + "/out.txt";
  {
    std::ofstream s(script);
    // The script prints each argument followed by '|' into a .tmp file and then renames it, so the
    // polling reader never sees a half-written line; the arguments "a b", c and "" give "a b|c||".
    s << "#!/bin/sh\nprintf '%s|' \"$@\" > " << outFile << ".tmp && mv " << outFile << ".tmp " << outFile << "\n";
  }
  ::chmod(script.c_str(), 0700);
  // The quotes keep "a b" as one argument, and the empty pair "" still makes an empty argument.
  ASSERT_TRUE(RunProgram(script, "\"a b\" c \"\""));
  std::string got;
  // RunProgram returns without waiting for the child, so the output is polled for up to 10 s, with
  // 5 ms sleeps while the file is still missing or empty.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.empty() && std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(outFile);
    std::getline(in, got);
    if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(got, "a b|c||");
  // A program that does not exist makes RunProgram return false.
  EXPECT_FALSE(RunProgram(dir + "/missing", ""));
}

TEST_F(ShellRoutinesTest, WithoutDesktopDocumentsAndAddressesAreRecorded) {
  std::string dir = test::MakeTempDir("doc");
  std::string doc = dir + "/httpauth.txt";
  std::ofstream(doc) << "x";
  // The log belongs to the whole process and may already hold earlier entries, so only the entries
  // after this count are checked.
  size_t before = ReadShellRequests().size();  // the log is the process's
  EXPECT_TRUE(OpenDocument(doc, ""));
  OpenWithShell("http://localhost:8049/");
  // A missing document returns false and adds no entry, since the total grows by only 2.
  EXPECT_FALSE(OpenDocument(dir + "/nothing.txt", ""));
  auto requests = ReadShellRequests();
  ASSERT_EQ(requests.size(), before + 2);
  // Each entry is the verb, a tab, the target, a tab and the parameters, which are empty here.
  EXPECT_EQ(requests[before], "open\t" + doc + "\t");
  EXPECT_EQ(requests[before + 1], "open\thttp://localhost:8049/\t");
}

TEST_F(ShellRoutinesTest, APlaylistOpensWithTheUsersChosenApplicationElseAsAnyDocument) {
  std::string dir = test::MakeTempDir("m3u");
  std::string playlist = dir + "/list.M3U", outFile = dir + "/args.txt", script = dir + "/fakeplay";
  // The file's extension is upper case while the key written below names .m3u, so this test also
  // requires the lookup to match the two.
  std::ofstream(playlist) << "#EXTM3U\r\n";
  size_t before = ReadShellRequests().size();
  EXPECT_TRUE(OpenDocument(playlist, ""));
  // No application has been chosen for the extension yet, so the playlist is handled like any
  // other document and recorded.
  ASSERT_EQ(ReadShellRequests().size(), before + 1) << "no choice and no desktop: recorded";

  std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" > " << outFile << ".tmp && mv " << outFile << ".tmp "
                        << outFile << "\n";
  ::chmod(script.c_str(), 0700);
  auto& r = platform::Registry::Instance();
  // This per-user key names the chosen application, "fakeplay", and the key below holds that
  // application's open command.
  const std::string ext = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.m3u";
  const std::string command = "Software\\Classes\\Applications\\fakeplay\\shell\\open\\command";
  ASSERT_TRUE(r.CreateKey(platform::Hive::CurrentUser, ext).ok());
  ASSERT_TRUE(r.Write(platform::Hive::CurrentUser, ext, "Application", platform::RegistryValue::String("fakeplay")).ok());
  ASSERT_TRUE(r.CreateKey(platform::Hive::CurrentUser, command).ok());
  ASSERT_TRUE(r.Write(platform::Hive::CurrentUser, command, "",
                      platform::RegistryValue::String("\"" + script + "\" --enqueue \"%1\"")).ok());
  // The playlist itself is passed as the program; it is started through the command registered
  // above.
  EXPECT_TRUE(RunProgram(playlist, ""));
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.empty() && std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(outFile);
    std::getline(in, got);
    if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(got, "--enqueue|" + playlist + "|");
  EXPECT_EQ(ReadShellRequests().size(), before + 1) << "started, not recorded";
}

TEST_F(ShellRoutinesTest, PumpMessagesRunsWaitingWindowMessagesAndLeavesQuit) {
  std::vector<uint32_t> seen;
  // Only messages at or above kWmUser are kept, so the messages sent while the window is being
  // created do not count.
  platform::ScopedWindowClass pumpTestClass("PumpTestClass", [&](WindowHandle w, uint32_t m, uint64_t wp, int64_t lp) {
    if (m >= platform::kWmUser) seen.push_back(m);  // not the creation messages
    return platform::DefaultWindowProc(w, m, wp, lp);
  });
  ASSERT_TRUE(pumpTestClass.ok());
  WindowHandle w = platform::CreateHiddenWindow("PumpTestClass", "pump");
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(platform::PostWindowMessage(w, 0x7ED, 1, 2).ok());
  ASSERT_TRUE(platform::PostWindowMessage(w, 0x7EE, 0, 0).ok());
  platform::PostQuitMessage(3);
  // The two window messages are dispatched, and the pump stops at the quit posted after them
  // without removing it.
  PumpMessages();
  EXPECT_EQ(seen, (std::vector<uint32_t>{0x7ED, 0x7EE}));
  platform::Message msg;
  // GetWindowMessage returns false for the quit message, and its wParam carries the code 3 that
  // was given to PostQuitMessage.
  EXPECT_FALSE(platform::GetWindowMessage(msg));  // the quit is still there for the loop
  EXPECT_EQ(msg.wParam, 3u);
  (void)platform::DestroyWindow(w);
}

TEST_F(ShellRoutinesTest, TrayRightClickReachesARealWindowAndItsMenuCommandComesBack) {
  std::vector<std::pair<uint32_t, int64_t>> seen;
  platform::ScopedWindowClass trayTestClass("TrayTestClass", [&](WindowHandle w, uint32_t m, uint64_t wp, int64_t lp) {
    // 0x65 is the callback message that was registered with TrayAdd below; its lParam says which
    // mouse event happened on the icon.
    if (m == 0x65) {
      seen.push_back({m, lp});
      if (lp == kWmRButtonDown) {
        Menu menu;
        menu.AppendItem(501, "Open");
        menu.AppendItem(502, "Exit");
        TrackPopupMenu(menu, kTpmRightButton, w);
      }
    } else if (m == kWmCommand) {
      seen.push_back({m, static_cast<int64_t>(wp)});
    }
    return platform::DefaultWindowProc(w, m, wp, lp);
  });
  ASSERT_TRUE(trayTestClass.ok());
  WindowHandle w = platform::CreateHiddenWindow("TrayTestClass", "tray owner");
  ASSERT_TRUE(TrayAdd({w, 0x80040000u, 0x65, 101, "tip"}).ok());
  // A right click sends button down and then button up to the owner window, and 502 is the menu
  // item that gets picked in the popup opened on button down.
  ASSERT_TRUE(TrayClickIcon(0x80040000u, TrayClick::Right, 502).ok());
  PumpMessages();
  PumpMessages();
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, int64_t>>{{0x65, kWmRButtonDown}, {0x65, kWmRButtonUp}, {kWmCommand, 502}}));
  (void)TrayDelete(w, 0x80040000u);
  (void)platform::DestroyWindow(w);
  // Once the icon is deleted, clicking it fails.
  EXPECT_FALSE(TrayClickIcon(0x80040000u, TrayClick::LeftDouble).ok());
}

// Whitespace separates the arguments and quotes group them and are removed; quoted and unquoted
// pieces that touch form one argument, so a"b c"d gives "ab cd", "" gives one empty argument and
// empty text gives none.
TEST(SplitParameters, Table) {
  struct Case {
    std::string text;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"  a   b ", {"a", "b"}},
      {"\"C:\\Program Files\\x\" /e", {"C:\\Program Files\\x", "/e"}},
      {"\"\"", {""}},
      {"a\"b c\"d", {"ab cd"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitParameters(c.text), c.args) << c.text;
}

TEST_F(ShellRoutinesTest, DeleteDialogProgressAndEnd) {
  CDeleteDialog dlg;
  // Beginning with 0 items gives an empty bar, with both max and pos at 0.
  dlg.Begin("Deleting files...", 0);
  ASSERT_NE(dlg.Bar(), nullptr);
  EXPECT_TRUE(dlg.IsVisible());
  EXPECT_TRUE(dlg.IsTopmost());
  EXPECT_EQ(dlg.Caption(), "Deleting files...");
  EXPECT_EQ(dlg.Bar()->Max(), 0);
  EXPECT_EQ(dlg.Bar()->Pos(), 0);  // an empty bar
  dlg.End();
  // The same dialog object can be begun again after End.
  dlg.Begin("Deleting tracks...", 3);
  EXPECT_EQ(dlg.FindControl(CDeleteDialog::kStatus)->Text(), "Preparing to delete...");
  dlg.SetStatus("a.mp3");
  // Each Step moves the bar by its step size of 1, so two steps leave it at 2 of 3.
  dlg.Step();
  dlg.Step();
  EXPECT_EQ(dlg.Bar()->Pos(), 2);
  EXPECT_EQ(dlg.Bar()->Step(), 1);
  EXPECT_EQ(dlg.FindControl(CDeleteDialog::kStatus)->Text(), "a.mp3");
  dlg.End();
  // After End the dialog's window no longer exists.
  EXPECT_FALSE(dlg.Exists());
}

TEST_F(ShellRoutinesTest, NameDialogCancelKeepsPresetOkReturnsTyped) {
  CNameDlg dlg;
  dlg.name = "type name here";
  // The typed text is discarded on Cancel, so name keeps its preset value.
  driver->Push({UiAction::Set(CNameDlg::kNameEdit, "Road trip"), UiAction::Press(kIdCancel)});
  EXPECT_EQ(dlg.DoModal(), kIdCancel);
  EXPECT_EQ(dlg.name, "type name here");
  // On OK the edit's text is copied into name.
  driver->Push({UiAction::Set(CNameDlg::kNameEdit, "Road trip"), UiAction::Press(kIdOk)});
  EXPECT_EQ(dlg.DoModal(), kIdOk);
  EXPECT_EQ(dlg.name, "Road trip");
  EXPECT_EQ(dlg.Caption(), "Please provide a name.");
}

}  // namespace
}  // namespace hub
