// Explorer refresh: walks the Explorer windows and posts to their children.
#include "common/explorer_refresh.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"
#include "platform/window/window.h"

namespace hub {
namespace {

using namespace hub::platform;

constexpr uint32_t kVkF5 = 0x74;

struct ExplorerPost {
  std::string_view childClass;
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
};

// Posts each to every child of its class inside a top-level Explorer window,
// in one walk of the windows (each window's record is a file read).
void PostToExplorerChildren(std::initializer_list<ExplorerPost> posts) {
  for (WindowHandle top : EnumerateWindows()) {
    auto info = GetWindowInfo(top);
    if (!info) continue;
    std::string cls = AsciiLower(info->className);
    if (cls != "cabinetwclass" && cls != "explorewclass") continue;
    std::vector<std::pair<WindowHandle, std::string>> children;
    for (WindowHandle child : EnumerateChildWindows(top))
      if (auto ci = GetWindowInfo(child)) children.emplace_back(child, AsciiLower(ci->className));
    // In the order given: the views re-read before the trees refresh.
    for (const ExplorerPost& post : posts) {
      const std::string wanted = AsciiLower(post.childClass);
      for (const auto& [child, childClass] : children)
        // A window closed since the walk has nothing left to refresh.
        if (childClass == wanted) (void)PostWindowMessage(child, post.message, post.wParam, post.lParam);
    }
  }
}

constexpr std::string_view kTreeClass = "SysTreeView32";

// The command to the namespace views, then F5 in the folder trees.
void PostCommandAndRefreshTrees(int64_t code) {
  PostToExplorerChildren({{kNamespaceViewClass, kNamespaceCommandMessage, 0, code},
                          {kTreeClass, kWmKeyDown, kVkF5, 0x003F0001},
                          {kTreeClass, kWmKeyUp, kVkF5, static_cast<int64_t>(0xC03F0001u)}});
}

}  // namespace

void PostNamespaceCommand(int64_t code) { PostToExplorerChildren({{kNamespaceViewClass, kNamespaceCommandMessage, 0, code}}); }

void RefreshExplorerTrees() {
  PostToExplorerChildren({{kTreeClass, kWmKeyDown, kVkF5, 0x003F0001},
                          {kTreeClass, kWmKeyUp, kVkF5, static_cast<int64_t>(0xC03F0001u)}});
}

void RefreshExplorerAfterConnect() { PostCommandAndRefreshTrees(kNamespaceAfterConnect); }

void RefreshExplorerAfterDisconnect() { PostCommandAndRefreshTrees(kNamespaceAfterDisconnect); }

void RefreshExplorerAfterChange() { PostCommandAndRefreshTrees(kNamespaceAfterChange); }

}  // namespace hub
