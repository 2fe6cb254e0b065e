// The transfer workers against an in-memory player: the result of each
// code, the tag check, saves, playlists, data drops, Cancel, Ctrl-C and the
// waits that end without a completion.
#include <csignal>
#include <filesystem>

#include "common/explorer_refresh.h"
#include "platform/kernel/clock.h"
#include "platform/ui/pump.h"
#include "shell/client/kernel_device_client_exception.h"
#include "shell/namespace/tool_services.h"
#include "shell/namespace/transfer_services.h"
#include "shell/transfer/transfer_playlists.h"
#include "support/child_process.h"
#include "transfer_fixture.h"

namespace hub::test {
namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;
using D = CTransferDialog;

using TransferWorkersTest = TransferTest;

// The log's line of each file, as the worker ends it.
std::vector<std::string> FileLines(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // The log uses \r\n line ends, as the canceled check further down shows, so the \r is stripped
    // before matching.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("File: ", 0) == 0 && line.find(".File is") != std::string::npos) out.push_back(line);
  }
  return out;
}

TEST_F(TransferWorkersTest, EachResultCodeEndsItsFileAsTheTableSays) {
  // code is the player's answer to the first add, and a non-zero doneLParam makes that copy's
  // completion report a failure. answers are the scripted replies to the dialogs it raises, and
  // tail is the expected end of the first file's log line.
  struct Case {
    const char* what;
    int code;
    int64_t doneLParam;
    std::vector<ui::UiAction> answers;
    const char* tail;
    int transferred, skippedExisting;
    bool secondSent;  // the run went on to the next file
    const char* message;
  } cases[] = {
      {"copied", 0, 0, {}, "starting transfer...complete.", 1, 0, true, nullptr},
      {"a copy that failed in the player", 0, 1, {ui::UiAction::Answer(ui::kIdOk), ui::UiAction::Answer(ui::kIdNo)},
       "starting transfer...error (0x0)(0x1f). Driver Error: 0x1F", 0, 0, false, "Could not send file:\na.mp3\n\nError code: 31\n\nDescription:Driver Error: 0x1F"},
      {"synchronous", 9, 0, {}, "starting transfer...synchronous...complete.", 1, 0, true, nullptr},
      {"skipped", 5, 0, {}, "starting transfer...skipped.", 0, 0, true, nullptr},
      {"already there", 7, 0, {}, "starting transfer...already exists...skipped.", 0, 1, true, nullptr},
      {"memory full, go on", 8, 0, {ui::UiAction::Answer(ui::kIdOk), ui::UiAction::Answer(ui::kIdYes)},
       "starting transfer...memory is full.", 0, 0, true, "Memory is full."},
      {"memory full, stop", 8, 0, {ui::UiAction::Answer(ui::kIdOk), ui::UiAction::Answer(ui::kIdNo)},
       "starting transfer...memory is full.", 0, 0, false, "Memory is full."},
      {"not activated", 10, 0, {ui::UiAction::Answer(ui::kIdOk)}, "starting transfer...not activated for transfer...skipped.",
       0, 0, true, "This protected file has not yet been activated for use on this computer.\nIt will not be transferred.\n\nTry activating this file and transferring again."},
      {"unreadable source", 11, 0, {}, "starting transfer...could not read source file...skipped.", 0, 0, true, nullptr},
      {"any other", 3, 0, {ui::UiAction::Answer(ui::kIdOk), ui::UiAction::Answer(ui::kIdNo)},
       "starting transfer...error (0x3)(0x1f). Driver Error: 0x1F", 0, 0, false, "Could not send file:\na.mp3\n\nError code: 31\n\nDescription:Driver Error: 0x1F"},
  };
  // The fake driver's error: 0x1F is 31, which is why the messages read "Error code: 31" and the
  // log shows "(0x1f)".
  lastErrorCode_ = 0x1F;
  lastErrorText_ = "Driver Error: 0x1F";
  // b gets different tags, so it is a distinct second track.
  const std::string a = Mp3("a.mp3"), b = Mp3("b.mp3", "Artist", "Album", "Other");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    player_.sent.clear();
    // The first add answers the case's code and the second answers 0, so whenever the run goes on,
    // b is copied.
    player_.answers = {c.code, 0};
    player_.doneLParam = c.doneLParam;
    for (const auto& answer : c.answers) ui_->Push(answer);
    log_->Open();
    Run({a, b});
    // Reset at once so a failing completion does not carry into the next case.
    player_.doneLParam = 0;
    EXPECT_EQ(ui_->Pending(), 0u);
    const auto lines = FileLines(Log());
    ASSERT_GE(lines.size(), 1u) << Log();
    // Every case reads a's tag successfully; only what follows "starting transfer" differs.
    EXPECT_EQ(lines[0], "File: " + a + ".File is audio...reading tag...tag is good...a(Artist)b(Album)t(Title)..." +
                            c.tail);
    // b adds one to the count whenever the run reaches it.
    EXPECT_EQ(dialog_->filesTransferred, c.transferred + (c.secondSent ? 1 : 0));
    EXPECT_EQ(dialog_->skippedExisting, c.skippedExisting);
    EXPECT_EQ(player_.sent.size(), c.secondSent ? 2u : 1u);
    if (c.message) {
      // With two answers the go-on question comes after the message, so the message is second from
      // last. For example, "memory full, stop" looks at size minus 2.
      EXPECT_EQ(Messages().at(Messages().size() - (c.answers.size() > 1 ? 2 : 1)), c.message);
    }
    // Only finished copies join the Last Transfer list (the synchronous ones as 0).
    std::string value;
    ReadSettingBinary(LastTransferValueName("MEMORY-0001"), value);
    // Each entry takes 4 bytes. For example, "synchronous" has code 9 and sends b, so 0 + 1 + 1 =
    // 2 entries and 8 bytes. "copied" counts a through its code 0 with a clean completion.
    const size_t expected = (c.code == 0 && c.doneLParam == 0) + (c.code == 9 || c.code == 10) + c.secondSent;
    EXPECT_EQ(value.size(), 4 * expected);
    if (!c.secondSent) {
      // Every stopping case here scripts answers, so each one must log the abandon line.
      EXPECT_NE(Log().find(c.answers.empty() ? "Transfer canceled." : "User opted to abandon transfer."),
                std::string::npos);
      // Stopped runs build no playlists: nothing asked.
    }
  }
}

