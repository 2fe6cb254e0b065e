// The copy journal: entries in memory under one lock, the file appended to
// (written whole now and then, removed once empty) under another, so a write
// never holds up a reader and a batch of copies costs one write and one sync.
#include "manager/msc/copy_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/utf16.h"
#include "platform/fs/attributes.h"
#include "platform/fs/whole_file.h"
#include "platform/unique_fd.h"

namespace hub {
namespace {

constexpr char kJournalMark[8] = {'H', 'U', 'B', 'J', 'R', 'N', 'L', '1'};
constexpr size_t kJournalRecordHeader = 9;  // length, check, kind
constexpr uint8_t kJournalEntered = 1;
constexpr uint8_t kJournalRemoved = 2;

uint32_t JournalCheck(uint8_t kind, const uint8_t* payload, size_t size) {
  uint32_t hash = 2166136261u;
  auto mix = [&hash](uint8_t byte) { hash = (hash ^ byte) * 16777619u; };
  mix(kind);
  for (size_t i = 0; i < size; ++i) mix(payload[i]);
  return hash;
}

void PutJournal32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t GetJournal32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void PutJournalRecord(std::vector<uint8_t>& out, uint8_t kind, const std::vector<uint8_t>& payload) {
  PutJournal32(out, static_cast<uint32_t>(payload.size()));
  PutJournal32(out, JournalCheck(kind, payload.data(), payload.size()));
  out.push_back(kind);
  out.insert(out.end(), payload.begin(), payload.end());
}

std::unique_ptr<Shoebox> EmptyCopyJournal(const std::string& root) {
  auto journal = std::make_unique<Shoebox>();
  journal->LoadFromMemory({}, nullptr, nullptr, Utf8ToUtf16(root));
  return journal;
}

// The payload of an entering record: a database file holding the tracks. Throws ShoeboxSaveError.
std::vector<uint8_t> JournalTracksPayload(const std::string& root, const std::vector<SBTrackV100>& tracks) {
  auto batch = EmptyCopyJournal(root);
  for (const SBTrackV100& track : tracks) batch->AddTrack(SBTrackV100(track), false);
  return batch->Serialize();
}

}  // namespace

CopyJournalRead ParseCopyJournal(std::span<const uint8_t> bytes, std::u16string_view root, Shoebox& into) {
  CopyJournalRead result;
  result.found = true;
  if (bytes.size() < sizeof kJournalMark || std::memcmp(bytes.data(), kJournalMark, sizeof kJournalMark) != 0) {
    // Written whole by an older version: a database file.
    into.LoadFromMemory(bytes, nullptr, nullptr, root);
    return result;
  }
  into.LoadFromMemory({}, nullptr, nullptr, root);
  size_t at = sizeof kJournalMark;
  while (at < bytes.size()) {
    if (bytes.size() - at < kJournalRecordHeader) break;
    const size_t length = GetJournal32(&bytes[at]);
    const uint32_t check = GetJournal32(&bytes[at + 4]);
    const uint8_t kind = bytes[at + 8];
    if (length > bytes.size() - at - kJournalRecordHeader) break;
    const uint8_t* payload = bytes.data() + at + kJournalRecordHeader;
    if (JournalCheck(kind, payload, length) != check) break;
    if (kind == kJournalEntered) {
      Shoebox batch;
      batch.LoadFromMemory({payload, length}, nullptr, nullptr, root);
      for (const SBTrackV100& track : batch.Tracks()) into.AddTrack(SBTrackV100(track), false);
    } else if (kind == kJournalRemoved) {
      for (size_t i = 0; i + 4 <= length; i += 4)
        if (uint32_t id = GetJournal32(payload + i); into.FindTrack(id)) into.RemoveTrack(id);
    } else {
      break;  // a kind this version does not know: nothing after it is read
    }
    at += kJournalRecordHeader + length;
  }
  result.cut = at < bytes.size();
  return result;
}

CopyJournalRead ReadCopyJournal(const std::string& native, std::u16string_view root, Shoebox& into) {
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::vector<uint8_t> bytes;
  const platform::Status read = platform::ReadWholeFile(native, kShoeboxMaxFileSize, bytes);
  CopyJournalRead result = ParseCopyJournal(bytes, root, into);
  result.cut = result.cut || !read.ok();
  return result;
}

void CopyJournal::Start(const std::string& root, std::shared_ptr<platform::PlayerRoot> playerRoot,
                        std::string playerPath) {
  platform::MutexLock lock(mutex_);
  tracks_ = EmptyCopyJournal(root);
  pending_.clear();
  root_ = root;
  playerRoot_ = std::move(playerRoot);
  playerPath_ = std::move(playerPath);
  ++generation_;
}

void CopyJournal::Stop() {
  platform::MutexLock lock(mutex_);
  playerRoot_.reset();
}

int CopyJournal::Add(const SBTrackV100& track, const std::shared_ptr<platform::PlayerRoot>& connection) {
  if (int refused = Enter(track, connection)) return refused;
  if (int error = Flush()) {
    platform::MutexLock lock(mutex_);
    if (tracks_ && tracks_->FindTrack(track.Id())) tracks_->RemoveTrack(track.Id());
    return error;
  }
  return 0;
}

int CopyJournal::Enter(const SBTrackV100& track, const std::shared_ptr<platform::PlayerRoot>& connection) {
  platform::MutexLock lock(mutex_);
  if (!tracks_ || !connection || connection != playerRoot_) return ENODEV;
  tracks_->AddTrack(SBTrackV100(track), false);
  pending_.push_back(track);
  ++entered_;
  return 0;
}

// A failed write leaves the entries pending (and the file to be written
// whole), so the next Flush writes them: an entry reaches the file before
// any Flush after its Enter answers 0.
int CopyJournal::Flush() {
  platform::MutexLock file(fileMutex_);
  std::vector<SBTrackV100> batch;
  uint64_t through;
  std::string root;
  bool whole;
  {
    platform::MutexLock lock(mutex_);
    if (pending_.empty()) return 0;
    through = entered_;
    // Those taken out meanwhile are not entered again.
    for (const SBTrackV100& track : pending_)
      if (tracks_ && tracks_->FindTrack(track.Id())) batch.push_back(track);
    root = root_;
    whole = !appendable_ || fileGeneration_ != generation_ ||
            (fileBytes_ > kCopyJournalCompactBytes && fileTracks_ > 2 * (tracks_ ? tracks_->TrackCount() : 0));
  }
  if (whole) return WriteWhole();
  if (!batch.empty()) {
    std::vector<uint8_t> payload;
    try {
      payload = JournalTracksPayload(root, batch);
    } catch (const ShoeboxSaveError& e) {
      return e.error;
    }
    if (int error = Append(kJournalEntered, payload, batch.size())) return error;
  }
  platform::MutexLock lock(mutex_);
  SettlePending(through);
  return 0;
}

void CopyJournal::Keep(const SBTrackV100& track) {
  platform::MutexLock lock(mutex_);
  if (!tracks_) tracks_ = EmptyCopyJournal(root_);
  tracks_->AddTrack(SBTrackV100(track), false);
}

bool CopyJournal::Remove(const std::vector<uint32_t>& ids) {
  platform::MutexLock file(fileMutex_);
  std::vector<uint8_t> payload;
  bool whole;
  {
    platform::MutexLock lock(mutex_);
    if (!tracks_) return true;
    for (uint32_t id : ids) {
      if (!tracks_->FindTrack(id)) continue;
      tracks_->RemoveTrack(id);
      PutJournal32(payload, id);
    }
    if (payload.empty()) return true;
    // Emptied: the file goes. A pending entry is in the file once a write succeeds.
    whole = tracks_->TrackCount() == 0 || !appendable_ || fileGeneration_ != generation_ ||
            (fileBytes_ > kCopyJournalCompactBytes && fileTracks_ > 2 * tracks_->TrackCount());
  }
  return (whole ? WriteWhole() : Append(kJournalRemoved, payload, 0)) == 0;
}

int CopyJournal::Rewrite() {
  platform::MutexLock file(fileMutex_);
  return WriteWhole();
}

std::optional<std::string> CopyJournal::FilePath() {
  std::shared_ptr<platform::PlayerRoot> playerRoot;
  std::string playerPath;
  {
    platform::MutexLock lock(mutex_);
    playerRoot = playerRoot_;
    playerPath = playerPath_;
  }
  // A root that is no longer the one connected refuses the path: nothing lands where the player was.
  if (!playerRoot || !playerRoot->StillConnected()) return std::nullopt;
  return playerRoot->Resolve(playerPath);
}

int CopyJournal::WriteWhole() {
  std::vector<uint8_t> bytes;
  size_t tracks;
  uint64_t through, generation;
  {
    platform::MutexLock lock(mutex_);
    tracks = tracks_ ? tracks_->TrackCount() : 0;
    through = entered_;
    generation = generation_;
    try {
      if (tracks > 0) {
        bytes.assign(kJournalMark, kJournalMark + sizeof kJournalMark);
        PutJournalRecord(bytes, kJournalEntered, tracks_->Serialize());
      }
    } catch (const ShoeboxSaveError& e) {
      return e.error;
    }
  }
  std::optional<std::string> native = FilePath();
  if (!native) return ENOENT;
  appendable_ = false;
  if (tracks == 0) {
    if (::unlink(native->c_str()) != 0 && errno != ENOENT) return errno;
  } else {
    platform::Status written = platform::WriteFileAtomically(*native, bytes.data(), bytes.size());
    if (!written.ok()) return written.code();
    (void)platform::WriteFileAttributes(*native, platform::kAttributeHidden);  // only keeps it out of listings
    appendable_ = true;
    fileGeneration_ = generation;
    fileBytes_ = bytes.size();
    fileTracks_ = tracks;
  }
  platform::MutexLock lock(mutex_);
  SettlePending(through);
  return 0;
}

void CopyJournal::SettlePending(uint64_t through) {
  const uint64_t first = entered_ - pending_.size();
  if (through <= first) return;
  const size_t written = static_cast<size_t>(std::min<uint64_t>(through - first, pending_.size()));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(written));
}

