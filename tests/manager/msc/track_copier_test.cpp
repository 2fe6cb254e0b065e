// The copy thread: copies run one at a time in order, each from its own
// source to its own target, report to their own window, and a failed copy
// leaves no partial file behind.
#include "manager/msc/track_copier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/window/window.h"
#include "support/audio_fixtures.h"
#include "support/hermetic_env.h"

namespace hub {
namespace {

namespace win = hub::platform;

struct Seen {
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
};

// A window on the test thread that records progress messages.
class ProgressWindow {
 public:
  ProgressWindow() {
    static std::atomic<int> n{0};
    className_ = "CopierProgress" + std::to_string(n++);
    (void)win::RegisterWindowClass(className_, [this](win::WindowHandle w, uint32_t m, uint64_t wp, int64_t lp) -> int64_t {
      if (m == kMsgProgress || m == kMsgProgressDone) seen.push_back({m, wp, lp});
      return win::DefaultWindowProc(w, m, wp, lp);
    });
    handle = win::CreateHiddenWindow(className_, "progress");
  }
  ~ProgressWindow() { (void)win::DestroyWindow(handle); }

  // Serves sends until `count` done messages came, or the time-out.
  bool PumpUntilDone(size_t count, int timeoutMs = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Dones() < count && std::chrono::steady_clock::now() < deadline) {
      win::Message msg;
      if (win::WaitWindowMessage(msg, 50) == win::MessageWait::Message) win::DispatchWindowMessage(msg);
    }
    return Dones() >= count;
  }
  size_t Dones() const {
    size_t n = 0;
    for (const auto& s : seen) n += s.message == kMsgProgressDone;
    return n;
  }

  win::WindowHandle handle = 0;
  std::vector<Seen> seen;

 private:
  std::string className_;
};

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 31 + seed);
  return bytes;
}

TEST(TrackCopierTest, CopiesRunInOrderEachWithItsOwnSourceTargetAndReport) {
  std::string dir = test::MakeTempDir();
  ProgressWindow window;
  std::vector<int> finishedOrder;
  std::mutex m;
  {
    TrackCopier copier;
    for (int i = 0; i < 3; ++i) {
      std::string src = dir + "/src" + std::to_string(i);
      test::WriteBytes(src, Pattern(700000 + size_t(i), uint8_t(i)));
      CopyJob job;
      job.source = src;
      job.target = dir + "/dst" + std::to_string(i);
      job.window = window.handle;
      job.doneId = KernelId(uint32_t(2001 + i));
      job.finished = [&, i](int error) {
        std::lock_guard lock(m);
        finishedOrder.push_back(error == 0 ? i : -1);
      };
      copier.Enqueue(std::move(job));
    }
    ASSERT_TRUE(window.PumpUntilDone(3));
    EXPECT_TRUE(copier.WaitIdle(5000));
  }
  EXPECT_EQ(finishedOrder, (std::vector<int>{0, 1, 2}));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(test::ReadBytes(dir + "/dst" + std::to_string(i)), Pattern(700000 + size_t(i), uint8_t(i)));

  // Per copy: rising multiples of ten, then 100, then done with its own id.
  std::vector<uint64_t> doneIds;
  int last = -1;
  for (const auto& s : window.seen) {
    if (s.message == kMsgProgressDone) {
      EXPECT_EQ(last, 100);
      EXPECT_EQ(s.lParam, 0);
      doneIds.push_back(s.wParam);
      last = -1;
      continue;
    }
    EXPECT_EQ(s.wParam % 10, 0u);
    EXPECT_GT(int(s.wParam), last);
    last = int(s.wParam);
  }
  EXPECT_EQ(doneIds, (std::vector<uint64_t>{2001, 2002, 2003}));
}

TEST(TrackCopierTest, FailedCopyRemovesItsTargetAndReportsAnError) {
  std::string dir = test::MakeTempDir();
  ProgressWindow window;
  int error = 0;
  TrackCopier copier;
  CopyJob job;
  job.source = dir + "/missing.mp3";
  job.target = dir + "/target.mp3";
  test::WriteBytes(job.target, {});  // made at once by the add, as the device does
  job.window = window.handle;
  job.doneId = KernelId(2001u);
  job.finished = [&](int e) { error = e; };
  copier.Enqueue(std::move(job));
  ASSERT_TRUE(window.PumpUntilDone(1));
  ASSERT_TRUE(copier.WaitIdle(5000));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(std::filesystem::exists(dir + "/target.mp3"));
  ASSERT_EQ(window.seen.size(), 1u);
  EXPECT_EQ(window.seen[0].wParam, 0u);
  EXPECT_EQ(window.seen[0].lParam, 1);
}

