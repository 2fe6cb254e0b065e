// The transfer dialog: progress, speed and time texts on a fake clock, the
// end of a transfer and when it waits for Close, the last-transfer value,
// the log menu, and the line a terminal shows.
#include "shell/transfer/transfer_dialog.h"

#include <csignal>
#include <cstdio>

#include "common/shell_routines.h"
#include "platform/ui/pump.h"
#include "shell/namespace/transfer_services.h"
#include "transfer_fixture.h"

namespace hub::test {
namespace {

namespace ui = platform::ui;
using D = CTransferDialog;

// Every tick the dialog reads comes from now_, so a test moves time only by adding to it.
class TransferDialogTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    dialog_->SetTickSource([this] { return now_; });
  }
  std::string Text(int id) const { return dialog_->Ctl<ui::Control>(id).Text(); }
  int Pos(int id) const { return dialog_->Ctl<ui::Progress>(id).Pos(); }
  // Starts above zero because a file start tick of 0 marks a skipped file.
  int64_t now_ = 1'000'000;
};

// First step worked through: half of 10,000,000 bytes in 4000 ms is 40,000,000 bits in 4 s, or
// 10.00 Mbit/s. The overall bar runs to 1000, so one half-done file of one shows 500. The 4 s
// spent so far predict 4 s more.
TEST_F(TransferDialogTest, ProgressSpeedAndTimesOnAFakeClock) {
  // Below one second of copying, the speed and its bar stay 0. Above 50 Mbit/s the bar stops at
  // 50, while the text keeps the real 400.00.
  struct Step {
    const char* what;
    int total, current;
    uint64_t finished;   // bytes of finished copies
    int64_t copyMs;      // their copy time
    int64_t fileStart;   // 0: the worker skipped the file
    int size, percent;
    int64_t sinceStart;  // ms since the transfer began (and since the file's copy began)
    const char* caption;
    int overall;
    const char* speed;
    int throughputBar;
    const char* elapsed, *remaining;
  } steps[] = {
      {"one file of one, half copied", 1, 1, 0, 0, 1, 10'000'000, 50, 4000, "50% Transferring to Device", 500,
       "10.00 Mbit/s", 10, "0:04", "0:04"},
      {"the first of ten finished", 10, 1, 0, 0, 1, 1'000'000, 100, 2000, "10% Transferring to Device", 100,
       "4.00 Mbit/s", 4, "0:02", "0:18"},
      {"under one second of copying", 10, 1, 0, 0, 1, 1'000'000, 40, 900, "4% Transferring to Device", 40,
       "0.00 Mbit/s", 0, "0:00", "0:00"},
      {"above the bar's 50 Mbit/s", 1, 1, 0, 0, 1, 100'000'000, 100, 2000, "100% Transferring to Device", 1000,
       "400.00 Mbit/s", 50, "0:02", "0:00"},
      {"the overall bar still at 0", 4, 1, 0, 0, 1, 1'000'000, 0, 5000, "0% Transferring to Device", 0,
       "0.00 Mbit/s", 0, "0:05", "0:00"},
      // A skipped file (start tick 0) after a 1 MB copy of 2 s: only that copy counts.
      {"a skipped file between two copies", 3, 2, 1'000'000, 2000, 0, 1'000'000, 100, 60'000,
       "66% Transferring to Device", 666, "4.00 Mbit/s", 4, "1:00", "0:30"},
  };
  // Last step worked through: file 2 of 3 at 100% puts the overall bar at (1 + 1) / 3 of 1000,
  // which is 666, and the caption truncates that to 66%. The skipped file's zero start tick leaves
  // only 1 MB in 2000 ms, or 4.00 Mbit/s. 60 s for two files leave 0:30 for the third.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // Begin resets the dialog for each step. The fields set after it stand in for what the copy
    // worker would report.
    dialog_->Begin("Transferring to Device", "", s.total);
    // The start tick is kept as 32 bits, so now_ is truncated to match.
    dialog_->transferStartTick = uint32_t(now_);
    dialog_->currentFileNumber = s.current;
    dialog_->bytesFinished = s.finished;
    dialog_->transferMs = s.copyMs;
    dialog_->fileStartTick = s.fileStart ? now_ : 0;
    dialog_->currentFileSize = s.size;
    now_ += s.sinceStart;
    // A result of 0 means the transfer goes on.
    EXPECT_EQ(dialog_->ShowSpeed(s.percent), 0);
    EXPECT_EQ(dialog_->Caption(), s.caption);
    EXPECT_EQ(Pos(D::kIdOverallBar), s.overall);
    EXPECT_EQ(Pos(D::kIdFileBar), s.percent);
    EXPECT_EQ(Text(D::kIdSpeedText), s.speed);
    EXPECT_EQ(Pos(D::kIdThroughputBar), s.throughputBar);
    EXPECT_EQ(Text(D::kIdElapsed), s.elapsed);
    EXPECT_EQ(Text(D::kIdRemaining), s.remaining);
    EXPECT_EQ(Text(D::kIdCounter), "Processing file " + std::to_string(s.current) + "/" + std::to_string(s.total) + ".");
  }
  // Cancel on a player that can stop a copy asks it to.
  dialog_->OnCancelTransfer();
  // After a cancel, ShowSpeed returns -1, which tells its caller to stop.
  EXPECT_EQ(dialog_->ShowSpeed(30), -1);
  EXPECT_EQ(Text(D::kIdCancelTransfer), "Wait...");
  EXPECT_FALSE(dialog_->Ctl<ui::Control>(D::kIdCancelTransfer).IsEnabled());
}

