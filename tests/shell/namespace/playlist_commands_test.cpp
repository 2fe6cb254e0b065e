// The playlist and playback commands over a player in memory.
#include "shell/namespace/playlist_commands.h"

#include <gtest/gtest.h>

#include <cryptopp/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "command_test_support.h"
#include "common/settings.h"
#include "common/shell_routines.h"
#include "shell/namespace/item_commands.h"
#include "shell/namespace/transfer_services.h"

namespace hub {
namespace {

using test::CommandTest;
namespace ui = platform::ui;

class PlaylistCommandsTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    a_ = device_.AddTrack("Aurora Tide", "Low Sun", "First", 1);
    b_ = device_.AddTrack("Aurora Tide", "Low Sun", "Second", 2);
    c_ = device_.AddTrack("Brass Lung", "Iron", "Third", 1);
  }
  KernelId a_, b_, c_;
};

// The asked-for name comes back through the reference trimmed, here from "  Road Trip  " to "Road
// Trip". The tracks go in the order passed, so b_ precedes a_. The return value 2 is the number of
// tracks added. There is one save, and the prompt is the only dialog, with no message boxes.
TEST_F(PlaylistCommandsTest, AskedNameMakesAPlaylistOfTheTracksInOrderAndSaves) {
  AnswerName("  Road Trip  ");
  std::string name(kProposedPlaylistName);
  EXPECT_EQ(CreatePlaylist(true, name, {b_, a_}, true), 2);
  EXPECT_EQ(name, "Road Trip");
  KernelId made = device_.PlaylistNamed("Road Trip");
  EXPECT_EQ(device_.Entries(made), (std::vector<uint32_t>{b_.key[0], a_.key[0]}));
  EXPECT_EQ(device_.saves, 1);
  EXPECT_TRUE(ui_->Messages().empty());
  ASSERT_FALSE(ui_->Transcript().empty());
  EXPECT_EQ(ui_->Transcript()[0], "dialog: Please provide a name.");
}

// Every refused name returns -1 and leaves the existing "Road Trip" playlist with its single
// entry. Only the interactive calls show a message. A name of a space and one backslash counts as
// blank, like spaces alone.
TEST_F(PlaylistCommandsTest, NamesThatAreRefused) {
  device_.AddPlaylist("Road Trip", {c_});
  struct Case {
    const char* what;
    std::string name;
    bool interactive;
    std::string shown;  // "" for no message
  } cases[] = {
      {"a taken name, interactive", "Road Trip", true, "Playlist 'Road Trip' already exists."},
      {"a taken name, quiet", "Road Trip", false, ""},
      {"blank, interactive", "   ", true, "Playlist name cannot be blank."},
      {"a lone backslash is blank too", " \\", true, "Playlist name cannot be blank."},
      {"blank, quiet", "", false, ""},
  };
  for (const Case& c : cases) {
    size_t before = ui_->Messages().size();
    // An OK answer is queued only for cases that expect a message, so each message box has exactly
    // one scripted reply.
    if (!c.shown.empty()) AnswerOk();
    std::string name = c.name;
    EXPECT_EQ(CreatePlaylist(false, name, {a_}, c.interactive), -1) << c.what;
    // Message boxes are counted against the count before this case, because the list accumulates
    // over the loop.
    EXPECT_EQ(ui_->Messages().size(), before + (c.shown.empty() ? 0 : 1)) << c.what;
    if (!c.shown.empty()) {
      EXPECT_EQ(LastShown(), c.shown) << c.what;
    }
  }
  EXPECT_EQ(device_.PlaylistNames(), std::vector<std::string>{"Road Trip"});
  EXPECT_EQ(device_.Entries(device_.PlaylistNamed("Road Trip")), std::vector<uint32_t>{c_.key[0]});
}

