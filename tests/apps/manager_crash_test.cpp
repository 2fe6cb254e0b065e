// The manager killed in the middle of transfers, as a crash or a power cut
// stops it: what it leaves in the player's files and database, and what the
// next start and connect make of it. The manager is stopped at a known point
// of a copy (HUB_TEST_HOLD_COPY_AT) and killed with SIGKILL.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/kernel/clock.h"
#include "platform/window/window.h"
#include "support/child_process.h"
#include "support/hermetic_env.h"
#include "manager_process_fixture.h"

namespace hub {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;

constexpr int kCrashWaitMs = 30000;

using ToolRun = test::CommandOutput;
using test::ShellQuote;

ToolRun RunCrashTool(const std::string& command) { return test::RunShellCommand(command, 60); }

ToolRun Kdp(const std::string& args) { return RunCrashTool(std::string(KDPCALL_PATH) + " --product irivmgr " + args); }

// Polls until `done` holds or the time-out passes.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kCrashWaitMs) {
  const uint64_t end = platform::TickCount64() + timeoutMs;
  for (;;) {
    if (done()) return true;
    if (platform::TickCount64() >= end) return false;
    platform::SleepMs(20);
  }
}

int64_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// A file of `size` bytes whose first and last bytes say whether a copy of it is whole.
void MakeSource(const std::string& path, int64_t size, char mark) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(4096, mark);
  out.seekp(size - 4096);
  out << std::string(4096, mark);
}

struct Record {
  uint64_t size = 0;
  std::string path;  // below the player's root, as sbxdump shows it
};

class ManagerCrashTest : public test::ManagerProcessTest {
 protected:
  void SetUp() override {
    ManagerProcessTest::SetUp();
    pc_ = test::MakeTempDir("pc");
    EXPECT_TRUE(WriteSettingDword("KW_Disable", 1).ok());
    EXPECT_TRUE(WriteSettingDword("Gen_DisableKestMgrCloseConfirm", 1).ok());
    std::ofstream(player_ + "/Tarveld.iDB") << "";
  }

  // Starts the manager and connects it; `holdAt`: copies stop after that many bytes.
  std::unique_ptr<ChildProcess> StartAndConnect(const std::string& holdAt = "") {
    std::optional<test::ScopedEnv> hold;
    if (!holdAt.empty()) hold.emplace("HUB_TEST_HOLD_COPY_AT", holdAt);
    auto manager = std::make_unique<ChildProcess>(std::vector<std::string>{std::string(HUBWARDEN_DIR) + "/irivmgr"});
    EXPECT_TRUE(WaitUntil([] { return platform::FindWindowByClass(TheProductProfile().windowClassName) != 0; }));
    EXPECT_EQ(Kdp("Connect 0").status, 0);
    return manager;
  }

  bool WaitForLine(ChildProcess& child, const std::string& text) {
    const uint64_t end = platform::TickCount64() + kCrashWaitMs;
    while (platform::TickCount64() < end) {
      auto line = child.ReadLine(static_cast<int>(end - platform::TickCount64()));
      if (!line) return false;
      seen_ += *line + "\n";
      if (line->find(text) != std::string::npos) return true;
    }
    return false;
  }

  // The manager dies as a crash ends it.
  void Kill(std::unique_ptr<ChildProcess>& manager) {
    ::kill(manager->pid(), SIGKILL);
    auto status = manager->Wait(kCrashWaitMs);
    ASSERT_TRUE(status && WIFSIGNALED(*status));
    // Its request block and names go with it; the next start must not find it.
    ASSERT_TRUE(WaitUntil([] { return platform::FindWindowByClass(TheProductProfile().windowClassName) == 0; }));
    manager.reset();
  }

  std::string Database() const { return player_ + "/Tarveld.sbx"; }

