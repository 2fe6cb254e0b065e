// CDropSource, CDropTarget and the drop routines of the namespace.
#include "shell/namespace/drop_target.h"

#include <cstdio>

#include "common/explorer_refresh.h"
#include "common/shell_routines.h"
#include "common/sortable_id_array.h"
#include "platform/shell/clipboard_format.h"
#include "platform/shell/drop_files.h"
#include "platform/shell/stored_data_object.h"
#include "platform/ui/ui_types.h"
#include "shell/namespace/command_support.h"
#include "shell/namespace/data_object.h"
#include "shell/namespace/kernel_id_list.h"
#include "shell/namespace/selection_commands.h"
#include "shell/namespace/the_client.h"
#include "shell/namespace/transfer_services.h"

namespace hub {

using namespace hub::platform;

namespace {

// Shared by the drop target and the drag source. It is set while a drag is over a target that
// takes the namespace's own ids, and CDropSource reads it on release to decide whether to prepare
// file data. It is atomic, so both sides may touch it without a lock.
std::atomic<bool> g_overOwnNamespace{false};

constexpr const char* kNotADropTarget = "This folder is not a valid drop target";
constexpr const char* kInvalid = "The drop object is invalid.";
constexpr const char* kDropOnSegment = "Please drop directly to either Internal Memory or the SmartMedia card.";

using commands::Plural;

// Two-pass snprintf: the first call, with a null buffer, returns the needed length, and the second
// writes into a string of that size, with its terminator landing in the slot std::string keeps
// after the last character. A negative length yields an empty string.
template <class... A>
std::string Format(const char* pattern, A... args) {
  int n = std::snprintf(nullptr, 0, pattern, args...);
  std::string out(n > 0 ? n : 0, '\0');
  std::snprintf(out.data(), out.size() + 1, pattern, args...);
  return out;
}

// Targets that take the namespace's own ids.
bool TakesIds(const PidlItem& t) {
  switch (t.Kind()) {
    case FolderPlaylist:
    case FolderData: return true;
    case FolderTrackList: return t.SubKind() != kTrackListAll && t.SubKind() != 2;
    case FolderCategory: return t.SubKind() == 1 || t.SubKind() == 5;
    default: return false;
  }
}

// Targets that take the computer's files.
bool TakesFiles(uint32_t kind) {
  // Unlike TakesIds, segments take files and playlists do not; subkinds are not consulted.
  return kind == FolderSegment || kind == FolderTrackList || kind == FolderCategory || kind == FolderData;
}

// Tracks are queued in order. An exception partway leaves the earlier tracks queued and returns 0;
// 1 means success, which Drop turns into a copy effect.
int QueueDroppedTracks(const std::vector<KernelId>& ids) {
  try {
    for (const KernelId& id : ids) TheClient().EnqueueTrack(id);
    Inform(Format("%d track%s queued.", static_cast<int>(ids.size()), Plural(ids.size())));
    RefreshExplorerAfterConnect();
    return 1;
  } catch (const std::exception& e) {
    ReportClientException("Could not queue track(s).", e);
    return 0;
  }
}

// Maps the target's subkind to one tag field (5 artist, 6 album, 7 genre) through a pointer to
// member, so one loop updates whichever field applies. Each track's full record is read, changed
// and written back, so its other fields are kept.
int SetTagFieldOnDrop(const std::vector<KernelId>& ids, const PidlItem& target) {
  const char* field = nullptr;
  KernelTextField _AUDIODATA::*member = nullptr;
  switch (target.SubKind()) {
    case 5: field = "artist", member = &_AUDIODATA::artist; break;
    case 6: field = "album", member = &_AUDIODATA::album; break;
    case 7: field = "genre", member = &_AUDIODATA::genre; break;
    default: Inform(std::string(kNotADropTarget) + "."); return 0;
  }
  // "[ All: X ]" lists an artist's tracks: its text is the artist, its name is not.
  std::string value(target.SubKind() == 5 && !target.Text().empty() ? target.Text() : target.Name());
  std::string question = Format("This will change the %s to '%s' on %d track%s.  Are you sure?", field, value.c_str(),
                                static_cast<int>(ids.size()), Plural(ids.size()));
  // Any answer but Yes returns 0 with nothing changed.
  if (ShowMessage(question, ui::kMbYesNo | ui::kMbIconQuestion) != ui::kIdYes) return 0;
  try {
    KernelDevice& d = TheClient();
    // If a write fails partway, the tracks before it keep the new value.
    for (const KernelId& id : ids) {
      _AUDIODATA record{};
      d.GetTrackInfo(id, record);
      (record.*member).Set(value);
      d.SetTrackInfo(id, record);
    }
  } catch (const std::exception& e) {
    ReportClientException("Could not change tag fields.", e);
    return 0;
  }
  Inform(Format("Changed %s to '%s' on %d track%s.", field, value.c_str(), static_cast<int>(ids.size()),
                Plural(ids.size())));
  RefreshExplorerAfterConnect();
  return 1;
}

int CreatePlaylistFromDrop(const std::vector<KernelId>& ids, const std::string& payloadName) {
  // The source's name travels with the ids; the one kept in this process is
  // for sources that wrote none.
  std::string kept = TakeLastDraggedName();
  // A non-empty name from the payload wins; otherwise the kept name is used.
  std::string name = payloadName.empty() ? kept : payloadName;
  int result = GetSelectionCommands().CreatePlaylist(false, name, ids, true);
  if (result < 0) {
    Inform("Could not create playlist using drop items.");
    return 0;
  }
  Inform(Format("Playlist '%s' created with %d track%s.", name.c_str(), result, Plural(result)));
  return 1;
}

}  // namespace

void SetDragOverOwnNamespace(bool over) { g_overOwnNamespace.store(over); }
bool DragOverOwnNamespace() { return g_overOwnNamespace.load(); }

// The middle button gives a link when links are allowed; otherwise the effect is copy if copy is
// allowed, and never move. For example, copy|move allowed with the left button gives copy, while
// move alone gives none.
uint32_t DropEffectFor(bool accept, uint32_t keyState, uint32_t allowed) {
  if (!accept) return DROPEFFECT_NONE;
  if ((keyState & MK_MBUTTON) && (allowed & DROPEFFECT_LINK)) return DROPEFFECT_LINK;
  return allowed & DROPEFFECT_COPY ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

// --- CDropSource

CDropSource::CDropSource(CDataObject* data) : data_(data) {
  if (data_) data_->AddRef();
}

CDropSource::~CDropSource() {
  if (data_) data_->Release();
}

HRESULT CDropSource::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDropSource) {
    *out = static_cast<IDropSource*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

uint32_t CDropSource::AddRef() { return refs_.Increment(); }

uint32_t CDropSource::Release() {
  uint32_t n = refs_.Decrement();
  if (n == 0) delete this;
  return n;
}

// Escape cancels and a held left button continues. On release, the drop is cancelled when the last
// feedback reported no effect; otherwise, away from the namespace's own id targets, the data
// object prepares its file form before the drop goes ahead.
HRESULT CDropSource::QueryContinueDrag(bool escapePressed, uint32_t keyState) {
  if (escapePressed) return DRAGDROP_S_CANCEL;
  if (keyState & MK_LBUTTON) return S_OK;
  if (!data_) return DRAGDROP_S_DROP;
  if (lastEffect_ == DROPEFFECT_NONE) return DRAGDROP_S_CANCEL;
  if (!DragOverOwnNamespace()) data_->PrepareDropFiles();
  return DRAGDROP_S_DROP;
}

// Records the effect the target reported, so QueryContinueDrag can cancel a drop that nothing
// accepts.
HRESULT CDropSource::GiveFeedback(uint32_t effect) {
  lastEffect_ = effect;
  return DRAGDROP_S_USEDEFAULTCURSORS;
}

// --- CDropTarget

CDropTarget::CDropTarget(LPCITEMIDLIST target) : target_(CopyIdList(malloc_, target)) {}

CDropTarget::~CDropTarget() = default;

HRESULT CDropTarget::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDropTarget) {
    *out = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

uint32_t CDropTarget::AddRef() { return refs_.Increment(); }

uint32_t CDropTarget::Release() {
  uint32_t n = refs_.Decrement();
  if (n == 0) delete this;
  return n;
}

// Data offering the no-transfer-to-self format comes from this namespace. It is refused as files
// everywhere but can still be taken as ids. A target list of two bytes or less (only the
// terminator, the root) takes files only.
bool CDropTarget::Accepts(IDataObject* data) {
  if (!data) return false;
  bool self = OffersFormat(data, NoTransferToSelfFormat());
  // The root takes the computer's files (it says so when the player is empty).
  if (!target_ || GetIdListSize(target_.get()) <= 2) return !self && OffersFormat(data, CF_HDROP);
  try {
    PidlItem t = PidlItem::LastOf(target_.get());
    if (TakesIds(t)) {
      // The flag is set before the format test, so it stays set over any id-taking target even
      // when the data offers no ids; DragLeave and Drop clear it.
      SetDragOverOwnNamespace(true);
      if (OffersFormat(data, KernelIdListFormat())) return true;
    }
    // The namespace's own items are never copied into the device as files.
    if (self) return false;
    return TakesFiles(t.Kind()) && OffersFormat(data, CF_HDROP);
  } catch (const CPidlException&) {
    return false;
  }
}

// accept_ is recomputed on each entry; every DragOver reuses it without looking at the data again.
HRESULT CDropTarget::DragEnter(IDataObject* data, uint32_t keyState, ShellPoint, uint32_t* effect) {
  accept_ = false;
  accept_ = Accepts(data);
  if (effect) *effect = DropEffectFor(accept_, keyState, *effect);
  return S_OK;
}

HRESULT CDropTarget::DragOver(uint32_t keyState, ShellPoint, uint32_t* effect) {
  if (effect) *effect = DropEffectFor(accept_, keyState, *effect);
  return S_OK;
}

HRESULT CDropTarget::DragLeave() {
  SetDragOverOwnNamespace(false);
  accept_ = false;
  return S_OK;
}

// The drag state is cleared first, so it is reset on every path. The root takes only files and
// refuses them on devices with memory segments; other targets prefer ids when both are offered.
// Failures are reported and S_OK is still returned, with a copy effect only when a routine
// returned non-zero.
HRESULT CDropTarget::Drop(IDataObject* data, uint32_t, ShellPoint, uint32_t* effect) {
  if (effect) *effect = DROPEFFECT_NONE;
  SetDragOverOwnNamespace(false);
  accept_ = false;
  if (!data) return E_INVALIDARG;
  // Asks only for global-memory media. A medium that is obtained is released by the drop routine
  // it goes to.
  auto take = [&](uint16_t format, STGMEDIUM& medium) {
    FORMATETC f{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return data->GetData(&f, &medium) == S_OK;
  };
  int result = 0;
  try {
    if (!target_ || GetIdListSize(target_.get()) <= 2) {
      if (TheClient().HasMemorySegments()) {
        Inform(kDropOnSegment);
      } else {
        STGMEDIUM m;
        if (take(CF_HDROP, m)) result = DropPcFiles(m, nullptr);
        else Inform(kInvalid);
      }
    } else {
      CPidlLast t = CPidlLast::FromList(target_.get());
      STGMEDIUM m;
      if (OffersFormat(data, KernelIdListFormat())) {
        // When ids are offered, files are never tried, even if the ids cannot be read.
        result = take(KernelIdListFormat(), m) ? DropKernelIds(m, t) : (Inform(kInvalid), 0);
      } else if (TakesFiles(t.Item().Kind()) && OffersFormat(data, CF_HDROP)) {
        result = take(CF_HDROP, m) ? DropPcFiles(m, target_.get()) : (Inform(kInvalid), 0);
      } else {
        Inform(kNotADropTarget);
      }
    }
  } catch (const CPidlException&) {
    Inform(kNotADropTarget);
  } catch (const std::exception& e) {
    ReportClientException("Could not perform drop transfer.", e);
  }
  if (effect) *effect = result ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  return S_OK;
}

// --- The drop routines

int DropKernelIds(STGMEDIUM& medium, const CPidlLast& target) {
  // The payload is parsed while the memory is locked, and the medium is released before any device
  // work or message. Routing by target: the queue enqueues; artist, album and genre lists (and
  // category subkind 5) set a tag; category subkind 1 creates a playlist; a playlist receives the
  // tracks. Any other target returns 0 without a message.
  std::optional<KernelIdListPayload> payload;
  {
    GlobalLockScope lock(medium.tymed == TYMED_HGLOBAL ? medium.hGlobal : nullptr);
    if (lock.bytes()) payload = ParseKernelIdList(lock.bytes(), lock.size());
  }
  ReleaseStgMedium(&medium);
  if (!payload) {
    Inform(kInvalid);
    return 0;
  }
  if (payload->ids.empty()) {
    Inform("The drop object contained no items.");
    return 0;
  }
  const PidlItem& t = target.Item();
  uint32_t sub = t.SubKind();
  if (t.Kind() == FolderTrackList && sub == kTrackListQueue) return QueueDroppedTracks(payload->ids);
  if ((t.Kind() == FolderTrackList && (sub == kTrackListArtist || sub == kTrackListAlbum || sub == kTrackListGenre)) ||
      (t.Kind() == FolderCategory && sub == 5))
    return SetTagFieldOnDrop(payload->ids, t);
  if (t.Kind() == FolderCategory && sub == 1) return CreatePlaylistFromDrop(payload->ids, payload->draggedName);
  if (t.Kind() == FolderPlaylist) {
    return GetSelectionCommands().AddTracksToPlaylist(t.Id(), payload->ids);
  }
  return 0;
}

// Uses the same lock, parse and release sequence as DropKernelIds. A null or root target stages
// the files to KernelId(0) unless the device has segments. Data folders use drop staging and every
// other target uses transfer staging, both with the target's id.
int DropPcFiles(STGMEDIUM& medium, LPCITEMIDLIST target) {
  std::optional<std::vector<std::string>> paths;
  {
    GlobalLockScope lock(medium.tymed == TYMED_HGLOBAL ? medium.hGlobal : nullptr);
    if (lock.bytes()) paths = ParseDropFiles(lock.bytes(), lock.size());
  }
  ReleaseStgMedium(&medium);
  if (!paths) {
    Inform(kInvalid);
    return 0;
  }
  try {
    const TransferServices& t = GetTransferServices();
    if (!target || GetIdListSize(target) <= 2) {
      if (TheClient().HasMemorySegments()) {
        Inform(kDropOnSegment);
        return 0;
      }
      t.StageTransferToDevice(KernelId(0), *paths);
      return 1;
    }
    PidlItem last = PidlItem::LastOf(target);
    if (last.Kind() == FolderData) t.StageDropToDevice(last.Id(), *paths);
    else t.StageTransferToDevice(last.Id(), *paths);
    return 1;
  } catch (const CPidlException&) {
    Inform(std::string(kNotADropTarget) + ".");
  } catch (const std::exception& e) {
    ReportClientException("Could not perform drop transfer.", e);
  }
  return 0;
}

}  // namespace hub
