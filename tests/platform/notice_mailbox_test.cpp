#include "platform/shell/notice_mailbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "support/child_process.h"
#include "support/hermetic_env.h"

namespace hub::platform {
namespace {

using Appended = NoticeMailbox::Appended;

std::vector<std::string> TakeAll(NoticeMailbox& box) {
  std::vector<std::string> out;
  box.Take([&](std::string_view notice) { out.emplace_back(notice); });
  return out;
}

std::string NewMailbox() {
  std::string path = test::MakeTempDir("mailbox") + "/0000ABCD";
  EXPECT_TRUE(NoticeMailbox::Create(path).ok());
  return path;
}

// A writer that dies holding the lock, halfway through a notice, leaves the
// notices before it whole and the mailbox usable: the next writer goes on
// from the last whole notice and the reader never sees the half one.
TEST(NoticeMailboxTest, AWriterThatDiesMidNoticeLeavesOnlyWholeNotices) {
  std::string path = NewMailbox();
  auto box = NoticeMailbox::Open(path);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Append("first"), Appended::FirstUnread);
  test::ChildProcess writer([&] {
    auto mine = NoticeMailbox::Open(path);
    if (!mine || ::pthread_mutex_lock(&mine->header().lock) != 0) return 1;
    // Half a notice past the count: its length says more than was copied.
    auto* at = reinterpret_cast<uint8_t*>(&mine->header()) + NoticeMailbox::kHeaderBytes + mine->header().committed;
    const uint8_t half[] = {100, 0, 0, 0, 'h', 'a', 'l', 'f'};
    std::memcpy(at, half, sizeof half);
    ::_exit(0);  // with the lock held and the mailbox still mapped, as a crash would
    return 1;
  });
  ASSERT_EQ(writer.Wait(10000), std::optional<int>(0));
  EXPECT_EQ(box->Append("second"), Appended::Unread);
  EXPECT_EQ(TakeAll(*box), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(box->Append("third"), Appended::FirstUnread);
  EXPECT_EQ(TakeAll(*NoticeMailbox::Open(path)), std::vector<std::string>{"third"});
}

// A host that does not take stops receiving once its mailbox is full; what
// it holds then arrives whole and in order, and it receives again after.
TEST(NoticeMailboxTest, AFullMailboxRefusesNoticesUntilTaken) {
  auto box = NoticeMailbox::Open(NewMailbox());
  ASSERT_TRUE(box);
  const size_t noticeBytes = 64 * 1024 - 4;
  std::vector<std::string> sent;
  while (sent.size() < 1000) {
    std::string notice(noticeBytes, static_cast<char>('a' + sent.size() % 26));
    Appended a = box->Append(notice);
    if (a == Appended::Failed) break;
    EXPECT_EQ(a, sent.empty() ? Appended::FirstUnread : Appended::Unread);
    sent.push_back(std::move(notice));
  }
  EXPECT_EQ(sent.size(), NoticeMailbox::kCapacity / (noticeBytes + 4));
  EXPECT_EQ(box->Append("small"), Appended::Failed) << "no room even for a small one";
  EXPECT_TRUE(TakeAll(*box) == sent);
  EXPECT_TRUE(TakeAll(*box).empty()) << "each notice is taken once";
  EXPECT_EQ(box->Append("again"), Appended::FirstUnread);
  EXPECT_EQ(TakeAll(*box), std::vector<std::string>{"again"});
}

// A holder of the lock that never lets go fails a notice after a bounded
// wait instead of stopping its sender for good.
TEST(NoticeMailboxTest, ALockHeldTooLongFailsTheNotice) {
  std::string path = NewMailbox();
  auto box = NoticeMailbox::Open(path);
  ASSERT_TRUE(box);
  auto holder = NoticeMailbox::Open(path);
  ASSERT_EQ(::pthread_mutex_lock(&holder->header().lock), 0);
  Appended appended = Appended::Unread;
  const uint64_t start = TickCount64();
  std::thread([&] { appended = box->Append("waits"); }).join();
  const uint64_t waited = TickCount64() - start;
  ::pthread_mutex_unlock(&holder->header().lock);
  EXPECT_EQ(appended, Appended::Failed);
  EXPECT_GE(waited, 1900u);
  EXPECT_EQ(box->Append("after"), Appended::FirstUnread);
}

// Files in a mailbox's place that are not one are not opened; making a
// mailbox replaces them, and keeps a valid one with its notices.
TEST(NoticeMailboxTest, OnlyWholeMailboxesOpenAndMakingOneKeepsAValidOne) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
  };
  const Case cases[] = {
      {"short file", [](const std::string& p) { std::ofstream(p) << "left over"; }},
      {"right size, no header",
       [](const std::string& p) {
         std::ofstream{p};
         fs::resize_file(p, NoticeMailbox::kHeaderBytes + NoticeMailbox::kCapacity);
       }},
      {"damaged header",
       [](const std::string& p) {
         ASSERT_TRUE(NoticeMailbox::Create(p).ok());
         std::fstream(p, std::ios::in | std::ios::out | std::ios::binary).write("XXXX", 4);
       }},
      {"folder", [](const std::string& p) { fs::create_directory(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = test::MakeTempDir("mailbox") + "/0000ABCD";
    c.make(path);
    EXPECT_FALSE(NoticeMailbox::Open(path));
    if (fs::is_directory(path)) {
      EXPECT_EQ(NoticeMailbox::Create(path).code(), EISDIR);  // not replaced, and said why
      continue;
    }
    ASSERT_TRUE(NoticeMailbox::Create(path).ok());
    auto box = NoticeMailbox::Open(path);
    ASSERT_TRUE(box);
    EXPECT_TRUE(TakeAll(*box).empty());
  }

  std::string dir = test::MakeTempDir("mailbox");
  std::string path = NewMailbox();
  ASSERT_EQ(NoticeMailbox::Open(path)->Append("kept"), Appended::FirstUnread);
  fs::create_symlink(path, dir + "/00001234");
  EXPECT_FALSE(NoticeMailbox::Open(dir + "/00001234")) << "a link is not followed";
  ASSERT_TRUE(NoticeMailbox::Create(path).ok());
  EXPECT_EQ(TakeAll(*NoticeMailbox::Open(path)), std::vector<std::string>{"kept"});
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace hub::platform