  std::vector<Record> Records() const {
    ToolRun dump = RunCrashTool(std::string(SBXDUMP_PATH) + " " + ShellQuote(Database()));
    std::vector<Record> records;
    std::istringstream lines(dump.text);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("track ")) records.emplace_back();
      size_t at = line.find(" size ");
      if (!records.empty() && at != std::string::npos && line.find("total size") == std::string::npos)
        records.back().size = std::stoull(line.substr(at + 6));
      if (!records.empty() && line.starts_with("  text 100: \""))
        records.back().path = line.substr(13, line.size() - 14);
    }
    return records;
  }

  uint64_t DatabaseInode() const {
    struct stat st {};
    return ::stat(Database().c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // Another client saves; answers once the file was replaced.
  bool SaveFromAnotherClient() {
    const uint64_t before = DatabaseInode();
    Kdp("SaveDatabase");
    return WaitUntil([&] { return DatabaseInode() != before; });
  }

  // The files of the player below `folder` (not the system's own), native.
  std::vector<std::string> FilesIn(const std::string& folder) const {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    return files;
  }

  std::string pc_;
  std::string seen_;
};

// A copy the manager was killed in: the save another client made meanwhile
// holds no record of it, the place holds no cut file, the next connect
// removes what was copied, and the file can be sent again whole.
TEST_F(ManagerCrashTest, ACutTrackIsNeitherSavedNorKeptAndIsSentAgainWhole) {
  const std::string source = pc_ + "/big.mp3";
  const int64_t size = 20 << 20;
  MakeSource(source, size, 'b');
  const std::string tags = " 'artist=Cut Band;album=Long;title=Big;genre=Rock;track=1'";
  auto manager = StartAndConnect("1");
  ToolRun added = Kdp("AddTrackFile " + ShellQuote(source) + tags);
  ASSERT_NE(added.text.find("R 0"), std::string::npos) << added.text;
  ASSERT_TRUE(WaitForLine(*manager, "copy held at")) << seen_;
  ASSERT_TRUE(SaveFromAnotherClient());
  Kill(manager);

  EXPECT_TRUE(Records().empty());
  const std::string place = player_ + "/Cut Band/01 Big.mp3";
  EXPECT_EQ(SizeOf(place), -1) << "a cut file under the track's name";

  manager = StartAndConnect();
  EXPECT_EQ(FilesIn(player_ + "/Cut Band"), std::vector<std::string>{});
  EXPECT_NE(Kdp("GetFirstTrack").text.find("R 0"), std::string::npos);
  added = Kdp("AddTrackFile " + ShellQuote(source) + tags);
  ASSERT_NE(added.text.find("R 0"), std::string::npos) << added.text;
  ASSERT_TRUE(WaitUntil([&] { return SizeOf(place) == size; }));
  ASSERT_EQ(Kdp("Disconnect").status, 0);
  std::vector<Record> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].size, uint64_t(size));
  EXPECT_EQ(records[0].path, "Cut Band\\\\01 Big.mp3");
  EXPECT_EQ(FilesIn(player_ + "/Cut Band"), std::vector<std::string>{place});
}

// A data file the manager was killed in never takes its name, so sending it
// again copies it rather than skipping it as already there.
TEST_F(ManagerCrashTest, ACutDataFileNeverTakesItsName) {
  const std::string source = pc_ + "/backup.bin";
  const int64_t size = 20 << 20;
  MakeSource(source, size, 'd');
  auto manager = StartAndConnect("1");
  ASSERT_NE(Kdp("AddDataFile " + ShellQuote(source) + " 0").text.find("R 0"), std::string::npos);
  ASSERT_TRUE(WaitForLine(*manager, "copy held at")) << seen_;
  Kill(manager);
  const std::string target = player_ + "/!DATA/backup.bin";
  EXPECT_EQ(SizeOf(target), -1) << "a cut file under the data file's name";

  manager = StartAndConnect();
  EXPECT_EQ(FilesIn(player_ + "/!DATA"), std::vector<std::string>{});
  ToolRun again = Kdp("AddDataFile " + ShellQuote(source) + " 0");
  ASSERT_NE(again.text.find("R 0"), std::string::npos) << again.text;
  ASSERT_TRUE(WaitUntil([&] { return SizeOf(target) == size; }));
  EXPECT_TRUE(WaitUntil([&] { return FilesIn(player_ + "/!DATA").size() == 1; }));
}