// Pressing Cancel at the prompt gives -1. The two later answers show that an empty name prompts
// again, and that a trailing backslash is removed: "Mix\\" is stored as "Mix".
TEST_F(PlaylistCommandsTest, CancelAndEmptyAnswersOfTheNamePrompt) {
  ui_->Push(ui::UiAction::Press(ui::kIdCancel));
  std::string name = "x";
  EXPECT_EQ(CreatePlaylist(true, name, {a_}, true), -1);
  // An empty answer asks again; a trailing backslash goes.
  AnswerName("");
  AnswerName("Mix\\");
  // With the first argument true, the typed answer replaces whatever the name held beforehand.
  name = "type name here";
  EXPECT_EQ(CreatePlaylist(true, name, {a_}, true), 1);
  EXPECT_EQ(device_.PlaylistNames(), std::vector<std::string>{"Mix"});
  // Pending 0 shows that both queued answers were used, so the empty one really led to a second
  // prompt.
  EXPECT_EQ(ui_->Pending(), 0u);
}

// Without the overwrite setting, an existing name is refused with -1. With the setting at 1, only
// the playlist whose name matches exactly, case included, is replaced. The replacement gets a new
// id and the new entries, while "road trip" keeps its entry and two playlists remain.
TEST_F(PlaylistCommandsTest, OverwriteReplacesThePlaylistOfExactlyThatName) {
  KernelId old = device_.AddPlaylist("Road Trip", {c_});
  KernelId bystander = device_.AddPlaylist("road trip", {c_});
  // The family's refusal leaves another playlist's id behind: it must not be the one deleted.
  device_.leftOnRefusal = bystander;
  std::string name = "Road Trip";
  EXPECT_EQ(CreatePlaylist(false, name, {a_, b_}, false), -1) << "without the setting";
  ASSERT_TRUE(WriteSettingDword("JB_Tx_OverwritePlaylists", 1).ok());
  EXPECT_EQ(CreatePlaylist(false, name, {a_, b_}, false), 2);
  KernelId now = device_.PlaylistNamed("Road Trip");
  EXPECT_NE(now.key[0], old.key[0]);
  EXPECT_EQ(device_.Entries(now), (std::vector<uint32_t>{a_.key[0], b_.key[0]}));
  EXPECT_EQ(device_.Entries(bystander), std::vector<uint32_t>{c_.key[0]});
  EXPECT_EQ(device_.PlaylistNames().size(), 2u);
  EXPECT_TRUE(ui_->Messages().empty());
}

// When the device refuses the batch add, the call returns -1 and one message box appears. Nothing
// is saved, and the wait cursor depth is back at 0, so no early return leaves the cursor pushed.
TEST_F(PlaylistCommandsTest, ADeviceFailureIsReportedOnceAndEndsTheWaitCursor) {
  device_.failing = {"AddBatchToPlaylist"};
  AnswerOk();
  std::string name = "Road Trip";
  EXPECT_EQ(CreatePlaylist(false, name, {a_}, true), -1);
  EXPECT_EQ(LastShown(), "Could not create playlist.");
  EXPECT_EQ(device_.saves, 0);
  EXPECT_EQ(ui::WaitCursorDepth(), 0);
}

// Added tracks are appended after the existing c_ entry, in the order given. Success returns 1,
// and the confirmation counts the tracks.
TEST_F(PlaylistCommandsTest, AddedTracksGoAfterTheEntriesInOrderAndAreConfirmedUnlessDisabled) {
  KernelId list = device_.AddPlaylist("Road Trip", {c_});
  AnswerOk();
  EXPECT_EQ(AddTracksToPlaylist(list, {b_, a_}), 1);
  EXPECT_EQ(device_.Entries(list), (std::vector<uint32_t>{c_.key[0], b_.key[0], a_.key[0]}));
  EXPECT_EQ(Shown(), std::vector<std::string>{"2 tracks added to playlist Road Trip."});
  EXPECT_EQ(device_.saves, 1);

  // With confirmations disabled, no second message appears: the count stays at the one from the
  // first add.
  ASSERT_TRUE(WriteSettingDword("Gen_DisableCompletionConfirmations", 1).ok());
  EXPECT_EQ(AddTracksToPlaylist(list, {a_}), 1);
  EXPECT_EQ(ui_->Messages().size(), 1u);

  // A failing batch add returns 0 and shows its own message.
  device_.failing = {"AddBatchToPlaylist"};
  AnswerOk();
  EXPECT_EQ(AddTracksToPlaylist(list, {a_}), 0);
  EXPECT_EQ(LastShown(), "Could not add track(s) to playlist.");
}