TEST_F(TransferWorkersTest, TheTagCheckSkipsFillsOrAsks) {
  // skip and fill are the two auto settings. album and title are written into the file's tag, and
  // an empty one leaves it incomplete. storedAlbum and storedTitle are the values the player
  // should hold, or null when nothing is sent.
  struct Case {
    const char* what;
    uint32_t skip, fill;
    std::vector<ui::UiAction> answers;
    const char* album;
    const char* title;
    const char* tail;
    int skippedTag, filled;
    const char* storedAlbum;
    const char* storedTitle;
  } cases[] = {
      {"skip", 1, 0, {}, "", "Song", "some required tag fields are missing...autoskipping...skipped.", 1, 0, nullptr, nullptr},
      {"both set: skip wins", 1, 1, {}, "", "Song", "some required tag fields are missing...autoskipping...skipped.", 1, 0,
       nullptr, nullptr},
      {"fill", 0, 1, {}, "", "Song", "some required tag fields are missing...autofilling...starting transfer...complete.",
       0, 1, "<Unknown>", "Song"},
      {"empty title: the base name", 0, 1, {}, "Album", "", "some required tag fields are missing...autofilling...starting transfer...complete.",
       0, 1, "Album", "untitled"},
      {"prompt, OK", 0, 0, {ui::UiAction::Answer(ui::kIdOk)}, "", "Song",
       "some required tag fields are missing...manual fill...starting transfer...complete.", 0, 0, "<Unknown>", "Song"},
      {"prompt, Cancel", 0, 0, {ui::UiAction::Answer(ui::kIdCancel)}, "", "Song",
       "some required tag fields are missing...user wanted to skip...skipped.", 1, 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(WriteSettingDword("JB_Tx_ITagSkip", c.skip).ok());
    EXPECT_TRUE(WriteSettingDword("JB_Tx_ITagFill", c.fill).ok());
    // The same name is reused each time; its base name "untitled" is what an empty title is filled
    // with.
    const std::string path = Mp3("untitled.mp3", "Artist", c.album, c.title);
    for (const auto& answer : c.answers) ui_->Push(answer);
    // The sent list is not cleared between cases, so growth is measured from this count.
    const size_t tracksBefore = player_.sent.size();
    log_->Open();
    Run({path});
    EXPECT_EQ(ui_->Pending(), 0u);
    const auto lines = FileLines(Log());
    ASSERT_EQ(lines.size(), 1u) << Log();
    EXPECT_EQ(lines[0], "File: " + path + ".File is audio...reading tag..." + c.tail);
    EXPECT_EQ(dialog_->skippedIncompleteTag, c.skippedTag);
    EXPECT_EQ(dialog_->tagsFilled, c.filled);
    // Each setting's run-start line appears exactly when that setting is on, even when skip wins
    // over fill.
    EXPECT_EQ(Log().find("Auto-skipping files with incomplete tags.") != std::string::npos, c.skip != 0);
    EXPECT_EQ(Log().find("Auto-completing incomplete tags.") != std::string::npos, c.fill != 0);
    if (c.storedAlbum) {
      ASSERT_EQ(player_.sent.size(), tracksBefore + 1);
      KernelId id;
      // A missing album is stored as "<Unknown>", and the prompt's OK stores the same value as the
      // auto-fill.
      ASSERT_TRUE(player_.FindTrackByHash(KernelDevice::ComputeTrackHash("Artist", c.storedAlbum, c.storedTitle), id));
    } else {
      EXPECT_EQ(player_.sent.size(), tracksBefore);
    }
  }
}

TEST_F(TransferWorkersTest, SavesDataSyncEmptyQueueAndLongPaths) {
  // The database and the Last Transfer value are saved by time during a send
  // (each add here takes 2 s of a fake clock), only when a file was sent since
  // the last save, and always at the end.
  int64_t now = 1000000;
  // Time comes only from now, which moves only when onAdd advances it.
  dialog_->SetTickSource([&] { return now; });
  std::vector<std::string> files;
  for (int i = 0; i < 12; ++i) files.push_back(Mp3("t" + std::to_string(100 + i) + ".mp3", "A", "B", "T" + std::to_string(i)));
  std::vector<size_t> listed;  // the Last Transfer entries each add finds
  // Before each add this records how many Last Transfer entries are saved so far, then advances
  // the clock by 2 s.
  player_.onAdd = [&] {
    std::string value;
    ReadSettingBinary(LastTransferValueName("MEMORY-0001"), value);
    listed.push_back(value.size() / 4);
    now += 2000;
  };
  // The first three adds answer skipped and the others copy, hence 9 transferred.
  player_.answers = {5, 5, 5, 0};
  Run(files);
  EXPECT_EQ(dialog_->filesTransferred, 9);
  EXPECT_EQ(player_.saves, 4) << "none at 6 s (nothing sent yet), at 12, 18 and 24 s, and at the end";
  // Add k starts at 2(k-1) s. Files 4 to 6 are sent by the 12 s save, so adds 7 to 9 see 3
  // entries. The 18 s save lifts this to 6 for adds 10 to 12.
  EXPECT_EQ(listed, (std::vector<size_t>{0, 0, 0, 0, 0, 0, 3, 3, 3, 6, 6, 6}));
  std::string value;
  ReadSettingBinary(LastTransferValueName("MEMORY-0001"), value);
  // The end save holds all 9 sent files at 4 bytes each.
  EXPECT_EQ(value.size(), 4u * 9);
  // Without time passing, 30 files are one save, at the end.
  player_.onAdd = nullptr;
  player_.saves = 0;
  files.clear();
  for (int i = 0; i < 30; ++i) files.push_back(Mp3("u" + std::to_string(100 + i) + ".mp3", "A", "C", "T" + std::to_string(i)));
  log_->Open();
  Run(files);
  EXPECT_EQ(dialog_->filesTransferred, 30);
  EXPECT_EQ(player_.saves, 1);
  // Later runs go back to the real clock.
  dialog_->SetTickSource(nullptr);
  EXPECT_EQ(player_.segments, (std::vector<uint32_t>{1, 1}));

  // Sync: data files are skipped, no playlists.
  const std::string text = TextFile("notes.txt");
  log_->Open();
  // The third argument makes this run a synchronisation.
  Run({text}, {}, true);
  EXPECT_EQ(FileLines(Log()), std::vector<std::string>{"File: " + text + ".File is data...data files skipped during sync...skipped."});
  EXPECT_NE(Log().find("Synchronizing Device to PC"), std::string::npos);

  // Without sync a data file is sent as one.
  log_->Open();
  player_.sent.clear();
  Run({text});
  EXPECT_EQ(FileLines(Log()), std::vector<std::string>{"File: " + text + ".File is data...starting transfer...complete."});
  EXPECT_EQ(player_.sent, std::vector<std::string>{text});

  // A path the protocol would cut is never sent.
  const std::string deep = music_ + "/" + std::string(120, 'd') + "/" + std::string(140, 'e') + ".mp3";
  fs::create_directories(fs::path(deep).parent_path());
  // The tags are valid, so only the length can stop the send.
  MakeTaggedMp3(deep, "A", "B", "C");
  player_.sent.clear();
  log_->Open();
  Run({deep});
  EXPECT_TRUE(player_.sent.empty());
  EXPECT_NE(Log().find("path too long for the device protocol...skipped."), std::string::npos) << Log();

  // Nothing to send: said, and the dialog is not finished.
  ui_->Push(ui::UiAction::Answer(ui::kIdOk));
  log_->Open();
  Run({});
  EXPECT_EQ(Messages().back(), "File queue was empty.  No files transferred.");
  EXPECT_NE(dialog_->Caption(), "Transfer complete.");
  // An empty run sets the cancel flag to 1 and leaves the caption unfinished.
  EXPECT_EQ(dialog_->cancelRequested.load(), 1);
}

TEST_F(TransferWorkersTest, SentFoldersBecomePlaylistsAfterYes) {
  const std::string a = Mp3("a.mp3", "Band", "Disc", "One"), b = Mp3("b.mp3", "Band", "Disc", "Two");
  // The blank-named group yields no playlist; only "Music/Disc/" is made.
  TransferGroups groups{{"Music/Disc/", {a, b}}, {"  ", {a}}};
  // Yes answers the question whether to make playlists from the sent folders.
  ui_->Push(ui::UiAction::Answer(ui::kIdYes));
  Run({a, b}, groups);
  EXPECT_EQ(dialog_->playlistsCreated, 1);
  // The adds answered the ids and the completions confirmed them: nothing is looked up or read again.
  EXPECT_EQ(player_.hashLookups, 0);
  EXPECT_EQ(player_.trackInfoReads, 0);
  KernelId playlist;
  ASSERT_TRUE(player_.GetFirstPlaylist(playlist));
  // The name joins the folder names with " - " and drops the trailing slash, as the "/m/Album/"
  // check at the end also shows.
  EXPECT_EQ(player_.GetPlaylistName(playlist), "Music - Disc");
  EXPECT_NE(Log().find("Added: Band - Disc - One"), std::string::npos) << Log();
  EXPECT_NE(Log().find("Playlist 'Music/Disc/' created with 2 items."), std::string::npos) << Log();

  // The same again: the name is taken, so nothing is made; No makes nothing either.
  ui_->Push(ui::UiAction::Answer(ui::kIdYes));
  log_->Open();
  Run({a, b}, groups);
  EXPECT_NE(Log().find("Playlist 'Music/Disc/' was not created, either because of an error, or because it already exists."),
            std::string::npos);
  ui_->Push(ui::UiAction::Answer(ui::kIdNo));
  Run({a}, groups);
  // The counter covers only the last run, which was answered No.
  EXPECT_EQ(dialog_->playlistsCreated, 0);
  ASSERT_TRUE(WriteSettingDword("JB_Tx_DisableAskAutoPlaylistCreation", 1).ok());
  Run({a}, groups);  // not even asked
  EXPECT_EQ(ui_->Pending(), 0u);
  EXPECT_EQ(AutoPlaylistName("/m/Album/"), "m - Album");
}

TEST_F(TransferWorkersTest, AClientFailureMidRunIsReportedAndStillRefreshesTheViews) {
  // An Explorer window showing the namespace records the commands it gets.
  std::vector<int64_t> commands;
  // A hidden top-level Explorer-class window with a namespace view child stands in for an open
  // Explorer window. The view's procedure records the lParam of each namespace command it
  // receives.
  platform::ScopedWindowClass explorerClass("CabinetWClass", platform::DefaultWindowProc);
  platform::ScopedWindowClass viewClass(kNamespaceViewClass, [&commands](platform::WindowHandle h, uint32_t m,
                                                                         uint64_t w, int64_t l) -> int64_t {
    if (m == kNamespaceCommandMessage) commands.push_back(l);
    return platform::DefaultWindowProc(h, m, w, l);
  });
  ASSERT_TRUE(explorerClass.ok() && viewClass.ok());
  const platform::WindowHandle explorer = platform::CreateHiddenWindow("CabinetWClass", "");
  // Destroys the Explorer window when the test leaves scope, including when an ASSERT returns
  // early.
  struct Gone {
    platform::WindowHandle window;
    ~Gone() { (void)platform::DestroyWindow(window); }
  } gone{explorer};
  ASSERT_NE(platform::CreateHiddenWindow(kNamespaceViewClass, "", explorer), 0u);

  const std::string a = Mp3("a.mp3");
  // The first add throws a client exception, so only a reaches the player and b is never tried.
  player_.onAdd = [] { throw KernelDeviceClientException(0, "Device Connection", "Manager is not running."); };
  ui_->Push(ui::UiAction::Answer(ui::kIdOk));
  Run({a, Mp3("b.mp3")});
  EXPECT_NE(Messages().back().find("Problem encountered during transfer to your device."), std::string::npos);
  EXPECT_NE(dialog_->Caption(), "Transfer complete.");
  EXPECT_EQ(player_.sent.size(), 1u);
  // Waits up to 5 s for the view to receive a command, then checks that it is exactly one
  // after-change refresh.
  PumpMessagesUntil([&] { return !commands.empty(); }, 5000);
  EXPECT_EQ(commands, std::vector<int64_t>{kNamespaceAfterChange});
}

TEST_F(TransferWorkersTest, CancelPressCtrlCAndAVanishedManagerEndTheWait) {
  const std::string a = Mp3("a.mp3"), b = Mp3("b.mp3", "A", "B", "C");
  // Cancel while the player copies (hubplat's press reaches the modeless
  // dialog) and the completion never comes: the quiet period ends the wait,
  // the file ends canceled and the run stops.
  dialog_->SetCancelQuietMs(300);
  // The player never sends completions, so only the cancel handling can end the wait.
  player_.complete = false;
  player_.onAdd = [] { ui::SubmitRemoteAction(ui::UiAction::Press(D::kIdCancelTransfer)); };
  uint64_t start = platform::TickCount64();
  Run({a, b});
  EXPECT_LT(platform::TickCount64() - start, 5000u);
  EXPECT_EQ(player_.sent.size(), 1u);
  EXPECT_NE(Log().find("starting transfer...canceled.\r\nTransfer canceled."), std::string::npos) << Log();
  // A canceled file is not counted as transferred.
  EXPECT_EQ(dialog_->filesTransferred, 0);

  // Ctrl-C presses Cancel.
  player_.onAdd = [] { std::raise(SIGINT); };
  log_->Open();
  Run({a, b});
  EXPECT_NE(Log().find("starting transfer...canceled.\r\nTransfer canceled."), std::string::npos) << Log();
  // After one Ctrl-C the cancel button reads "Wait...", as it does while the dialog waits out the
  // quiet period.
  EXPECT_EQ(dialog_->Ctl<ui::Control>(D::kIdCancelTransfer).Text(), "Wait...");

  // A second Ctrl-C ends the wait at once.
  dialog_->SetCancelQuietMs(60000);
  player_.onAdd = [] {
    std::raise(SIGINT);
    std::raise(SIGINT);
  };
  log_->Open();
  start = platform::TickCount64();
  Run({a});
  EXPECT_LT(platform::TickCount64() - start, 5000u);
  EXPECT_NE(Log().find("canceled."), std::string::npos);

  // The manager's window goes with its process: the run ends as a client failure.
  player_.onAdd = nullptr;
  dialog_->SetCancelQuietMs(D::kCancelQuietMs);
  // The child process registers a window, prints its handle on stdout and then sleeps until it is
  // killed.
  ChildProcess manager([] {
    (void)platform::RegisterWindowClass("TxTestManager", platform::DefaultWindowProc);
    auto window = platform::CreateHiddenWindow("TxTestManager", "manager");
    std::printf("%u\n", window);
    std::fflush(stdout);
    for (;;) ::pause();
    return 0;
  });
  auto line = manager.ReadLine(10000);
  ASSERT_TRUE(line);
  const platform::WindowHandle window = uint32_t(std::stoul(*line));
  // The dialog's manager check now follows that window, which vanishes with its process.
  managerAlive_ = [window] { return platform::IsWindowAlive(window); };
  // The add kills the manager, so the wait for its completion must end on the vanished window and
  // not on a timeout.
  player_.onAdd = [&manager] { manager.Kill(); };
  ui_->Push(ui::UiAction::Answer(ui::kIdOk));
  log_->Open();
  const uint64_t started = platform::TickCount64();
  Run({a});
  EXPECT_LT(platform::TickCount64() - started, 5000u);
  EXPECT_NE(Messages().back().find("Problem encountered during transfer to your device."), std::string::npos);
  EXPECT_NE(Messages().back().find("is not running."), std::string::npos);
}

// A player that reports its copies in order lets several be started at once:
// each file is still accounted and logged in order, once its own completion
// came, and a Cancel stops the adds but still accounts the copies started.
TEST_F(TransferWorkersTest, WithCopiesInFlightEachFileIsAccountedInOrderAndCancelStillCountsThoseStarted) {
  // Relinks the dialog to the same player, with error callbacks that read the fixture's fields.
  dialog_->SetDeviceLink({&player_, [this] { return lastErrorCode_; }, [this] { return lastErrorText_; },
                          [] { return true; }, nullptr, 4});
  std::vector<std::string> files;
  for (int i = 0; i < 10; ++i) files.push_back(Mp3("f" + std::to_string(i) + ".mp3", "A", "B", "T" + std::to_string(i)));
  Run(files);
  EXPECT_EQ(dialog_->filesTransferred, 10);
  std::vector<std::string> lines = FileLines(Log());
  ASSERT_EQ(lines.size(), 10u) << Log();
  for (size_t i = 0; i < files.size(); ++i) {
    // Lines come in queue order even though several copies are in flight.
    EXPECT_EQ(lines[i].rfind("File: " + files[i] + ".", 0), 0u) << lines[i];
    EXPECT_TRUE(lines[i].ends_with("starting transfer...complete.")) << lines[i];
  }
  // One completion value is recorded per file.
  EXPECT_EQ(dialog_->completionValues.size(), 10u);

  // Cancel during the third add: the adds stop within the bound, and those started are counted.
  int adds = 0;
  player_.onAdd = [&adds] {
    if (++adds == 3) ui::SubmitRemoteAction(ui::UiAction::Press(D::kIdCancelTransfer));
  };
  log_->Open();
  Run(files);
  // The add running when Cancel is pressed, or at most one more, is started, and every started add
  // is counted.
  EXPECT_GE(adds, 3);
  EXPECT_LE(adds, 4);
  EXPECT_EQ(dialog_->filesTransferred, adds);
  lines = FileLines(Log());
  ASSERT_GE(lines.size(), size_t(adds)) << Log();
  for (int i = 0; i < adds; ++i) EXPECT_TRUE(lines[size_t(i)].ends_with("complete.")) << lines[size_t(i)];
  EXPECT_NE(Log().find("Transfer canceled."), std::string::npos) << Log();
}

TEST_F(TransferWorkersTest, DataFilesAreSentFlatInNameOrder) {
  const std::string top = MakeTempDir("drop");
  fs::create_directories(top + "/sub/deeper");
  std::ofstream(top + "/b.txt") << "b";
  std::ofstream(top + "/a.txt") << "a";
  std::ofstream(top + "/sub/c.bin") << "c";
  std::ofstream(top + "/sub/deeper/d.txt") << "d";
  // The symbolic link points back at the top folder; the expected list has no repeats, so it is
  // not followed.
  fs::create_directory_symlink(top, top + "/sub/loop");
  const std::string single = TextFile("single.txt");
  // The inputs are a single file, a folder and a missing path; the missing path adds nothing to
  // the queue.
  dialog_->TransferDataFiles(*log_, KernelId(7), {single, top, music_ + "/missing.txt"});
  // Waits for the player's sender work to finish before its sent list is read.
  player_.JoinSenders();
  // The single file comes first, then the folder's files sorted by path, with files in subfolders
  // sent flat after those of their parent.
  EXPECT_EQ(player_.sent, (std::vector<std::string>{single, top + "/a.txt", top + "/b.txt", top + "/sub/c.bin",
                                                     top + "/sub/deeper/d.txt"}));
  EXPECT_EQ(dialog_->filesTransferred, 5);
  EXPECT_EQ(FileLines(Log()).front(), "File: " + single + ".File is data...starting transfer...complete.");

  ui_->Push(ui::UiAction::Answer(ui::kIdOk));
  log_->Open();
  // A folder with no files empties the queue, and the OK pushed above dismisses the message.
  dialog_->TransferDataFiles(*log_, KernelId(7), {MakeTempDir("empty")});
  EXPECT_EQ(Messages().back(), "File queue was empty.  No files transferred.");
}

}  // namespace
}  // namespace hub::test