// A disconnect and a connect while copies run (one copying, one waiting)
// leave them to finish: neither is taken for a copy a crash cut, and the
// next save records the track whole.
TEST_F(ManagerCrashTest, AConnectWhileCopiesRunLetsThemFinish) {
  const std::string source = pc_ + "/long.mp3", data = pc_ + "/notes.bin", release = pc_ + "/release";
  const int64_t size = 20 << 20;
  MakeSource(source, size, 'l');
  MakeSource(data, size, 'n');
  test::ScopedEnv releaseWhen("HUB_TEST_RELEASE_COPY", release);
  auto manager = StartAndConnect("1");
  ToolRun added = Kdp("AddTrackFile " + ShellQuote(source) + " 'artist=Run Band;album=On;title=Long;track=1'");
  ASSERT_NE(added.text.find("R 0"), std::string::npos) << added.text;
  ASSERT_NE(Kdp("AddDataFile " + ShellQuote(data) + " 0").text.find("R 0"), std::string::npos);
  ASSERT_TRUE(WaitForLine(*manager, "copy held at")) << seen_;
  ASSERT_EQ(Kdp("Disconnect").status, 0);
  ASSERT_EQ(Kdp("Connect 0").status, 0);

  const std::string place = player_ + "/Run Band/01 Long.mp3", dataPlace = player_ + "/!DATA/notes.bin";
  EXPECT_GT(SizeOf(place + ".hubpart"), 0) << "the running copy was removed";
  EXPECT_EQ(SizeOf(dataPlace + ".hubpart"), 0) << "the waiting copy's place was removed";
  std::ofstream(release) << "";
  ASSERT_TRUE(WaitUntil([&] { return SizeOf(place) == size && SizeOf(dataPlace) == size; }));
  ASSERT_TRUE(WaitUntil([&] { return Kdp("GetFirstTrack").text.find("R 1") != std::string::npos; }));
  ASSERT_EQ(Kdp("Disconnect").status, 0);
  std::vector<Record> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].size, uint64_t(size));
  EXPECT_EQ(records[0].path, "Run Band\\\\01 Long.mp3");
  EXPECT_EQ(SizeOf(player_ + "/Tarveld.sbx.copies"), -1);
}

// Tracks copied whole but not yet saved when the manager died are recorded,
// with their tags, by the next connect; sending them again adds nothing.
TEST_F(ManagerCrashTest, WholeTracksNotYetSavedAreRecordedAtTheNextConnectAndNotSentTwice) {
  const std::vector<std::string> titles{"One", "Two", "Three"};
  auto manager = StartAndConnect();
  auto send = [&](const std::string& title) {
    return Kdp("AddTrackFile " + ShellQuote(pc_ + "/" + title + ".mp3") + " 'artist=Whole Band;album=Kept;title=" + title +
               ";genre=Pop;track=1'");
  };
  for (const std::string& title : titles) {
    MakeSource(pc_ + "/" + title + ".mp3", 300000, title[0]);
    ASSERT_NE(send(title).text.find("R 0"), std::string::npos);
    const std::string place = player_ + "/Whole Band/01 " + title + ".mp3";
    ASSERT_TRUE(WaitUntil([&] { return SizeOf(place) == 300000; }));
  }
  Kill(manager);

  manager = StartAndConnect();
  std::vector<Record> records = Records();
  ASSERT_EQ(records.size(), titles.size());
  ToolRun dump = RunCrashTool(std::string(SBXDUMP_PATH) + " " + ShellQuote(Database()));
  for (const std::string& title : titles) {
    EXPECT_NE(dump.text.find("\"" + title + "\""), std::string::npos) << dump.text;
    EXPECT_NE(send(title).text.find("R 7"), std::string::npos) << title;
  }
  EXPECT_NE(dump.text.find("\"Whole Band\""), std::string::npos);
  EXPECT_EQ(FilesIn(player_ + "/Whole Band").size(), titles.size());
  EXPECT_EQ(SizeOf(player_ + "/Tarveld.sbx.copies"), -1);
}

