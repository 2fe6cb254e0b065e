// Writing a database file: formed in memory in table order, then replacing
// the old file whole.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "manager/shoebox/shoebox.h"
#include "manager/shoebox/shoebox_chunks.h"
#include "platform/fs/whole_file.h"

namespace hub {

using namespace shoebox_chunks;

namespace {

// Appends chunks to a buffer; each chunk's total is patched in when it closes.
class ShoeboxWriter {
 public:
  // Keeps a reference to the caller's vector, which must outlive the writer.
  explicit ShoeboxWriter(std::vector<uint8_t>& out) : out_(out) {}

  // The header's other bytes, the total among them, stay zero until End.
  size_t Begin(const Tag& tag, uint16_t payload) {
    // resize zero-fills the new header bytes, so byte 3, bytes 6 and 7 and the total stay zero
    // unless written here. The payload length goes little-endian into bytes 4 and 5, and the
    // returned start is what End needs.
    size_t start = out_.size();
    out_.resize(start + kChunkHeaderSize);
    uint8_t* p = out_.data() + start;
    p[0] = static_cast<uint8_t>(tag[0]);
    p[1] = static_cast<uint8_t>(tag[1]);
    p[2] = kChunkVersion;
    p[4] = static_cast<uint8_t>(payload);
    p[5] = static_cast<uint8_t>(payload >> 8);
    return start;
  }
  // The total counts every byte appended since start, nested chunks included, so inner chunks must
  // end before their parents.
  void End(size_t start) { SetTotal(start, out_.size() - start); }
  void SetTotal(size_t start, size_t total) {
    if (total > std::numeric_limits<uint32_t>::max())
      throw ShoeboxSaveError("database chunk longer than 4 GB", EFBIG);
    // The total is stored little-endian in bytes 8 to 11.
    for (int i = 0; i < 4; ++i) out_[start + 8 + i] = static_cast<uint8_t>(total >> (8 * i));
  }
  void Bytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
  void U32(uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    Bytes(b, 4);
  }
  // A "TS" chunk; an empty text is not written.
  void Text(int id, std::u16string_view text) {
    if (text.empty()) return;
    // The count includes the terminating NUL: "ab" gives count 3 and six bytes of units.
    size_t count = text.size() + 1;
    size_t start = Begin(kTagText, kTextPayloadSize);
    uint8_t payload[4] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(count),
                          static_cast<uint8_t>(count >> 8)};
    Bytes(payload, 4);
    size_t at = out_.size();
    out_.resize(at + count * 2);
    uint8_t* p = out_.data() + at;
    for (char16_t u : text) {
      *p++ = static_cast<uint8_t>(u);
      *p++ = static_cast<uint8_t>(u >> 8);
    }
    // p now points at the last unit slot, which takes the zero terminator.
    p[0] = p[1] = 0;
    End(start);
  }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace

ShoeboxSerializer::ShoeboxSerializer(const Shoebox& db, ShoeboxProgressMonitor* monitor)
    : db_(db), monitor_(monitor) {}

// Restarts from an empty buffer and records the revision the walk belongs to. The reservation is
// only an estimate. The tracks chunk opens first in out_, because the database and body headers go
// into head_ at the end.
void ShoeboxSerializer::StartWalk() {
  if (started_) ++restarts_;
  started_ = true;
  revision_ = db_.Revision();
  formed_ = 0;
  skipped_.clear();
  out_.clear();
  out_.reserve(72 + db_.TrackCount() * 420 + db_.PlaylistCount() * 200);
  tracksChunk_ = ShoeboxWriter(out_).Begin(kTagTracks, 0);
  next_ = db_.Tracks().begin();
  if (monitor_) monitor_->SetStatus("Saving...", static_cast<int>(std::min<size_t>(db_.TrackCount(), INT32_MAX)));
}

// Forms up to `tracks` track chunks a call and answers false while tracks remain. The last call
// closes both tables, builds head_ and sets done_, after which calls return true at once.
bool ShoeboxSerializer::Step(size_t tracks) {
  if (done_) return true;
  // The walk's place names a node of the table, which a change may have reused.
  if (!started_ || db_.Revision() != revision_) StartWalk();
  ShoeboxWriter w(out_);
  const std::u16string& base = db_.BaseFolder();
  for (size_t n = 0; n < tracks && next_ != db_.Tracks().end(); ++n, ++next_) {
    const SBTrackV100& track = *next_;
    ++formed_;
    // The position is reported at the first track and then every kShoeboxProgressEvery tracks.
    if (monitor_ && (formed_ - 1) % kShoeboxProgressEvery == 0) monitor_->SetPosition(formed_);
    // Skipped ids are noted so the playlists leave them out as well.
    if (skip_ && skip_->contains(track.Id())) {
      skipped_.push_back(track.Id());
      continue;
    }
    size_t it = w.Begin(kTagTrack, kSBTrackSize);
    w.Bytes(track.Bytes().data(), track.Bytes().size());
    std::u16string_view path = track.Path();
    // The path is stored relative to the base folder, matched without case: base "/root/" and path
    // "/ROOT/a.mp3" store "a.mp3". A path outside the base throws.
    if (!base.empty() && !path.empty()) {
      if (!StartsWithNoCase(path, base)) throw ShoeboxSaveError("track path outside the player's root", EINVAL);
      w.Text(kTrackTextPath, path.substr(base.size()));
    } else {
      w.Text(kTrackTextPath, path);
    }
    // The path is written above, so the other texts start after kTrackTextFirst.
    for (int id = kTrackTextFirst + 1; id <= kTrackTextLast; ++id) w.Text(id, track.Text(id));
    w.End(it);
  }
  if (next_ != db_.Tracks().end()) return false;
  w.End(tracksChunk_);

  size_t cp = w.Begin(kTagPlaylists, 0);
  for (const SBPlaylistV100& playlist : db_.Playlists()) {
    size_t ip = w.Begin(kTagPlaylist, kSBPlaylistSize);
    if (playlist.items.size() > std::numeric_limits<uint32_t>::max())
      throw ShoeboxSaveError("playlist too long", EFBIG);
    // Ids that name no track stay out of the file (they stay reserved in memory).
    std::array<uint8_t, kSBPlaylistSize> record = playlist.bytes;
    auto written = [&](uint32_t id) {
      return db_.Tracks().Contains(id) && std::find(skipped_.begin(), skipped_.end(), id) == skipped_.end();
    };
    uint32_t count = 0;
    for (uint32_t id : playlist.items) count += written(id) ? 1 : 0;
    // The stored item count is replaced by the number of ids actually written, so it matches the
    // items that follow.
    for (int i = 0; i < 4; ++i) record[kPlaylistOffItemCount + i] = static_cast<uint8_t>(count >> (8 * i));
    w.Bytes(record.data(), record.size());
    for (uint32_t id : playlist.items)
      if (written(id)) w.U32(id);
    w.Text(kPlaylistTextName, playlist.Name());
    w.Text(kPlaylistTextSecond, playlist.SecondText());
    w.End(ip);
  }
  w.End(cp);

  // The chunks that hold the others open the file; their totals count what follows them.
  ShoeboxWriter h(head_);
  // The database chunk's payload is the header record, followed by the owner and second texts.
  size_t bs = h.Begin(kTagDatabase, kShoeboxHeaderSize);
  h.Bytes(db_.Header().bytes.data(), db_.Header().bytes.size());
  h.Text(kHeaderTextOwner, db_.OwnerName());
  h.Text(kHeaderTextSecond, db_.SecondHeaderText());
  size_t ba = h.Begin(kTagBody, 0);
  // The body and database chunks contain the tables, so each total is its head bytes from its
  // start plus the whole of out_; the database total equals the file's length.
  h.SetTotal(ba, head_.size() - ba + out_.size());
  h.SetTotal(bs, head_.size() - bs + out_.size());
  done_ = true;
  return true;
}

// Valid only after Step has returned true: it puts head_ in front of the tables and moves the
// buffer out.
std::vector<uint8_t> ShoeboxSerializer::Take() {
  out_.insert(out_.begin(), head_.begin(), head_.end());
  head_.clear();
  return std::move(out_);
}

std::vector<uint8_t> Shoebox::Serialize(ShoeboxProgressMonitor* monitor) const {
  ShoeboxSerializer serializer(*this, monitor);
  serializer.Step(SIZE_MAX);
  return serializer.Take();
}

int Shoebox::Save(ShoeboxProgressMonitor* monitor, std::string& errorText) {
  monitor_ = monitor;
  // Sets errorText to "stage:0xcode" (stage 2 with error 28 gives "2:0x1C") and returns 0.
  auto fail = [&](int stage, int error) {
    char text[32];
    std::snprintf(text, sizeof text, "%d:0x%X", stage, static_cast<unsigned>(error));
    errorText = text;
    return 0;
  };
  std::vector<uint8_t> bytes;
  try {
    // Any save error, or running out of memory as ENOMEM, is reported at the write stage.
    bytes = Serialize(monitor);
  } catch (const ShoeboxSaveError& e) {
    return fail(platform::kWriteStageWrite, e.error);
  } catch (const std::bad_alloc&) {
    return fail(platform::kWriteStageWrite, ENOMEM);
  }
  // With no file path, the save fails at the create stage with ENOENT.
  if (filePath_.empty()) return fail(platform::kWriteStageCreate, ENOENT);
  platform::Status result = platform::WriteFileAtomically(filePath_, bytes.data(), bytes.size());
  if (!result.ok()) return fail(platform::WriteStageOf(result), result.code());
  return 1;
}

}  // namespace hub
