// The loop command: lists of the player's contents, skins and searches, each
// taken whole before the first pass, so a nested loop cannot move the
// device's walk cursor under an outer one, and copied from the device under
// its lock in short holds, so the body runs without it. A sorted track listing
// is made once for the pages of one change count of the device's tracks, and
// after a change of some records from the one before it.
#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "common/device_track_name.h"
#include "common/kernel_device.h"
#include "common/name_index.h"
#include "common/plain_text.h"
#include "common/query_engine.h"
#include "common/records.h"
#include "common/settings.h"
#include "common/sortable_id_array.h"
#include "common/text.h"
#include "common/track_compare.h"
#include "common/track_name.h"
#include "webserver/http_response.h"
#include "webserver/skins.h"
#include "webserver/stream_source.h"
#include "webserver/template_nodes.h"
#include "webserver/template_text.h"
#include "webserver/track_listing.h"
#include "webserver/web_settings.h"

namespace hub {
namespace {

std::mutex& SearchMutex() {
  static std::mutex m;
  return m;
}

std::vector<KernelId>& SearchResultsStore() {
  static std::vector<KernelId> ids;
  return ids;
}

std::string Printf(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

KernelId IdFromText(std::string_view text, bool& valid) {
  uint64_t id = 0;
  valid = ParseItemId(text, id);
  return KernelId::FromRecordId(id);
}

// The last element of a stream or download address for a name from tags,
// appended to `out`; `scratch` is reused by the caller's many names.
void AppendAddressName(std::string& out, std::string_view name, std::string& scratch) {
  scratch.clear();
  for (char c : name) {
    if (c != '#' && c != '/' && c != '\\') scratch.push_back(c);
  }
  AppendPercentEncodedPathSegment(out, std::string_view(scratch).substr(0, Utf8CutLength(scratch, 255)));
}

std::string AddressName(std::string_view name) {
  std::string out, scratch;
  AppendAddressName(out, name, scratch);
  return out;
}

void AppendDecimal(std::string& out, uint64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

constexpr std::string_view kStreamPrefix = "/stream/";

// A row's sort texts appended to `keys`.
void TakeSortKey(const _AUDIODATA& record, TrackRow& row, std::string& keys) {
  row.keyAt = static_cast<uint32_t>(keys.size());
  auto add = [&](const KernelTextField& field, uint16_t& size) {
    std::string_view text = field.Get();
    keys.append(text);
    size = static_cast<uint16_t>(text.size());
  };
  add(record.artist, row.artistSize);
  add(record.album, row.albumSize);
  add(record.title, row.titleSize);
  add(record.genre, row.genreSize);
  add(record.comment, row.commentSize);
  row.trackNumber = static_cast<int32_t>(record.trackNumber);
  row.bitrate = static_cast<int32_t>(record.bitrate);
  row.year = static_cast<int32_t>(record.year);
  row.size = record.size;
  row.keyLocked = record.locked;
  row.fileType = record.fileType;
}

// The bytes of a row's sort texts, from keyAt.
size_t KeyBytes(const TrackRow& row) {
  return size_t{row.artistSize} + row.albumSize + row.titleSize + row.genreSize + row.commentSize;
}

TrackSortView SortViewOf(const TrackRow& row, std::string_view keys) {
  TrackSortView v;
  size_t at = row.keyAt;
  auto next = [&](uint16_t size) {
    std::string_view text = keys.substr(at, size);
    at += size;
    return text;
  };
  v.artist = next(row.artistSize);
  v.album = next(row.albumSize);
  v.title = next(row.titleSize);
  v.genre = next(row.genreSize);
  v.comment = next(row.commentSize);
  v.trackNumber = row.trackNumber;
  v.bitrate = row.bitrate;
  v.length = static_cast<int32_t>(row.length);
  v.year = row.year;
  v.size = row.size;
  v.locked = row.keyLocked;
  v.fileType = row.fileType;
  return v;
}

// Track names for one listing: the name patterns and the device's tag
// support are read once, however long the list. Naming needs no lock: it
// works on copies of the records.
class TrackNamer {
 public:
  explicit TrackNamer(bool tags)
      : tags_(tags),
        display_(Pattern(CurrentWebSettings()->trackDisplayFormat, kDefaultDisplayPattern)),
        url_(Pattern(CurrentWebSettings()->trackUrlFormat, kDefaultFileNamePattern)) {
    // An address pattern that is the display pattern and more (as the
    // defaults are) starts with the display name: only the rest is filled.
    // A pattern is filled left to right, so the split holds unless the display
    // pattern ends in a '%' that the rest would complete.
    urlExtendsDisplay_ = url_.starts_with(display_) && !display_.ends_with('%');
  }

  bool Tags() const { return tags_; }
  const std::string& DisplayPattern() const { return display_; }
  const std::string& UrlPattern() const { return url_; }

  // `itemName` is the device's name of the track, read only without tags.
  // The row's texts are appended to `texts`.
  void Fill(const KernelId& id, const _AUDIODATA& record, const std::string& itemName, TrackRow& row,
            std::string& texts) const {
    name_.clear();
    if (tags_) {
      AppendTrackPattern(name_, record, display_);
    } else {
      name_ = itemName;
    }
    // One line whatever the tags hold: pages print it into lists and playlists.
    for (char& c : name_) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    row.displayAt = static_cast<uint32_t>(texts.size());
    AppendHtmlEscaped(texts, name_);
    row.urlAt = static_cast<uint32_t>(texts.size());
    row.displaySize = row.urlAt - row.displayAt;
    texts += kStreamPrefix;
    AppendDecimal(texts, id.RecordId());
    row.idSize = static_cast<uint32_t>(texts.size() - row.urlAt - kStreamPrefix.size());
    texts += '/';
    if (!tags_) {
      AppendAddressName(texts, name_, scratch_);
    } else if (urlExtendsDisplay_) {
      AppendTrackPattern(name_, record, std::string_view(url_).substr(display_.size()));
      AppendAddressName(texts, name_, scratch_);
    } else {
      name_.clear();
      AppendTrackPattern(name_, record, url_);
      AppendAddressName(texts, name_, scratch_);
    }
    row.urlSize = static_cast<uint32_t>(texts.size()) - row.urlAt;
    row.length = record.length;
    row.locked = record.locked != 0;
  }

 private:
  static std::string Pattern(const std::string& stored, std::string_view fallback) {
    return stored.empty() ? std::string(fallback) : stored;
  }
  bool tags_;
  std::string display_;
  std::string url_;
  bool urlExtendsDisplay_ = false;
  // Reused by every row: naming allocates only the row's own texts.
  mutable std::string name_;
  mutable std::string scratch_;
};

// Records of a listing are copied this many at a time under the device lock,
// then named without it.
constexpr size_t kRowSlice = 512;

// Copies of the records of some tracks, taken under the device lock, and the
// rows made from them after it is released.
class RecordSlice {
 public:
  RecordSlice() : records_(kRowSlice), names_(kRowSlice), failures_(kRowSlice) {}

  // Before the lock: empties the copies the last slice used (a device may
  // leave a record untouched for an id it does not know), so the lock is
  // held for the copying only.
  void Prepare() {
    for (size_t k = 0; k < used_; ++k) records_[k].Init();
    used_ = 0;
  }

  // Under the lock: copies the record of `id`.
  void Take(KernelDevice& device, const TrackNamer& namer, const KernelId& id, size_t index) {
    size_t k = count_++;
    used_ = count_;
    indexes_[k] = index;
    failures_[k] = nullptr;
    _AUDIODATA& record = records_[k];
    try {
      device.GetTrackInfo(id, record);
      if (!namer.Tags()) names_[k] = device.GetTrackItemName(id);
    } catch (const std::exception&) {
      failures_[k] = std::current_exception();
      record.Init();
    }
  }
  bool Full() const { return count_ == kRowSlice; }

  // Without the lock: the rows of the copies taken, appended to `rows`.
  void MakeRows(const TrackNamer& namer, const std::vector<KernelId>& ids, std::vector<TrackRow>& rows,
                std::string& texts, std::string& keys) {
    for (size_t k = 0; k < count_; ++k) {
      TrackRow& row = rows.emplace_back();
      row.index = indexes_[k];
      row.recordId = ids[row.index].RecordId();
      if (failures_[k]) {
        row.failure = failures_[k];
      } else {
        namer.Fill(ids[row.index], records_[k], names_[k], row, texts);
      }
      row.length = records_[k].length;
      TakeSortKey(records_[k], row, keys);
    }
    count_ = 0;
  }

 private:
  std::vector<_AUDIODATA> records_;
  std::vector<std::string> names_;
  std::vector<std::exception_ptr> failures_;
  std::array<size_t, kRowSlice> indexes_{};
  size_t count_ = 0;
  size_t used_ = 0;  // records written since the last Prepare

  friend class SliceLease;
};

// A listing's record copies, kept for the next listing when it ends: they are
// a megabyte, and fresh memory costs a page fault a page.
class SliceLease {
 public:
  SliceLease() {
    std::lock_guard lock(Mutex());
    if (!Kept().empty()) {
      slice_ = std::move(Kept().back());
      Kept().pop_back();
      slice_->count_ = 0;  // a listing that ended early left its slice half taken
    }
    if (!slice_) slice_ = std::make_unique<RecordSlice>();
  }
  ~SliceLease() {
    std::lock_guard lock(Mutex());
    if (Kept().size() < kKeptSlices) Kept().push_back(std::move(slice_));
  }
  SliceLease(const SliceLease&) = delete;
  SliceLease& operator=(const SliceLease&) = delete;
  RecordSlice* operator->() { return slice_.get(); }

 private:
  static constexpr size_t kKeptSlices = 4;
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::unique_ptr<RecordSlice>>& Kept() {
    static std::vector<std::unique_ptr<RecordSlice>> kept;
    return kept;
  }
  std::unique_ptr<RecordSlice> slice_;
};

// The brief variables of a track row. The map's entries are found once per
// loop: a run only adds variables, so the slots stay valid.
class BriefSlots {
 public:
  BriefSlots(VariableMap& v, const std::string& texts) : v_(v), texts_(texts) {}
  // The variables keep their room from row to row: setting them allocates
  // nothing once they are as long as the longest.
  void Set(const TrackRow& row) {
    if (row.failure) std::rethrow_exception(row.failure);
    if (!id_) {
      id_ = &v_["id"];
      display_ = &v_["displayname"];
      url_ = &v_["stream_url"];
      length_ = &v_["length_secs"];
    }
    id_->assign(texts_, row.urlAt + kStreamPrefix.size(), row.idSize);
    display_->assign(texts_, row.displayAt, row.displaySize);
    url_->assign(texts_, row.urlAt, row.urlSize);
    length_->clear();
    AppendDecimal(*length_, row.length);
  }

 private:
  VariableMap& v_;
  const std::string& texts_;
  std::string* id_ = nullptr;
  std::string* display_ = nullptr;
  std::string* url_ = nullptr;
  std::string* length_ = nullptr;
};

// Room for the texts of `n` rows, a guess that spares most regrowth.
constexpr size_t kRowTextGuess = 160;
constexpr size_t kKeyTextGuess = 64;

bool TagSearch(const PageEnvironment& environment, KernelDevice& device) {
  auto hold = HoldDevice(environment, device);
  return device.SupportsTagSearch() != 0;
}

// The listing of `ids`, in their order, the records copied a slice per hold
// of the device lock.
TrackListing RowsOf(const PageEnvironment& environment, KernelDevice& device, const TrackNamer& namer,
                    std::vector<KernelId> ids) {
  TrackListing listing;
  listing.ids = std::make_shared<const std::vector<KernelId>>(std::move(ids));
  const std::vector<KernelId>& all = *listing.ids;
  listing.rows.reserve(all.size());
  listing.texts.reserve(all.size() * kRowTextGuess);
  listing.keys.reserve(all.size() * kKeyTextGuess);
  SliceLease slice;
  for (size_t i = 0; i < all.size();) {
    slice->Prepare();
    {
      auto hold = HoldDevice(environment, device);
      for (; i < all.size() && !slice->Full(); ++i) slice->Take(device, namer, all[i], i);
    }
    slice->MakeRows(namer, all, listing.rows, listing.texts, listing.keys);
  }
  listing.order.resize(listing.rows.size());
  std::iota(listing.order.begin(), listing.order.end(), size_t{0});
  return listing;
}

// The places of `rows` in the order of their ids, as a listing read in one go
// has them: the sort leaves rows it cannot tell apart in that order.
std::vector<size_t> InIdOrder(const std::vector<TrackRow>& rows) {
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  if (std::is_sorted(rows.begin(), rows.end(), [](const TrackRow& a, const TrackRow& b) { return a.index < b.index; }))
    return order;
  size_t end = 0;
  for (const TrackRow& row : rows) end = std::max(end, row.index + 1);
  constexpr size_t kNone = ~size_t{0};
  std::vector<size_t> at(end, kNone);
  for (size_t k = 0; k < rows.size(); ++k) at[rows[k].index] = k;
  order.clear();
  for (size_t k : at) {
    if (k != kNone) order.push_back(k);
  }
  return order;
}

// Numbers the distinct texts it is given, in the order first met. Open
// addressing in one array, and a copy of each text side by side with the
// others: a listing looks up two texts a row, and the rows' own texts lie all
// over the memory.
class DistinctTexts {
 public:
  uint32_t Number(std::string_view text) {
    if ((spans_.size() + 1) * 2 > slots_.size()) Grow();
    const size_t hash = std::hash<std::string_view>{}(text);
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.number == 0) {
        spans_.push_back({static_cast<uint32_t>(arena_.size()), static_cast<uint32_t>(text.size())});
        arena_.append(text);
        slot = {hash, static_cast<uint32_t>(spans_.size())};
        return slot.number - 1;
      }
      if (slot.hash == hash && Text(slot.number - 1) == text) return slot.number - 1;
    }
  }
  size_t Size() const { return spans_.size(); }
  std::string_view Text(size_t number) const {
    return std::string_view(arena_).substr(spans_[number].at, spans_[number].size);
  }

 private:
  struct Slot {
    size_t hash = 0;
    uint32_t number = 0;  // the text's number + 1; 0: empty
  };
  struct Span {
    uint32_t at, size;
  };
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(64, old.size() * 2), Slot());
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.number == 0) continue;
      size_t i = slot.hash & mask;
      while (slots_[i].number != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  std::vector<Slot> slots_;
  std::vector<Span> spans_;
  std::string arena_;
};

// Ranks of the texts `text(i)` of `n` rows, handed to `rank(i, exact,
// noCase)`: `exact` equal only for equal texts, `noCase` equal for texts
// CompareNoCase calls equal, in CompareNoCase's order; and to
// `distinct(text, exact, noCase)` once for each text. The distinct texts are
// sorted, not the rows: a library has far fewer artists and albums than tracks.
template <typename Text, typename Rank, typename Distinct>
void TextRanks(size_t n, Text text, Rank rank, Distinct distinct) {
  DistinctTexts texts;
  std::vector<uint32_t> numbers(n);
  // Rows side by side mostly share their texts (an album's tracks): a text
  // like the last one is not looked up again.
  std::string_view last;
  uint32_t lastNumber = 0;
  for (size_t i = 0; i < n; ++i) {
    std::string_view t = text(i);
    if (i == 0 || t != last) {
      last = t;
      lastNumber = texts.Number(t);
    }
    numbers[i] = lastNumber;
  }
  std::vector<uint32_t> order(texts.Size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    int c = CompareNoCase(texts.Text(a), texts.Text(b));
    return c != 0 ? c < 0 : texts.Text(a) < texts.Text(b);
  });
  std::vector<uint32_t> noCase(order.size());
  uint32_t r = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && CompareNoCase(texts.Text(order[k - 1]), texts.Text(order[k])) != 0) ++r;
    noCase[order[k]] = r;
  }
  for (size_t i = 0; i < n; ++i) rank(i, numbers[i], noCase[numbers[i]]);
  for (uint32_t k = 0; k < order.size(); ++k) distinct(texts.Text(k), k, noCase[k]);
}