// SHA-1 of the trimmed, lower-cased artist, album and title, made here with Crypto++ itself.
std::string Sha1(const std::string& text) {
  // CalculateDigest writes DIGESTSIZE (20) raw bytes, so the result is a binary digest that can be
  // compared byte for byte with the backup file, not hex text.
  CryptoPP::SHA1 sha;
  std::string digest(CryptoPP::SHA1::DIGESTSIZE, '\0');
  sha.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()), reinterpret_cast<const CryptoPP::byte*>(text.data()),
                      text.size());
  return digest;
}

std::string ReadFile(const std::string& path) {
  // The file is read in binary mode so its bytes come back unchanged.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Backup scripts the folder picker with the given folder and answers OK to the completion message
// before running the backup.
class BackupTest : public PlaylistCommandsTest {
 protected:
  void Backup(const std::vector<KernelId>& playlists, const std::string& folder) {
    ui_->Push(ui::UiAction::PickFolder(folder));
    AnswerOk();
    BackupPlaylists(playlists);
  }
};

// Three tracks give 3 × 20 = 60 bytes, in playlist order c_, a_, b_. Each record hashes the
// artist, album and title, joined with no separator. The empty playlist still gets a file, of 0
// bytes.
TEST_F(BackupTest, EachEntryIsTheSha1OfItsTrackInPlaylistOrder) {
  KernelId three = device_.AddPlaylist("Three", {c_, a_, b_}), empty = device_.AddPlaylist("Empty");
  std::string dir = test::MakeTempDir("backup");
  Backup({three, empty}, dir);
  EXPECT_EQ(LastShown(), "Playlist backup complete.");
  std::string bytes = ReadFile(dir + "/Three.rpb");
  ASSERT_EQ(bytes.size(), 60u);
  EXPECT_EQ(bytes, Sha1("brass lungironthird") + Sha1("aurora tidelow sunfirst") + Sha1("aurora tidelow sunsecond"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/Empty.rpb"));
  EXPECT_EQ(ReadFile(dir + "/Empty.rpb").size(), 0u);
}

// "  AURORA Tide ", "Low SUN" and " first" trim and lower-case to the same text as a_. The two
// 20-byte records of the 40-byte file are therefore equal.
TEST_F(BackupTest, CaseAndSpaceVariantsOfATrackGiveOneRecord) {
  KernelId shouted = device_.AddTrack("  AURORA Tide ", "Low SUN", " first");
  KernelId list = device_.AddPlaylist("Same", {a_, shouted});
  std::string dir = test::MakeTempDir("backup");
  Backup({list}, dir);
  std::string bytes = ReadFile(dir + "/Same.rpb");
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(bytes.substr(0, 20), bytes.substr(20));
}

// A slash or a backslash in a name becomes '_'. A name that collides with an earlier file,
// ignoring case, gets " (n)", where n counts the playlists so far. "A\\B" becomes "A_B (2)" and
// "a_b" becomes "a_b (3)". The sizes of 20 and 40 bytes show which playlist went to which file.
TEST_F(BackupTest, NamesWithSeparatorsStayInTheFolderAndNeverShareAFile) {
  KernelId slash = device_.AddPlaylist("A/B", {a_}), backslash = device_.AddPlaylist("A\\B", {a_, b_});
  KernelId upper = device_.AddPlaylist("a_b", {c_});
  std::string dir = test::MakeTempDir("backup");
  Backup({slash, backslash, upper}, dir);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"A_B (2).rpb", "A_B.rpb", "a_b (3).rpb"}));
  EXPECT_EQ(ReadFile(dir + "/A_B.rpb").size(), 20u);
  EXPECT_EQ(ReadFile(dir + "/A_B (2).rpb").size(), 40u);
}

