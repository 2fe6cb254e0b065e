// Between-messages work of the user-interface thread: model timers, messages
// posted to model windows, actions sent by hubplat, and the bridge to the
// window layer for windows that are not the model's.
#include "platform/ui/pump.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/ui/prompts.h"
#include "platform/ui/ui_window.h"
#include "platform/window/window.h"

namespace hub::platform::ui {
namespace {

using Clock = std::chrono::steady_clock;

// A timer is identified by its window pointer together with its id; due is the next time it fires.
struct Timer {
  Window* window;
  int id;
  int periodMs;
  Clock::time_point due;
};

struct Posted {
  WindowHandle window;
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
  std::function<void()> work;  // set: posted work instead of a message
};

// The one mutex guards every field. eventFd signals waiting remote actions and workFd signals
// posted work; both are non-blocking, so draining stops instead of blocking.
struct PumpState {
  std::mutex mutex;
  std::vector<Timer> timers;
  std::deque<Posted> posted;
  std::function<void()> pump;
  std::function<void()> modalPump;
  std::vector<int> modalWakeFds;
  std::deque<UiAction> remote;
  std::deque<uint32_t> menuChoices;
  int eventFd = MakeEventFd();
  int workFd = MakeEventFd();  // signalled by posts to model windows

  // Throws on failure, which happens during the first State() call.
  static int MakeEventFd() {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd for the user interface queue");
    return fd;
  }
};

// The state is never deleted, so both descriptors stay open until the process exits.
PumpState& State() {
  static PumpState* s = new PumpState;  // outlives every static user
  return *s;
}

// A successful eventfd read resets its counter to zero. The loop reads until the non-blocking read
// fails, which leaves the fd unreadable.
void DrainEventFd(int fd = State().eventFd) {
  uint64_t v;
  while (::read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
  }
}

}  // namespace

// Registering an existing window and id again replaces its period and restarts it. A 500 ms timer
// registered at time t falls due at t+500.
void RegisterModelTimer(Window* window, int id, int periodMs) {
  auto& s = State();
  std::lock_guard l(s.mutex);
  for (auto& t : s.timers)
    if (t.window == window && t.id == id) {
      t.periodMs = periodMs;
      t.due = Clock::now() + std::chrono::milliseconds(periodMs);
      return;
    }
  s.timers.push_back({window, id, periodMs, Clock::now() + std::chrono::milliseconds(periodMs)});
}

// id 0 removes every timer of the window.
void UnregisterModelTimers(Window* window, int id) {
  auto& s = State();
  std::lock_guard l(s.mutex);
  std::erase_if(s.timers, [&](const Timer& t) { return t.window == window && (id == 0 || t.id == id); });
}

namespace {

// Due timers and the posted queue are taken under the lock and run after it is released, so
// callbacks may post, register timers or close windows without deadlocking.
void RunPosted(bool withPump) {
  auto& s = State();
  std::vector<Timer> due;
  std::deque<Posted> posted;
  std::function<void()> pump;
  {
    std::lock_guard l(s.mutex);
    DrainEventFd(s.workFd);  // a post after the swap below signals it again
    auto now = Clock::now();
    for (auto& t : s.timers)
      if (t.due <= now) {
        due.push_back(t);
        // The next due time counts from now, not from the old due time. A 100 ms timer checked 350
        // ms late fires once, not three times.
        t.due = now + std::chrono::milliseconds(t.periodMs);
      }
    posted.swap(s.posted);
    if (withPump) pump = s.pump;
  }
  for (auto& p : posted) {
    if (p.work) {
      // Work posted with window 0 always runs. Work for a model window that has closed meanwhile
      // is dropped.
      if (!p.window || FindModelWindow(p.window)) p.work();
    } else if (Window* w = FindModelWindow(p.window)) {
      w->OnMessage(p.message, p.wParam, p.lParam);
    }
  }
  for (const auto& t : due) {
    bool alive;
    {
      // Runs a due timer only if it is still registered, because an earlier callback in this pass
      // may have removed it.
      std::lock_guard l(s.mutex);
      alive = std::any_of(s.timers.begin(), s.timers.end(),
                          [&](const Timer& x) { return x.window == t.window && x.id == t.id; });
    }
    if (alive) t.window->OnTimer(t.id);
  }
  if (pump) pump();
  // hubplat's actions for a modeless window that takes them; a modal window,
  // a message box or a chooser takes them in its own wait instead (which runs
  // this work while it waits: an answer taken here would be lost).
  Window* target = RemoteActionWindow();
  if (target && (!DescribePendingMessages().empty() || !DescribePendingChoosers().empty())) target = nullptr;
  if (target) {
    while (auto action = TakeRemoteAction()) {
      try {
        target->ApplyAction(*action);
      } catch (const UiScriptError&) {
        // A disabled or unknown control: the action is dropped, as a click on it would be.
      }
      // Stops when the action closed or replaced the target window. Any remaining actions stay
      // queued.
      if (FindModelWindow(target->Handle()) != target) break;
    }
  }
}

}  // namespace

void ProcessPendingUiWork() { RunPosted(true); }
void ProcessPostedUiWork() { RunPosted(false); }

// A negative timeout counts as 0. With a 100 ms timeout and a timer due in 30 ms, poll waits 30 ms
// and then reports true even if nothing was posted.
bool WaitForUiWork(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  while (true) {
    int left = static_cast<int>(
        std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    int timer = MsUntilNextUiTimer();
    bool timerFirst = timer >= 0 && timer <= left;
    pollfd p{PendingUiWorkFd(), POLLIN, 0};
    int n = ::poll(&p, 1, timerFirst ? timer : left);
    // After a signal the remaining time is recomputed from the fixed deadline, so retries never
    // extend the wait.
    if (n < 0 && errno == EINTR) continue;
    if (n > 0 || timerFirst) {
      ProcessPostedUiWork();
      return true;
    }
    return false;
  }
}

// Signalling under the lock pairs each queued entry with a workFd write. RunPosted drains the fd
// before it swaps out the queue.
void PostUiWork(WindowHandle window, std::function<void()> work) {
  auto& s = State();
  std::lock_guard l(s.mutex);
  s.posted.push_back({window, 0, 0, 0, std::move(work)});
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(s.workFd, &one, sizeof one);
}

void SetThreadMessagePump(std::function<void()> pump) {
  std::lock_guard l(State().mutex);
  State().pump = std::move(pump);
}

void SetModalMessagePump(std::function<void()> pump, std::vector<int> wakeFds) {
  std::lock_guard l(State().mutex);
  State().modalPump = std::move(pump);
  // Removing the pump also clears its descriptors.
  State().modalWakeFds = State().modalPump ? std::move(wakeFds) : std::vector<int>();
}

// The pump is copied and run outside the lock, so it may itself install or remove pumps.
void RunModalMessagePump() {
  std::function<void()> pump;
  {
    std::lock_guard l(State().mutex);
    pump = State().modalPump;
  }
  if (pump) pump();
}

std::vector<int> ModalMessagePumpFds() {
  std::lock_guard l(State().mutex);
  return State().modalWakeFds;
}

// Signals both descriptors: eventFd for a modal wait, workFd for a thread waiting in
// WaitForUiWork.
void SubmitRemoteAction(const UiAction& action) {
  auto& s = State();
  std::lock_guard l(s.mutex);
  s.remote.push_back(action);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(s.eventFd, &one, sizeof one);
  // Wakes a thread pumping for a modeless window too.
  n = ::write(s.workFd, &one, sizeof one);
}

// eventFd is drained when the queue ends up empty, so it stays readable exactly while actions
// wait.
std::optional<UiAction> TakeRemoteAction() {
  auto& s = State();
  std::lock_guard l(s.mutex);
  if (s.remote.empty()) {
    DrainEventFd();
    return std::nullopt;
  }
  UiAction a = s.remote.front();
  s.remote.pop_front();
  if (s.remote.empty()) DrainEventFd();
  return a;
}

int RemoteActionFd() { return State().eventFd; }

int PendingUiWorkFd() { return State().workFd; }

// An overdue timer gives 0, not a negative value.
int MsUntilNextUiTimer() {
  auto& s = State();
  std::lock_guard l(s.mutex);
  if (s.timers.empty()) return -1;
  auto due = std::min_element(s.timers.begin(), s.timers.end(), [](const Timer& a, const Timer& b) { return a.due < b.due; })->due;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
  return int(std::clamp<int64_t>(left, 0, INT32_MAX));
}

// Choices are taken first in, first out, and no descriptor is signalled for them.
void QueueMenuChoice(uint32_t command) {
  std::lock_guard l(State().mutex);
  State().menuChoices.push_back(command);
}

std::optional<uint32_t> TakeMenuChoice() {
  std::lock_guard l(State().mutex);
  auto& q = State().menuChoices;
  if (q.empty()) return std::nullopt;
  uint32_t c = q.front();
  q.pop_front();
  return c;
}

namespace {
// A bit mask of held keys: Shift 1, Control 2, Menu 4.
std::atomic<uint32_t> g_heldKeys{0};
// Any other key maps to 0, so SetKeyHeld does nothing for it and IsKeyHeld reports false.
uint32_t KeyBit(int vk) { return vk == kVkShift ? 1u : vk == kVkControl ? 2u : vk == kVkMenu ? 4u : 0u; }
}  // namespace

void SetKeyHeld(int vk, bool held) {
  if (held) g_heldKeys |= KeyBit(vk);
  else g_heldKeys &= ~KeyBit(vk);
}
bool IsKeyHeld(int vk) { return KeyBit(vk) && (g_heldKeys & KeyBit(vk)); }

Status PostToWindow(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam) {
  // A model window's message joins the posted queue and runs at the next pass. Any other handle
  // goes to the window layer.
  if (IsModelWindow(window)) {
    std::lock_guard l(State().mutex);
    State().posted.push_back({window, message, wParam, lParam, {}});
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(State().workFd, &one, sizeof one);
    return {};
  }
  return hub::platform::PostWindowMessage(window, message, wParam, lParam);
}

bool IsWindowHandleAlive(WindowHandle window) {
  // Handle 0 is never alive.
  if (!window) return false;
  if (IsModelWindow(window)) return true;
  return hub::platform::IsWindowAlive(window);
}

}  // namespace hub::platform::ui
