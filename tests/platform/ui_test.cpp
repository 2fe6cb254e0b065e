// The headless user interface: dialogs and data exchange, sheets, menus,
// message boxes, tray, timers, both drivers and the control socket.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

#include "platform/ui/control.h"
#include "platform/ui/driver.h"
#include "platform/ui/menu.h"
#include "platform/ui/prompts.h"
#include "platform/ui/pump.h"
#include "platform/ui/tray.h"
#include "platform/ui/ui_window.h"
#include "support/hermetic_env.h"

namespace hub::platform::ui {
namespace {

// Each test gets the scripted driver installed for its duration; actions pushed onto it answer the
// modal windows the test opens, one after another in order.
class ScriptedTest : public ::testing::Test {
 protected:
  ScopedUiDriver<> ui;
  // Declared after ui, so it is taken from the driver that ui has already installed.
  ScriptedUiDriver* driver = ui.get();
};

// A dialog with a ranged port, a check box and a name.
class PortDialog : public Dialog {
 public:
  // Control 1002 is the port edit, 1000 the check box and 1008 the name edit.
  PortDialog()
      : Dialog(DialogTemplate{300,
                              "Port",
                              {{1002, ControlKind::Edit, ""}, {1000, ControlKind::CheckBox, "Off"},
                               {1008, ControlKind::Edit, ""}, {1, ControlKind::Button, "OK"},
                               {2, ControlKind::Button, "Cancel"}}}) {}
  // Starting values that the exchange loads into the controls; the terminal tests see 8049 printed
  // as the port edit's text.
  int port = 8049;
  int off = 0;
  std::string name = "preset";
  // Runs when the dialog opens, to fill the controls, and again on OK, to save them back; a failed
  // range check keeps the dialog open, as the first test shows.
  void DoDataExchange(DataExchange& dx) override {
    dx.IntRange(1002, port, 1, 65535);
    dx.Check(1000, off);
    dx.Text(1008, name);
  }
};

// The script repeats a pattern of bad value, OK, and an answer to the warning box that follows;
// nine actions in all.
TEST_F(ScriptedTest, RangeRefusalKeepsDialogOpenUntilValid) {
  PortDialog dlg;
  // 70000 is above 65535 and raises the range message; "abc" is not a number and raises the plain
  // one; " 8051 " is taken despite its spaces; pressing 1000 turns the check box from 0 to 1.
  driver->Push({UiAction::Set(1002, "70000"), UiAction::Press(kIdOk), UiAction::Answer(kIdOk),
                UiAction::Set(1002, "abc"), UiAction::Press(kIdOk), UiAction::Answer(kIdOk),
                UiAction::Set(1002, " 8051 "), UiAction::Press(1000), UiAction::Press(kIdOk)});
  EXPECT_EQ(dlg.DoModal(), kIdOk);
  EXPECT_EQ(dlg.port, 8051);
  EXPECT_EQ(dlg.off, 1);
  // Only the two refusals showed message boxes; the OK that was accepted showed none.
  ASSERT_EQ(driver->Messages().size(), 2u);
  EXPECT_EQ(driver->Messages()[0].text, "Please enter an integer between 1 and 65535.");
  EXPECT_EQ(driver->Messages()[1].text, "Please enter an integer.");
  // Every scripted action was used, so none is left over for a later test.
  EXPECT_EQ(driver->Pending(), 0u);
}

// Typing into the name and then cancelling must not reach the member, and the window is gone once
// DoModal returns.
TEST_F(ScriptedTest, CancelLeavesMembersAndShowsLoadedValues) {
  PortDialog dlg;
  driver->Push({UiAction::Set(1008, "typed"), UiAction::Press(kIdCancel)});
  EXPECT_EQ(dlg.DoModal(), kIdCancel);
  EXPECT_EQ(dlg.name, "preset");
  EXPECT_FALSE(dlg.Exists());
}

// With nothing pushed, DoModal throws rather than waiting, and the message names the caption and
// the template number.
TEST_F(ScriptedTest, UnansweredModalFailsAtOnceWithClearMessage) {
  PortDialog dlg;
  try {
    dlg.DoModal();
    FAIL() << "a modal with no scripted answer returned";
  } catch (const UiScriptError& e) {
    EXPECT_NE(std::string(e.what()).find("unanswered modal dialog \"Port\" (template 300)"), std::string::npos)
        << e.what();
  }
  // The failed modal leaves no modal registered, and a message box with no answer fails the same
  // way.
  EXPECT_EQ(CurrentModal(), nullptr);
  // A request made with no arguments still has one button.
  EXPECT_EQ(MessageBoxRequest{}.Buttons().size(), 1u);
  EXPECT_THROW(MessageBox(0, "Sure?", "Cap", kMbYesNo), UiScriptError);
}

TEST_F(ScriptedTest, AScriptErrorPassesTheHandlersOfOtherFailures) {
  // Compile-time check that UiScriptError does not derive from std::exception, so the inner catch
  // below cannot take it.
  static_assert(!std::is_base_of_v<std::exception, UiScriptError>);
  bool reachedTheScript = false;
  try {
    try {
      MessageBox(0, "Sure?", "Cap", kMbYesNo);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "taken for a device or file failure: " << e.what();
    }
  } catch (const UiScriptError& e) {
    reachedTheScript = std::string(e.what()).find("Sure?") != std::string::npos;
  }
  EXPECT_TRUE(reachedTheScript);
}

// Each case opens a fresh PortDialog with one action that cannot apply to it and checks the words
// of the error.
TEST_F(ScriptedTest, ActionsThatDoNotFitAreErrors) {
  struct Case {
    UiAction action;
    const char* expect;
  } cases[] = {
      {UiAction::Set(999, "x"), "no control 999"},
      {UiAction::Set(1000, "7"), "check box takes 0 or 1"},
      {UiAction::Answer(kIdAbort), "is waiting, not an action to answer message box with abort"},
      {UiAction::Press(1008), "not a button"},
  };
  for (const auto& c : cases) {
    PortDialog dlg;
    driver->Push(c.action);
    try {
      dlg.DoModal();
      // Reached only if the bad action was accepted; Describe names that action in the failure.
      ADD_FAILURE() << c.action.Describe();
    } catch (const UiScriptError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
    }
  }
}

// For each combination of type flags, checks the buttons shown, the default and the answer given
// when the box is closed without pressing a button.
TEST(MessageBoxTypes, ButtonsDefaultsAndCloseAnswer) {
  struct Case {
    uint32_t type;
    std::vector<int> buttons;
    int def;
    int close;
  } cases[] = {
      {kMbOk | kMbIconInformation, {kIdOk}, kIdOk, kIdOk},
      {kMbOkCancel, {kIdOk, kIdCancel}, kIdOk, kIdCancel},
      {kMbYesNo | kMbIconQuestion, {kIdYes, kIdNo}, kIdYes, kIdYes},
      {kMbYesNo | kMbDefButton2, {kIdYes, kIdNo}, kIdNo, kIdNo},
      {kMbYesNoCancel | kMbDefButton3, {kIdYes, kIdNo, kIdCancel}, kIdCancel, kIdCancel},
      {kMbYesNo | kMbDefButton3, {kIdYes, kIdNo}, kIdYes, kIdYes},  // no third button: the first
  };
  for (const auto& c : cases) {
    MessageBoxRequest r{0, "c", "t", c.type};
    EXPECT_EQ(r.Buttons(), c.buttons) << c.type;
    EXPECT_EQ(r.DefaultButton(), c.def) << c.type;
    EXPECT_EQ(r.CloseAnswer(), c.close) << c.type;
  }
  // Button names are read regardless of case, a numeric id such as "2" gives kIdCancel, and an
  // unknown word gives 0.
  EXPECT_EQ(ParseButton("YES"), kIdYes);
  EXPECT_EQ(ParseButton("2"), kIdCancel);
  EXPECT_EQ(ParseButton("maybe"), 0);
}

// The first answer fits Yes/No; the second, Cancel, is not a button of the second box, so that box
// throws.
TEST_F(ScriptedTest, MessageBoxAnswerMustBeOneOfItsButtons) {
  driver->Push({UiAction::Answer(kIdNo), UiAction::Answer(kIdCancel)});
  EXPECT_EQ(MessageBox(0, "Close?", "Mgr", kMbYesNo | kMbIconQuestion), kIdNo);
  EXPECT_THROW(MessageBox(0, "Close?", "Mgr", kMbYesNo), UiScriptError);
  // Each box is recorded in the transcript as "message: caption: text".
  EXPECT_EQ(driver->Transcript().front(), "message: Mgr: Close?");
}

// A page that refuses to be left while its check box is set.
class StickyPage : public PropertyPage {
 public:
  // Every page uses template 400 with check box 10; only the caption differs.
  explicit StickyPage(std::string caption)
      : PropertyPage(DialogTemplate{400, std::move(caption), {{10, ControlKind::CheckBox, "Stay"}}}) {}
  int stay = 0;
  int applied = 0;
  int cancelled = 0;
  void DoDataExchange(DataExchange& dx) override { dx.Check(10, stay); }
  // Leaving the page reads the check box first, and a set box refuses the change of page.
  bool OnKillActive() override { return UpdateData(true) && !stay; }
  void OnOK() override { ++applied; }
  void OnCancel() override { ++cancelled; }
};

// Three runs: a refused page change, an OK after visiting two pages, and a cancel.
TEST_F(ScriptedTest, SheetAppliesVisitedPagesAndRefusedLeaveKeepsPage) {
  StickyPage a("A"), b("B"), c("C");
  PropertySheet sheet("Options");
  sheet.SetFlags(kPshNoApplyNow);
  sheet.AddPage(&a);
  sheet.AddPage(&b);
  sheet.AddPage(&c);
  // Pressing 10 sets A's box, so the request to show B is refused and the script cannot go on.
  driver->Push({UiAction::Press(10), UiAction::SelectPage("B")});
  EXPECT_THROW(sheet.DoModal(), UiScriptError);  // A refuses to be left

  StickyPage d("A"), e("B"), f("C");
  PropertySheet sheet2("Options");
  sheet2.AddPage(&d);
  sheet2.AddPage(&e);
  sheet2.AddPage(&f);
  // Shows B, switches pages by Ctrl+Shift+Tab, then presses OK, which applies each page that was
  // shown.
  driver->Push({UiAction::SelectPage("B"), UiAction::Key(kVkTab, "ctrl+shift"), UiAction::Press(kIdOk)});
  EXPECT_EQ(sheet2.DoModal(), kIdOk);
  EXPECT_EQ(d.applied, 1);
  EXPECT_EQ(e.applied, 1);
  EXPECT_EQ(f.applied, 0);  // never shown, never applied

  StickyPage g("A");
  PropertySheet sheet3("Options");
  sheet3.AddPage(&g);
  // Cancel calls OnCancel on the shown page, not OnOK.
  driver->Push(UiAction::Press(kIdCancel));
  EXPECT_EQ(sheet3.DoModal(), kIdCancel);
  EXPECT_EQ(g.applied, 0);
  EXPECT_EQ(g.cancelled, 1);
}

// An owner window that records every message and command; its handle is where posted menu commands
// and tray callbacks arrive.
class CommandWindow : public Window {
 public:
  // Creates the window model at once, so that Handle() is usable by the tray and menu tests.
  CommandWindow() : Window("owner") { CreateWindowModel(); }
  std::vector<uint32_t> messages;
  std::vector<int> commands;
  bool OnCommand(int id) override {
    commands.push_back(id);
    return true;
  }
  void OnMessage(uint32_t m, uint64_t w, int64_t l) override {
    messages.push_back(m);
    // The tray callback message with a right-button-down in l opens a popup menu owned by this
    // window, so the choice comes back as a posted command rather than as a return value.
    if (m == 0x65 && l == kWmRButtonDown) {
      Menu menu;
      menu.AppendItem(501, "Open");
      TrackPopupMenu(menu, kTpmRightButton, Handle());
    }
    // Passes each message on to the base, which turns kWmCommand into OnCommand, as the recorded
    // commands in the tray test show.
    Window::OnMessage(m, w, l);
  }
  using Window::CreateWindowModel;
};

TEST_F(ScriptedTest, MenusReturnOrPostTheChosenCommand) {
  Menu sub;
  sub.AppendItem(530, "Deep");
  Menu menu;
  menu.AppendItem(501, "Open");
  menu.AppendSeparator();
  menu.AppendItem(502, "Greyed", kMfGrayed);
  menu.AppendSubmenu("More", std::move(sub));
  // 530 lives only in the submenu, so CheckItem searches submenus as well.
  EXPECT_TRUE(menu.CheckItem(530, true));
  EXPECT_NE(menu.Describe().find("530 Deep [checked]"), std::string::npos);

  // Choice 0 dismisses the menu; 502 is grayed and cannot be chosen, so the third call throws.
  driver->Push({UiAction::ChooseMenu(530), UiAction::ChooseMenu(0), UiAction::ChooseMenu(502)});
  EXPECT_EQ(TrackPopupMenu(menu, kTpmReturnCmd, 0), 530u);
  EXPECT_EQ(TrackPopupMenu(menu, kTpmReturnCmd, 0), 0u);
  EXPECT_THROW(TrackPopupMenu(menu, kTpmReturnCmd, 0), UiScriptError);

  CommandWindow owner;
  driver->Push(UiAction::ChooseMenu(501));
  // Without kTpmReturnCmd the call returns 1 and posts the chosen command to the owner instead.
  EXPECT_EQ(TrackPopupMenu(menu, 0, owner.Handle()), 1u);
  EXPECT_TRUE(owner.commands.empty());  // posted, not sent
  // The posted command reaches OnCommand only when pending work is processed.
  ProcessPendingUiWork();
  EXPECT_EQ(owner.commands, std::vector<int>{501});
}

TEST_F(ScriptedTest, TrayIconLifecycleAndClicks) {
  CommandWindow owner;
  // Icon id 0x80040000 calls back to the owner with message 0x65.
  TrayIconData icon{owner.Handle(), 0x80040000u, 0x65, 101, "Manager"};
  EXPECT_TRUE(TrayAdd(icon).ok());
  // A second add of the same id fails with EEXIST, and the message gives the id in decimal:
  // 0x80040000 is 2147745792.
  Status twice = TrayAdd(icon);
  EXPECT_EQ(twice.code(), EEXIST);
  EXPECT_NE(twice.message().find("tray icon 2147745792 of window"), std::string::npos) << twice.message();
  icon.tip = "Manager - connected";
  EXPECT_TRUE(TrayModify(icon).ok());
  ASSERT_EQ(TrayIcons().size(), 1u);
  EXPECT_EQ(TrayIcons()[0].tip, "Manager - connected");

  EXPECT_TRUE(TrayClickIcon(0x80040000u, TrayClick::LeftDouble).ok());
  // A right-click carries the menu choice, so no script entry is needed for the menu.
  EXPECT_TRUE(TrayClickIcon(0x80040000u, TrayClick::Right, 501).ok());
  // Pumped twice so that work posted while the clicks are being handled, such as the menu's
  // command, is delivered as well.
  ProcessPendingUiWork();
  ProcessPendingUiWork();
  // Three callback messages from the two clicks, then command 501 from the popup menu that
  // CommandWindow opened.
  EXPECT_EQ(owner.messages, (std::vector<uint32_t>{0x65, 0x65, 0x65, kWmCommand}));
  EXPECT_EQ(owner.commands, std::vector<int>{501});

  // After deletion every call on the icon gives ENOENT, including a second delete and a modify.
  EXPECT_TRUE(TrayDelete(owner.Handle(), 0x80040000u).ok());
  EXPECT_EQ(TrayClickIcon(0x80040000u, TrayClick::LeftDouble).code(), ENOENT);
  EXPECT_EQ(TrayDelete(owner.Handle(), 0x80040000u).code(), ENOENT);
  EXPECT_EQ(TrayModify(icon).code(), ENOENT);
}

TEST_F(ScriptedTest, FolderChooserAndWaitCursor) {
  // An empty folder pick yields nullopt, as a cancelled chooser does.
  driver->Push({UiAction::PickFolder("/music"), UiAction::PickFolder("")});
  EXPECT_EQ(BrowseForFolder({0, "Copy to", "/home"}), std::optional<std::string>("/music"));
  EXPECT_EQ(BrowseForFolder({0, "Copy to", "/home"}), std::nullopt);
  {
    // Wait cursors nest by count; each destructor lowers the count, which is back to 0 at the end
    // of the block.
    WaitCursor outer;
    WaitCursor inner;
    EXPECT_EQ(WaitCursorDepth(), 2);
  }
  EXPECT_EQ(WaitCursorDepth(), 0);
}

// Counts the ticks of timer 7 and kills the timer from inside the handler at the second tick.
class TimerWindow : public Window {
 public:
  TimerWindow() { CreateWindowModel(); }
  int ticks = 0;
  void OnTimer(int id) override {
    if (id == 7 && ++ticks == 2) KillTimer(7);
  }
};

TEST(UiTimers, FireThroughPendingWorkUntilKilled) {
  TimerWindow w;
  // Timer 7 fires through ProcessPendingUiWork; the loop pumps about every millisecond for at most
  // five seconds.
  w.SetTimer(7, 1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (w.ticks < 2 && std::chrono::steady_clock::now() < deadline) {
    ProcessPendingUiWork();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(w.ticks, 2);
  // More pumps after KillTimer bring no third tick.
  for (int i = 0; i < 5; ++i) ProcessPendingUiWork();
  EXPECT_EQ(w.ticks, 2);
}

TEST(ListAndTreeControls, SelectionAndPaths) {
  Window w;
  // Rows are inserted at index 0, so "a" ends up at row 0 and "b" at row 1; column 1 holds the
  // password.
  auto& list = w.AddControl<ListView>({1035, ControlKind::ListView, ""});
  list.InsertColumn(0, "Username", 100);
  list.InsertColumn(1, "Password", 100);
  list.InsertItem(0, "b");
  list.InsertItem(0, "a");
  list.SetItemText(0, 1, "pa");
  std::string error;
  // The user value is a comma list of row indices; row 5 does not exist and is refused.
  EXPECT_TRUE(list.ApplyUserValue("0,1", error));
  EXPECT_EQ(list.SelectedRows(), (std::vector<int>{0, 1}));
  EXPECT_FALSE(list.ApplyUserValue("5", error));
  // With single selection, a value naming two rows is refused.
  list.SetMultiSelect(false);
  EXPECT_FALSE(list.ApplyUserValue("0,1", error));
  EXPECT_EQ(list.ItemText(0, 1), "pa");
  EXPECT_EQ(list.ItemText(1, 1), "");

  // Tree paths join item texts with "::"; FindPath gives 0 for a path that is not present.
  auto& tree = w.AddControl<TreeView>({0x7EEE, ControlKind::TreeView, ""});
  auto a = tree.InsertItem("A");
  auto b = tree.InsertItem("B", a);
  tree.InsertItem("C", a);
  EXPECT_EQ(tree.FindPath("A::B"), b);
  EXPECT_EQ(tree.PathOf(b), "A::B");
  EXPECT_EQ(tree.FindPath("A::X"), 0u);
  EXPECT_TRUE(tree.ApplyUserValue("A::C", error));
  EXPECT_EQ(tree.ItemText(tree.Selected()), "C");
}

TEST(ProgressControl, RangeStepAndWrap) {
  Window w;
  auto& bar = w.AddControl<Progress>({1002, ControlKind::Progress, ""});
  // Range 0..3 with step 1: three steps reach 3, SetPos(99) stays at the top value 3, and in a
  // range of 0..0 a step leaves the position at 0.
  bar.SetRange(0, 3);
  bar.SetStep(1);
  bar.SetPos(0);
  for (int i = 0; i < 3; ++i) bar.StepIt();
  EXPECT_EQ(bar.Pos(), 3);
  bar.SetPos(99);
  EXPECT_EQ(bar.Pos(), 3);
  bar.SetRange(0, 0);
  bar.StepIt();
  EXPECT_EQ(bar.Pos(), 0);
}

// The terminal driver writes into a temporary file standing for the terminal.
class TerminalTest : public ::testing::Test {
 protected:
  // The temporary file stands in for the terminal; the driver writes there and Output reads it
  // back.
  void SetUp() override {
    out = std::tmpfile();
    ASSERT_NE(out, nullptr);
  }
  void TearDown() override {
    // The driver goes first, because it still writes to out, which is closed next.
    terminal.reset();
    std::fclose(out);
  }
  // The terminal driver over `out`, while the test runs.
  void UseTerminal(int inFd = -1, bool interactive = false) { terminal.emplace(out, inFd, interactive); }
  // Flushes and rewinds before reading, so each call returns everything written since the start
  // and not only since the last call.
  std::string Output() {
    std::fflush(out);
    std::rewind(out);
    std::string s;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, out)) s.append(buf, n);
    return s;
  }
  FILE* out = nullptr;
  std::optional<ScopedUiDriver<TerminalUiDriver>> terminal;
};

// Not interactive, so each prompt takes its default: DefButton2 gives No, the dialog ends on its
// default button and the menu gives 0.
TEST_F(TerminalTest, WithoutTtyTakesDefaultsAndPrintsWhatAPersonWouldSee) {
  UseTerminal();
  EXPECT_EQ(MessageBox(0, "Log cleared.", "Kestro Explorer", kMbOk | kMbIconInformation), kIdOk);
  EXPECT_EQ(MessageBox(0, "Close?", "Kestro Explorer", kMbYesNo | kMbDefButton2), kIdNo);
  PortDialog dlg;
  EXPECT_EQ(dlg.DoModal(), kIdOk);  // the default button
  Menu menu;
  menu.AppendItem(501, "Open");
  EXPECT_EQ(TrackPopupMenu(menu, kTpmReturnCmd, 0), 0u);
  std::string text = Output();
  EXPECT_NE(text.find("=== Kestro Explorer ===\n(information) Log cleared."), std::string::npos) << text;
  EXPECT_NE(text.find("-> no"), std::string::npos) << text;
  // The port loaded into the dialog shows as the edit's text.
  EXPECT_NE(text.find("edit: \"8049\""), std::string::npos) << text;
  EXPECT_NE(text.find("501 Open"), std::string::npos) << text;
}

TEST_F(TerminalTest, AnswersTypedOnTheTerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Lines are read in order: "maybe" is refused with a prompt, "no" answers the first box,
  // "1002=8051" sets the port edit, "ok" ends the dialog, and "2" answers the next box by button
  // id as Cancel; after that the pipe is at its end.
  std::string typed = "maybe\nno\n1002=8051\nok\n2\n";
  ASSERT_EQ(::write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ::close(fds[1]);
  UseTerminal(fds[0], true);
  EXPECT_EQ(MessageBox(0, "Close?", "Mgr", kMbYesNo), kIdNo);
  PortDialog dlg;
  EXPECT_EQ(dlg.DoModal(), kIdOk);
  EXPECT_EQ(dlg.port, 8051);
  EXPECT_EQ(MessageBox(0, "Again?", "Mgr", kMbOkCancel), kIdCancel);
  // End of input (Ctrl-D) is the escape answer, never the default, each time it is met.
  EXPECT_EQ(MessageBox(0, "Last", "Mgr", kMbOkCancel), kIdCancel);
  ::close(fds[0]);
  // The prompt lists the buttons with the default in brackets.
  EXPECT_NE(Output().find("Please answer one of [yes]/no"), std::string::npos);
}

TEST_F(TerminalTest, EndOfInputIsTheEscapeAnswerNeverTheDefault) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string typed = "1002=8051\n";  // then end of input, in the middle of the dialog
  ASSERT_EQ(::write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ::close(fds[1]);
  UseTerminal(fds[0], true);
  PortDialog dlg;
  // End of input in the middle of the dialog cancels it, so the typed port never reaches the
  // member.
  EXPECT_EQ(dlg.DoModal(), kIdCancel);
  EXPECT_EQ(dlg.port, 8049);  // nothing typed was taken
  struct Case {
    uint32_t type;
    int escape;
  };
  // The escape answer is No for Yes/No without Cancel, Cancel wherever there is one, Abort for
  // Abort/Retry/Ignore even with the third button as default, and OK for a lone OK.
  const Case cases[] = {
      {kMbYesNo, kIdNo},  // "Delete?": Yes is the default
      {kMbYesNoCancel, kIdCancel},
      {kMbOkCancel, kIdCancel},
      {kMbRetryCancel, kIdCancel},
      {kMbAbortRetryIgnore | kMbDefButton3, kIdAbort},
      {kMbOk, kIdOk},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageBox(0, "Delete?", "Mgr", c.type), c.escape) << c.type;
  Menu menu;
  menu.AppendItem(501, "Open");
  // A menu met at end of input gives 0.
  EXPECT_EQ(TrackPopupMenu(menu, kTpmReturnCmd, 0), 0u);
  ::close(fds[0]);
  const std::string text = Output();
  EXPECT_NE(text.find("-> cancel (end of input)"), std::string::npos) << text;
  EXPECT_NE(text.find("-> no (end of input)"), std::string::npos) << text;
  // No box took its default Yes at any point.
  EXPECT_EQ(text.find("-> yes"), std::string::npos) << text;
}

// A dialog with label 1001 and progress bar 1002, which the terminal draws as a 30-character bar
// followed by the label.
class ProgressWindow : public Dialog {
 public:
  ProgressWindow()
      : Dialog(DialogTemplate{513, "Deleting...", {{1001, ControlKind::Static, "Preparing"}, {1002, ControlKind::Progress, ""}}}) {}
};

TEST_F(TerminalTest, ProgressShowsAsBarAndEndsWithTheWindow) {
  UseTerminal();
  {
    ProgressWindow w;
    w.Create();
    auto& bar = w.Ctl<Progress>(1002);
    bar.SetRange(0, 4);
    bar.SetStep(1);
    w.Show(true);
    // Four steps over the range 0..4 reach 100%.
    for (int i = 0; i < 4; ++i) bar.StepIt();
    w.Show(false);
    // Showing the window again redraws its last line at once.
    w.Show(true);  // stopped early: the log still shows where
    // New range 0..10 and one step gives 10%, so 3 of the 30 characters are filled; destroying the
    // window ends that line before the next message box starts.
    bar.SetRange(0, 10);
    bar.SetPos(0);
    bar.StepIt();
  }
  MessageBox(0, "after", "Mgr", kMbOk);
  std::string text = Output();
  // The first Show draws the bar at position 0, empty.
  EXPECT_NE(text.find("Deleting... [------------------------------]   0% Preparing\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Deleting... [##############################] 100% Preparing\n"), std::string::npos) << text;
  EXPECT_NE(text.find("100% Preparing\nDeleting... [##############################] 100% Preparing\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Deleting... [###---------------------------]  10% Preparing\n\n=== Mgr ==="),
            std::string::npos)
      << text;
}

// A modeless window that takes remote actions: hubplat's press reaches it
// while its thread pumps; a person at a terminal closes it with Enter.
class ModelessWindow : public Dialog {
 public:
  // Label 1001, progress bar 1000, and buttons 7 and 8.
  ModelessWindow()
      : Dialog(DialogTemplate{511, "Copying", {{1001, ControlKind::Static, "a.mp3"}, {1000, ControlKind::Progress, ""},
                                               {7, ControlKind::Button, "Stop"}, {8, ControlKind::Button, "Close"}}}) {}
  // Remote presses and answers are taken only while takes is true.
  bool TakesRemoteActions() const override { return takes; }
  int DefaultButton() const override { return 8; }
  bool OnCommand(int id) override {
    pressed.push_back(id);
    return true;
  }
  // The line this window draws holds its group and the bar's position; a new group starts a new
  // line in the log.
  std::optional<StatusLine> OwnStatusLine() const override {
    return StatusLine{"step " + std::to_string(group) + " at " + std::to_string(Ctl<Progress>(1000).Pos()), group};
  }
  bool takes = true;
  int group = 1;
  std::vector<int> pressed;
};

TEST_F(TerminalTest, ModelessWindowsTakeRemotePressesAndDrawTheirOwnLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UseTerminal(fds[0], true);
  ModelessWindow w;
  w.Create();
  w.Show(true);
  // A remote press is queued and reaches OnCommand only when work is pumped.
  EXPECT_EQ(HandleUiControlRequest("press 7"), "sent: press 7\n");
  ProcessPendingUiWork();
  EXPECT_EQ(w.pressed, std::vector<int>{7});
  // ok by the window's default button (it has no OK), cancel by its No (it has no Cancel).
  EXPECT_EQ(HandleUiControlRequest("answer ok"), "sent: answer message box with ok\n");
  ProcessPendingUiWork();
  EXPECT_EQ(HandleUiControlRequest("answer cancel"), "sent: answer message box with cancel\n");
  ProcessPendingUiWork();
  EXPECT_EQ(w.pressed, (std::vector<int>{7, 8, kIdNo}));
  // With remote actions refused, neither request finds a waiting window.
  w.takes = false;
  EXPECT_EQ(HandleUiControlRequest("press 7"), "error: no dialog is waiting\n");
  EXPECT_EQ(HandleUiControlRequest("answer ok"), "error: no message box or dialog is waiting for an answer\n");
  w.takes = true;
  // Enter typed on the terminal is the default button; nothing typed is nothing.
  EXPECT_EQ(TheUiDriver().ModelessWaitMs(), -1);
  // An empty pipe yields nothing, while a single newline yields the default button 8.
  EXPECT_FALSE(TheUiDriver().PollModelessInput(w));
  ASSERT_EQ(::write(fds[1], "\n", 1), 1);
  auto typed = TheUiDriver().PollModelessInput(w);
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->id, 8);
  ::close(fds[1]);
  ::close(fds[0]);
  // Its own line, one per step in a log, ending where the last step stopped.
  terminal.reset();
  // A fresh non-interactive terminal writes a log: positions 10, 60 and 100 in each group give one
  // line per group, holding its last position.
  UseTerminal();
  for (int step = 1; step <= 2; ++step) {
    w.group = step;
    for (int pos : {10, 60, 100}) w.Ctl<Progress>(1000).SetPos(pos);
  }
  w.Show(false);
  const std::string text = Output();
  EXPECT_EQ(text, "step 1 at 100\nstep 2 at 100\n") << text;
}

// A 24 MB database's byte offsets times 100 do not fit an int: the bar must
// still read right (it once overflowed into a negative width and threw).
TEST_F(TerminalTest, ProgressOverLargeRangesStaysWithinTheBar) {
  // Each case puts the bar at a position where multiplying out the percentage would overflow an
  // int.
  UseTerminal();
  struct Case {
    int min, max, pos;
    const char* expected;
  } cases[] = {
      {0, 25000000, 23900000, " 95% Preparing"},
      {0, INT32_MAX, INT32_MAX - 1, "100% Preparing"},
      {-INT32_MAX, INT32_MAX, 0, " 50% Preparing"},
  };
  // 23900000 plus one step over 25000000 is 95.6%, shown as 95; INT32_MAX-1 plus one step reaches
  // the top, 100%; position 1 in -INT32_MAX..INT32_MAX is just past the middle, 50%, even though
  // the width of that range exceeds INT32_MAX.
  for (const Case& c : cases) {
    ProgressWindow w;
    w.Create();
    auto& bar = w.Ctl<Progress>(1002);
    bar.SetRange(c.min, c.max);
    bar.SetStep(1);
    w.Show(true);
    bar.SetPos(c.pos);
    bar.StepIt();
    w.Show(false);
    // Output returns the whole file, so each case searches among the bars of all earlier cases as
    // well.
    std::string text = Output();
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.max << "\n" << text;
  }
}

TEST_F(TerminalTest, ControlSocketListsAndAnswersAPendingMessageBox) {
  ::setenv("HUB_UI_WAIT_MS", "10000", 1);
  // The wait time is set only around the driver's creation, so the driver takes it at construction
  // and later tests do not see the variable.
  UseTerminal();
  ::unsetenv("HUB_UI_WAIT_MS");
  // Listens for requests addressed to this process; SendUiControlRequest below reaches it through
  // getpid().
  UiControlServer server;
  ASSERT_TRUE(server.Ok());
  CommandWindow owner;
  (void)TrayAdd({owner.Handle(), 7, 0x65, 101, "Tip"});

  std::string listing;
  // A second thread plays the person: it asks for "windows" every 10 ms, at most 500 times, until
  // the box is listed, then answers no.
  std::thread person([&] {
    // Wait (bounded) until the box is pending, then answer it as hubplat would.
    for (int i = 0; i < 500 && listing.find("message box") == std::string::npos; ++i) {
      listing = SendUiControlRequest(::getpid(), "windows").value_or("");
      if (listing.find("message box") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    SendUiControlRequest(::getpid(), "answer no");
  });
  // Blocks this thread until the answer arrives over the socket.
  int answer = MessageBox(0, "Close the manager?", "Mgr", kMbYesNo);
  person.join();
  EXPECT_EQ(answer, kIdNo);
  // The listing marks the default button with '*'.
  EXPECT_NE(listing.find("message box \"Mgr\": \"Close the manager?\" buttons yes* no"), std::string::npos) << listing;

  std::string printed;
  // "tray" lists each icon with its id in hex and its tip; "tray double" double-clicks the icon,
  // which after a pump gives the owner one callback message.
  EXPECT_EQ(RunUiVerb({"tray"}, printed), 0);
  EXPECT_NE(printed.find("icon 0x7"), std::string::npos) << printed;
  EXPECT_NE(printed.find("tip \"Tip\""), std::string::npos) << printed;
  EXPECT_EQ(RunUiVerb({"tray", "double"}, printed), 0) << printed;
  // With nothing waiting, answer returns 1 and prints the error.
  EXPECT_EQ(RunUiVerb({"answer", "yes"}, printed), 1);  // nothing waits
  EXPECT_NE(printed.find("no message box or dialog is waiting"), std::string::npos) << printed;
  ProcessPendingUiWork();
  EXPECT_EQ(owner.messages, std::vector<uint32_t>{0x65});
  (void)TrayDelete(owner.Handle(), 7);
}

}  // namespace
}  // namespace hub::platform::ui

namespace hub::platform::ui {
namespace {

// SetUiDriver(nullptr) hands back the installed driver and leaves the scripted one in place, so a
// message box with no script throws instead of waiting.
TEST(DriverChoice, TestsGetTheScriptedDriverSoNothingWaitsForAPerson) {
  std::unique_ptr<UiDriver> previous = SetUiDriver(nullptr);
  EXPECT_STREQ(TheUiDriver().Name(), "scripted");
  EXPECT_THROW(MessageBox(0, "Anyone?", "Cap", kMbOk), UiScriptError);
  ::setenv("HUB_UI_DRIVER", "terminal", 1);
  // MakeUiDriverFromEnvironment follows HUB_UI_DRIVER; the variable is set back to "scripted" and
  // the previous driver is restored afterwards.
  EXPECT_STREQ(MakeUiDriverFromEnvironment()->Name(), "terminal");
  ::setenv("HUB_UI_DRIVER", "scripted", 1);
  SetUiDriver(std::move(previous));
}

}  // namespace
}  // namespace hub::platform::ui