// The manager killed while it appended a batch to the copy journal: the
// journal ends in a record cut short (the batch had not begun to copy). The
// next connect records the whole tracks the records before the cut name, and
// the journal it starts again takes the next copies.
TEST_F(ManagerCrashTest, AJournalCutMidAppendKeepsTheTracksItNamedBeforeTheCut) {
  auto manager = StartAndConnect();
  auto send = [&](const std::string& title) {
    MakeSource(pc_ + "/" + title + ".mp3", 200000, title[0]);
    ToolRun added = Kdp("AddTrackFile " + ShellQuote(pc_ + "/" + title + ".mp3") +
                        " 'artist=Log Band;album=Cut;title=" + title + ";track=1'");
    EXPECT_NE(added.text.find("R 0"), std::string::npos) << added.text;
    const std::string place = player_ + "/Log Band/01 " + title + ".mp3";
    EXPECT_TRUE(WaitUntil([&] { return SizeOf(place) == 200000 && SizeOf(place + ".hubpart") == -1; })) << title;
  };
  send("One");
  send("Two");
  Kill(manager);
  const std::string journal = player_ + "/Tarveld.sbx.copies";
  std::string bytes;
  {
    std::ifstream in(journal, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Records follow an 8-byte mark, each a u32 length, a u32 check and a kind before its payload.
  auto length = [&](size_t at) {
    return size_t(uint8_t(bytes[at])) | size_t(uint8_t(bytes[at + 1])) << 8 | size_t(uint8_t(bytes[at + 2])) << 16 |
           size_t(uint8_t(bytes[at + 3])) << 24;
  };
  size_t last = 8, records = 0;
  for (size_t at = 8; at + 9 <= bytes.size(); at += 9 + length(at), ++records) last = at;
  ASSERT_EQ(records, 2u) << "one record per batch, appended";
  std::ofstream(journal, std::ios::binary | std::ios::app) << bytes.substr(last, (bytes.size() - last) / 2);

  manager = StartAndConnect();
  std::vector<Record> saved = Records();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].size, 200000u);
  EXPECT_EQ(saved[1].size, 200000u);
  EXPECT_EQ(SizeOf(journal), -1) << "the journal stayed once what it gave was saved";
  send("Three");
  Kill(manager);
  manager = StartAndConnect();
  EXPECT_EQ(Records().size(), 3u);
  EXPECT_EQ(FilesIn(player_ + "/Log Band").size(), 3u);
}

// A whole copy whose record an older version lost in a crash: sending the
// same file again records it where it is instead of copying it to "(2)".
TEST_F(ManagerCrashTest, ASecondSendOfBytesAlreadyThereRecordsThemInsteadOfCopyingThemTwice) {
  const std::string source = pc_ + "/lost.mp3";
  MakeSource(source, 300000, 'l');
  auto manager = StartAndConnect();  // the database exists (the rebuild would take the file in)
  fs::create_directories(player_ + "/Orphan Band");
  fs::copy_file(source, player_ + "/Orphan Band/01 Lost.mp3");
  ToolRun added = Kdp("AddTrackFile " + ShellQuote(source) + " 'artist=Orphan Band;album=Gone;title=Lost;track=1'");
  EXPECT_NE(added.text.find("R 9"), std::string::npos) << added.text;
  ASSERT_EQ(Kdp("Disconnect").status, 0);
  EXPECT_EQ(FilesIn(player_ + "/Orphan Band"), std::vector<std::string>{player_ + "/Orphan Band/01 Lost.mp3"});
  std::vector<Record> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, "Orphan Band\\\\01 Lost.mp3");
  EXPECT_EQ(records[0].size, 300000u);
}

// Records that promise more than their files hold (left by an older version,
// or files removed behind the manager's back) are corrected at connect and
// the user is told.
TEST_F(ManagerCrashTest, RecordsLongerThanTheirFilesAreCorrectedAtConnect) {
  fs::create_directories(player_ + "/Band");
  for (const char* name : {"cut", "gone", "fine"})
    std::ofstream(player_ + "/Band/" + std::string(name) + ".mp3", std::ios::binary) << std::string(50000, 'x');
  auto manager = StartAndConnect();  // the rebuild records the three files and saves
  ASSERT_EQ(Records().size(), 3u);
  Kill(manager);
  fs::resize_file(player_ + "/Band/cut.mp3", 20000);
  fs::remove(player_ + "/Band/gone.mp3");

  manager = StartAndConnect();
  ASSERT_TRUE(WaitForLine(*manager, "shorter than recorded")) << seen_;
  ASSERT_EQ(Kdp("Disconnect").status, 0);
  std::vector<Record> records = Records();
  ASSERT_EQ(records.size(), 2u);
  for (const Record& r : records) {
    if (r.path.find("cut") != std::string::npos) EXPECT_EQ(r.size, 20000u);
    else EXPECT_EQ(r.size, 50000u) << r.path;
  }
  EXPECT_NE(seen_.find("gone.mp3"), std::string::npos) << seen_;
}

}  // namespace
}  // namespace hub
