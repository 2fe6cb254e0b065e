// Hidden and system attributes: FAT_IOCTL_{GET,SET}_ATTRIBUTES on vfat,
// an extended attribute elsewhere; read-only is the owner's write bit.
#include "platform/fs/attributes.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

namespace hub::platform {
namespace {

// Holds one byte of kept bits, used where the FAT ioctl is not available.
constexpr const char* kXattrName = "user.hub.attributes";
// Only these bits are stored; directory comes from stat and read-only from the mode.
constexpr uint32_t kKeptBits = kAttributeHidden | kAttributeSystem | kAttributeArchive;

// O_NOFOLLOW makes the open fail on a symbolic link, so a link's target is never touched through
// it; O_NONBLOCK keeps the open from waiting on a FIFO or device.
int OpenForAttributes(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

}  // namespace

uint32_t ReadFileAttributes(const std::string& nativePath) {
  struct stat st;
  if (::lstat(nativePath.c_str(), &st) != 0) return kInvalidAttributes;
  uint32_t attrs = 0;
  if (S_ISDIR(st.st_mode)) attrs |= kAttributeDirectory;
  // Read-only means the owner lacks write permission, whatever group and others have.
  if (!(st.st_mode & S_IWUSR)) attrs |= kAttributeReadOnly;
  UniqueFd fd(OpenForAttributes(nativePath));
  uint32_t fat = 0;
  // When the open or the ioctl fails, the extended attribute is read instead; its absence leaves
  // hidden, system and archive clear.
  if (fd && ::ioctl(fd.get(), FAT_IOCTL_GET_ATTRIBUTES, &fat) == 0) {
    attrs |= fat & kKeptBits;
  } else {
    uint8_t kept = 0;
    if (::lgetxattr(nativePath.c_str(), kXattrName, &kept, 1) == 1) attrs |= kept & kKeptBits;
  }
  // An empty set is reported as kAttributeNormal, e.g. a writable plain file without the extended
  // attribute.
  return attrs ? attrs : kAttributeNormal;
}

Status WriteFileAttributes(const std::string& nativePath, uint32_t attributes) {
  auto failed = [&](const char* step, int error) {
    return Status::Error(step, error, "cannot set the attributes of " + nativePath + ": " + std::strerror(error));
  };
  // Normal given with other bits clears them all.
  if (attributes & kAttributeNormal) attributes = 0;
  struct stat st;
  if (::lstat(nativePath.c_str(), &st) != 0) return failed("check", errno);
  if (S_ISLNK(st.st_mode)) return failed("check", ELOOP);
  mode_t mode = st.st_mode & 07777;
  // Setting read-only removes write for everyone, clearing it adds only owner write: 0664 becomes
  // 0444, and 0444 becomes 0644.
  mode_t wanted = (attributes & kAttributeReadOnly) ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  UniqueFd fd(OpenForAttributes(nativePath));
  uint32_t fat = 0;
  if (fd && ::ioctl(fd.get(), FAT_IOCTL_GET_ATTRIBUTES, &fat) == 0) {
    // The volume keeps the directory and volume bits itself.
    uint32_t next = (fat & ~(kKeptBits | kAttributeReadOnly)) | (attributes & (kKeptBits | kAttributeReadOnly));
    // On success the volume itself keeps read-only, so chmod and the extended attribute are
    // skipped; a failed set falls through to them.
    if (::ioctl(fd.get(), FAT_IOCTL_SET_ATTRIBUTES, &next) == 0) return {};
  }
  if (wanted != mode && ::chmod(nativePath.c_str(), wanted) != 0) return failed("chmod", errno);
  uint8_t kept = static_cast<uint8_t>(attributes & kKeptBits);
  if (kept) {
    ::lsetxattr(nativePath.c_str(), kXattrName, &kept, 1, 0);
  } else {
    ::lremovexattr(nativePath.c_str(), kXattrName);
  }
  return {};
}

}  // namespace hub::platform
