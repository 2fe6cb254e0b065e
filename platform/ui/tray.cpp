// The notification-area icons of this process.
#include "platform/ui/tray.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/ui/pump.h"

namespace hub::platform::ui {
namespace {

// The mutex and the icon list are function-local statics, created on first use; every function
// below takes this mutex before it touches the list.
std::mutex& TrayMutex() {
  static std::mutex m;
  return m;
}
std::vector<TrayIconData>& Icons() {
  static std::vector<TrayIconData> icons;
  return icons;
}
// Matches on owner and id together, so two windows can each hold an icon with the same id.
auto FindIcon(WindowHandle owner, uint32_t id) {
  return std::find_if(Icons().begin(), Icons().end(),
                      [&](const TrayIconData& i) { return i.owner == owner && i.id == id; });
}

std::string IconText(WindowHandle owner, uint32_t id) {
  char buf[64];
  // For example, id 3 of owner 0x80000001 gives "tray icon 3 of window 0x80000001".
  std::snprintf(buf, sizeof buf, "tray icon %u of window 0x%08x", id, owner);
  return buf;
}

Status NoSuchIcon(const char* what, WindowHandle owner, uint32_t id) {
  return Status::Error(what, ENOENT, "there is no " + IconText(owner, id));
}

}  // namespace

Status TrayAdd(const TrayIconData& icon) {
  std::lock_guard l(TrayMutex());
  if (FindIcon(icon.owner, icon.id) != Icons().end())
    return Status::Error("tray add", EEXIST, "the " + IconText(icon.owner, icon.id) + " is there already");
  Icons().push_back(icon);
  return {};
}

Status TrayModify(const TrayIconData& icon) {
  std::lock_guard l(TrayMutex());
  auto it = FindIcon(icon.owner, icon.id);
  if (it == Icons().end()) return NoSuchIcon("tray modify", icon.owner, icon.id);
  *it = icon;
  return {};
}

Status TrayDelete(WindowHandle owner, uint32_t id) {
  std::lock_guard l(TrayMutex());
  auto it = FindIcon(owner, id);
  if (it == Icons().end()) return NoSuchIcon("tray delete", owner, id);
  Icons().erase(it);
  return {};
}

std::vector<TrayIconData> TrayIcons() {
  std::lock_guard l(TrayMutex());
  // Returns a copy taken under the lock, so callers can read it while icons are added or deleted.
  return Icons();
}

Status TrayClickIcon(uint32_t id, TrayClick click, std::optional<uint32_t> menuChoice) {
  TrayIconData icon;
  {
    std::lock_guard l(TrayMutex());
    // Matches on id alone: the first icon in order of adding that has this id, whatever its owner.
    auto it = std::find_if(Icons().begin(), Icons().end(), [&](const TrayIconData& i) { return i.id == id; });
    if (it == Icons().end()) return Status::Error("tray click", ENOENT, "there is no tray icon " + std::to_string(id));
    // The icon is copied so that the posts below run without holding the tray lock.
    icon = *it;
  }
  // Queued before the post, so the choice is already waiting when the owner handles the message.
  if (menuChoice) QueueMenuChoice(*menuChoice);
  uint32_t mouse = click == TrayClick::LeftDouble ? kWmLButtonDblClk : kWmRButtonDown;
  Status posted = PostToWindow(icon.owner, icon.callbackMessage, icon.id, mouse);
  // The release follows its press; an owner gone in between has lost the click already.
  if (posted.ok() && click == TrayClick::Right)
    (void)PostToWindow(icon.owner, icon.callbackMessage, icon.id, kWmRButtonUp);
  // When nothing was posted, this undoes the queueing from above.
  if (!posted.ok() && menuChoice) TakeMenuChoice();
  return posted;
}

}  // namespace hub::platform::ui