std::string_view AlbumOf(const TrackRow& row, std::string_view keys) {
  return keys.substr(row.keyAt + row.artistSize, row.albumSize);
}
std::string_view ArtistOf(const TrackRow& row, std::string_view keys) { return keys.substr(row.keyAt, row.artistSize); }

// Ranks the album and artist texts of `rows` and answers what they are: the
// ranks `known` gave them where it holds every text (rows marked baseTexts
// already carry theirs), else new ones.
std::shared_ptr<const SortTexts> RankTexts(std::vector<TrackRow>& rows, std::string_view keys,
                                           const std::shared_ptr<const SortTexts>& known) {
  if (known) {
    bool all = true;
    for (TrackRow& row : rows) {
      if (row.baseTexts) continue;
      auto album = known->albums.find(AlbumOf(row, keys));
      auto artist = known->artists.find(ArtistOf(row, keys));
      if (album == known->albums.end() || artist == known->artists.end()) {
        all = false;
        break;
      }
      row.albumRank = album->second.first;
      row.albumNoCaseRank = album->second.second;
      row.artistNoCaseRank = artist->second;
    }
    if (all) return known;
  }
  auto ranked = std::make_shared<SortTexts>();
  TextRanks(
      rows.size(), [&](size_t i) { return AlbumOf(rows[i], keys); },
      [&](size_t i, uint32_t exact, uint32_t noCase) {
        rows[i].albumRank = exact;
        rows[i].albumNoCaseRank = noCase;
      },
      [&](std::string_view text, uint32_t exact, uint32_t noCase) {
        ranked->albums.emplace(text, std::make_pair(exact, noCase));
      });
  TextRanks(
      rows.size(), [&](size_t i) { return ArtistOf(rows[i], keys); },
      [&](size_t i, uint32_t, uint32_t noCase) { rows[i].artistNoCaseRank = noCase; },
      [&](std::string_view text, uint32_t, uint32_t noCase) { ranked->artists.emplace(text, noCase); });
  return ranked;
}

