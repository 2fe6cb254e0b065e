// The copy journal: what it enters is in its file before Add returns (or at
// the next Flush), what it takes out leaves the file (the file goes once
// empty), and a journal of an older connection, a stopped one or one whose
// file cannot be written enters nothing. The copier's batches write it once,
// appended; a file cut mid-append keeps every record before the cut.
#include "manager/msc/copy_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "common/utf16.h"
#include "manager/msc/track_copier.h"
#include "platform/fs/volumes.h"
#include "support/audio_fixtures.h"
#include "support/hermetic_env.h"
#include "support/shoebox_records.h"

namespace fs = std::filesystem;

namespace hub {
namespace {

class CopyJournalTest : public ::testing::Test {
 protected:
  std::optional<platform::ScopedVolumeTable> volumes_;
  std::string player;
  std::shared_ptr<platform::PlayerRoot> root;
  CopyJournal journal;

  void SetUp() override {
    player = test::MakeTempDir("player");
    ::setenv(platform::kFolderPlayersEnv, ("E=" + player + "|JOURNAL|1234ABCD").c_str(), 1);
    platform::SystemView view;
    view.mountInfoPath = "/nonexistent";
    view.readSettings = false;
    volumes_.emplace(view);
    root = platform::PlayerRoot::Open("E:\\");
    ASSERT_TRUE(root);
    journal.Start("E:\\", root, "E:\\db.sbx.copies");
  }

  std::string File() const { return player + "/db.sbx.copies"; }
  // The ids the file on the player holds, or nullopt when there is none.
  std::optional<std::vector<uint32_t>> IdsInFile() const {
    Shoebox read;
    if (!ReadCopyJournal(File(), u"E:\\", read).found) return std::nullopt;
    std::vector<uint32_t> ids;
    for (const SBTrackV100& track : read.Tracks()) ids.push_back(track.Id());
    return ids;
  }
  struct FileState {
    ino_t inode = 0;
    int64_t size = -1;
  };
  FileState State() const {
    struct stat st {};
    if (::stat(File().c_str(), &st) != 0) return {};
    return {st.st_ino, int64_t(st.st_size)};
  }
  static SBTrackV100 Track(uint32_t id, const std::string& path) {
    SBTrackV100 track = test::ShoeboxTrack({.path = path, .title = "T"});
    track.SetId(id);
    return track;
  }
};

TEST_F(CopyJournalTest, EntriesAreInTheFileBeforeAddReturnsAndTheFileGoesOnceEmpty) {
  ASSERT_EQ(journal.Add(Track(200, "E:\\a.mp3"), root), 0);
  ASSERT_EQ(journal.Add(Track(201, "E:\\b.mp3"), root), 0);
  EXPECT_EQ(IdsInFile(), (std::vector<uint32_t>{200, 201}));
  EXPECT_TRUE(journal.Remove({200, 999}));
  EXPECT_EQ(IdsInFile(), (std::vector<uint32_t>{201}));
  EXPECT_EQ(journal.Ids(), (std::vector<uint32_t>{201}));
  EXPECT_TRUE(journal.Remove({201}));
  EXPECT_EQ(IdsInFile(), std::nullopt);
  EXPECT_EQ(journal.Count(), 0u);
}

TEST_F(CopyJournalTest, AnotherConnectionsOrAStoppedJournalOrAnUnwritableFileEntersNothing) {
  auto other = platform::PlayerRoot::Open("E:\\");
  ASSERT_TRUE(other);
  EXPECT_EQ(journal.Add(Track(200, "E:\\a.mp3"), other), ENODEV);
  EXPECT_EQ(journal.Add(Track(200, "E:\\a.mp3"), nullptr), ENODEV);
  EXPECT_EQ(journal.Count(), 0u);

  // A folder where the file goes: the write fails and the entry is not kept.
  fs::create_directory(File());
  fs::create_directory(File() + ".tmp");
  EXPECT_NE(journal.Add(Track(201, "E:\\b.mp3"), root), 0);
  EXPECT_EQ(journal.Count(), 0u);
  fs::remove(File() + ".tmp");
  fs::remove(File());

  ASSERT_EQ(journal.Add(Track(202, "E:\\c.mp3"), root), 0);
  journal.Stop();
  EXPECT_EQ(journal.Add(Track(203, "E:\\d.mp3"), root), ENODEV);
  // Taken out in memory; the file of the ended connection is not written.
  EXPECT_FALSE(journal.Remove({202}));
  EXPECT_EQ(IdsInFile(), (std::vector<uint32_t>{202}));
}

TEST_F(CopyJournalTest, KeptEntriesAreWrittenByTheNextRewrite) {
  journal.Keep(Track(300, "E:\\kept.mp3"));
  EXPECT_EQ(IdsInFile(), std::nullopt);
  EXPECT_EQ(journal.Rewrite(), 0);
  EXPECT_EQ(IdsInFile(), (std::vector<uint32_t>{300}));
}

// Adds from several threads: every entry is in the file at the end, whatever order the writes took.
TEST_F(CopyJournalTest, ConcurrentAddsAllReachTheFile) {
  constexpr uint32_t kThreads = 4, kEach = 8;
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < kEach; ++i) {
        const uint32_t id = 1000 + t * kEach + i;
        EXPECT_EQ(journal.Add(Track(id, "E:\\" + std::to_string(id) + ".mp3"), root), 0);
      }
    });
  for (auto& thread : threads) thread.join();
  auto ids = IdsInFile();
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->size(), size_t{kThreads * kEach});
}