TEST_F(BackupTest, AFileThatCannotBeWrittenIsNamedAndTheOthersAreWritten) {
  KernelId bad = device_.AddPlaylist("Bad", {a_}), good = device_.AddPlaylist("Good", {b_});
  std::string dir = test::MakeTempDir("backup");
  // A folder in the file's place makes only that file unwritable.
  std::filesystem::create_directory(dir + "/Bad.rpb");  // a folder where the file would go
  // The backup goes on after the failure: the message names the file that failed, and Good.rpb is
  // still written.
  Backup({bad, good}, dir);
  EXPECT_EQ(LastShown(), "Could not write playlist backup file Bad.rpb.");
  EXPECT_EQ(ReadFile(dir + "/Good.rpb").size(), 20u);
}

TEST_F(BackupTest, CancelWritesNothingAndAFolderThatIsNotOneIsSaid) {
  KernelId list = device_.AddPlaylist("Mix", {a_});
  // An empty folder pick is a cancel. No OK is queued, because no message box is expected.
  ui_->Push(ui::UiAction::PickFolder(""));
  BackupPlaylists({list});
  EXPECT_TRUE(ui_->Messages().empty());
  // A folder that does not exist is refused with a message rather than created.
  Backup({list}, test::MakeTempDir("backup") + "/missing");
  EXPECT_EQ(LastShown(), "Invalid target folder.");
}

// A backup of all playlists writes each one. A backup of the selection takes only the playlist
// items: the track item among them is ignored, so One.rpb is absent.
TEST_F(BackupTest, AllPlaylistsAndTheSelectedPlaylistsOnly) {
  device_.AddPlaylist("One", {a_});
  KernelId two = device_.AddPlaylist("Two", {b_});
  std::string all = test::MakeTempDir("backup"), picked = test::MakeTempDir("backup");
  ui_->Push(ui::UiAction::PickFolder(all));
  AnswerOk();
  BackupAllPlaylists();
  EXPECT_TRUE(std::filesystem::exists(all + "/One.rpb") && std::filesystem::exists(all + "/Two.rpb"));
  ui_->Push(ui::UiAction::PickFolder(picked));
  AnswerOk();
  BackupSelectedPlaylists(items_.Of({items_.Add(ItemTrack, a_), items_.Add(FolderPlaylist, two, "Two")}));
  EXPECT_FALSE(std::filesystem::exists(picked + "/One.rpb"));
  EXPECT_TRUE(std::filesystem::exists(picked + "/Two.rpb"));
}

// Playing on the device drops the queued c_ and plays the first queued track. The queue does not
// follow the selection order: a_ is first although b_ was selected first.
TEST_F(PlaylistCommandsTest, PlayingOnTheDeviceReplacesTheQueueAndPlaysTheFirst) {
  device_.EnqueueTrack(c_);
  CPidlLast folder = items_.Add(FolderTrackList, KernelId(kTrackListAll));
  PlayOnDevice(folder, items_.Of({items_.Add(ItemTrack, b_), items_.Add(ItemTrack, a_)}));
  ASSERT_EQ(device_.Queue().size(), 2u);
  EXPECT_EQ(device_.Queue()[0].key[0], a_.key[0]);
  EXPECT_EQ(device_.CurrentTrack().key[0], a_.key[0]);

  // Playing an empty playlist leaves the queue empty and playback stopped.
  device_.StopPlayback();
  KernelId empty = device_.AddPlaylist("Empty");
  PlayOnDevice(folder, items_.Of({items_.Add(FolderPlaylist, empty, "Empty")}));
  EXPECT_TRUE(device_.Queue().empty());
  EXPECT_TRUE(device_.Stopped());

  // Queuing adds to the queue, which is empty here. The order is again not the selection's: c_
  // lands second.
  QueueOnDevice(folder, items_.Of({items_.Add(ItemTrack, c_), items_.Add(ItemTrack, b_)}));
  ASSERT_EQ(device_.Queue().size(), 2u);
  EXPECT_EQ(device_.Queue()[1].key[0], c_.key[0]);
  EXPECT_TRUE(ui_->Messages().empty());
}