// The order of `rows` in the default track order (locked tracks left out
// when `dropLocked`). A record that could not be fetched sorts as an empty one.
// The order is CompareTrackKeys's; its first steps (the same album by
// number, then artist and album without regard to case) are decided on the
// ranks of the distinct texts (RankTexts), and only rows those leave equal
// are compared whole.
std::vector<size_t> SortRows(const std::vector<TrackRow>& rows, std::string_view keys, bool dropLocked) {
  const size_t n = rows.size();
  // What the first steps read, side by side: the sort moves these, not indexes into the rows.
  struct Head {
    uint32_t album, artistNoCase, albumNoCase;
    int32_t trackNumber;
    uint32_t row;
  };
  std::vector<Head> heads;
  heads.reserve(n);
  for (size_t k : InIdOrder(rows)) {
    const TrackRow& row = rows[k];
    heads.push_back({row.albumRank, row.artistNoCaseRank, row.albumNoCaseRank, row.trackNumber, static_cast<uint32_t>(k)});
  }
  auto before = [&](const Head& a, const Head& b) {
    if (a.album == b.album && a.trackNumber != b.trackNumber) return a.trackNumber < b.trackNumber;
    if (a.artistNoCase != b.artistNoCase) return a.artistNoCase < b.artistNoCase;
    if (a.albumNoCase != b.albumNoCase) return a.albumNoCase < b.albumNoCase;
    return CompareTrackViews(SortViewOf(rows[a.row], keys), SortViewOf(rows[b.row], keys), {}) < 0;
  };
  std::stable_sort(heads.begin(), heads.end(), before);
  std::vector<size_t> order(n);
  for (size_t k = 0; k < n; ++k) order[k] = heads[k].row;
  if (dropLocked) std::erase_if(order, [&](size_t i) { return rows[i].keyLocked != 0; });
  return order;
}

