// The drag loop and the registration of drop targets, in this process and,
// through a helper window per registered window, for other processes.
#include "platform/shell/drag_drop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

#include "platform/fs/whole_file.h"
#include "platform/paths.h"
#include "platform/shell/clipboard.h"
#include "platform/shell/stored_data_object.h"
#include "platform/ui/driver.h"
#include "platform/window/window.h"

namespace hub::platform {
namespace {

namespace fs = std::filesystem;

// One registered window: its target, holding the reference taken in RegisterDragDrop, and its
// hidden helper child, or 0 when none could be made.
struct Registration {
  IDropTarget* target = nullptr;
  WindowHandle helper = 0;
};

// Shared by all threads; every access below takes mutex first.
struct DropRegistry {
  std::mutex mutex;
  std::map<WindowHandle, Registration> byWindow;
  // Proxies of drags from other processes, by drag id, while they are over us.
  std::map<uint32_t, IDataObject*> proxies;
};

DropRegistry& Registrations() {
  // Allocated once and never deleted, so it stays usable while other statics are destroyed.
  static DropRegistry* r = new DropRegistry;
  return *r;
}

// The four names are registered on the first call and cached. which is one of kEnter..kDrop and
// indexes the array.
uint32_t MessageNumber(int which) {
  static const uint32_t numbers[4] = {RegisterWindowMessageName("HubDragEnter"), RegisterWindowMessageName("HubDragOver"),
                                      RegisterWindowMessageName("HubDragLeave"), RegisterWindowMessageName("HubDrop")};
  return numbers[which];
}
enum { kEnter, kOver, kLeave, kDrop };

// Each drag's files live in a folder named by its id as eight hex digits, so id 0x2a gives
// ".../dragdrop/0000002a".
std::string DragFolder(uint32_t id) {
  char name[16];
  std::snprintf(name, sizeof name, "%08x", id);
  return RuntimeDir() + "/dragdrop/" + name;
}

// Returns the target with an added reference that the caller must release (both callers wrap it in
// ComPtr). Returns null when the window is not registered.
IDropTarget* TargetOf(WindowHandle window) {
  auto& r = Registrations();
  std::lock_guard lock(r.mutex);
  auto it = r.byWindow.find(window);
  if (it == r.byWindow.end()) return nullptr;
  it->second.target->AddRef();
  return it->second.target;
}

// The data of a drag from another process: the formats written at enter, the
// bytes written just before the drop.
IDataObject* MakeProxy(uint32_t id) {
  std::string folder = DragFolder(id);
  std::vector<uint8_t> f;
  // The format list is capped at 1 MiB. Without a readable, decodable list there is no proxy, and
  // the enter answers -1.
  if (!ReadWholeFile(folder + "/formats", 1 << 20, f).ok()) return nullptr;
  auto formats = DecodeClipboard(f.data(), f.size());
  if (!formats) return nullptr;
  std::vector<uint16_t> numbers;
  for (const auto& x : *formats) numbers.push_back(x.format);
  // Bytes are fetched lazily. Each request rereads and decodes the whole data file, which the
  // source writes only just before the drop, so a request earlier in the drag yields nothing.
  return CreateDeferredDataObject(numbers, [folder](uint16_t format) -> std::optional<std::vector<uint8_t>> {
    std::vector<uint8_t> d;
    if (!ReadWholeFile(folder + "/data", size_t(256) << 20, d).ok()) return std::nullopt;
    auto all = DecodeClipboard(d.data(), d.size());
    if (!all) return std::nullopt;
    for (auto& x : *all)
      if (x.format == format) return std::move(x.bytes);
    return std::nullopt;
  });
}

// The helper's procedure: a drag message from another process for its parent's target.
int64_t HelperProc(WindowHandle helper, uint32_t message, uint64_t wParam, int64_t lParam) {
  // Maps the message to kEnter..kDrop; any other message goes to the default window procedure.
  int which = -1;
  for (int i = kEnter; i <= kDrop; ++i)
    if (message == MessageNumber(i)) which = i;
  if (which < 0) return DefaultWindowProc(helper, message, wParam, lParam);
  auto info = GetWindowInfo(helper);
  if (!info) return -1;
  // The helper's parent is the registered window. A parent no longer registered answers -1.
  ComPtr<IDropTarget> target(TargetOf(info->parent));
  if (!target) return -1;
  uint32_t id = static_cast<uint32_t>(wParam);
  // lParam carries the key state in its low 32 bits and the allowed effects in its high 32, as
  // DragSession::Remote packs them. The reply is the chosen effect, or -1 for none.
  uint32_t keys = static_cast<uint32_t>(lParam & 0xFFFFFFFF);
  uint32_t effect = static_cast<uint32_t>(static_cast<uint64_t>(lParam) >> 32);
  auto& r = Registrations();
  ComPtr<IDataObject> proxy;
  {
    // An existing proxy gets its own reference under the lock, so a forget on another thread
    // cannot free it while this call still uses it.
    std::lock_guard lock(r.mutex);
    auto it = r.proxies.find(id);
    if (it != r.proxies.end()) {
      it->second->AddRef();
      proxy = ComPtr<IDataObject>(it->second);
    }
  }
  // Enter always builds a fresh proxy. One left from an earlier enter with the same id is released
  // and replaced.
  if (which == kEnter) {
    proxy = ComPtr<IDataObject>(MakeProxy(id));
    if (!proxy) return -1;
    std::lock_guard lock(r.mutex);
    // The map keeps its own reference apart from the ComPtr's, so the proxy lives until leave or
    // drop removes it.
    proxy->AddRef();
    if (auto it = r.proxies.find(id); it != r.proxies.end()) it->second->Release();
    r.proxies[id] = proxy.get();
  }
  auto forget = [&] {
    std::lock_guard lock(r.mutex);
    if (auto it = r.proxies.find(id); it != r.proxies.end()) {
      it->second->Release();
      r.proxies.erase(it);
    }
  };
  HRESULT hr = E_FAIL;
  switch (which) {
    // No point crosses processes, so a remote target always sees an empty ShellPoint.
    case kEnter: hr = target->DragEnter(proxy.get(), keys, ShellPoint{}, &effect); break;
    // Over and drop fail when no proxy is known for the id, that is, when no enter was seen.
    case kOver: hr = proxy ? target->DragOver(keys, ShellPoint{}, &effect) : E_FAIL; break;
    case kLeave:
      hr = target->DragLeave();
      // After leave, and likewise after drop, the proxy is released whatever the target answered.
      forget();
      break;
    case kDrop:
      hr = proxy ? target->Drop(proxy.get(), keys, ShellPoint{}, &effect) : E_FAIL;
      forget();
      break;
  }
  // A failed target call becomes -1, which Remote turns into DROPEFFECT_NONE.
  return Succeeded(hr) ? static_cast<int64_t>(effect) : -1;
}

bool EnsureHelperClass() {
  static std::once_flag once;
  // Whether it took is asked below: a class of that name is all a helper needs.
  std::call_once(once, [] { (void)RegisterWindowClass(kDropTargetHelperClass, HelperProc); });
  return IsWindowClassRegistered(kDropTargetHelperClass);
}

// Where the steps of one drag go: a target of this process, or one of another
// process reached through its helper window.
class DragSession {
 public:
  // data gets no added reference; the caller of DoDragDrop keeps it alive for the session's life.
  DragSession(IDataObject* data) : data_(data) {}
  // Destruction sends a leave to any target still entered and removes the drag folder with its
  // format and data files.
  ~DragSession() {
    Leave();
    if (!folder_.empty()) {
      std::error_code ec;
      fs::remove_all(folder_, ec);
    }
  }

