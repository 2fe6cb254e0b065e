// The window verbs of hubplat: list windows, post or send a message to a
// window found by class.
#include <cstdio>
#include <string>

#include "verbs.h"
#include "platform/ascii.h"
#include "platform/window/window.h"

namespace hub::hubplat {
namespace {

using namespace hub::platform;

int List(const Args& args) {
  // Any word after "list" is a usage error, so Main prints the usage line.
  if (!args.empty()) return 2;
  std::printf("%-8s  %-8s  %-7s  %-32s  %s\n", "HANDLE", "PARENT", "PID", "CLASS", "TITLE");
  for (const WindowInfo& w : ListWindows())
    std::printf("%08x  %08x  %-7u  %-32s  %s\n", w.handle, w.parent, w.ownerPid, w.className.c_str(), w.title.c_str());
  return 0;
}

struct Target {
  WindowHandle window = 0;
  uint32_t message = 0;
  uint64_t wParam = 0;
  int64_t lParam = 0;
};

// <class> <message> [wParam lParam]; answers 0, 1 (no window) or 2 (usage).
int ParseTarget(const Args& args, Target& t) {
  // Three words (a wParam without an lParam) is a usage error. Every number is checked before the
  // window is looked up, so a bad number gives 2 even when no such window exists.
  if (args.size() != 2 && args.size() != 4) return 2;
  auto message = ParseUnsigned(args[1]);
  // Messages are 32 bits: "0x100000000" is refused.
  if (!message || *message > 0xFFFFFFFFu) return Fail("message must be a number (e.g. 0x4C8): " + args[1], 2);
  t.message = static_cast<uint32_t>(*message);
  if (args.size() == 4) {
    auto w = ParseUnsigned(args[2]);
    // lParam is signed, so "-1" is accepted; wParam takes only unsigned numbers.
    auto l = ParseSigned(args[3]);
    if (!w) return Fail("wParam must be a number: " + args[2], 2);
    if (!l) return Fail("lParam must be a number: " + args[3], 2);
    t.wParam = *w;
    t.lParam = *l;
  }
  t.window = FindWindowArg(args[0]);
  if (t.window == 0) return Fail("no window of class '" + args[0] + "'");
  return 0;
}

int Post(const Args& args) {
  Target t;
  // A nonzero code passes through unchanged: 2 makes Main print the usage line, 1 means no window
  // was found.
  if (int rc = ParseTarget(args, t)) return rc;
  if (Status posted = PostWindowMessage(t.window, t.message, t.wParam, t.lParam); !posted.ok())
    return Fail(posted.message());
  return 0;
}

int Send(const Args& argsIn) {
  Args args;
  uint32_t timeoutMs = 5000;
  // "--timeout ms" may stand anywhere among the words and is taken out before ParseTarget counts
  // them. For example, "Cls 0x10 --timeout 100" leaves {Cls, 0x10} with a 100 ms time-out.
  for (size_t i = 0; i < argsIn.size(); ++i) {
    if (argsIn[i] == "--timeout") {
      auto ms = i + 1 < argsIn.size() ? ParseUnsigned(argsIn[i + 1]) : std::nullopt;
      // A "--timeout" with no following word, or with a value above 0xFFFFFFFE, is a usage error.
      if (!ms || *ms > 0xFFFFFFFEu) return Fail("--timeout needs milliseconds", 2);
      timeoutMs = static_cast<uint32_t>(*ms);
      ++i;
    } else {
      args.push_back(argsIn[i]);
    }
  }
  Target t;
  if (int rc = ParseTarget(args, t)) return rc;
  int64_t result = 0;
  if (Status sent = SendWindowMessage(t.window, t.message, t.wParam, t.lParam, timeoutMs, &result); !sent.ok())
    return Fail(sent.message());
  // The answer is printed as a signed decimal.
  std::printf("%lld\n", static_cast<long long>(result));
  return 0;
}

// These registrations run during static initialisation, before main, and add the three verbs in
// this order.
const VerbRegistration kList({"list", "", "lists the windows: handle, parent, owner pid, class and title", List});
const VerbRegistration kPost({"post", "<class> <message> [wParam lParam]",
                              "posts a message to the window of the class (a top-level one first) or of the handle (0x...)", Post});
const VerbRegistration kSend({"send", "<class> <message> [wParam lParam] [--timeout ms]",
                              "sends a message and prints the answer (time-out 5000 ms unless given)", Send});

}  // namespace

uint32_t FindWindowArg(const std::string& text) {
  // The class lookup comes first. Only when it finds nothing are all windows scanned, comparing
  // class names without regard to ASCII case, and the first listed match wins.
  WindowHandle window = FindWindowByClass(text);
  // A child window (a namespace view inside an Explorer window) by its class, or any window by its handle.
  for (const WindowInfo& w : window ? std::vector<WindowInfo>() : ListWindows())
    if (AsciiLower(w.className) == AsciiLower(text)) {
      window = w.handle;
      break;
    }
  // A handle is tried only when no class matched and the text starts with "0x". It must fit in 32
  // bits and name a live window, otherwise the result stays 0.
  if (window == 0 && text.rfind("0x", 0) == 0) {
    auto handle = ParseUnsigned(text);
    if (handle && *handle <= 0xFFFFFFFFu && IsWindowAlive(static_cast<WindowHandle>(*handle)))
      window = static_cast<WindowHandle>(*handle);
  }
  return window;
}

}  // namespace hub::hubplat