TEST_F(CopyJournalTest, EnteredTracksReachTheFileAtTheNextFlushAndAFlushWithNothingNewWritesNothing) {
  ASSERT_EQ(journal.Enter(Track(400, "E:\\a.mp3"), root), 0);
  ASSERT_EQ(journal.Enter(Track(401, "E:\\b.mp3"), root), 0);
  EXPECT_EQ(IdsInFile(), std::nullopt);
  ASSERT_EQ(journal.Flush(), 0);
  EXPECT_EQ(IdsInFile(), (std::vector<uint32_t>{400, 401}));
  fs::remove(File());
  EXPECT_EQ(journal.Flush(), 0);
  EXPECT_EQ(IdsInFile(), std::nullopt) << "written again with nothing new";
  auto other = platform::PlayerRoot::Open("E:\\");
  ASSERT_TRUE(other);
  EXPECT_EQ(journal.Enter(Track(402, "E:\\c.mp3"), other), ENODEV);
  EXPECT_EQ(journal.Count(), 2u);
}

// The first write of a connection writes the file whole; each later batch
// and removal is appended to the same file, and the reader replays them.
TEST_F(CopyJournalTest, BatchesAndRemovalsAreAppendedToTheFileTheConnectionsFirstWriteMade) {
  ASSERT_EQ(journal.Add(Track(600, "E:\\a.mp3"), root), 0);
  const FileState first = State();
  ASSERT_GT(first.size, 0);
  ASSERT_EQ(journal.Enter(Track(601, "E:\\b.mp3"), root), 0);
  ASSERT_EQ(journal.Enter(Track(602, "E:\\c.mp3"), root), 0);
  ASSERT_EQ(journal.Flush(), 0);
  const FileState second = State();
  EXPECT_EQ(second.inode, first.inode) << "written whole again, not appended";
  EXPECT_GT(second.size, first.size);
  EXPECT_TRUE(journal.Remove({601}));
  EXPECT_EQ(State().inode, first.inode);
  EXPECT_GT(State().size, second.size);
  EXPECT_EQ(IdsInFile(), (std::vector<uint32_t>{600, 602}));

  // A new connection does not append to what an older one wrote.
  journal.Start("E:\\", root, "E:\\db.sbx.copies");
  ASSERT_EQ(journal.Add(Track(700, "E:\\d.mp3"), root), 0);
  EXPECT_EQ(IdsInFile(), (std::vector<uint32_t>{700}));
  // A file changed behind the journal's back is written whole rather than appended to.
  test::WriteBytes(File(), std::vector<uint8_t>(3, 'x'));
  ASSERT_EQ(journal.Add(Track(701, "E:\\e.mp3"), root), 0);
  EXPECT_EQ(IdsInFile(), (std::vector<uint32_t>{700, 701}));
}