  // Moves over `window`; answers the effect the target gives.
  uint32_t Over(WindowHandle window, uint32_t keys, ShellPoint point, uint32_t okEffects) {
    // A change of window ends the drag on the old target before entering the new one. Window 0
    // means the pointer is over no window.
    if (window != window_) {
      Leave();
      window_ = window;
      if (window == 0) return DROPEFFECT_NONE;
      local_ = ComPtr<IDropTarget>(TargetOf(window));
      // A window of another process has no registration here, so the session looks for its helper
      // child instead.
      if (!local_) helper_ = FindChildWindowByClass(window, kDropTargetHelperClass);
      uint32_t effect = okEffects;
      if (local_) {
        if (Failed(local_->DragEnter(data_, keys, point, &effect))) effect = DROPEFFECT_NONE;
      } else if (helper_) {
        effect = Remote(kEnter, keys, okEffects, kDragSendTimeoutMs);
      } else {
        effect = DROPEFFECT_NONE;
      }
      // The answer is masked by okEffects, so a target cannot pick an effect the source did not
      // allow.
      return effect & okEffects;
    }
    uint32_t effect = okEffects;
    if (local_) {
      if (Failed(local_->DragOver(keys, point, &effect))) effect = DROPEFFECT_NONE;
    } else if (helper_) {
      effect = Remote(kOver, keys, okEffects, kDragSendTimeoutMs);
    } else {
      effect = DROPEFFECT_NONE;
    }
    return effect & okEffects;
  }