// The ids a listing shows, walked on the device under its lock.
struct IdWalk {
  std::function<std::vector<KernelId>(KernelDevice&)> ids;
  // Whether which tracks it gives depends on their records (a search by
  // tags): a walk of all tracks gives the same ids after changes of records
  // alone.
  bool byRecords = true;
};

// The row of an id in a kept listing, which holds a row for each of its ids.
// Looked for just past the last one found first: a walk of the same tracks
// gives them in the same order.
class BaseRows {
 public:
  explicit BaseRows(const TrackListing& base) : base_(base), ids_(*base.ids), rowOf_(ids_.size()) {
    for (size_t k = 0; k < base.rows.size(); ++k) rowOf_[base.rows[k].index] = k;
  }
  const TrackRow* Find(const KernelId& id) {
    if (next_ < ids_.size() && ids_[next_] == id) return &base_.rows[rowOf_[next_++]];
    if (places_.empty()) {
      places_.reserve(ids_.size());
      for (size_t i = 0; i < ids_.size(); ++i) places_.emplace(ids_[i], i);
    }
    auto it = places_.find(id);
    if (it == places_.end()) return nullptr;
    next_ = it->second + 1;
    return &base_.rows[rowOf_[it->second]];
  }

 private:
  const TrackListing& base_;
  const std::vector<KernelId>& ids_;
  std::vector<size_t> rowOf_;
  size_t next_ = 0;
  std::unordered_map<KernelId, size_t, KernelIdHash> places_;
};