// The cases give the rule. The dialog waits unless auto close is 1 or the caller asks to close
// when done. It also waits when stay-open-on-skips is exactly 1 and at least one file was skipped.
TEST_F(TransferDialogTest, FinishWaitsForCloseAsTheSettingsSay) {
  struct Case {
    bool closeWhenDone;
    uint32_t autoClose, stayOnSkips;
    int skipped;
    bool waits;
  } cases[] = {
      {false, 0, 0, 0, true},  {false, 1, 0, 0, false}, {true, 0, 0, 0, false}, {false, 1, 1, 1, true},
      {false, 1, 1, 0, false}, {true, 0, 1, 1, true},   {false, 1, 2, 1, false},  // 2 counts as not set
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.closeWhenDone << c.autoClose << c.stayOnSkips << c.skipped);
    EXPECT_TRUE(WriteSettingDword("Gen_Tx_AutoCloseDialog", c.autoClose).ok());
    EXPECT_TRUE(WriteSettingDword("Gen_Tx_DialogStayOpenOnSkips", c.stayOnSkips).ok());
    dialog_->Begin("Transferring to Device", "", 1);
    dialog_->skippedExisting = c.skipped;
    // A press of Close waits for the dialog: only a waiting Finish takes it.
    ui::SubmitRemoteAction(ui::UiAction::Press(D::kIdClose));
    dialog_->Finish(c.closeWhenDone);
    EXPECT_EQ(ui::TakeRemoteAction().has_value(), !c.waits);
    EXPECT_EQ(dialog_->closeRequested.load(), c.waits ? 1 : 0);
  }
}

// Only kestmgr enables Post Results, and pellmgr ends with "Import complete." instead.
TEST_F(TransferDialogTest, FinishShowsTheEndAndTheProductsButtons) {
  struct Case {
    const char* manager;
    const char* caption;
    bool post;
  } cases[] = {{"kestmgr", "Transfer complete.", true},
               {"irivmgr", "Transfer complete.", false},
               {"pellmgr", "Import complete.", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manager);
    SelectProduct(c.manager, TheProductProfile());
    if (std::string(c.manager) == "pellmgr") {
      ASSERT_EQ(TheProductProfile().productNumber, 9);
    }
    // Settings written below go under this product's key, which must exist first.
    InstallProductKey(TheProductProfile().productRegistryKey);
    EXPECT_TRUE(WriteSettingDword("Gen_Tx_AutoCloseDialog", 1).ok());
    dialog_->Begin("Transferring to Device", "", 2);
    dialog_->filesTransferred = 2;
    dialog_->tagsFilled = 1;
    dialog_->Finish(false);
    EXPECT_EQ(dialog_->Caption(), c.caption);
    EXPECT_EQ(dialog_->Ctl<ui::Control>(D::kIdPostResults).IsEnabled(), c.post);
    EXPECT_TRUE(dialog_->Ctl<ui::Control>(D::kIdClose).IsEnabled());
    EXPECT_TRUE(dialog_->Ctl<ui::Control>(D::kIdViewLogs).IsEnabled());
    EXPECT_FALSE(dialog_->Ctl<ui::Control>(D::kIdCancelTransfer).IsEnabled());
    EXPECT_EQ(Text(D::kIdCounter), "Processing complete.");
    EXPECT_EQ(Text(D::kIdTransferred), "2");
    EXPECT_EQ(Text(D::kIdTagsFilled), "1");
    EXPECT_EQ(Pos(D::kIdOverallBar), 1000);
  }
  // The last transcript entry is the end report, with its counts and the log's path.
  const std::string report = ui_->Transcript().back();
  EXPECT_NE(report.find("     2 files transferred."), std::string::npos) << report;
  EXPECT_NE(report.find("     1 tags automatically filled."), std::string::npos) << report;
  EXPECT_NE(report.find("Transfer Log: " + GetTransferLogPath()), std::string::npos) << report;
}