TEST(TrackCopierTest, CopiesNotStartedAtShutdownLeaveNothingBehind) {
  std::string dir = test::MakeTempDir();
  test::WriteBytes(dir + "/src", Pattern(1000, 1));
  std::vector<int> errors;
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  {
    TrackCopier copier;
    copier.SetBeforeCopyHook([&, released](const CopyJob& job) {
      if (job.target.ends_with("first")) {
        entered.set_value();
        released.wait_for(std::chrono::seconds(20));
      }
    });
    for (const char* name : {"first", "second"}) {
      test::WriteBytes(dir + "/" + name, {});
      copier.Enqueue({dir + "/src", dir + "/" + name, 0, KernelId(), [&](int e) { errors.push_back(e); }});
    }
    entered.get_future().wait_for(std::chrono::seconds(20));
    EXPECT_TRUE(copier.IsPending(dir + "/second"));
    copier.Stop();
    release.set_value();
  }
  EXPECT_EQ(errors, (std::vector<int>{0, ECANCELED}));
  EXPECT_TRUE(std::filesystem::exists(dir + "/first"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/second"));
}

}  // namespace
}  // namespace hub

namespace hub {
namespace {

// Copies to the computer replace the target whole, or leave it as it was.
TEST(TrackCopierTest, WholeReplacementKeepsTheOldFileOnFailure) {
  std::string dir = test::MakeTempDir();
  test::WriteBytes(dir + "/keep.mp3", {1, 2, 3});
  test::WriteBytes(dir + "/src.mp3", Pattern(300000, 9));
  std::vector<int> errors;
  {
    TrackCopier copier;
    for (const char* source : {"/missing.mp3", "/src.mp3"}) {
      CopyJob job{dir + source, dir + "/keep.mp3", 0, KernelId(), [&](int e) { errors.push_back(e); }};
      job.replaceWhole = true;
      copier.Enqueue(std::move(job));
      ASSERT_TRUE(copier.WaitIdle(20000));
      if (errors.size() == 1) {
        EXPECT_EQ(test::ReadBytes(dir + "/keep.mp3"), (std::vector<uint8_t>{1, 2, 3}));
      }
    }
  }
  EXPECT_EQ(errors, (std::vector<int>{ENOENT, 0}));
  EXPECT_EQ(test::ReadBytes(dir + "/keep.mp3"), Pattern(300000, 9));
  EXPECT_FALSE(std::filesystem::exists(dir + "/keep.mp3.hubpart"));
}

}  // namespace
}  // namespace hub

namespace hub {
namespace {

// The ends of the copies are posted: the copier never waits for a window
// whose thread is busy, the window finds them in the order the copies ran,
// and a window gone meanwhile holds nothing up.
TEST(TrackCopierTest, EndsArePostedInOrderWithoutWaitingForABusyOrGoneWindow) {
  constexpr uint32_t kLimitMs = 200;  // the device's 2 s, shortened
  std::string dir = test::MakeTempDir();
  test::WriteBytes(dir + "/src", Pattern(1000, 1));
  auto window = std::make_unique<ProgressWindow>();
  std::vector<int> errors;
  std::mutex m;
  TrackCopier copier(kLimitMs);
  const char* sources[] = {"/src", "/missing", "/src"};
  for (uint32_t i = 0; i < 3; ++i) {
    CopyJob job;
    job.source = dir + sources[i];
    job.target = dir + "/dst" + std::to_string(i);
    job.window = window->handle;
    job.doneId = KernelId(2001 + i);
    job.finished = [&](int e) {
      std::lock_guard lock(m);
      errors.push_back(e);
    };
    copier.Enqueue(std::move(job));
  }
  // Nothing serves the window's messages until every copy has ended.
  ASSERT_TRUE(copier.WaitIdle(10 * int(kLimitMs)));
  ASSERT_TRUE(window->PumpUntilDone(3));
  std::vector<std::pair<uint64_t, int64_t>> dones;
  for (const auto& s : window->seen)
    if (s.message == kMsgProgressDone) dones.emplace_back(s.wParam, s.lParam);
  EXPECT_EQ(dones, (std::vector<std::pair<uint64_t, int64_t>>{{2001, 0}, {0, 1}, {2003, 0}}));
  EXPECT_EQ(errors, (std::vector<int>{0, ENOENT, 0}));

  const WindowId gone = window->handle;
  window.reset();
  CopyJob late{dir + "/src", dir + "/late", gone, KernelId(2004u), [&](int e) {
                 std::lock_guard lock(m);
                 errors.push_back(e);
               }};
  copier.Enqueue(std::move(late));
  ASSERT_TRUE(copier.WaitIdle(10 * int(kLimitMs)));
  EXPECT_EQ(errors.back(), 0);
  EXPECT_EQ(test::ReadBytes(dir + "/late"), Pattern(1000, 1));
}

}  // namespace
}  // namespace hub