// A sorted track listing: the ids `walk` gives and their records, copied a
// slice per hold of the device lock. When the device changed between two
// holds, the ids are walked again: rows of tracks gone are dropped and tracks
// come are fetched, so the page never shows a track that was deleted before
// its record was read. Each hold fetches a slice, so the listing ends however
// often the device changes. `base`, the same listing kept at an older count:
// when the records of some tracks and tracks added are all that changed
// since, the others keep their rows from it instead of being read again (a
// send to the player adds a track at a time). The rows are left in the
// order their ids were walked. `steady`: every hold found the device at change
// count `count` and of the namer's tag support.
TrackListing SortedTrackRows(const PageEnvironment& environment, KernelDevice& device, const IdWalk& walk,
                             bool dropLocked, const TrackNamer& namer, uint64_t count, bool& steady,
                             const TrackListing* base) {
  TrackListing listing;
  std::vector<TrackRow>& rows = listing.rows;
  std::vector<KernelId> walked;
  const std::vector<KernelId>* ids = &walked;
  std::vector<size_t> pending;
  std::vector<KernelId> changed;
  size_t next = 0;
  uint64_t seen = 0;
  {
    auto hold = HoldDevice(environment, device);
    seen = device.TracksChangeCount();
    steady = seen == count && (device.SupportsTagSearch() != 0) == namer.Tags();
    bool added = false;
    if (base && (base->rows.size() != base->ids->size() ||
                 !device.TracksChangedOrAddedSince(base->changeCount, changed, added))) {
      base = nullptr;
    }
    if (base && !walk.byRecords && !added) {
      ids = base->ids.get();
    } else {
      walked = walk.ids(device);
    }
  }
  rows.reserve(ids->size());
  if (base) {
    // A row is read again when its track changed. Its record id tells most
    // rows apart without reading their ids, which lie all over the memory.
    std::unordered_set<uint64_t> againRecords;
    for (const KernelId& id : changed) againRecords.insert(id.RecordId());
    auto again = [&](const TrackRow& row, const KernelId& id) {
      return againRecords.contains(row.recordId) && std::find(changed.begin(), changed.end(), id) != changed.end();
    };
    listing.keys = base->keys;
    auto take = [&](const TrackRow& row, size_t index) {
      TrackRow& copy = rows.emplace_back(row);
      copy.index = index;
      copy.baseTexts = true;
    };
    if (ids == base->ids.get()) {
      for (const TrackRow& row : base->rows) {
        if (again(row, (*ids)[row.index])) {
          pending.push_back(row.index);
        } else {
          take(row, row.index);
        }
      }
      std::sort(pending.begin(), pending.end());
    } else {
      BaseRows from(*base);
      for (size_t i = 0; i < ids->size(); ++i) {
        const TrackRow* row = from.Find((*ids)[i]);
        if (row && !again(*row, (*ids)[i])) {
          take(*row, i);
        } else {
          pending.push_back(i);
        }
      }
    }
  } else {
    listing.texts.reserve(ids->size() * kRowTextGuess);
    listing.keys.reserve(ids->size() * kKeyTextGuess);
    pending.resize(ids->size());
    std::iota(pending.begin(), pending.end(), size_t{0});
  }
  SliceLease slice;
  while (next < pending.size()) {
    slice->Prepare();
    {
      auto hold = HoldDevice(environment, device);
      if (uint64_t now = device.TracksChangeCount(); now != seen) {
        seen = now;
        steady = false;
        std::vector<KernelId> fresh = walk.ids(device);
        std::unordered_map<KernelId, size_t, KernelIdHash> places;
        places.reserve(fresh.size());
        for (size_t i = 0; i < fresh.size(); ++i) places.emplace(fresh[i], i);
        std::vector<bool> made(fresh.size(), false);
        std::erase_if(rows, [&](TrackRow& row) {
          auto it = places.find((*ids)[row.index]);
          if (it == places.end() || made[it->second]) return true;
          row.index = it->second;
          made[it->second] = true;
          return false;
        });
        walked = std::move(fresh);
        ids = &walked;
        pending.clear();
        for (size_t i = 0; i < ids->size(); ++i) {
          if (!made[i]) pending.push_back(i);
        }
        next = 0;
      }
      for (; next < pending.size() && !slice->Full(); ++next) {
        slice->Take(device, namer, (*ids)[pending[next]], pending[next]);
      }
    }
    slice->MakeRows(namer, *ids, rows, listing.texts, listing.keys);
  }
  listing.ids = base && ids == base->ids.get() ? base->ids : std::make_shared<const std::vector<KernelId>>(std::move(walked));
  listing.sortTexts = RankTexts(rows, listing.keys, base ? base->sortTexts : nullptr);
  listing.order = SortRows(rows, listing.keys, dropLocked);
  return listing;
}

// `listing` with its rows in the order it shows them and their texts one
// after the other in that order: the pages that share it read it front to
// back, not all over the memory. Rows it does not show (locked tracks)
// follow, so the listing keeps a row for each id. `base`: where the rows
// marked so have their texts. The sort's texts stay where they are, unless
// most of them are those of rows no longer listed.
TrackListing InShownOrder(TrackListing listing, const TrackListing* base) {
  TrackListing shown;
  shown.ids = std::move(listing.ids);
  shown.sortTexts = std::move(listing.sortTexts);
  size_t texts = 0, keys = 0;
  for (const TrackRow& row : listing.rows) {
    texts += size_t{row.displaySize} + row.urlSize;
    keys += KeyBytes(row);
  }
  constexpr size_t kKeySlack = 64 * 1024;
  const bool moveKeys = listing.keys.size() <= 2 * keys + kKeySlack;
  if (moveKeys) {
    shown.keys = std::move(listing.keys);
  } else {
    shown.keys.reserve(keys);
  }
  shown.rows.reserve(listing.rows.size());
  shown.texts.reserve(texts);
  std::vector<bool> placed(listing.rows.size(), false);
  auto place = [&](size_t k) {
    const TrackRow& from = listing.rows[k];
    const std::string& arena = from.baseTexts ? base->texts : listing.texts;
    TrackRow& row = shown.rows.emplace_back(from);
    row.baseTexts = false;
    row.displayAt = static_cast<uint32_t>(shown.texts.size());
    row.urlAt = row.displayAt + row.displaySize;
    if (from.urlAt == from.displayAt + from.displaySize) {
      shown.texts.append(arena, from.displayAt, size_t{from.displaySize} + from.urlSize);  // as named
    } else {
      shown.texts.append(arena, from.displayAt, from.displaySize);
      shown.texts.append(arena, from.urlAt, from.urlSize);
    }
    if (!moveKeys) {
      row.keyAt = static_cast<uint32_t>(shown.keys.size());
      shown.keys.append(listing.keys, from.keyAt, KeyBytes(from));
    }
    placed[k] = true;
  };
  for (size_t k : listing.order) place(k);
  shown.order.resize(shown.rows.size());
  std::iota(shown.order.begin(), shown.order.end(), size_t{0});
  for (size_t k = 0; k < listing.rows.size(); ++k) {
    if (!placed[k]) place(k);
  }
  return shown;
}

