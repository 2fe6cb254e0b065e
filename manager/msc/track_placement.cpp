// TrackPlacement: places are looked at and claimed through the connection's
// held root folder, so a place is never taken on a folder that replaced the player.
#include "manager/msc/track_placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/folders.h"
#include "manager/msc/msc_track_files.h"
#include "manager/msc/player_text.h"
#include "platform/unique_fd.h"

namespace hub {
namespace {

// Reads `want` bytes whole into `buffer`; false at an early end or a failure.
bool ReadWhole(int fd, char* buffer, size_t want) {
  for (size_t got = 0; got < want;) {
    ssize_t n = ::read(fd, buffer + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Whether two files hold the same bytes.
bool SameFileBytes(const std::string& a, const std::string& b) {
  platform::UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC)), fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    ssize_t na = ::read(fa.get(), ba.data(), ba.size());
    if (na < 0 && errno == EINTR) continue;
    if (na < 0) return false;
    if (na == 0) {
      char extra;
      return ::read(fb.get(), &extra, 1) == 0;
    }
    if (!ReadWhole(fb.get(), bb.data(), size_t(na))) return false;
    if (std::memcmp(ba.data(), bb.data(), size_t(na)) != 0) return false;
  }
}

// Whether the file `cut` holds fewer bytes than `whole` and they are its first ones.
bool IsCutCopyOf(const std::string& cut, const std::string& whole, uint64_t wholeSize) {
  struct stat st {};
  if (::lstat(cut.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) >= wholeSize)
    return false;
  platform::UniqueFd fa(::open(cut.c_str(), O_RDONLY | O_CLOEXEC)), fb(::open(whole.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (uint64_t left = static_cast<uint64_t>(st.st_size); left > 0;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, ba.size()));
    if (!ReadWhole(fa.get(), ba.data(), want) || !ReadWhole(fb.get(), bb.data(), want)) return false;
    if (std::memcmp(ba.data(), bb.data(), want) != 0) return false;
    left -= want;
  }
  return true;
}

std::string NumberedPlace(const std::string& place, int n) { return n == 1 ? place : NumberedPath(place, n); }

}  // namespace

std::optional<std::string> TrackPlacement::PlaceUnder(const SBTrackV100& track, const std::string& root) const {
  const TrackTargetPath place = rule_(track);
  const std::string audioRoot = PlayerTextCodec().OnlyCodePageCharacters(audioRoot_(), kPlayerNameReplacement);
  auto path = JoinTargetPath(root, audioRoot, place);
  if (!path || !IsInsideRoot(*path, root)) return std::nullopt;
  return path;
}

// The copy makes its temporary with O_EXCL, which settles a race with
// anything this look could not see.
std::string TrackPlacement::Claim(const std::string& place, std::string& native, const PlayerConnection::At& at) const {
  auto folder = PlayerConnection::Resolve(at.playerRoot, msc::FolderOfPlayerPath(place));
  if (!folder || !CreateFolderPath(*folder))
    throw std::runtime_error("Cannot create the folder for " + place + " on the " + noun_ + ".");
  for (int n = 1; n <= msc::kMaxNumberedPlaces; ++n) {
    std::string candidate = NumberedPlace(place, n);
    if (!IsInsideRoot(candidate, at.root)) break;
    auto path = PlayerConnection::Resolve(at.playerRoot, candidate);
    if (!path) break;
    // A copy waiting or running for it is asked first, then the temporary:
    // a copy that ends meanwhile has made its temporary, or renamed it to
    // the place, which the next look then finds taken.
    if (pending_(*path) || pending_(PartOf(*path))) continue;
    struct stat st {};
    if (::lstat(PartOf(*path).c_str(), &st) == 0) continue;
    if (::lstat(path->c_str(), &st) == 0) continue;
    if (errno != ENOENT) throw std::runtime_error("Cannot create " + candidate + ": " + std::strerror(errno));
    native = *path;
    return candidate;
  }
  throw std::runtime_error("No free name for " + place + " on the " + noun_ + ".");
}

std::vector<std::string> TrackPlacement::FilesAt(const std::string& place, uint64_t size,
                                                 const PlayerConnection::At& at) const {
  std::vector<std::string> found;
  for (int n = 1; n <= msc::kMaxNumberedPlaces; ++n) {
    std::string candidate = NumberedPlace(place, n);
    auto path = IsInsideRoot(candidate, at.root) ? PlayerConnection::Resolve(at.playerRoot, candidate) : std::nullopt;
    struct stat st {};
    if (!path || ::lstat(path->c_str(), &st) != 0) break;  // the numbered forms stop at the first free one
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= size) found.push_back(std::move(candidate));
  }
  return found;
}

std::optional<std::string> TrackPlacement::CopyOf(const std::vector<std::string>& candidates,
                                                  const std::string& source, uint64_t size,
                                                  const PlayerConnection::At& at, bool& cut) const {
  for (const std::string& candidate : candidates)
    if (auto path = PlayerConnection::Resolve(at.playerRoot, candidate); path && SameFileBytes(source, *path)) {
      cut = false;
      return candidate;
    }
  for (const std::string& candidate : candidates)
    if (auto path = PlayerConnection::Resolve(at.playerRoot, candidate); path && IsCutCopyOf(*path, source, size)) {
      cut = true;
      return candidate;
    }
  return std::nullopt;
}

std::optional<std::string> TrackPlacement::CutCopyOf(const std::vector<std::pair<uint32_t, std::string>>& candidates,
                                                     const std::string& source, uint64_t size,
                                                     const PlayerConnection::At& at, uint32_t& id) const {
  for (const auto& [dup, path] : candidates) {
    auto native = IsInsideRoot(path, at.root) ? PlayerConnection::Resolve(at.playerRoot, path) : std::nullopt;
    if (native && IsCutCopyOf(*native, source, size)) {
      id = dup;
      return path;
    }
  }
  return std::nullopt;
}

}  // namespace hub