namespace hub {
namespace {

// Copies to the computer taken together as one batch (written first and
// synced together): each arrives whole under its name, or leaves its place
// as it was with no temporary behind, and each is reported in the order
// asked, also past the bytes after which the written ones are synced.
TEST(TrackCopierTest, CopiesToTheComputerTakenTogetherArriveWholeOrNotAtAllInOrder) {
  namespace fs = std::filesystem;
  const std::string dir = test::MakeTempDir();
  fs::create_directory(dir + "/gone");
  test::WriteBytes(dir + "/keep.mp3", {1, 2, 3});
  struct Case {
    std::string source, target;
    size_t size;  // of the source; 0: it is missing
    int error;
  };
  const Case cases[] = {
      {"/small0", "/small0.mp3", 100000, 0},
      {"/missing", "/keep.mp3", 0, ENOENT},
      {"/large", "/large.mp3", size_t(kUnsyncedCopyBytes) + 1, 0},
      {"/small1", "/gone/small1.mp3", 5000, ENOENT},  // its folder is removed while it is written
      {"/small2", "/small2.mp3", 3000, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    if (cases[i].size) test::WriteBytes(dir + cases[i].source, Pattern(cases[i].size, uint8_t(i)));
  ProgressWindow window;
  std::vector<int> errors;
  std::mutex m;
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  TrackCopier copier;
  copier.SetBeforeCopyHook([&, released](const CopyJob& job) {
    if (job.target.ends_with("/first.mp3")) {
      entered.set_value();
      released.wait_for(std::chrono::seconds(20));
    }
  });
  copier.SetAfterBlockHook([&](const CopyJob& job, uint64_t) {
    if (job.target.starts_with(dir + "/gone/")) fs::remove_all(dir + "/gone");
  });
  auto enqueue = [&](const std::string& source, const std::string& target, uint32_t id) {
    CopyJob job{dir + source, dir + target, window.handle, KernelId(id), [&](int e) {
                  std::lock_guard lock(m);
                  errors.push_back(e);
                }};
    job.replaceWhole = true;
    copier.Enqueue(std::move(job));
  };
  // The first copy holds the thread until the others wait, so they run as one batch.
  test::WriteBytes(dir + "/first", Pattern(10, 99));
  enqueue("/first", "/first.mp3", 3000);
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  for (size_t i = 0; i < std::size(cases); ++i) enqueue(cases[i].source, cases[i].target, uint32_t(3001 + i));
  release.set_value();
  ASSERT_TRUE(window.PumpUntilDone(1 + std::size(cases)));
  ASSERT_TRUE(copier.WaitIdle(20000));

  std::vector<int> expectedErrors{0};
  std::vector<std::pair<uint64_t, int64_t>> expectedDones{{3000, 0}}, dones;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].target);
    expectedErrors.push_back(cases[i].error);
    expectedDones.push_back(cases[i].error ? std::pair<uint64_t, int64_t>{0, 1} : std::pair<uint64_t, int64_t>{3001 + i, 0});
    if (cases[i].error == 0) {
      EXPECT_EQ(test::ReadBytes(dir + cases[i].target), Pattern(cases[i].size, uint8_t(i)));
    }
  }
  for (const auto& s : window.seen)
    if (s.message == kMsgProgressDone) dones.emplace_back(s.wParam, s.lParam);
  EXPECT_EQ(dones, expectedDones);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(errors, expectedErrors);
  }
  EXPECT_EQ(test::ReadBytes(dir + "/keep.mp3"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(fs::exists(dir + "/gone"));
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    EXPECT_FALSE(entry.path().string().ends_with(".hubpart")) << entry.path();
}

}  // namespace
}  // namespace hub
