#include "platform/shell/change_notify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/paths.h"
#include "platform/shell/notice_mailbox.h"
#include "support/child_process.h"
#include "support/hermetic_env.h"

namespace hub::platform {
namespace {

// A host in another process: it registers a window for notices and prints
// each one it receives as "notice <event> <flags> <bytes of list1>"; with
// `sayWindow`, its window's handle ("window %08X") right after "ready".
int ReceiveNotices(int wanted, bool sayWindow = false) {
  if (!IsWindowClassRegistered("NoticeHost") && !RegisterWindowClass("NoticeHost", DefaultWindowProc).ok()) return 2;
  WindowHandle window = CreateHiddenWindow("NoticeHost", "");
  int got = 0;
  (void)RegisterWindowClass("NoticeHostReceiver", [&](WindowHandle w, uint32_t m, uint64_t wp, int64_t lp) -> int64_t {
    if (m == ChangeNoticeMessage()) {
      for (const ChangeNotice& n : TakeChangeNotices(w)) {
        std::printf("notice %u %u %zu\n", n.event, n.flags, n.list1.size());
        ++got;
      }
      std::fflush(stdout);
      return 0;
    }
    return DefaultWindowProc(w, m, wp, lp);
  });
  (void)DestroyWindow(window);
  window = CreateHiddenWindow("NoticeHostReceiver", "");
  if (!RegisterChangeWindow(window).ok()) return 2;
  std::printf("ready\n");
  if (sayWindow) std::printf("window %08X\n", window);
  std::fflush(stdout);
  const uint64_t end = TickCount64() + 20000;
  Message msg;
  while (got < wanted && TickCount64() < end) {
    if (WaitWindowMessage(msg, 200) == MessageWait::Message) DispatchWindowMessage(msg);
  }
  return got == wanted ? 0 : 1;
}

TEST(ChangeNotifyTest, NoticesReachAHostInAnotherProcessAndDeadRecordsAreSwept) {
  // A record left by a host that is gone.
  std::string dead = RuntimeDir() + "/shellnotify/7FFFFFF1";
  ASSERT_TRUE(EnsurePrivateDir(RuntimeDir() + "/shellnotify").ok());
  std::ofstream(dead) << "left over";

  test::ChildProcess host([] { return ReceiveNotices(2); });
  ASSERT_EQ(host.ReadLine(10000), std::optional<std::string>("ready"));
  uint8_t list[] = {4, 0, 'a', 'b', 0, 0};
  // A flushed notice returns once the host has taken it.
  SHChangeNotify(SHCNE_RMDIR, SHCNF_FLUSH, list, nullptr);
  EXPECT_EQ(host.ReadLine(10000), std::optional<std::string>("notice 16 4096 6"));
  SHChangeNotify(SHCNE_MKDIR, SHCNF_IDLIST, list, nullptr);
  EXPECT_EQ(host.ReadLine(10000), std::optional<std::string>("notice 8 0 6"));
  EXPECT_EQ(host.Wait(10000), std::optional<int>(0));
  EXPECT_FALSE(std::filesystem::exists(dead)) << "the dead host's record is swept";

  // In the process: listeners, and a malformed list sends no bytes.
  std::vector<ChangeNotice> seen;
  int id = AddChangeListener([&](const ChangeNotice& n) { seen.push_back(n); });
  uint8_t bad[] = {1, 0, 0, 0};
  SHChangeNotify(SHCNE_UPDATEDIR, 0, bad, list);
  RemoveChangeListener(id);
  SHChangeNotify(SHCNE_UPDATEDIR, 0, list, nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].list1.empty());
  EXPECT_EQ(seen[0].list2.size(), 6u);
}

// Notices sent faster than a host takes them are announced once per batch:
// every one still arrives, once and in order; a host registered later gets
// the next ones; unread notices whose announcement never came (a sender gone
// between the two) go with the next notice's.
TEST(ChangeNotifyTest, BurstsArriveWholeAndInOrderAndLaterHostsAreFound) {
  constexpr int kBurst = 300;
  test::ChildProcess first([] { return ReceiveNotices(kBurst + 1); });
  ASSERT_EQ(first.ReadLine(10000), std::optional<std::string>("ready"));
  uint8_t list[] = {4, 0, 'a', 'b', 0, 0};
  for (int i = 1; i <= kBurst; ++i) SHChangeNotify(static_cast<uint32_t>(i), SHCNF_IDLIST, list, nullptr);
  for (int i = 1; i <= kBurst; ++i) {
    ASSERT_EQ(first.ReadLine(10000), std::optional<std::string>("notice " + std::to_string(i) + " 0 6"));
  }

  test::ChildProcess second([] { return ReceiveNotices(2, true); });
  ASSERT_EQ(second.ReadLine(10000), std::optional<std::string>("ready"));
  std::optional<std::string> window = second.ReadLine(10000);
  ASSERT_TRUE(window && window->starts_with("window "));
  {
    // What a sender that died before its announcement left in the new host's mailbox.
    std::string record;
    auto u32 = [&](uint32_t v) {
      for (int k = 0; k < 4; ++k) record += static_cast<char>(v >> (8 * k));
    };
    u32(0x55);
    u32(0);
    u32(sizeof list);
    record.append(reinterpret_cast<const char*>(list), sizeof list);
    u32(0);
    auto mailbox = NoticeMailbox::Open(RuntimeDir() + "/shellnotify/" + window->substr(7));
    ASSERT_TRUE(mailbox);
    ASSERT_EQ(mailbox->Append(record), NoticeMailbox::Appended::FirstUnread);
  }
  SHChangeNotify(0x77, SHCNF_IDLIST, list, nullptr);
  EXPECT_EQ(first.ReadLine(10000), std::optional<std::string>("notice 119 0 6"));
  EXPECT_EQ(second.ReadLine(10000), std::optional<std::string>("notice 85 0 6"));
  EXPECT_EQ(second.ReadLine(10000), std::optional<std::string>("notice 119 0 6"));
  EXPECT_EQ(second.Wait(10000), std::optional<int>(0));
  EXPECT_EQ(first.Wait(10000), std::optional<int>(0));
}

}  // namespace
}  // namespace hub::platform