// One write and one sync. A file that is not as the last write left it (gone,
// or grown by another) is written whole instead; a write that failed part way
// is cut off again, and the next write is whole either way.
int CopyJournal::Append(uint8_t kind, const std::vector<uint8_t>& payload, size_t tracks) {
  std::optional<std::string> native = FilePath();
  if (!native) return ENOENT;
  std::vector<uint8_t> record;
  record.reserve(kJournalRecordHeader + payload.size());
  PutJournalRecord(record, kind, payload);
  platform::UniqueFd fd(::open(native->c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) != fileBytes_)
    return WriteWhole();
  for (size_t done = 0; done < record.size();) {
    ssize_t n = ::write(fd.get(), record.data() + done, record.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      appendable_ = false;
      if (::ftruncate(fd.get(), off_t(fileBytes_)) == 0) appendable_ = true;
      return error;
    }
    done += size_t(n);
  }
  if (::fdatasync(fd.get()) != 0) {
    appendable_ = false;
    return errno;
  }
  fileBytes_ += record.size();
  fileTracks_ += tracks;
  return 0;
}

std::vector<uint32_t> CopyJournal::Ids() const {
  platform::MutexLock lock(mutex_);
  std::vector<uint32_t> ids;
  if (tracks_)
    for (const SBTrackV100& track : tracks_->Tracks()) ids.push_back(track.Id());
  return ids;
}

size_t CopyJournal::Count() const {
  platform::MutexLock lock(mutex_);
  return tracks_ ? tracks_->TrackCount() : 0;
}

}  // namespace hub