  // A drop ends the session's target: window_ becomes 0, so a later Over would enter afresh.
  uint32_t Drop(uint32_t keys, ShellPoint point, uint32_t okEffects) {
    uint32_t effect = okEffects;
    if (local_) {
      if (Failed(local_->Drop(data_, keys, point, &effect))) effect = DROPEFFECT_NONE;
      local_.Reset();
    } else if (helper_) {
      // The rendered bytes are written just before the drop message. If that fails, the target
      // gets a leave instead of a drop.
      if (!WriteFormats(true)) {
        Leave();
        return DROPEFFECT_NONE;
      }
      // Uses kDropSendTimeoutMs rather than the drag time-out used for enter, over and leave.
      effect = Remote(kDrop, keys, okEffects, kDropSendTimeoutMs);
      helper_ = 0;
    } else {
      effect = DROPEFFECT_NONE;
    }
    window_ = 0;
    return effect & okEffects;
  }

  // With no target entered, this only resets the fields, so the destructor, Drop and DoDragDrop
  // may each call it in turn.
  void Leave() {
    if (local_) local_->DragLeave();
    else if (helper_) Remote(kLeave, 0, 0, kDragSendTimeoutMs);
    local_.Reset();
    helper_ = 0;
    window_ = 0;
  }

 private:
  // The format list (at enter) or every rendered format (before the drop).
  bool WriteFormats(bool withBytes) {
    // The folder is made on the first write. A random odd id, so never 0, is tried up to eight
    // times; an id whose folder already exists is retried, and any other mkdir failure ends the
    // write.
    if (folder_.empty()) {
      std::random_device rd;
      for (int tries = 0; tries < 8 && folder_.empty(); ++tries) {
        id_ = rd() | 1;
        std::string f = DragFolder(id_);
        if (!EnsurePrivateDir(RuntimeDir() + "/dragdrop").ok()) return false;
        // mkdir fails with EEXIST on an existing folder, so two drags never share one.
        if (::mkdir(f.c_str(), 0700) == 0) folder_ = f;
        else if (errno != EEXIST) return false;
      }
      if (folder_.empty()) return false;
    }
    std::vector<StoredFormat> formats;
    for (const FORMATETC& f : OfferedFormats(data_)) {
      if (!(f.tymed & TYMED_HGLOBAL)) continue;
      // At enter only the format numbers are written, with empty bytes; rendering every format
      // waits for the drop.
      if (!withBytes) {
        formats.push_back(StoredFormat{f.cfFormat, {}});
      } else if (auto bytes = TakeFormatBytes(data_, f.cfFormat)) {
        formats.push_back(StoredFormat{f.cfFormat, std::move(*bytes)});
      }
    }
    auto bytes = EncodeClipboard(formats);
    // Two separate files, so the data written before the drop does not replace the list MakeProxy
    // read at enter.
    std::string file = folder_ + (withBytes ? "/data" : "/formats");
    return WriteFileAtomically(file, bytes.data(), bytes.size(), 0600).ok();
  }

  uint32_t Remote(int which, uint32_t keys, uint32_t okEffects, uint32_t timeoutMs) {
    // The format list is written before the enter message is sent, because the helper's MakeProxy
    // reads it at once.
    if (which == kEnter && !WriteFormats(false)) return DROPEFFECT_NONE;
    int64_t result = -1;
    // okEffects goes in the high 32 bits and keys in the low, so okEffects 3 with keys 1 gives
    // 0x0000000300000001.
    int64_t lParam = static_cast<int64_t>(uint64_t(okEffects) << 32 | keys);
    // A failed or timed-out send, or a negative reply, counts as no effect.
    if (!SendWindowMessage(helper_, MessageNumber(which), id_, lParam, timeoutMs, &result).ok() || result < 0)
      return DROPEFFECT_NONE;
    return static_cast<uint32_t>(result);
  }

  IDataObject* data_;
  WindowHandle window_ = 0;
  ComPtr<IDropTarget> local_;
  WindowHandle helper_ = 0;
  uint32_t id_ = 0;
  std::string folder_;
};

// Continues while the left button is held, drops once it is released and cancels on escape.
class SimpleDropSource final : public ComObject<IDropSource, IID_IDropSource> {
 public:
  HRESULT QueryContinueDrag(bool escape, uint32_t keys) override {
    if (escape) return DRAGDROP_S_CANCEL;
    return keys & MK_LBUTTON ? S_OK : DRAGDROP_S_DROP;
  }
  HRESULT GiveFeedback(uint32_t) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