// A rule list is created as a playlist whose name has the "SL: " prefix, and it is saved. Making
// the same name again shows the taken-name message and adds nothing.
TEST_F(PlaylistCommandsTest, RuleListsArePlaylistsWithThePrefixAndTakenNamesAreSaid) {
  CPidlLast folder = items_.Add(FolderCategory, KernelId(1), "Playlists");
  AnswerName("Fresh");
  CreateSonvertList(folder, items_.Of({folder}));
  EXPECT_EQ(device_.PlaylistNames(), std::vector<std::string>{"SL: Fresh"});
  EXPECT_EQ(device_.saves, 1);
  AnswerName("Fresh");
  AnswerOk();
  CreateSonvertList(folder, items_.Of({folder}));
  EXPECT_EQ(LastShown(), "Playlist 'SL: Fresh' already exists.");
  EXPECT_EQ(device_.PlaylistNames().size(), 1u);
}

// The copy modes play the copies: they go to "pipecast" and an M3U of them is opened.
TEST_F(PlaylistCommandsTest, PlayOnComputerCopiesFirstWhereTheModeNamesAFilePlayer) {
  // The destructor reinstalls the saved services even when an ASSERT leaves the test early, so
  // later tests see the real services.
  struct RestoreServices {
    TransferServices saved = GetTransferServices();
    ~RestoreServices() { InstallTransferServices(saved); }
  } restore;
  std::vector<std::string> staged;
  TransferServices copier;
  // The fake staging records each target folder and reports one made-up copy path per item,
  // numbered from 0.
  copier.StageTransferToPc = [&](LPCITEMIDLIST, const CPidlList& items, std::string_view target,
                                 std::vector<std::string>& copies) {
    staged.emplace_back(target);
    for (size_t i = 0; i < items.GetSize(); ++i) copies.push_back(std::string(target) + "track" + std::to_string(i) + ".mp3");
  };
  InstallTransferServices(copier);
  // With tagSearch at 0, the command copies first. The streaming case below uses the device's
  // default instead.
  device_.tagSearch = 0;
  size_t before = ReadShellRequests().size();
  PlayOnComputer(items_.Add(FolderTrackList, KernelId(kTrackListAll)),
                 items_.Of({items_.Add(ItemTrack, a_), items_.Add(ItemTrack, b_)}));
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_NE(staged[0].find("pipecast"), std::string::npos);
  std::vector<std::string> requests = ReadShellRequests();
  ASSERT_EQ(requests.size(), before + 1);
  // A shell request is tab-separated, as in "open\t<path>\t". The second field is the M3U file the
  // command wrote.
  std::string m3u = requests.back().substr(requests.back().find('\t') + 1);
  m3u = m3u.substr(0, m3u.find('\t'));
  // The playlist has the #EXTM3U header and CR LF line ends, with one line per copy in selection
  // order.
  EXPECT_EQ(ReadFile(m3u), "#EXTM3U\r\n" + staged[0] + "track0.mp3\r\n" + staged[0] + "track1.mp3\r\n");
}

// With the device's default tags, nothing is staged: the M3U refers to the track by its record id
// under a /stream/ path.
TEST_F(PlaylistCommandsTest, PlayOnComputerStreamsWhereTheDeviceHasTags) {
  size_t before = ReadShellRequests().size();
  PlayOnComputer(items_.Add(FolderTrackList, KernelId(kTrackListAll)), items_.Of({items_.Add(ItemTrack, a_)}));
  std::vector<std::string> requests = ReadShellRequests();
  ASSERT_EQ(requests.size(), before + 1);
  std::string m3u = requests.back().substr(requests.back().find('\t') + 1);
  m3u = m3u.substr(0, m3u.find('\t'));
  EXPECT_NE(ReadFile(m3u).find("/stream/" + std::to_string(a_.RecordId()) + "/"), std::string::npos);
}

}  // namespace
}  // namespace hub
