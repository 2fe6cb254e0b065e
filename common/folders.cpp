// Temporary-folder and folder-tree routines.
#include "common/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace hub {
namespace {

std::string WithSlash(std::string p) {
  if (p.empty() || p.back() != '/') p += '/';
  return p;
}

std::string WithoutSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string CollapseSlashes(const std::string& p) {
  std::string out;
  for (char c : p) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

}  // namespace

namespace {

std::string TempFolderName() { return "$" + TheProductProfile().explorerName + "$"; }

// Folders the system itself makes in the shared temporary folder start so.
std::string SystemMadePrefix() { return platform::SystemTempDir() + "/hub-temp-" + std::to_string(::getuid()); }

std::string DefaultTempFolderPath() { return SystemMadePrefix() + "/" + TempFolderName() + "/"; }

// `dir` when it is usable as ours; otherwise the reason goes to the log and nothing is answered.
bool UsableTempFolder(const std::string& dir) {
  platform::Status status = platform::CheckOwnFolder(dir);
  if (status.ok() && dir.rfind(SystemMadePrefix(), 0) == 0) {
    // One we made: its parent in the shared folder must be ours too, or its owner could swap it.
    status = platform::CheckOwnFolder(fs::path(WithoutSlash(dir)).parent_path().string());
  }
  if (status.ok()) return true;
  platform::LogError("temporary folder", status.message());
  return false;
}

}  // namespace

std::string DefaultTempFolder() {
  // Under a private folder of the user: a shared temporary folder would let another user plant it first.
  try {
    std::string dir = platform::PrivateTempDir() + "/" + TempFolderName();
    CreateFolderPath(dir);
    if (UsableTempFolder(dir)) return dir + "/";
  } catch (const std::runtime_error& e) {
    platform::LogError("temporary folder", e.what());
  }
  // The usual place is taken by somebody else: a fresh private folder of a name nobody can foresee.
  std::string fresh = SystemMadePrefix() + "-XXXXXX";
  if (!::mkdtemp(fresh.data())) {
    throw std::runtime_error("No private temporary folder can be made in " + platform::SystemTempDir() + ": " +
                             std::strerror(errno) + ".");
  }
  std::string dir = fresh + "/" + TempFolderName();
  if (platform::Status status = platform::EnsurePrivateDir(dir); !status.ok()) throw std::runtime_error(status.message());
  return dir + "/";
}

std::string GetTempFolder(std::string_view sub) {
  std::string base;
  ReadSettingString("Gen_TempPath", base);
  std::string stored = base;
  struct stat st {};
  bool present = !base.empty() && ::lstat(WithoutSlash(base).c_str(), &st) == 0;
  if (present && base != DefaultTempFolderPath() && UsableTempFolder(base)) {
    base = WithSlash(base);
  } else {
    // Missing, refused, or the default, whose whole chain is checked again: a reboot empties the shared folder.
    base = DefaultTempFolder();
    // Unsaved, the same default is chosen again at the next start.
    if (base != stored) (void)WriteSettingString("Gen_TempPath", base);
  }
  std::string path = WithSlash(base);
  if (!sub.empty()) path += std::string(sub) + "/";
  path = CollapseSlashes(path);
  CreateFolderPath(path);
  return path;
}

std::string MakeCleanTempFolder(std::string_view sub) {
  std::string path = GetTempFolder(sub);
  DeleteFolderTree(path);
  CreateFolderPath(path);
  return path;
}

void DeleteFolderTree(const std::string& path) {
  std::error_code ec;
  fs::path root(path);
  auto status = fs::symlink_status(root, ec);
  if (ec || !fs::exists(status)) return;
  if (fs::is_symlink(status) || !fs::is_directory(status)) {
    fs::remove(root, ec);
    return;
  }
  for (fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& entry = it->path();
    auto st = fs::symlink_status(entry, ec);
    if (ec) continue;
    // Read-only entries are made writable first, as the folder may hold copies from the player.
    if (!fs::is_symlink(st)) fs::permissions(entry, fs::perms::owner_write, fs::perm_options::add, ec);
    if (fs::is_directory(st) && !fs::is_symlink(st)) {
      DeleteFolderTree(entry.string());
    } else {
      fs::remove(entry, ec);
    }
  }
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove(root, ec);
}

bool CreateFolderPath(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  fs::create_directories(CollapseSlashes(path), ec);
  return fs::is_directory(path, ec);
}

void RemoveEmptyFolders(const std::string& path, const std::string& stopAt) {
  fs::path p = fs::path(CollapseSlashes(path)).lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  fs::path stop = stopAt.empty() ? fs::path() : fs::path(CollapseSlashes(stopAt)).lexically_normal();
  if (!stop.empty() && !stop.has_filename()) stop = stop.parent_path();
  while (!p.empty() && p != p.root_path() && p != stop) {
    // rmdir refuses folders that are not empty, which ends the walk's effect.
    if (::rmdir(p.c_str()) != 0) return;
    p = p.parent_path();
  }
}

}  // namespace hub
