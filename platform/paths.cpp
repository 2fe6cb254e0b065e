// Per-user folders of the Linux layer.
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace hub::platform {
namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string EnsurePrivateOrThrow(const std::string& dir) {
  Status status = EnsurePrivateDir(dir);
  if (!status.ok()) throw std::runtime_error(status.message());
  return dir;
}

}  // namespace

namespace {

// The checks both folder tests share, on an lstat of `dir` (a trailing "/" would follow a link).
Status CheckFolderStat(const std::string& dir, const struct stat& st, mode_t forbidden) {
  auto refuse = [&](int code, const std::string& why) {
    return Status::Error("check", code, "The folder " + dir + " cannot be used: " + why + ".");
  };
  if (S_ISLNK(st.st_mode)) return refuse(ELOOP, "it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return refuse(ENOTDIR, "it is not a folder");
  if (st.st_uid != ::geteuid()) {
    return refuse(EPERM, "it belongs to user " + std::to_string(st.st_uid) + ", not to user " +
                             std::to_string(::geteuid()));
  }
  if ((st.st_mode & forbidden) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return refuse(EACCES, std::string("other users may use it (mode ") + mode + ")");
  }
  return Status::Ok();
}

std::string WithoutTrailingSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The folder holding `dir`: whoever may rename entries in it could put a
// folder of their own in place of ours after it was checked. Fine when this
// user or root owns it and nobody else may write to it, or when its sticky
// bit keeps others from renaming what is not theirs (/tmp).
Status CheckParentFolder(const std::string& dir) {
  const std::string parent = std::filesystem::path(dir).parent_path().string();
  if (parent.empty() || parent == dir) return Status::Ok();
  struct stat st {};
  if (::stat(parent.c_str(), &st) != 0) return Status::Ok();  // the folder's own check says what is missing
  const bool owned = st.st_uid == ::geteuid() || st.st_uid == 0;
  const bool shared = (st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0;
  if (owned && !shared) return Status::Ok();
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return Status::Error("check", EACCES,
                       "The folder " + dir + " cannot be used: its parent " + parent + " belongs to user " +
                           std::to_string(st.st_uid) + " with mode " + mode + ", so others may replace it.");
}

}  // namespace

Status EnsurePrivateDir(const std::string& path) {
  const std::string dir = WithoutTrailingSlash(path);
  auto refuse = [&](int code, const std::string& why) {
    return Status::Error("check", code, "The folder " + dir + " cannot be used: " + why + ".");
  };
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return refuse(errno, std::strerror(errno));
    std::filesystem::path parent = std::filesystem::path(dir).parent_path();
    std::error_code ec;
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return refuse(errno, std::strerror(errno));
    if (::lstat(dir.c_str(), &st) != 0) return refuse(errno, std::strerror(errno));
  }
  if (Status status = CheckFolderStat(dir, st, 077); !status.ok()) return status;
  return CheckParentFolder(dir);
}

Status CheckOwnFolder(const std::string& path) {
  const std::string dir = WithoutTrailingSlash(path);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return Status::Error("check", errno, "The folder " + dir + " cannot be used: " + std::strerror(errno) + ".");
  }
  return CheckFolderStat(dir, st, 022);
}

std::string UserSuffix() { return '.' + std::to_string(::getuid()); }

std::string RuntimeDir() {
  if (const char* v = std::getenv("HUB_RUNTIME_DIR"); v && *v) return EnsurePrivateOrThrow(v);
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) return EnsurePrivateOrThrow(std::string(x) + "/hub");
  return EnsurePrivateOrThrow(SystemTempDir() + "/hub-" + std::to_string(::getuid()));
}

std::string PrivateTempDir() {
  return EnsurePrivateOrThrow(SystemTempDir() + "/hub-temp-" + std::to_string(::getuid()));
}

namespace {

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // Without HOME the home the user database names, never a shared folder somebody else could make first.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return found->pw_dir;
  throw std::runtime_error("The settings folder cannot be found: HOME is not set and user " +
                           std::to_string(::getuid()) + " has no home folder in the user database.");
}

// The settings folder, made 0700 when missing; refused unless it is a folder (not a link) this user
// owns, nobody else may write to it or rename it away, since the settings name libraries that are
// loaded later.
std::string EnsureSettingsDirOrThrow(const std::string& path) {
  const std::string dir = WithoutTrailingSlash(path);
  std::error_code ec;
  if (std::filesystem::create_directories(dir, ec)) ::chmod(dir.c_str(), 0700);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    std::string why = ec ? ec.message() : std::strerror(errno);
    throw std::runtime_error("The folder " + dir + " cannot be used: " + why + ".");
  }
  if (Status status = CheckFolderStat(dir, st, 022); !status.ok()) throw std::runtime_error(status.message());
  if (Status status = CheckParentFolder(dir); !status.ok()) throw std::runtime_error(status.message());
  return dir;
}

}  // namespace

std::string ConfigDir() {
  if (const char* v = std::getenv("HUB_CONFIG_DIR"); v && *v) return EnsureSettingsDirOrThrow(v);
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return EnsureSettingsDirOrThrow(std::string(x) + "/hub");
  return EnsureSettingsDirOrThrow(HomeDir() + "/.config/hub");
}

std::string SystemTempDir() {
  std::string t = EnvOr("TMPDIR", "/tmp");
  std::error_code ec;
  if (!std::filesystem::is_directory(t, ec)) t = "/tmp";
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  return t;
}

}  // namespace hub::platform