// A kill mid-append leaves the file cut anywhere in its last record, or (a
// power cut) with bytes in it that were never written: the records before
// it are read, the cut one is not, and the file says it was cut.
TEST_F(CopyJournalTest, AJournalCutMidAppendKeepsEveryRecordBeforeTheCut) {
  ASSERT_EQ(journal.Add(Track(800, "E:\\a.mp3"), root), 0);
  ASSERT_EQ(journal.Add(Track(801, "E:\\b.mp3"), root), 0);
  const int64_t whole = State().size;
  ASSERT_EQ(journal.Enter(Track(802, "E:\\c.mp3"), root), 0);
  ASSERT_EQ(journal.Enter(Track(803, "E:\\d.mp3"), root), 0);
  ASSERT_EQ(journal.Flush(), 0);
  const std::vector<uint8_t> bytes = test::ReadBytes(File());
  ASSERT_GT(bytes.size(), size_t(whole) + 20);

  struct Case {
    const char* what;
    size_t keep;       // bytes of the file kept
    int64_t flipAt;    // a byte changed after the cut (-1: none)
  };
  const size_t last = size_t(whole);
  const Case cases[] = {
      {"in the length", last + 2, -1},
      {"after the header", last + 9, -1},
      {"mid-payload", last + (bytes.size() - last) / 2, -1},
      {"one byte short", bytes.size() - 1, -1},
      {"whole but a payload byte changed", bytes.size(), int64_t(bytes.size()) - 5},
      {"whole but the kind changed", bytes.size(), int64_t(last) + 8},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + ptrdiff_t(c.keep));
    if (c.flipAt >= 0) cut[size_t(c.flipAt)] ^= 0x20;
    test::WriteBytes(File(), cut);
    Shoebox read;
    CopyJournalRead found = ReadCopyJournal(File(), u"E:\\", read);
    EXPECT_TRUE(found.found) << c.what;
    EXPECT_TRUE(found.cut) << c.what;
    std::vector<uint32_t> ids;
    for (const SBTrackV100& track : read.Tracks()) ids.push_back(track.Id());
    EXPECT_EQ(ids, (std::vector<uint32_t>{800, 801})) << c.what;
  }
  test::WriteBytes(File(), bytes);
  Shoebox read;
  EXPECT_FALSE(ReadCopyJournal(File(), u"E:\\", read).cut);
  EXPECT_EQ(read.TrackCount(), 4u);

  // A journal an older version wrote whole (a database file) is read as it is.
  Shoebox old;
  old.LoadFromMemory({}, nullptr, nullptr, u"E:\\");
  old.AddTrack(Track(900, "E:\\old.mp3"), false);
  test::WriteBytes(File(), old.Serialize());
  EXPECT_EQ(IdsInFile(), (std::vector<uint32_t>{900}));
}

