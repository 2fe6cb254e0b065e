// Track records of mass-storage players: reading and replacing them (the
// tags written into the file first), importing a file already on the player,
// the duplicate check, the track walk and the audio total.
#include <sys/stat.h>

#include <array>
#include <stdexcept>

#include "common/text.h"
#include "common/track_records.h"
#include "common/utf16.h"
#include "manager/msc/kernel_device_msc_base.h"
#include "manager/msc/msc_track_files.h"
#include "manager/msc/track_paths.h"
#include "media/tags/tag_writer.h"

namespace hub {

int KernelDeviceMSCBase::AddTrackRecord(const _AUDIODATA& record) {
  DeviceLock lock(Mutex());
  SBTrackV100 track;
  TrackFromAudioData(track, record);
  return database_->IsDuplicate(track) ? 1 : 0;
}

// The file is looked at without the lock; the record goes in under it while
// the connection is still the one it was looked at through.
int KernelDeviceMSCBase::ImportTrackFile(std::string_view path, const _AUDIODATA& record, KernelId& newId) {
  Connection at = connection_.Live();
  std::string playerPath = NormalizePath(path);
  PlayerFileWork("import");
  auto native = IsInsideRoot(playerPath, at.root) ? PlayerConnection::Resolve(at.playerRoot, playerPath) : std::nullopt;
  struct stat st {};
  if (!native || ::stat(native->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw std::runtime_error("Only a file on the " + family_.deviceNoun + " can be imported: " + std::string(path));
  if (IsSystemFileUnder(at.root, playerPath))
    throw std::runtime_error(std::string(path) + " is one of the " + family_.deviceNoun +
                             "'s own files and cannot be imported as a track.");
  SBTrackV100 track;
  TrackFromAudioData(track, record);
  track.SetText(kTrackTextPath, Utf8ToUtf16(playerPath));
  msc::StampTimes(track, st.st_mtime);
  DeviceLock lock(Mutex());
  connection_.Require(at);
  uint32_t id = database_->AddTrack(std::move(track), true);
  if (id == 0) throw std::runtime_error("The database refused the path " + playerPath + ".");
  lastAddedTrack_ = id;
  newId = KernelId(id);
  InvalidateCaches();
  return 0;
}

int KernelDeviceMSCBase::GetTrackInfo(const KernelId& id, _AUDIODATA& record) {
  DeviceLock lock(Mutex());
  if (const SBTrackV100* track = TrackOf(id)) {
    AudioDataFromTrack(record, *track);
    record.path.Set(msc::FitOrEmpty(Utf16ToUtf8(track->Path())));
  }
  return 0;
}

// As GetTrackInfo gives the record, with its texts converted straight into
// the batch instead of into a whole record first.
bool KernelDeviceMSCBase::WriteTrackRecord(TrackRecordWriter& out, const KernelId& id) {
  DeviceLock lock(Mutex());
  const SBTrackV100* track = TrackOf(id);
  if (!track) return out.Add(id, nullptr);
  // Every field it sets is set again for each record; the rest stay as made.
  if (!fixedFieldsScratch_) fixedFieldsScratch_ = std::make_unique<_AUDIODATA>();
  AudioFixedFieldsFromTrack(*fixedFieldsScratch_, *track);
  const std::string path = msc::FitOrEmpty(Utf16ToUtf8(track->Path()));
  std::array<std::string, 7> texts;
  static constexpr int kTextIds[] = {kTrackTextArtist,  kTrackTextAlbum,    kTrackTextTitle,  kTrackTextGenre,
                                     kTrackTextComment, kTrackTextComposer, kTrackTextSeventh};
  for (size_t i = 0; i < texts.size(); ++i) texts[i] = Utf16ToUtf8(track->Text(kTextIds[i]));
  const std::array<std::string_view, TrackRecordWriter::kTexts> views = {
      path, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6], std::string_view()};
  return out.Add(id, *fixedFieldsScratch_, views);
}

BrowseIndex KernelDeviceMSCBase::BrowseIndexOf(const Shoebox& database) {
  BrowseIndex index;
  // Cut as a record's field cuts it, so the names are those GetTrackInfo gives.
  char field[sizeof(KernelTextField::text)];
  auto name = [&](const SBTrackV100& track, int text) {
    CopyBoundedText(field, sizeof field, Utf16ToUtf8(track.Text(text)));
    return std::string(ReadBoundedText(field, sizeof field));
  };
  for (const SBTrackV100& track : database.Tracks())
    index.Set(KernelId(track.Id()), name(track, kTrackTextArtist), name(track, kTrackTextAlbum),
              name(track, kTrackTextGenre));
  return index;
}

void KernelDeviceMSCBase::RebuildBrowseIndex() {
  DeviceLock lock(Mutex());
  AdoptBrowseIndex(BrowseIndexOf(*database_));
}

// Whether the id still names a track: the Search and Last Transfer folders list only those.
int KernelDeviceMSCBase::TrackOp6070(const KernelId& id) {
  DeviceLock lock(Mutex());
  return TrackOf(id) ? 1 : 0;
}

const SBTrackV100* KernelDeviceMSCBase::TrackOrInvalidate(const KernelId& id) {
  const SBTrackV100* track = TrackOf(id);
  if (!track) InvalidateCaches();
  return track;
}

// The file is written first and the record changed only when it was: a
// rebuild reads the file, so after an answer the two never disagree. The file
// is looked at and written without the device lock, under the file-work lock
// (a delete or relocation of it waits); the record is replaced under the
// device lock while it still names that file.
int KernelDeviceMSCBase::SetTrackInfo(const KernelId& id, const _AUDIODATA& record) {
  platform::MutexLock working(fileWorkMutex_);
  _AUDIODATA forFile;
  Connection at;
  {
    at = connection_.Live();
    DeviceLock lock(Mutex());
    connection_.Require(at);
    const SBTrackV100* existing = TrackOrInvalidate(id);
    if (!existing) return 0;
    // The client describes the track; where its file lies is the device's own knowledge.
    forFile = record;
    forFile.path.Set(Utf16ToUtf8(existing->Path()));
  }
  const std::string path(forFile.path.Get());
  PlayerFileWork("tags");
  auto native = PlayerConnection::Resolve(at.playerRoot, path);
  // A running copy would write over the tags; no tags are written into the
  // database; a file no longer there has none to disagree with.
  struct stat st {};
  const bool writeFile = native && !copier_.IsPending(*native) && !IsSystemFileUnder(at.root, path) &&
                         ::stat(native->c_str(), &st) == 0 && S_ISREG(st.st_mode);
  std::string why;
  if (writeFile && !WriteTrackTags(forFile, 0, kTagWriteTimeoutMs, &why))
    throw std::runtime_error("The tags of " + path + " were not changed: " + why);
  DeviceLock lock(Mutex());
  connection_.Require(at);
  const SBTrackV100* existing = TrackOrInvalidate(id);
  if (!existing) return 0;
  InvalidateTrack(KernelId(existing->Id()));
  SBTrackV100 updated = *existing;
  std::u16string playerPath(existing->Path());
  UpdateTrackFromAudioData(updated, record);
  updated.SetText(kTrackTextPath, playerPath);
  database_->ReplaceTrack(id.key[0], std::move(updated));
  return 0;
}

std::string KernelDeviceMSCBase::GetTrackFilePath(const KernelId& id) {
  DeviceLock lock(Mutex());
  const SBTrackV100* track = TrackOf(id);
  return track ? msc::FitOrEmpty(Utf16ToUtf8(track->Path())) : std::string();
}

// --- The track walk and sizes ---

int KernelDeviceMSCBase::GetFirstTrack(KernelId& id) {
  DeviceLock lock(Mutex());
  const SBTrackV100* track = database_->FirstTrack(FamilyWalk<MscWalkPlace>().track);
  if (!track) return 0;
  id = KernelId(track->Id());
  return static_cast<int>(database_->TrackCount());
}

int KernelDeviceMSCBase::GetNextTrack(KernelId& id) {
  DeviceLock lock(Mutex());
  const SBTrackV100* track = database_->NextTrack(FamilyWalk<MscWalkPlace>().track);
  if (!track) return 0;
  id = KernelId(track->Id());
  return 1;
}

// The table's order is the walk's: the records are linked in it.
std::vector<KernelId> KernelDeviceMSCBase::TrackIds() {
  DeviceLock lock(Mutex());
  std::vector<KernelId> ids;
  ids.reserve(database_->TrackCount());
  for (const SBTrackV100& track : database_->Tracks()) ids.emplace_back(track.Id());
  return ids;
}

int KernelDeviceMSCBase::GetAudioTotalKB() {
  DeviceLock lock(Mutex());
  return static_cast<int>(static_cast<uint32_t>(database_->TotalSize() / 1024));
}

}  // namespace hub
