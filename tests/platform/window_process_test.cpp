// Windows, messages and kernel objects between two real processes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/clock.h"
#include "platform/kernel/named_semaphore.h"
#include "platform/kernel/shared_mapping.h"
#include "platform/window/window.h"
#include "support/child_process.h"
#include "support/hermetic_env.h"

namespace hub::platform {
namespace {

using test::ChildProcess;

// Starts a peer and returns the handle it announces (0 when it did not).
WindowHandle StartPeer(ChildProcess& child) {
  // Reads at most four lines, waiting up to 10 s for each, and skips any line that does not start
  // with "ready ". The handle after that prefix is parsed as hex, and a missing line or no ready
  // line gives 0.
  for (int i = 0; i < 4; ++i) {
    auto line = child.ReadLine(10000);
    if (!line) return 0;
    if (line->rfind("ready ", 0) == 0) return static_cast<WindowHandle>(std::stoul(line->substr(6), nullptr, 16));
  }
  return 0;
}

// The client's half of one request, as the protocol client does it.
void RoundTrip(WindowHandle manager, const char* question) {
  // The question is written into the mapping and flushed before the window message is posted, so
  // the server finds it complete when it reacts.
  auto mapping = SharedMapping::Open("KDPMAP_TV");
  ASSERT_NE(mapping, nullptr);
  // The mapping must have exactly this size; a block of another size fails the round trip.
  ASSERT_EQ(mapping->size(), 17352u);
  char* block = static_cast<char*>(mapping->data());
  // snprintf writes at most 256 bytes at this offset and always ends them with a zero byte.
  std::snprintf(block + 100, 256, "%s", question);
  mapping->Flush();
  auto pre = NamedSemaphore::Open("KDPSEMPRE_TV");
  auto cmp = NamedSemaphore::Open("KDPSEMCMP_TV");
  ASSERT_NE(pre, nullptr);
  ASSERT_NE(cmp, nullptr);
  ASSERT_TRUE(PostWindowMessage(manager, 0x464, 0, 0).ok());
  // The two semaphores are awaited in this order, and the answer is read only after the second has
  // been signalled.
  ASSERT_EQ(pre->Wait(7000), WaitResult::Signalled);
  ASSERT_EQ(cmp->Wait(10000), WaitResult::Signalled);
  // The answer is read as a zero-terminated string starting at its own offset in the same block.
  EXPECT_EQ(std::string(block + 400), std::string("answer to ") + question);
}

TEST(WindowProcessTest, RequestThroughWindowMappingAndSemaphores) {
  // The server is started with the suffix "_TV", and every object name the test looks up ends with
  // that suffix.
  auto server = std::make_unique<ChildProcess>(std::vector<std::string>{WINDOW_PEER_PATH, "kdp-server", "_TV"});
  WindowHandle a = StartPeer(*server);
  ASSERT_NE(a, 0u);
  // The window is found through its class from this process, and its recorded owner is the child's
  // pid.
  EXPECT_EQ(FindWindowByClass("KDPWNC_TV"), a);
  EXPECT_TRUE(IsWindowAlive(a));
  EXPECT_EQ(GetWindowInfo(a)->ownerPid, static_cast<uint32_t>(server->pid()));
  // Two round trips over the same objects show that the server can answer more than one request.
  RoundTrip(a, "first");
  RoundTrip(a, "second");

  // After the kill, the window, the mapping and a semaphore are all gone, so nothing the dead
  // server created stays reachable.
  server->Kill();
  EXPECT_EQ(FindWindowByClass("KDPWNC_TV"), 0u);
  EXPECT_FALSE(IsWindowAlive(a));
  EXPECT_FALSE(PostWindowMessage(a, 0x464, 0, 0).ok());
  EXPECT_EQ(SharedMapping::Open("KDPMAP_TV"), nullptr);
  EXPECT_EQ(NamedSemaphore::Open("KDPSEMPRE_TV"), nullptr);

  // A new server starts cleanly on fresh objects, and serves.
  server = std::make_unique<ChildProcess>(std::vector<std::string>{WINDOW_PEER_PATH, "kdp-server", "_TV"});
  // The second server reports this line before its ready line, and StartPeer reads the ready line
  // after it.
  EXPECT_EQ(server->ReadLine(10000), "created 1");
  WindowHandle a2 = StartPeer(*server);
  ASSERT_NE(a2, 0u);
  // The new window gets a handle different from the killed server's.
  EXPECT_NE(a2, a);
  EXPECT_EQ(FindWindowByClass("KDPWNC_TV"), a2);
  RoundTrip(a2, "third");
  // 0x4C8 ends the server at once.
  ASSERT_TRUE(PostWindowMessage(a2, 0x4C8, 0, 0).ok());
  // Wait returns no value if the child has not ended within 10 s; this server is expected to exit
  // with status 1 after the message.
  auto status = server->Wait(10000);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_FALSE(IsWindowAlive(a2));
}

TEST(WindowProcessTest, SendToAProcessThatNeverAnswersTimesOut) {
  ChildProcess child({WINDOW_PEER_PATH, "hang", "HungClass"});
  WindowHandle h = StartPeer(child);
  ASSERT_NE(h, 0u);
  // A hung peer must fail the send after its 200 ms timeout. The lower bound allows 1 ms for tick
  // rounding, and the upper bound allows for a busy machine.
  uint64_t start = TickCount64();
  EXPECT_FALSE(SendWindowMessage(h, kWmUser, 0, 0, 200).ok());
  uint64_t took = TickCount64() - start;
  EXPECT_GE(took, 199u);
  EXPECT_LT(took, 3000u);
}

TEST(WindowProcessTest, SendEndsWhenTheOwnerDies) {
  ChildProcess child({WINDOW_PEER_PATH, "hang", "DyingClass"});
  WindowHandle h = StartPeer(child);
  ASSERT_NE(h, 0u);
  // The owner is killed 100 ms into a send that would otherwise wait 20 s. The send must end well
  // within 10 s, so it is the owner's death that ends it.
  std::thread killer([&] {
    SleepMs(100);
    child.Kill();
  });
  uint64_t start = TickCount64();
  EXPECT_FALSE(SendWindowMessage(h, kWmUser, 0, 0, 20000).ok());
  EXPECT_LT(TickCount64() - start, 10000u);
  killer.join();
}

TEST(WindowProcessTest, SendsCrossAndTheWaitingSenderServesTheReplySend) {
  ChildProcess child({WINDOW_PEER_PATH, "echo", "EchoClass"});
  WindowHandle echo = StartPeer(child);
  ASSERT_NE(echo, 0u);
  int64_t result = 0;
  // 21 sent to the echo comes back as 42.
  ASSERT_TRUE(SendWindowMessage(echo, 0x500, 21, 0, 5000, &result).ok());
  EXPECT_EQ(result, 42);

  ScopedWindowClass askerClass("AskerClass", [](WindowHandle w, uint32_t m, uint64_t wp, int64_t lp) -> int64_t {
    return m == 0x502 ? lp * 10 : DefaultWindowProc(w, m, wp, lp);
  });
  WindowHandle mine = CreateHiddenWindow("AskerClass", "asker");
  // The echo is handed this thread's own window. The answer 71 depends on this window's procedure,
  // which handles 0x502 as lp × 10, running while this thread is still blocked in the send.
  ASSERT_TRUE(SendWindowMessage(echo, 0x501, mine, 7, 5000, &result).ok());
  EXPECT_EQ(result, 71);
  EXPECT_EQ(GetWindowInfo(echo)->title, "echo title");

  ASSERT_TRUE(PostWindowMessage(echo, kWmUser, 0, 0).ok());  // asks it to quit
  auto status = child.Wait(10000);
  ASSERT_TRUE(status.has_value());
  // The post above makes the child exit on its own with status 0, and its window goes with it.
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_FALSE(IsWindowAlive(echo));
  (void)DestroyWindow(mine);
}

// A window of another process, once known, is checked without its record's
// text: its destruction by an owner that lives on is still seen at once.
TEST(WindowProcessTest, AWindowItsLivingOwnerDestroysIsGoneAtOnce) {
  ChildProcess child({WINDOW_PEER_PATH, "echo", "ShortLivedClass"});
  WindowHandle echo = StartPeer(child);
  ASSERT_NE(echo, 0u);
  // Three sends in a row each return twice their wParam while the window lives.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(IsWindowAlive(echo));
    int64_t result = 0;
    ASSERT_TRUE(SendWindowMessage(echo, 0x500, uint64_t(i), 0, 5000, &result).ok());
    EXPECT_EQ(result, 2 * i);
  }
  int64_t result = 0;
  // After this send returns, the window is dead at once and later sends fail, yet Wait(0) shows
  // the owning process is still running.
  ASSERT_TRUE(SendWindowMessage(echo, 0x503, 0, 0, 5000, &result).ok());
  EXPECT_FALSE(IsWindowAlive(echo));
  EXPECT_FALSE(SendWindowMessage(echo, 0x500, 1, 0, 5000, &result).ok());
  EXPECT_FALSE(child.Wait(0).has_value()) << "the owner still runs";
  child.Kill();
}

TEST(WindowProcessTest, PostsToABusyProcessArriveAllAndInOrder) {
  // Far more posts than a socket queue holds, while the receiver is not looping.
  ChildProcess child({WINDOW_PEER_PATH, "count", "CountClass", "300"});
  WindowHandle h = StartPeer(child);
  ASSERT_NE(h, 0u);
  // 3000 posts go out while the receiver is not looping; the assertion names the first index whose
  // post fails.
  for (uint64_t i = 0; i < 3000; ++i) ASSERT_TRUE(PostWindowMessage(h, 0x600, i, 0).ok()) << i;
  ASSERT_TRUE(PostWindowMessage(h, 0x601, 0, 0).ok());
  // The child reports both the count it received and whether they came in order.
  EXPECT_EQ(child.ReadLine(20000), "count 3000 ordered");
  auto status = child.Wait(10000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST(WindowProcessTest, PostsOfAProcessThatExitsAtOnceStillArrive) {
  // This time the window belongs to this process, and the child posts 500 numbered 0x600 messages
  // followed by 0x601.
  ScopedWindowClass burstClass("BurstClass", DefaultWindowProc);
  WindowHandle h = CreateHiddenWindow("BurstClass", "burst");
  ChildProcess child({WINDOW_PEER_PATH, "post-burst", "BurstClass", "500"});
  uint64_t expected = 0;
  bool done = false;
  Message msg;
  // The loop ends at 0x601, or when 10 s pass without a message. Each 0x600 must carry the next
  // index, so none is lost or reordered.
  while (!done && WaitWindowMessage(msg, 10000) == MessageWait::Message) {
    if (msg.message == 0x600) {
      EXPECT_EQ(msg.wParam, expected++);
    }
    done = msg.message == 0x601;
  }
  EXPECT_TRUE(done);
  EXPECT_EQ(expected, 500u);
  auto status = child.Wait(10000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  (void)DestroyWindow(h);
}

TEST(WindowProcessTest, RegisteredNumbersAgreeAcrossProcesses) {
  // The child registers the same name in lower case and prints the number it got as four hex
  // digits; it must equal this process's number.
  uint32_t mine = RegisterWindowMessageName("HubTestShared");
  ChildProcess child({WINDOW_PEER_PATH, "register", "hubtestshared"});
  char want[32];
  std::snprintf(want, sizeof want, "message %04x", mine);
  EXPECT_EQ(child.ReadLine(10000), std::string(want));
  ChildProcess other({WINDOW_PEER_PATH, "register", "HubTestOther"});
  auto line = other.ReadLine(10000);
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(*line, std::string(want));
  // substr(8) skips the "message " prefix. A different name gets a different number, and this
  // process agrees with the child on that one too.
  EXPECT_EQ(RegisterWindowMessageName("HubTestOther"), std::stoul(line->substr(8), nullptr, 16));
}

// Runs hubplat and returns its exit code and output.
std::pair<int, std::string> Hubplat(const std::vector<std::string>& args) {
  // Output is collected until ReadLine gives nothing, either at the end of the output or after 10
  // s with no line. A child that did not exit normally within the wait counts as -1.
  std::vector<std::string> argv{HUBPLAT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess p(argv);
  std::string out;
  while (auto line = p.ReadLine(10000)) out += *line + "\n";
  auto status = p.Wait(10000);
  return {status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, out};
}

TEST(HubplatTest, ListsPostsAndSends) {
  ChildProcess child({WINDOW_PEER_PATH, "echo", "EchoClass"});
  WindowHandle echo = StartPeer(child);
  ASSERT_NE(echo, 0u);
  // The listing must show the echo window's handle as eight hex digits, its class, its title and
  // its owner's pid.
  auto [rc, out] = Hubplat({"list"});
  EXPECT_EQ(rc, 0);
  char handle[16];
  std::snprintf(handle, sizeof handle, "%08x", echo);
  EXPECT_NE(out.find(handle), std::string::npos) << out;
  EXPECT_NE(out.find("EchoClass"), std::string::npos) << out;
  EXPECT_NE(out.find("echo title"), std::string::npos) << out;
  EXPECT_NE(out.find(std::to_string(child.pid())), std::string::npos) << out;

  // 0x15 is 21, so the command prints the same 42 a direct send gets. Exit codes separate
  // failures: 1 for an unknown class or a failed send, 2 for a bad number or an unknown command.
  EXPECT_EQ(Hubplat({"send", "EchoClass", "0x500", "0x15", "0", "--timeout", "5000"}), std::make_pair(0, std::string("42\n")));
  EXPECT_EQ(Hubplat({"send", "NoSuchClass", "0x500"}).first, 1);
  EXPECT_EQ(Hubplat({"post", "EchoClass", "zzz"}).first, 2);
  EXPECT_EQ(Hubplat({"frobnicate"}).first, 2);
  EXPECT_EQ(Hubplat({"post", "EchoClass", "0x400"}).first, 0);
  // The echo exits with status 0 after the final post above.
  auto status = child.Wait(10000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST(HubplatTest, SendToAHungWindowGivesUpAfterItsTimeOut) {
  ChildProcess child({WINDOW_PEER_PATH, "hang", "HungClass"});
  ASSERT_NE(StartPeer(child), 0u);
  uint64_t start = TickCount64();
  // The send fails with exit code 1. The generous bound only checks that the command gives up
  // instead of hanging.
  EXPECT_EQ(Hubplat({"send", "HungClass", "0x400", "--timeout", "200"}).first, 1);
  EXPECT_LT(TickCount64() - start, 30000u);  // gives up, on however busy a machine
}

}  // namespace
}  // namespace hub::platform