// Entries entered and taken out again and again: once the file has grown past
// its bound with mostly entries taken out, it is written whole and small again.
TEST_F(CopyJournalTest, AJournalGrownPastItsBoundIsWrittenWholeAgain) {
  ASSERT_EQ(journal.Add(Track(1, "E:\\kept.mp3"), root), 0);
  int64_t largest = 0;
  bool shrank = false;
  for (uint32_t id = 2; id < 20000 && !shrank; ++id) {
    ASSERT_EQ(journal.Add(Track(id, "E:\\" + std::string(4000, 'n') + std::to_string(id) + ".mp3"), root), 0);
    ASSERT_TRUE(journal.Remove({id}));
    const int64_t size = State().size;
    shrank = size < largest;
    largest = std::max(largest, size);
  }
  EXPECT_TRUE(shrank) << "the file only grew";
  EXPECT_LE(largest, int64_t(kCopyJournalCompactBytes) + 16384);
  EXPECT_EQ(IdsInFile(), (std::vector<uint32_t>{1}));
}

// Copies queued together run as one batch: the journal names every one of
// them, written once, and each temporary exists before the first byte of
// any is copied; none is reported before the last one has its name.
TEST_F(CopyJournalTest, ACopierBatchIsJournaledInOneWriteBeforeItsFirstByteAndReportedAfterItsLastName) {
  constexpr uint32_t kCopies = 6;
  const std::string sources = test::MakeTempDir("sources");
  std::promise<void> queued, holding;
  std::shared_future<void> allQueued = queued.get_future().share();
  std::vector<std::string> seen;  // on the copy thread only
  std::vector<uint32_t> finished;
  ino_t journalInode = 0;
  {
    TrackCopier copier;
    copier.SetBeforeCopyHook([&](const CopyJob& job) {
      if (job.journal == nullptr) {
        holding.set_value();
        allQueued.wait();  // the first copy holds the thread until the others wait behind it
        return;
      }
      struct stat st {};
      ASSERT_EQ(::stat(File().c_str(), &st), 0) << "no journal before a byte of " << job.finalName;
      if (journalInode == 0) journalInode = st.st_ino;
      EXPECT_EQ(st.st_ino, journalInode) << "the journal was written again within the batch";
      EXPECT_EQ(IdsInFile()->size(), size_t{kCopies});
      for (uint32_t i = 0; i < kCopies; ++i) {
        const std::string name = player + "/t" + std::to_string(i) + ".mp3";
        EXPECT_TRUE(fs::exists(name + ".hubpart") || fs::exists(name)) << name;
      }
      seen.push_back(job.finalName);
    });
    auto add = [&](uint32_t id, bool journaled) {
      const std::string source = sources + "/s" + std::to_string(id);
      test::WriteBytes(source, std::vector<uint8_t>(5000 + id, uint8_t(id)));
      CopyJob job;
      job.source = source;
      const std::string final = player + "/t" + std::to_string(id) + ".mp3";
      job.target = journaled ? final + ".hubpart" : sources + "/first";
      if (journaled) {
        job.finalName = final;
        job.note = [this, id] { return journal.Enter(Track(500 + id, "E:\\t" + std::to_string(id) + ".mp3"), root); };
        job.journal = &journal;
      }
      job.finished = [&, id, journaled](int error) {
        EXPECT_EQ(error, 0);
        if (!journaled) return;
        // Reported once the whole batch has its names.
        for (uint32_t i = 0; i < kCopies; ++i)
          EXPECT_TRUE(fs::exists(player + "/t" + std::to_string(i) + ".mp3")) << "reported before copy " << i;
        finished.push_back(id);
      };
      copier.Enqueue(std::move(job));
    };
    add(100, false);
    EXPECT_EQ(holding.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    for (uint32_t i = 0; i < kCopies; ++i) add(i, true);
    queued.set_value();
    ASSERT_TRUE(copier.WaitIdle(30000));
  }
  EXPECT_EQ(seen.size(), size_t{kCopies});
  EXPECT_EQ(finished, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
  for (uint32_t i = 0; i < kCopies; ++i) {
    const std::string name = player + "/t" + std::to_string(i) + ".mp3";
    EXPECT_EQ(fs::file_size(name), 5000u + i);
    EXPECT_FALSE(fs::exists(name + ".hubpart"));
  }
}

}  // namespace
}  // namespace hub