TEST_F(TransferDialogTest, LastTransferHoldsTheCompletionValuesLittleEndian) {
  // The value name is the fixed prefix followed by 8 characters that come from the device id.
  const std::string name = LastTransferValueName("MEMORY-0001");
  EXPECT_EQ(name.size(), std::string("Vad_Tx_LastTransfer").size() + 8);
  dialog_->SaveLastTransfer();
  std::string bytes = "unset";
  ReadSettingBinary(name, bytes);
  // "unset" is overwritten by the read, so an empty result shows nothing was recorded.
  EXPECT_EQ(bytes, "") << "nothing arrived yet";
  dialog_->waitingForDevice = 1;
  // Each successful completion clears waitingForDevice and adds its value as four little-endian
  // bytes, so 0x01020304 gives 04 03 02 01.
  dialog_->OnDeviceDone(0x01020304);
  EXPECT_EQ(dialog_->waitingForDevice.load(), 0);
  dialog_->OnDeviceDone(7);
  dialog_->OnDeviceDone(99, 1);  // a failed copy adds nothing
  dialog_->SaveLastTransfer();
  ReadSettingBinary(name, bytes);
  // The two successful values, in order; the failed 99 is absent.
  EXPECT_EQ(bytes, std::string("\x04\x03\x02\x01\x07\x00\x00\x00", 8));
  EXPECT_EQ(dialog_->lastCompletionValue, 7u);
}

TEST_F(TransferDialogTest, ViewLogsOffersTheReportsAndOpensTheChoice) {
  // Three answers for two calls. The first menu choice opens the transfer log; the second picks
  // the tag write-back log, and Ok dismisses the message that follows.
  ui_->Push({ui::UiAction::ChooseMenu(D::kMenuTransferLog), ui::UiAction::ChooseMenu(D::kMenuTagWriteBack),
             ui::UiAction::Answer(ui::kIdOk)});
  ::unlink(GetTagWriteBackLogPath().c_str());
  const size_t before = ReadShellRequests().size();
  dialog_->OnViewLogs();
  const auto requests = ReadShellRequests();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_NE(requests.back().find(GetTransferLogPath()), std::string::npos);
  EXPECT_NE(ui_->Transcript()[ui_->Transcript().size() - 1].find("702 Transfer Filelist"), std::string::npos);
  dialog_->OnViewLogs();
  EXPECT_EQ(Messages().back(), "Could not find log file.");
}

TEST_F(TransferDialogTest, ATerminalWithoutATtyGetsOneLinePerFile) {
  // The temporary file takes the terminal's output and is read back after the driver is gone.
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    ui::ScopedUiDriver<ui::TerminalUiDriver> terminal(out, -1, false);
    // Clears the fake clock set in SetUp for this run.
    dialog_->SetTickSource(nullptr);
    Run({Mp3("a.mp3", "A", "B", "One"), Mp3("b.mp3", "A", "B", "Two"), Mp3("c.mp3", "A", "B", "Three")});
  }
  std::rewind(out);
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  std::fclose(out);
  std::vector<std::string> lines;
  std::istringstream in(text);
  // Only the per-file progress lines contain " | file ".
  for (std::string line; std::getline(in, line);)
    if (line.find(" | file ") != std::string::npos) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << text;
  // After the first of three files the caption shows 33%, and the file bar is full at 100%.
  EXPECT_EQ(lines[0].rfind("33% Transferring to Device | file 1/3 a.mp3 [##########] 100% | ", 0), 0u) << lines[0];
  EXPECT_NE(lines[2].find("file 3/3 c.mp3"), std::string::npos) << lines[2];
  EXPECT_NE(text.find("     3 files transferred."), std::string::npos) << text;
}

}  // namespace
}  // namespace hub::test
