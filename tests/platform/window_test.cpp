/*
 * Exercises the in-process window layer: case-insensitive class registration, hidden windows and
 * their parent tree, each thread's message queue with posts, sends, quit and timers, the refusals
 * and their errno values, and the socket endpoint that carries messages between processes. All
 * tests share one process, so windows another test leaves behind stay visible, and the broadcast
 * test counts them too. A send to another thread needs that thread to pump its loop; PumpUntilQuit
 * does this for helper threads. The raw-datagram and fork tests reach the process's own endpoint
 * directly.
 */
#include "platform/window/window.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "platform/window/window_directory.h"
#include "platform/window/wire_message.h"
#include "support/hermetic_env.h"

namespace hub::platform {
namespace {

// Pumps the calling thread's loop until quit or the limit; true on quit.
bool PumpUntilQuit(uint32_t limitMs, std::vector<Message>* seen = nullptr) {
  // The deadline is fixed once and each wait gets only the time left, so the whole pump never runs
  // longer than limitMs.
  uint64_t end = TickCount64() + limitMs;
  Message msg;
  for (;;) {
    uint64_t now = TickCount64();
    if (now >= end) return false;
    MessageWait w = WaitWindowMessage(msg, static_cast<uint32_t>(end - now));
    if (w == MessageWait::Quit) return true;
    if (w == MessageWait::TimedOut) return false;
    // Each message is recorded before it is dispatched, so the record keeps the order of delivery.
    if (seen) seen->push_back(msg);
    DispatchWindowMessage(msg);
  }
}

TEST(WindowTest, PostedMessagesComeInOrderThenQuit) {
  ScopedWindowClass orderClass("OrderClass", DefaultWindowProc);
  ASSERT_TRUE(orderClass.ok());
  WindowHandle h = CreateHiddenWindow("OrderClass", "order");
  ASSERT_NE(h, 0u);
  for (uint64_t i = 0; i < 200; ++i) ASSERT_TRUE(PostWindowMessage(h, kWmUser + 1, i, -static_cast<int64_t>(i)).ok());
  // The quit is requested between two posts, yet the later post still comes before it.
  PostQuitMessage(7);
  ASSERT_TRUE(PostWindowMessage(h, kWmUser + 2, 0, 0).ok());  // posted after quit, still delivered before it
  std::vector<Message> seen;
  Message msg;
  while (GetWindowMessage(msg)) seen.push_back(msg);
  EXPECT_EQ(msg.message, kWmQuit);
  EXPECT_EQ(msg.wParam, 7u);
  // 201 is the 200 numbered posts plus the one made after the quit request.
  ASSERT_EQ(seen.size(), 201u);
  for (uint64_t i = 0; i < 200; ++i) {
    EXPECT_EQ(seen[i].wParam, i);
    EXPECT_EQ(seen[i].lParam, -static_cast<int64_t>(i));
  }
  EXPECT_EQ(seen[200].message, kWmUser + 2u);
  // Once the quit has been taken, the queue is empty.
  EXPECT_FALSE(PeekWindowMessage(msg));
  EXPECT_TRUE(DestroyWindow(h).ok());
}

TEST(WindowTest, TimersKeepTheirPeriodAndYieldToPostedMessages) {
  ScopedWindowClass timerClass("TimerClass", DefaultWindowProc);
  ASSERT_TRUE(timerClass.ok());
  WindowHandle h = CreateHiddenWindow("TimerClass", "timer");
  // Timer id 15 has a 40 ms period.
  ASSERT_TRUE(SetWindowTimer(h, 15, 40).ok());
  SleepMs(60);  // the timer is due, yet the posted message comes first
  EXPECT_TRUE(PostWindowMessage(h, kWmUser, 1, 0).ok());
  Message msg;
  ASSERT_EQ(WaitWindowMessage(msg, 1000), MessageWait::Message);
  EXPECT_EQ(msg.message, kWmUser);
  std::vector<uint64_t> ticks;
  uint64_t end = TickCount64() + 5000;
  while (ticks.size() < 6 && TickCount64() < end) {
    ASSERT_EQ(WaitWindowMessage(msg, 1000), MessageWait::Message);
    ASSERT_EQ(msg.message, kWmTimer);
    EXPECT_EQ(msg.window, h);
    EXPECT_EQ(msg.wParam, 15u);
    // The message's own stamp: when the loop took it, not when this thread next ran.
    ticks.push_back(msg.time);
  }
  ASSERT_EQ(ticks.size(), 6u);
  // Consecutive stamps must be at least 39 ms apart, which allows 1 ms for tick rounding.
  for (size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 39u);
  // Scheduling noise aside, five periods take about 200 ms.
  EXPECT_LT(ticks.back() - ticks.front(), 200u + 800u);
  EXPECT_TRUE(KillWindowTimer(h, 15).ok());
  // A second kill of the same timer fails because it is already gone.
  EXPECT_FALSE(KillWindowTimer(h, 15).ok());
  // No timer message arrives after the kill.
  EXPECT_EQ(WaitWindowMessage(msg, 100), MessageWait::TimedOut);
  (void)DestroyWindow(h);
}

TEST(WindowTest, CreationAndDestructionFollowTheProcedure) {
  std::vector<std::pair<WindowHandle, uint32_t>> calls;
  // The procedure records every call. Creation returns the creation parameter, so the -1 passed
  // below refuses the window.
  ScopedWindowClass lifeClass("LifeClass", [&](WindowHandle w, uint32_t m, uint64_t wp, int64_t lp) -> int64_t {
    calls.emplace_back(w, m);
    if (m == kWmCreate) return lp;  // the creation parameter decides
    return DefaultWindowProc(w, m, wp, lp);
  });
  ASSERT_TRUE(lifeClass.ok());
  EXPECT_FALSE(RegisterWindowClass("lifeclass", DefaultWindowProc).ok());  // class names ignore case
  EXPECT_EQ(CreateHiddenWindow("NoSuchClass", ""), 0u);
  EXPECT_EQ(CreateHiddenWindow("LifeClass", "refused", 0, -1), 0u);
  // The refused creation gives two calls, create and then destroy, and the handle seen during
  // create is dead afterwards.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].second, kWmDestroy);
  EXPECT_FALSE(IsWindowAlive(calls[0].first));

  WindowHandle parent = CreateHiddenWindow("LifeClass", "parent");
  WindowHandle child = CreateHiddenWindow("LifeClass", "child", parent);
  WindowHandle grandchild = CreateHiddenWindow("LifeClass", "grandchild", child);
  ASSERT_NE(grandchild, 0u);
  // Class lookup ignores case and finds the parent only. The child lookup finds the direct child,
  // and enumeration lists all descendants, child before grandchild.
  EXPECT_EQ(FindWindowByClass("LIFECLASS"), parent);  // top-level only
  EXPECT_EQ(FindChildWindowByClass(parent, "lifeclass"), child);
  EXPECT_EQ(EnumerateChildWindows(parent), (std::vector<WindowHandle>{child, grandchild}));
  EXPECT_EQ(GetWindowInfo(child)->parent, parent);
  EXPECT_TRUE(SetWindowTitle(child, "renamed").ok());
  EXPECT_EQ(GetWindowInfo(child)->title, "renamed");
  // A parent handle that names no window makes creation fail.
  EXPECT_EQ(CreateHiddenWindow("LifeClass", "orphan", 0x12345678), 0u);

  calls.clear();
  // kWmClose by default destroys the window and everything under it.
  ASSERT_TRUE(SendWindowMessage(parent, kWmClose, 0, 0, 1000).ok());
  for (WindowHandle w : {parent, child, grandchild}) EXPECT_FALSE(IsWindowAlive(w));
  // The four calls are the close and then three destroys, from the parent down to the grandchild.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1], std::make_pair(parent, kWmDestroy));
  EXPECT_EQ(calls[3], std::make_pair(grandchild, kWmDestroy));
  EXPECT_FALSE(PostWindowMessage(parent, kWmUser, 0, 0).ok());
  EXPECT_FALSE(SendWindowMessage(parent, kWmUser, 0, 0, 100).ok());
  EXPECT_EQ(FindWindowByClass("LifeClass"), 0u);
}

TEST(WindowTest, SendToAnotherThreadIsServedByItsLoop) {
  std::promise<WindowHandle> made;
  std::thread owner([&] {
    ScopedWindowClass sendClass("SendClass", [](WindowHandle w, uint32_t m, uint64_t wp, int64_t lp) -> int64_t {
      if (m == kWmUser) return static_cast<int64_t>(wp) + lp;
      if (m == kWmUser + 1) PostQuitMessage(0);
      return DefaultWindowProc(w, m, wp, lp);
    });
    // The window is created on the owner thread and belongs to it; the promise hands its handle to
    // the main thread.
    made.set_value(CreateHiddenWindow("SendClass", "send"));
    PumpUntilQuit(10000);
  });
  WindowHandle h = made.get_future().get();
  int64_t result = 0;
  // The owner's loop runs the procedure, which adds the two parameters: 40 + 2 = 42.
  EXPECT_TRUE(SendWindowMessage(h, kWmUser, 40, 2, 5000, &result).ok());
  EXPECT_EQ(result, 42);
  EXPECT_TRUE(PostWindowMessage(h, kWmUser + 1, 0, 0).ok());
  owner.join();
  // The thread has ended, and its window with it.
  EXPECT_FALSE(IsWindowAlive(h));
  EXPECT_FALSE(SendWindowMessage(h, kWmUser, 1, 1, 100, &result).ok());
}

TEST(WindowTest, SendToAThreadThatNeverAnswersTimesOut) {
  std::promise<WindowHandle> made;
  std::atomic<bool> release{false};
  std::thread owner([&] {
    ScopedWindowClass deafClass("DeafClass", DefaultWindowProc);
    made.set_value(CreateHiddenWindow("DeafClass", "deaf"));
    while (!release) SleepMs(5);  // never looks at its queue
  });
  WindowHandle h = made.get_future().get();
  uint64_t start = TickCount64();
  // The result starts at a marker value so the test can show a timed-out send leaves it untouched.
  int64_t result = 12345;
  Status sent = SendWindowMessage(h, kWmUser, 0, 0, 150, &result);
  uint64_t took = TickCount64() - start;
  EXPECT_EQ(sent.code(), ETIMEDOUT);
  // The message must name the exact timeout given.
  EXPECT_NE(sent.message().find("did not answer within 150 ms"), std::string::npos) << sent.message();
  EXPECT_GE(took, 149u);
  EXPECT_LT(took, 3000u);
  EXPECT_EQ(result, 12345);
  release = true;
  owner.join();
}

TEST(WindowTest, AWaitingSenderServesSendsMadeToIt) {
  // Thread A sends to B; B's procedure sends back to A while A waits.
  ScopedWindowClass pingClass("PingClass", [](WindowHandle w, uint32_t m, uint64_t wp, int64_t lp) -> int64_t {
    if (m == kWmUser) return 1000;
    if (m == kWmUser + 1) {
      int64_t back = 0;
      // B's procedure sends back to A's window. If A did not serve sends while waiting, this would
      // time out after 5 s and return -1.
      if (!SendWindowMessage(static_cast<WindowHandle>(wp), kWmUser, 0, 0, 5000, &back).ok()) return -1;
      return back + 1;
    }
    if (m == kWmUser + 2) PostQuitMessage(0);
    return DefaultWindowProc(w, m, wp, lp);
  });
  WindowHandle mine = CreateHiddenWindow("PingClass", "a");
  std::promise<WindowHandle> made;
  std::thread b([&] {
    made.set_value(CreateHiddenWindow("PingClass", "b"));
    PumpUntilQuit(10000);
  });
  WindowHandle theirs = made.get_future().get();
  int64_t result = 0;
  EXPECT_TRUE(SendWindowMessage(theirs, kWmUser + 1, mine, 0, 5000, &result).ok());
  // 1001 is A's answer of 1000 plus the one B's procedure adds.
  EXPECT_EQ(result, 1001);
  EXPECT_TRUE(PostWindowMessage(theirs, kWmUser + 2, 0, 0).ok());
  b.join();
  (void)DestroyWindow(mine);
}

TEST(WindowTest, RegisteredMessagesAndBroadcast) {
  // Registered numbers fall in their own range, ignore case and differ between names; an empty
  // name gives 0.
  uint32_t a = RegisterWindowMessageName("TaskbarCreated");
  EXPECT_GE(a, kFirstRegisteredMessage);
  EXPECT_LE(a, kLastRegisteredMessage);
  EXPECT_EQ(RegisterWindowMessageName("taskbarcreated"), a);
  uint32_t b = RegisterWindowMessageName("Something Else");
  EXPECT_NE(b, a);
  EXPECT_NE(b, 0u);
  EXPECT_EQ(RegisterWindowMessageName(""), 0u);

  ScopedWindowClass broadcastClass("BroadcastClass", DefaultWindowProc);
  ASSERT_TRUE(broadcastClass.ok());
  WindowHandle top1 = CreateHiddenWindow("BroadcastClass", "1");
  WindowHandle top2 = CreateHiddenWindow("BroadcastClass", "2");
  WindowHandle child = CreateHiddenWindow("BroadcastClass", "child", top1);
  // Every top-level window takes it, windows other tests left behind included.
  EXPECT_EQ(BroadcastWindowMessage(a, 5, 6), EnumerateWindows().size());
  std::vector<WindowHandle> got;
  Message msg;
  // Only this thread's queue is read: top1 and top2 get the message and the child does not.
  while (PeekWindowMessage(msg)) {
    EXPECT_EQ(msg.message, a);
    if (msg.window == top1 || msg.window == top2 || msg.window == child) got.push_back(msg.window);
  }
  std::sort(got.begin(), got.end());
  std::vector<WindowHandle> want{top1, top2};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  (void)child;
  (void)DestroyWindow(top1);
  (void)DestroyWindow(top2);
}

// Each refusal says which window and why, with the errno a caller can tell apart.
TEST(WindowTest, RefusalsNameTheWindowAndTheReason) {
  ScopedWindowClass refusingClass("RefusingClass", DefaultWindowProc);
  ASSERT_TRUE(refusingClass.ok());
  WindowHandle live = CreateHiddenWindow("RefusingClass", "live");
  WindowHandle gone = CreateHiddenWindow("RefusingClass", "gone");
  ASSERT_NE(live, 0u);
  ASSERT_TRUE(DestroyWindow(gone).ok());
  char goneText[16];
  // The handle is formatted the way the refusal text must show it, with 0x and eight hex digits.
  std::snprintf(goneText, sizeof goneText, "0x%08x", gone);
  struct Case {
    const char* name;
    std::function<Status()> call;
    int code;
    std::string says;
  } cases[] = {
      {"a post to a destroyed window", [&] { return PostWindowMessage(gone, kWmUser, 0, 0); }, ESRCH,
       std::string("window ") + goneText + " does not exist"},
      {"a post to no window", [&] { return PostWindowMessage(0, kWmUser, 0, 0); }, ESRCH, "does not exist"},
      {"a send to a destroyed window", [&] { return SendWindowMessage(gone, kWmUser, 0, 0, 100); }, ESRCH,
       "does not exist"},
      {"a title for a destroyed window", [&] { return SetWindowTitle(gone, "t"); }, ESRCH,
       "is not a window of this process"},
      {"a timer for a destroyed window", [&] { return SetWindowTimer(gone, 1, 10); }, ESRCH,
       "is not a window of this process"},
      {"a timer never set", [&] { return KillWindowTimer(live, 99); }, ENOENT, "has no timer 99"},
      {"a class twice", [&] { return RegisterWindowClass("refusingCLASS", DefaultWindowProc); }, EEXIST,
       "\"refusingCLASS\" is already registered"},
      {"a class name with a line break", [&] { return RegisterWindowClass("two\nlines", DefaultWindowProc); },
       EINVAL, "on one line"},
      {"a class never registered", [&] { return UnregisterWindowClass("NeverRegistered"); }, ENOENT,
       "no window class \"NeverRegistered\""},
      {"a window of another thread",
       [&] {
         // The destroy runs on a new thread, which is joined before its status is returned.
         Status s;
         std::thread([&] { s = DestroyWindow(live); }).join();
         return s;
       },
       EPERM, "belongs to another thread"},
  };
  // Every case must match both the errno and a piece of the message.
  for (const Case& c : cases) {
    Status s = c.call();
    EXPECT_EQ(s.code(), c.code) << c.name << ": " << s.message();
    EXPECT_NE(s.message().find(c.says), std::string::npos) << c.name << ": " << s.message();
  }
  EXPECT_TRUE(IsWindowAlive(live));
  EXPECT_TRUE(DestroyWindow(live).ok());
}

TEST(WindowTest, OnlyTheOwningThreadDestroys) {
  ScopedWindowClass ownedClass("OwnedClass", DefaultWindowProc);
  WindowHandle h = CreateHiddenWindow("OwnedClass", "owned");
  // The flag starts true, so the check passes only if the other thread's destroy really reported
  // failure.
  bool destroyed = true;
  std::thread([&] { destroyed = DestroyWindow(h).ok(); }).join();
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(IsWindowAlive(h));
  EXPECT_TRUE(DestroyWindow(h).ok());
}

TEST(WindowTest, GarbageOnTheEndpointIsIgnored) {
  ScopedWindowClass garbageClass("GarbageClass", DefaultWindowProc);
  WindowHandle h = CreateHiddenWindow("GarbageClass", "g");
  // The first forged message has a path-like sender key; the second keeps a plausible key but sets
  // kind to 9.
  windows::WireMessage forged{};
  windows::StampSender(forged);
  forged.kind = windows::kWireSend;
  forged.window = h;
  std::strcpy(forged.senderKey, "../../escape");
  windows::WireMessage badKind = forged;
  std::strcpy(badKind.senderKey, "1-ab");
  badKind.kind = 9;
  // To this process's own endpoint (those of children earlier tests forked may linger).
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM, 0));
  ASSERT_TRUE(fd);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string endpoint = windows::WindowDirectory::Instance().SocketPath(windows::ProcessKey());
  ASSERT_TRUE(std::filesystem::exists(endpoint));
  // strncpy copies at most size minus one bytes, and the zeroed address keeps the path terminated.
  std::strncpy(addr.sun_path, endpoint.c_str(), sizeof addr.sun_path - 1);
  auto to = reinterpret_cast<sockaddr*>(&addr);
  // Three bad datagrams go first: short junk, the path-like key and the unknown kind. The real
  // post after them must be the only message that arrives.
  EXPECT_EQ(::sendto(fd.get(), "junk", 4, 0, to, sizeof addr), 4);
  EXPECT_EQ(::sendto(fd.get(), &forged, sizeof forged, 0, to, sizeof addr), ssize_t(sizeof forged));
  EXPECT_EQ(::sendto(fd.get(), &badKind, sizeof badKind, 0, to, sizeof addr), ssize_t(sizeof badKind));
  EXPECT_TRUE(PostWindowMessage(h, kWmUser, 3, 4).ok());
  Message msg;
  ASSERT_EQ(WaitWindowMessage(msg, 2000), MessageWait::Message);
  EXPECT_EQ(msg.message, kWmUser);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekWindowMessage(msg));
  // The forged key must not have caused a socket file to be made from it.
  EXPECT_FALSE(std::filesystem::exists(RuntimeDir() + "/escape.sock"));
  (void)DestroyWindow(h);
}