// The sorted listing of unlocked tracks a loop shows: the one kept for the
// device's count when there is one, else made (from the one kept at an older
// count where it can be), and kept when it may be. `walkName` names the walk
// and what it reads.
std::shared_ptr<const TrackListing> SortedListing(const PageEnvironment& environment, KernelDevice& device,
                                                  std::string walkName, const IdWalk& walk) {
  ListingCache::Key key;
  {
    auto hold = HoldDevice(environment, device);
    key.changeCount = device.TracksChangeCount();
    key.tags = device.SupportsTagSearch() != 0;
  }
  const TrackNamer namer(key.tags);
  key.walk = std::move(walkName);
  key.display = namer.DisplayPattern();
  key.url = namer.UrlPattern();
  ListingCache* cache = environment.listings;
  bool maker = false;
  std::shared_ptr<const TrackListing> base;
  if (cache) {
    if (auto kept = cache->Take(key, maker, &base)) return kept;
  }
  // Ends the making however the listing ends, so pages waiting for it go on.
  struct Making {
    ListingCache* cache;
    const ListingCache::Key& key;
    std::shared_ptr<const TrackListing> kept;
    ~Making() {
      if (cache) cache->Finish(key, std::move(kept));
    }
  } making{maker ? cache : nullptr, key, nullptr};
  if (base && maker && !walk.byRecords) {
    // Nothing it shows changed since (a copy ended): the kept listing is this count's too.
    std::vector<KernelId> changed;
    bool added = false;
    bool same = false;
    {
      auto hold = HoldDevice(environment, device);
      same = device.TracksChangeCount() == key.changeCount && (device.SupportsTagSearch() != 0) == key.tags &&
             base->rows.size() == base->ids->size() &&
             device.TracksChangedOrAddedSince(base->changeCount, changed, added) && changed.empty() && !added;
    }
    if (same) {
      making.kept = base;
      return base;
    }
  }
  bool steady = false;
  TrackListing made = SortedTrackRows(environment, device, walk, true, namer, key.changeCount, steady, base.get());
  // A page that cannot keep its listing had no base either: its rows' texts
  // are its own, and the order it shows them in is read once.
  if (!maker) return std::make_shared<const TrackListing>(std::move(made));
  TrackListing shown = InShownOrder(std::move(made), base.get());
  // A record that could not be read may be read by the next page.
  const bool keep =
      steady && std::none_of(shown.rows.begin(), shown.rows.end(), [](const TrackRow& r) { return r.failure; });
  if (keep) shown.changeCount = key.changeCount;
  auto listing = std::make_shared<const TrackListing>(std::move(shown));
  if (keep) making.kept = listing;
  return listing;
}

std::vector<KernelId> WalkAllTracks(KernelDevice& device) { return device.TrackIds(); }

IdWalk FoundTracksWalk(std::string artist, std::string album, std::string genre) {
  return {[=](KernelDevice& device) {
    return CollectWalk([&](KernelId& id) { return device.FindTracks(id, artist, album, genre); },
                       [&](KernelId& id) { return device.FindNextTrack(id); });
  }};
}

// The full track variables of one track, its record copied under the lock.
// False, setting nothing, when the device holds no such track.
bool SetFullTrack(const PageEnvironment& environment, VariableMap& v, KernelDevice& device, const KernelId& id) {
  _AUDIODATA record;
  std::string itemName;
  bool tags = false;
  {
    auto hold = HoldDevice(environment, device);
    if (device.TrackOp6070(id) == 0) return false;
    tags = device.SupportsTagSearch() != 0;
    record.Init();
    device.GetTrackInfo(id, record);
    if (!tags) itemName = device.GetTrackItemName(id);
  }
  TrackRow row;
  std::string texts;
  TrackNamer(tags).Fill(id, record, itemName, row, texts);
  BriefSlots(v, texts).Set(row);
  v["codec"] = AsciiUpper(GetExtensionForFileType(record.fileType));
  v["title"] = HtmlEscape(record.title.Get());
  v["album"] = HtmlEscape(record.album.Get());
  v["artist"] = HtmlEscape(record.artist.Get());
  v["genre"] = HtmlEscape(record.genre.Get());
  v["comment"] = HtmlEscape(record.comment.Get());
  v["length_secs"] = std::to_string(record.length);
  char text[64];
  std::snprintf(text, sizeof text, "%u:%02u", record.length / 60, record.length % 60);
  v["length_ms"] = text;
  std::snprintf(text, sizeof text, "%02u", record.trackNumber);
  v["tracknum"] = text;
  v["year"] = std::to_string(record.year);
  v["filesize"] = Printf("%.2f MB", record.size / 1048576.0);
  return true;
}

// What a data item's variables show, read under the lock.
struct DataRow {
  KernelId id;
  std::string name;
  int64_t bytes = 0;
};

DataRow DataRowOf(KernelDevice& device, StreamSource* streams, const KernelId& id) {
  DataRow row{id, device.GetDataItemName(id), streams ? streams->DataItemSize(id.RecordId()) : -1};
  if (row.bytes < 0) row.bytes = int64_t{device.GetDataItemSizeKB(id)} * 1024;
  return row;
}

void SetDataItem(VariableMap& v, const DataRow& row) {
  v["id"] = row.id.IdText();
  v["filename"] = HtmlEscape(row.name);
  v["dl_url"] = "/data/" + row.id.IdText() + "/" + AddressName(row.name);
  size_t dot = row.name.rfind('.');
  v["ext"] = HtmlEscape(dot == std::string::npos ? "" : row.name.substr(dot));
  v["filesize"] = Printf("%.2f MB", static_cast<double>(row.bytes) / 1048576.0);
}