 private:
  // Private, so code outside the class cannot delete an instance or make one on the stack.
  ~SimpleDropSource() = default;
};

}  // namespace

// Only a window owned by this process can be registered, with one target per window. The target
// keeps a reference until RevokeDragDrop.
HRESULT RegisterDragDrop(ShellWindow window, IDropTarget* target) {
  if (!target) return E_INVALIDARG;
  auto info = GetWindowInfo(window);
  if (!info || info->ownerPid != static_cast<uint32_t>(::getpid())) return DRAGDROP_E_INVALIDHWND;
  auto& r = Registrations();
  {
    std::lock_guard lock(r.mutex);
    if (r.byWindow.count(window)) return DRAGDROP_E_ALREADYREGISTERED;
    target->AddRef();
    r.byWindow[window] = Registration{target, 0};
  }
  // The helper is made outside the lock. If none can be made, the window stays registered for
  // drags from this process only.
  WindowHandle helper = EnsureHelperClass() ? CreateHiddenWindow(kDropTargetHelperClass, "drop target", window) : 0;
  std::lock_guard lock(r.mutex);
  // The entry is looked up again, since a revoke on another thread may have removed it in the
  // meantime.
  if (auto it = r.byWindow.find(window); it != r.byWindow.end()) it->second.helper = helper;
  return S_OK;
}

HRESULT RevokeDragDrop(ShellWindow window) {
  // The entry is copied and erased under the lock; the helper and the target are released after
  // the lock is dropped.
  Registration reg;
  {
    auto& r = Registrations();
    std::lock_guard lock(r.mutex);
    auto it = r.byWindow.find(window);
    if (it == r.byWindow.end()) return DRAGDROP_E_NOTREGISTERED;
    reg = it->second;
    r.byWindow.erase(it);
  }
  // Refused only on another thread than the registering one: the helper then ends with that thread.
  if (reg.helper) (void)DestroyWindow(reg.helper);
  // Releases the reference taken at registration.
  reg.target->Release();
  return S_OK;
}

HRESULT DoDragDrop(IDataObject* data, IDropSource* source, uint32_t okEffects, uint32_t* effect) {
  // effect is cleared before the argument checks, so a caller that passes it reads DROPEFFECT_NONE
  // on every return other than a drop.
  if (effect) *effect = DROPEFFECT_NONE;
  if (!data || !source || !effect) return E_INVALIDARG;
  DragSession session(data);
  // The drag starts with the left button taken as held.
  uint32_t keys = MK_LBUTTON;
  WindowHandle window = 0;
  ShellPoint point;
  uint32_t shown = DROPEFFECT_NONE;
  for (;;) {
    ui::DragStep step = ui::TheUiDriver().NextDragStep();
    bool escape = step.kind == ui::DragStep::Kind::Escape;
    if (step.kind == ui::DragStep::Kind::Keys) keys = step.keys;
    // A release clears every mouse button, so a source that checks MK_LBUTTON, as SimpleDropSource
    // does, answers DRAGDROP_S_DROP.
    if (step.kind == ui::DragStep::Kind::Release) keys &= ~(MK_LBUTTON | MK_RBUTTON | MK_MBUTTON);
    HRESULT hr = source->QueryContinueDrag(escape, keys);
    if (hr == DRAGDROP_S_CANCEL || Failed(hr)) {
      session.Leave();
      return DRAGDROP_S_CANCEL;
    }
    // A drop while the last target showed no effect is treated as a cancel, and the target gets a
    // leave.
    if (hr == DRAGDROP_S_DROP) {
      if (shown == DROPEFFECT_NONE) {
        session.Leave();
        return DRAGDROP_S_CANCEL;
      }
      *effect = session.Drop(keys, point, okEffects);
      return DRAGDROP_S_DROP;
    }
    // Only Over steps move the window and point. Key and release steps re-ask the current target
    // with the new keys.
    if (step.kind == ui::DragStep::Kind::Over) {
      window = step.window;
      point = ShellPoint{step.point.x, step.point.y};
    }
    shown = session.Over(window, keys, point, okEffects);
    source->GiveFeedback(shown);
  }
}

IDropSource* CreateSimpleDropSource() { return new SimpleDropSource; }

}  // namespace hub::platform