TEST(WindowTest, AForkedChildHasItsOwnWorldAndReachesTheParent) {
  ScopedWindowClass parentClass("ParentClass", DefaultWindowProc);
  WindowHandle h = CreateHiddenWindow("ParentClass", "parent");
  pid_t pid = ::fork();
  if (pid == 0) {
    // No windows of its own, but it finds and posts to the parent's window.
    bool ok = !DestroyWindow(h).ok() && FindWindowByClass("ParentClass") == h && IsWindowAlive(h) &&
              PostWindowMessage(h, kWmUser, static_cast<uint64_t>(::getpid()), 0).ok();
    ::_exit(ok ? 0 : 1);
  }
  // The child sends its own pid as wParam, so the message is known to come from it.
  ASSERT_GT(pid, 0);
  Message msg;
  ASSERT_EQ(WaitWindowMessage(msg, 10000), MessageWait::Message);
  EXPECT_EQ(msg.wParam, static_cast<uint64_t>(pid));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(IsWindowAlive(h));  // the child's end took nothing of ours
  EXPECT_EQ(FindWindowByClass("ParentClass"), h);
  EXPECT_TRUE(DestroyWindow(h).ok());
}

TEST(WindowLoopTest, WaitEndsForInputAsForAMessage) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Message msg;
  // With the pipe empty, the wait times out after 20 ms.
  EXPECT_EQ(WaitWindowMessageOrInput(msg, fds[0], 20), MessageWait::TimedOut);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  // The wait reports the input without consuming the byte, which the read below still gets.
  EXPECT_EQ(WaitWindowMessageOrInput(msg, fds[0], 10000), MessageWait::Input);
  // A queued message comes before input that is still waiting.
  PostQuitMessage(3);
  // The quit is returned even though the byte is still unread.
  EXPECT_EQ(WaitWindowMessageOrInput(msg, fds[0], 10000), MessageWait::Quit);
  EXPECT_EQ(msg.wParam, 3u);
  char c;
  ASSERT_EQ(::read(fds[0], &c, 1), 1);
  ::close(fds[1]);  // the other end gone counts as input: the reader sees the end
  EXPECT_EQ(WaitWindowMessageOrInput(msg, fds[0], 10000), MessageWait::Input);
  ::close(fds[0]);
}

}  // namespace
}  // namespace hub::platform
