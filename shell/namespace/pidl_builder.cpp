// Record building: the fields each kind sets, and the track display name.
#include "shell/namespace/pidl_builder.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>

#include "common/settings.h"
#include "common/track_name.h"
#include "shell/namespace/the_client.h"
#include "shell/namespace/tool_services.h"

namespace hub {
namespace {

using platform::WriteLittleEndian16;
using platform::WriteLittleEndian32;

// Kinds are sorted by number: every kind from FolderSegment to FolderPlaylist inclusive is a
// folder, so a kind numbered inside that range becomes a folder here. Of the rest, the FM preset
// is also a folder, notes and contacts share one class, and any other kind is a track only when
// IsTrackKind says so.
uint32_t ClassOf(uint32_t kind) {
  if (kind >= FolderSegment && kind <= FolderPlaylist) return kPidlClassFolder;
  switch (kind) {
    case ItemFmPreset: return kPidlClassFolder;
    case ItemDataFile: return kPidlClassDataFile;
    case ItemNote:
    case ItemContact: return kPidlClassNoteOrContact;
    default: return IsTrackKind(kind) ? kPidlClassTrack : kPidlClassOther;
  }
}

// The first operation of a walk answers how many items there are.
uint32_t U(int v) { return static_cast<uint32_t>(v); }

// The record under construction, owned until the list takes it.
struct Draft {
  // Borrowed bytes: the caller owns them, either scratch_ or BuildPidl's block.
  uint8_t* block;
  uint8_t* p() const { return block; }
  // Written little-endian whatever the host order, so the stored bytes are the same on every
  // machine.
  void Set32(size_t offset, uint32_t v) const { WriteLittleEndian32(p() + offset, v); }
  // Only the text bytes: the field's other bytes stay zero like every byte a kind does not set.
  void SetText(size_t offset, std::string_view text) const {
    // Bounded by the size of KernelTextField's text array, so a long text is cut instead of
    // running into the next field.
    CopyBoundedText(reinterpret_cast<char*>(p() + offset), sizeof(KernelTextField::text), text);
  }
};

// With tag support the name comes from TrackDisplayName over the record and the size from
// record.size. Without it the device is asked for name, length, bitrate and size one by one.
// Either way the whole record is then copied to kTrack. `format` caches the display setting across
// calls.
void FillTrack(const Draft& d, uint32_t kind, const KernelId& id, const _AUDIODATA* given,
               std::optional<std::string>& format) {
  KernelDevice& device = TheClient();
  bool tags = device.SupportsTagSearch() != 0;
  // Only ItemTrack and ItemPlaylistEntry use a given record. Queue entries and tracks with
  // playlists are always read from the device, even when a record is passed.
  bool useGiven = tags && (kind == ItemTrack || kind == ItemPlaylistEntry) && given;
  // A given record is copied, not first cleared and then overwritten (a listing builds thousands).
  std::optional<_AUDIODATA> copy;
  if (useGiven) copy.emplace(*given);
  else copy.emplace();
  _AUDIODATA& record = *copy;
  if (tags) {
    // Terminate on the given copy cuts its text fields. This is the state RecordIsTerminated
    // requires, so AddTrackRow's direct path packs the same bytes as this one.
    if (useGiven) record.Terminate();
    else device.GetTrackInfo(id, record);
    // Read once per list and cached. An empty setting makes TrackDisplayName use its default
    // pattern.
    if (!format) format = SettingString(kTrackDisplayFormatSetting, "");
    d.SetText(pidl_offset::kName, TrackDisplayName(*format, record));
    d.Set32(pidl_offset::kSize, record.size);
  } else {
    // Without tags only length and bitrate are set in the record. Its other fields stay as the
    // default-constructed record has them.
    d.SetText(pidl_offset::kName, device.GetTrackItemName(id));
    record.length = U(device.GetTrackLength(id));
    record.bitrate = U(device.GetTrackBitrate(id));
    d.Set32(pidl_offset::kSize, U(device.GetTrackSizeKB(id)));
  }
  std::memcpy(d.p() + pidl_offset::kTrack, static_cast<const void*>(&record), sizeof record);
}

// Sets the fields particular to each kind on top of the common header BuildPidl wrote. A kind not
// handled here keeps only that header. `extra` is a count for most kinds and the queue position
// for ItemQueueEntry.
void FillKind(const Draft& d, uint32_t kind, const KernelId& id, uint32_t extra, const _AUDIODATA* track,
              std::string_view text, std::optional<std::string>& trackFormat) {
  KernelDevice& device = TheClient();
  uint32_t sub = id.key[0];
  switch (kind) {
    case FolderSegment:
      d.Set32(pidl_offset::kSize, U(device.GetSegmentTotalKB(id)));
      d.Set32(pidl_offset::kFreeKB, U(device.GetSegmentFreeKB(id)));
      d.Set32(pidl_offset::kUsedKB, U(device.GetSegmentUsedKB(id)));
      d.Set32(pidl_offset::kCount, U(device.GetSegmentItemCount(id)));
      break;
    case FolderFmTuner: {
      KernelId first;
      // The walk is started only for its answer, which is stored as the count. `first` is thrown
      // away.
      d.Set32(pidl_offset::kCount, U(device.GetFirstFmPreset(first)));
      break;
    }
    case FolderTrackList: {
      KernelId first;
      switch (sub) {
        case kTrackListAll:
          d.Set32(pidl_offset::kCount, U(device.GetFirstTrack(first)));
          d.Set32(pidl_offset::kSize, U(device.GetStorageTotalKB()));
          d.Set32(pidl_offset::kFreeKB, U(device.GetStorageFreeKB()));
          // UsedKB holds the audio total here, not the storage used.
          d.Set32(pidl_offset::kUsedKB, U(device.GetAudioTotalKB()));
          break;
        // The number of search results, read under the services lock in services.cpp.
        case kTrackListSearch: d.Set32(pidl_offset::kCount, static_cast<uint32_t>(SearchResultCount())); break;
        case kTrackListQueue: d.Set32(pidl_offset::kCount, U(device.GetFirstQueueItem(first))); break;
        case kTrackListArtist:
        case kTrackListAlbum:
        case kTrackListGenre:
          // Artist, album and genre lists take both their count and their text from the caller.
          d.Set32(pidl_offset::kCount, extra);
          d.SetText(pidl_offset::kText, text);
          break;
        case kTrackListLastTransfer: d.Set32(pidl_offset::kCount, extra); break;
        case kTrackListPlaylistIndex: d.Set32(pidl_offset::kCount, U(device.GetFirstTrack(first))); break;
        default: break;
      }
      break;
    }
    case FolderCategory:
      d.Set32(pidl_offset::kCount, extra);
      d.SetText(pidl_offset::kText, text);
      break;
    case FolderPlaylist: {
      KernelId first;
      d.Set32(pidl_offset::kCount, U(device.GetFirstPlaylistItem(id, first)));
      break;
    }
    case FolderDeviceInfo:
    case FolderNotes:
    case FolderContacts:
    case FolderUtilities: d.Set32(pidl_offset::kCount, extra); break;
    case FolderData:
      d.Set32(pidl_offset::kCount, extra);
      d.Set32(pidl_offset::kUsedKB, U(device.GetDataTotalKB()));
      d.Set32(pidl_offset::kFreeKB, U(device.GetDataItemValue7100(id)));
      break;
    case ItemTrack:
    case ItemPlaylistEntry:
    case ItemQueueEntry:
    case ItemTrackWithPlaylists:
      FillTrack(d, kind, id, track, trackFormat);
      // For a queue entry, `extra` is its queue position, stored in Count.
      if (kind == ItemQueueEntry) d.Set32(pidl_offset::kCount, extra);
      if (kind == ItemTrackWithPlaylists) {
        d.Set32(pidl_offset::kCount, U(device.GetTrackPlaylistCount(id)));
        d.SetText(pidl_offset::kText, device.GetTrackPlaylistNames(id));
      }
      break;
    case ItemDataFile:
      d.Set32(pidl_offset::kSize, U(device.GetDataItemSizeKB(id)));
      d.Set32(pidl_offset::kFreeKB, U(device.GetDataItemValue7110(id)));
      d.Set32(pidl_offset::kCount, U(device.GetDataItemValue7100(id)));
      break;
    case ItemInfoLine:
    case ItemLink:
    case ItemCommandLink:
    case ItemNotice:
    case ItemUtility: d.SetText(pidl_offset::kText, text); break;
    default: break;
  }
}

}  // namespace

// Only kept records are freed here. Packed records live in the PackedItems list, and scratch_
// frees itself through ShellFree.
PidlRecordList::~PidlRecordList() {
  for (LPITEMIDLIST r : records_) malloc_.Free(r);
}

LPCITEMIDLIST PidlRecordList::BuildPidl(uint32_t kind, const KernelId& id, uint32_t position, std::string_view name,
                                        uint32_t extra, const _AUDIODATA* track, std::string_view text) {
  // The unique_ptr owns the block until it is released into records_, so an exception from
  // FillKind frees it.
  std::unique_ptr<uint8_t, ShellFree> block;
  if (packed_) {
    // One block serves every record: each is packed as soon as it is built.
    if (!scratch_) scratch_.reset(static_cast<uint8_t*>(malloc_.Alloc(kPidlBlockSize)));
    if (!scratch_) return nullptr;
  } else {
    block.reset(static_cast<uint8_t*>(malloc_.Alloc(kPidlBlockSize)));
    if (!block) return nullptr;
  }
  Draft d{packed_ ? scratch_.get() : block.get()};
  // The whole block is zeroed so every field a kind leaves alone is zero. Packing stores text only
  // up to its last non-zero byte, so these zeros take no room.
  std::memset(d.p(), 0, kPidlBlockSize);
  // The size field holds kPidlRecordSize, although kPidlBlockSize bytes were zeroed above.
  WriteLittleEndian16(d.p() + pidl_offset::kCb, kPidlRecordSize);
  std::memcpy(d.p() + pidl_offset::kMagic, kPidlMagic, sizeof kPidlMagic);
  d.Set32(pidl_offset::kKind, kind);
  // The id is copied and terminated so its name bytes are cut the way AddTrackRow reproduces with
  // id.Name() followed by zeros.
  KernelId copy = id;
  copy.Terminate();
  // Each key word is written little-endian on its own rather than copying the struct, so the byte
  // order does not depend on the host.
  for (int w = 0; w < 4; ++w) d.Set32(pidl_offset::kId + 4 * static_cast<size_t>(w), copy.key[w]);
  std::memcpy(d.p() + pidl_offset::kId + offsetof(KernelId, name), copy.name, kKernelIdNameSize);
  d.Set32(pidl_offset::kPosition, position);
  d.SetText(pidl_offset::kName, name);
  d.Set32(pidl_offset::kClass, ClassOf(kind));
  FillKind(d, kind, copy, extra, track, text, trackFormat_);

  if (packed_) {
    packed_->Add(PidlItem(d.p(), kPidlBlockSize));
    return platform::AsIdList(d.p());
  }
  // The only step that may throw comes before the hand-over; growing by
  // doubling, since reserving one more each time copies the list at every row.
  if (records_.size() == records_.capacity()) records_.reserve(std::max<size_t>(64, 2 * records_.capacity()));
  records_.push_back(platform::AsIdList(block.release()));
  return records_.back();
}

namespace {
// Whether each text field is cut at its bound as Terminate cuts it.
bool RecordIsTerminated(const _AUDIODATA& r) {
  // A field counts as cut when both terminator bytes are zero and its capacity equals its text
  // size.
  auto cut = [](const auto& field) {
    return field.terminator[0] == 0 && field.terminator[1] == 0 && field.capacity == sizeof field.text;
  };
  if (!cut(r.path)) return false;
  // Path goes through the generic lambda by itself. The other eight fields share the
  // KernelTextField type and are checked in one loop.
  for (const KernelTextField* f : {&r.artist, &r.album, &r.title, &r.genre, &r.comment, &r.composer, &r.text7, &r.text8})
    if (!cut(*f)) return false;
  return true;
}
}  // namespace

bool PidlRecordList::AddTrackRow(uint32_t kind, const KernelId& id, uint32_t position, const _AUDIODATA* track) {
  // Every condition here matches a case where FillTrack would use the given record and Terminate
  // would change nothing. Only then can the record be packed as it is and still give BuildPidl's
  // exact bytes.
  const bool direct = packed_ && track && (kind == ItemTrack || kind == ItemPlaylistEntry) && RecordIsTerminated(*track) &&
                      TheClient().SupportsTagSearch() != 0;
  // Empty name and text are passed here. With tag support FillTrack writes the name anyway.
  if (!direct) return BuildPidl(kind, id, position, "", 0, track, "") != nullptr;
  if (!scratch_) scratch_.reset(static_cast<uint8_t*>(malloc_.Alloc(kPidlBlockSize)));
  if (!scratch_) return false;
  // The bytes before the track record as BuildPidl sets them; the record and
  // the bytes after it are read where they are.
  Draft d{scratch_.get()};
  // Only the bytes before kTrack are zeroed and written. The track record and the tail come from
  // `track` and `tail`.
  std::memset(d.p(), 0, pidl_offset::kTrack);
  WriteLittleEndian16(d.p() + pidl_offset::kCb, kPidlRecordSize);
  std::memcpy(d.p() + pidl_offset::kMagic, kPidlMagic, sizeof kPidlMagic);
  d.Set32(pidl_offset::kKind, kind);
  // The id is not copied or terminated. Only id.Name()'s bytes are copied, and the memset leaves
  // zeros after them, which gives the same bytes as BuildPidl's terminated copy.
  for (int w = 0; w < 4; ++w) d.Set32(pidl_offset::kId + 4 * static_cast<size_t>(w), id.key[w]);
  const std::string_view idName = id.Name();  // as a copy of the id holds it: zeros after
  std::memcpy(d.p() + pidl_offset::kId + offsetof(KernelId, name), idName.data(), idName.size());
  d.Set32(pidl_offset::kPosition, position);
  d.Set32(pidl_offset::kClass, ClassOf(kind));
  if (!trackFormat_) trackFormat_ = SettingString(kTrackDisplayFormatSetting, "");
  d.SetText(pidl_offset::kName, TrackDisplayName(*trackFormat_, *track));
  // This is everything from kUsedKB to the end of the record. It stays zero except Size, the only
  // field FillKind sets there for these two kinds, written at its offset relative to kUsedKB.
  uint8_t tail[kPidlRecordSize - pidl_offset::kUsedKB] = {};
  WriteLittleEndian32(tail + (pidl_offset::kSize - pidl_offset::kUsedKB), track->size);
  packed_->Add(d.p(), *track, tail);
  return true;
}

namespace {
// `v` in decimal, zero-padded to `width` digits (as "%0*u"), without a format string: a listing names every track.
void AppendPadded(std::string& out, uint32_t v, int width) {
  // Sixteen characters hold any 32-bit value, which has at most 10 digits.
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  // Pads only up to `width`: 7 with width 2 gives "07", while 123 with width 2 stays "123" and is
  // never cut.
  for (int n = static_cast<int>(end - digits); n < width; ++n) out += '0';
  out.append(digits, end);
}
}  // namespace

std::string TrackDisplayName(std::string_view format, const _AUDIODATA& t) {
  if (format.empty()) format = kDefaultDisplayPattern;
  std::string out;
  out.reserve(format.size() + 64);
  for (size_t i = 0; i < format.size(); ++i) {
    // A '%' that is the last character is kept as text.
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    switch (format[i + 1]) {
      case 'A': out += t.artist.Get(); break;
      case 'L': out += t.album.Get(); break;
      case 'T': out += t.title.Get(); break;
      case 'G': out += t.genre.Get(); break;
      case 'C': out += GetExtensionForFileType(t.fileType); break;
      case 'N': AppendPadded(out, t.trackNumber, 2); break;
      case 'Y': AppendPadded(out, t.year, 4); break;
      // For an unknown code only the '%' is written and the loop goes on at the next character.
      // For example, "%%A" gives "%" followed by the artist. Tag text goes only into `out`, so it
      // is never scanned for codes.
      default:
        out += format[i];
        continue;  // not a code: the next character is read as text
    }
    // Skips the code letter just used.
    ++i;
  }
  return out;
}

}  // namespace hub