// The search: a condition from the form's terms, run through the SQL engine
// (which takes the device lock for as much as it needs). Its rows, in the
// default track order, index into the ids it answers.
TrackListing RunSearch(const PageEnvironment& environment, KernelDevice& device, VariableMap& v,
                       std::vector<std::string> args) {
  for (auto& a : args) a = TrimWhitespace(a);
  const std::string& type = args[1];
  if (type.empty()) return TrackListing();
  std::string condition;
  if (type == "simple") {
    static constexpr const char* kFields[] = {"artist?", "album?", "title?", "genre?"};
    for (int i = 0; i < 4; ++i) {
      if (!args[2 + i].empty()) condition += std::string(kFields[i]) + SqlStringLiteral(args[2 + i]) + " AND ";
    }
    condition += "1=1";
  } else if (type == "advanced") {
    // Blanks arrive as blanks (the query reader turns a "+" of the address
    // into one); a "+" still here was typed, and is the sum operator.
    condition = args[2];
    if (condition.empty()) return TrackListing();
    v["last_sqlquery"] = HtmlEscape(condition);
  } else if (type == "quick") {
    std::string t = SqlStringLiteral(args[2]);
    condition = "artist?" + t + " OR album?" + t + " OR genre?" + t + " OR title?" + t;
  } else {
    v["search_error"] = HtmlEscape("Invalid search type: " + type);
    return TrackListing();
  }
  std::string statement = "SELECT id FROM audio WHERE " + condition + ";";
  SetLastSearchResults({});
  std::vector<KernelId> ids;
  QueryEngine* engine = GetQueryEngine();
  try {
    std::optional<std::vector<std::string>> found;
    if (engine) found = engine->RunSelectIds(device, statement, {});
    if (!found) {
      v["search_error"] = "Only SELECT statements are supported.";
      return TrackListing();
    }
    for (const std::string& id : *found) {
      uint64_t value = 0;
      if (ParseItemId(id, value)) ids.push_back(KernelId::FromRecordId(value));
    }
  } catch (const std::exception& e) {
    std::optional<std::string> sqlError = engine->DescribeFailure(e);
    v["search_error"] = HtmlEscape(sqlError ? "SQL Error: " + *sqlError : "Invalid Query: '" + statement + "'");
    return TrackListing();
  }
  if (ids.empty()) v["search_error"] = "No search results found.";
  TrackListing listing = RowsOf(environment, device, TrackNamer(TagSearch(environment, device)), std::move(ids));
  RankTexts(listing.rows, listing.keys, nullptr);
  listing.order = SortRows(listing.rows, listing.keys, false);
  std::vector<KernelId> sorted;
  sorted.reserve(listing.order.size());
  for (size_t i : listing.order) sorted.push_back((*listing.ids)[listing.rows[i].index]);
  SetLastSearchResults(std::move(sorted));
  (void)WriteSettingString("SQL_LastSearchQuery", statement);  // only what the search page offers next time
  return listing;
}

}  // namespace

std::vector<KernelId> LastSearchResults() {
  std::lock_guard lock(SearchMutex());
  return SearchResultsStore();
}

void SetLastSearchResults(std::vector<KernelId> ids) {
  std::lock_guard lock(SearchMutex());
  SearchResultsStore() = std::move(ids);
}

void SortTracks(KernelDevice& device, std::vector<KernelId>& ids) {
  SortableKernelIdArray sorted(&device);
  sorted.assign(ids.begin(), ids.end());
  sorted.Sort(-1);
  ids.assign(sorted.begin(), sorted.end());
}

std::vector<KernelId> AllUnlockedTracks(KernelDevice& device) {
  SortableKernelIdArray all(&device);
  KernelId id;
  for (int more = device.GetFirstTrack(id); more != 0; more = device.GetNextTrack(id)) all.push_back(id);
  all.SortUnlocked(-1);
  return std::move(static_cast<std::vector<KernelId>&>(all));
}

std::vector<KernelId> FoundTracks(KernelDevice& device, std::string_view artist, std::string_view album,
                                  std::string_view genre, bool skipLocked) {
  SortableKernelIdArray all(&device);
  KernelId id;
  for (int more = device.FindTracks(id, artist, album, genre); more != 0; more = device.FindNextTrack(id)) {
    all.push_back(id);
  }
  if (skipLocked) {
    all.SortUnlocked(-1);
  } else {
    all.Sort(-1);
  }
  return std::move(static_cast<std::vector<KernelId>&>(all));
}

std::string FromUrl(const VariableMap& variables, std::string_view name) {
  auto it = variables.find(name);
  return it == variables.end() ? std::string() : HtmlUnescape(it->second);
}

// Each listing copies what its rows show under the device lock, then runs its
// body for each row without it.
void ExpLoop::Execute(TemplateOutput& output, VariableMap& v, KernelDevice& device) {
  std::vector<std::string> args = arguments_;
  if (args[0] == "from_url") args[0] = FromUrl(v, "ltype");
  for (int i = 1; i <= 5; ++i) {
    if (args[i] == "from_url") args[i] = FromUrl(v, "larg" + std::to_string(i));
  }
  const std::string& type = args[0];
  const PageEnvironment& environment = File()->Environment();
  auto runBody = [&] { RunExpList(body, output, v, device); };
  auto trackRows = [&](const TrackListing& listing) {
    BriefSlots slots(v, listing.texts);
    for (size_t i : listing.order) {
      slots.Set(listing.rows[i]);
      runBody();
    }
  };
  // `walkName`: the type and the arguments the walk reads.
  auto sortedUnlocked = [&](std::string walkName, const IdWalk& walk) {
    trackRows(*SortedListing(environment, device, std::move(walkName), walk));
  };
  StreamSource* streams = environment.streams;

  if (type == "SEARCH" || type == "SEARCHRESULTS" || type == "SKINS") File()->Environment().keepable = false;
  if (type.empty()) return;
  if (type == "AUDIOSINGLE") {
    bool valid = false;
    KernelId id = IdFromText(TrimWhitespace(args[1]), valid);
    // A track the device does not hold shows nothing, not an empty record,
    // and its page is not found.
    if (!valid || !SetFullTrack(environment, v, device, id)) {
      File()->Environment().keepable = false;
      File()->Environment().missingItem = "The player holds no track " + HtmlEscape(Utf8Cut(TrimWhitespace(args[1]), 64)) + ".";
      return;
    }
    runBody();
  } else if (type == "DATASINGLE") {
    bool valid = false;
    KernelId id = IdFromText(TrimWhitespace(args[1]), valid);
    if (!valid) return;
    DataRow row;
    {
      auto hold = HoldDevice(environment, device);
      row = DataRowOf(device, streams, id);
    }
    SetDataItem(v, row);
    runBody();
  } else if (type == "DATAFOLDERS" || type == "DATAFILES") {
    KernelId folder;
    if (!args[1].empty()) {
      bool valid = false;
      folder = IdFromText(TrimWhitespace(args[1]), valid);
      if (!valid) return;
    }
    bool folders = type == "DATAFOLDERS";
    std::vector<DataRow> rows;
    {
      auto hold = HoldDevice(environment, device);
      if (args[1].empty()) device.GetDataRoot(folder);
      std::vector<KernelId> items;
      KernelId child;
      for (int more = device.GetFirstDataChild(folder, child); more != 0;
           more = device.GetNextDataChild(folder, child)) {
        items.push_back(child);
      }
      for (const auto& item : items) {
        if ((device.IsDataFolder(item) != 0) == folders) rows.push_back(DataRowOf(device, streams, item));
      }
    }
    for (const DataRow& row : rows) {
      SetDataItem(v, row);
      runBody();
    }
  } else if (type == "SEARCHRESULTS") {
    trackRows(RowsOf(environment, device, TrackNamer(TagSearch(environment, device)), LastSearchResults()));
  } else if (type == "AUDIOALL") {
    sortedUnlocked(type, {WalkAllTracks, false});
  } else if (type == "AUDIOBYARTIST") {
    sortedUnlocked(type + '\0' + args[1], FoundTracksWalk(args[1], "", ""));
  } else if (type == "AUDIOBYALBUM") {
    sortedUnlocked(type + '\0' + args[2] + '\0' + args[1], FoundTracksWalk(args[2], args[1], ""));
  } else if (type == "AUDIOBYGENRE") {
    sortedUnlocked(type + '\0' + args[1], FoundTracksWalk("", "", args[1]));
  } else if (type == "PLAYLISTS") {
    struct Row {
      std::string name, id;
      int count;
    };
    std::vector<Row> rows;
    {
      auto hold = HoldDevice(environment, device);
      std::vector<KernelId> lists;
      KernelId pl;
      for (int more = device.GetFirstPlaylist(pl); more != 0; more = device.GetNextPlaylist(pl)) lists.push_back(pl);
      for (const auto& p : lists) {
        // Counted by walking: devices differ in what the first call answers.
        KernelId item;
        int count = 0;
        for (int more = device.GetFirstPlaylistItem(p, item); more != 0; more = device.GetNextPlaylistItem(p, item)) {
          ++count;
        }
        rows.push_back({device.GetPlaylistName(p), p.IdText(), count});
      }
    }
    // By name, whatever the case, as the player's Playlists folder lists them.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return CompareNoCase(a.name, b.name) < 0; });
    for (const auto& r : rows) {
      v["name"] = HtmlEscape(r.name);
      v["count"] = std::to_string(r.count);
      v["id"] = r.id;
      runBody();
    }
  } else if (type == "ARTISTS" || type == "ALBUMS" || type == "GENRES") {
    // While the tracks stand still the lists are shared without the lock.
    std::shared_ptr<const NameLists> lists = device.CurrentNameLists();
    if (!lists) {
      auto hold = HoldDevice(environment, device);
      lists = device.TakeNameLists();
    }
    std::vector<NameCount> albumsOfArtist;
    const std::vector<NameCount>* rows = &lists->genres;
    if (type == "ARTISTS") {
      rows = &lists->artists;
    } else if (type == "ALBUMS" && args[1].empty()) {
      rows = &lists->albums;
    } else if (type == "ALBUMS") {
      albumsOfArtist = lists->AlbumsOf(args[1]);
      rows = &albumsOfArtist;
    }
    // The variables keep their room from row to row.
    std::string& name = v["name"];
    std::string& count = v["count"];
    for (const auto& r : *rows) {
      name.clear();
      AppendHtmlEscaped(name, r.name);
      count.clear();
      AppendDecimal(count, static_cast<uint64_t>(r.count));
      runBody();
    }
  } else if (type == "QUEUE") {
    std::vector<KernelId> items;
    int position = 0;
    {
      auto hold = HoldDevice(environment, device);
      KernelId item;
      for (int more = device.GetFirstQueueItem(item); more != 0; more = device.GetNextQueueItem(item)) {
        items.push_back(item);
      }
      position = device.GetQueuePosition();
    }
    TrackListing listing = RowsOf(environment, device, TrackNamer(TagSearch(environment, device)), items);
    const std::vector<TrackRow>& rows = listing.rows;
    BriefSlots slots(v, listing.texts);
    for (size_t i = 0; i < rows.size(); ++i) {
      int index = static_cast<int>(i);
      v["aqnum"] = std::to_string(index + 1);
      bool before = index < position, current = index == position;
      v["status"] = before ? "Already Played" : current ? "Current" : "Not Yet Played";
      v["statuscode"] = before ? "q_alreadyplayed" : current ? "q_current" : "q_notyetplayed";
      slots.Set(rows[i]);
      runBody();
    }
  } else if (type == "PLAYLIST") {
    bool valid = false;
    KernelId pl = IdFromText(TrimWhitespace(args[1]), valid);
    if (!valid) return;
    std::vector<KernelId> items;
    {
      auto hold = HoldDevice(environment, device);
      KernelId item;
      for (int more = device.GetFirstPlaylistItem(pl, item); more != 0; more = device.GetNextPlaylistItem(pl, item)) {
        items.push_back(item);
      }
    }
    TrackListing listing = RowsOf(environment, device, TrackNamer(TagSearch(environment, device)), items);
    const std::vector<TrackRow>& rows = listing.rows;
    BriefSlots slots(v, listing.texts);
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].failure == nullptr && rows[i].locked) continue;
      v["plnum"] = std::to_string(i + 1);
      slots.Set(rows[i]);
      runBody();
    }
  } else if (type == "SKINS") {
    std::string selected = SelectedSkinName();
    for (const auto& name : ListSkins(SkinsFolder())) {
      v["name"] = HtmlEscape(name);
      v["selected"] = name == selected ? "selected" : "";
      runBody();
    }
  } else if (type == "SEARCH") {
    trackRows(RunSearch(environment, device, v, args));
  } else {
    output.Write("Unknown loop type: '" + HtmlEscape(type) + "'.");
  }
}

}  // namespace hub
