// The computer's side of drag and drop in nshost.
#include "transfer_verbs.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "platform/shell/clipboard_format.h"
#include "platform/shell/drag_drop.h"
#include "platform/shell/drop_files.h"
#include "platform/shell/stored_data_object.h"
#include "platform/window/window.h"
#include "view_table.h"

namespace hub::nshost {
namespace {

using namespace hub::platform;
namespace fs = std::filesystem;

// The byte limit for one file name; FreeName shortens the stem to keep a numbered name under it.
constexpr size_t kMaxNameBytes = 255;

// accept_ is set by DragEnter and read by DragOver; Drop ignores it and reads CF_HDROP from the
// data object again on its own.
class ComputerFolderTarget final : public ComObject<IDropTarget, IID_IDropTarget> {
 public:
  explicit ComputerFolderTarget(std::string folder) : folder_(std::move(folder)) {}
  // Offers copy only when the data carries CF_HDROP and the source allows copy; move and link are
  // never offered, and any other case answers none.
  HRESULT DragEnter(IDataObject* data, uint32_t, ShellPoint, uint32_t* effect) override {
    accept_ = OffersFormat(data, CF_HDROP);
    if (effect) *effect = accept_ && (*effect & DROPEFFECT_COPY) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }
  // Answers from the accept_ decided at DragEnter, because DragOver gets no data object to
  // inspect.
  HRESULT DragOver(uint32_t, ShellPoint, uint32_t* effect) override {
    if (effect) *effect = accept_ && (*effect & DROPEFFECT_COPY) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT DragLeave() override {
    accept_ = false;
    return S_OK;
  }
  // The effect is set to none first, so an unreadable file list, or a drop where every copy
  // failed, reports none. A path that fails is printed and skipped, and the rest are still copied.
  HRESULT Drop(IDataObject* data, uint32_t, ShellPoint, uint32_t* effect) override {
    if (effect) *effect = DROPEFFECT_NONE;
    auto bytes = TakeFormatBytes(data, CF_HDROP);
    auto paths = bytes ? ParseDropFiles(bytes->data(), bytes->size()) : std::nullopt;
    if (!paths) {
      Print("drop: the file list cannot be read\n");
      return S_OK;
    }
    size_t copied = 0;
    for (const std::string& p : *paths) {
      fs::path from(p);
      fs::path to = FreeName(fs::path(folder_) / from.filename());
      std::error_code ec;
      // With the recursive option a dropped folder is copied whole; the error-code overload
      // reports a failure in ec and does not throw.
      fs::copy(from, to, fs::copy_options::recursive, ec);
      if (ec) {
        Print("drop: could not copy %s: %s\n", p.c_str(), ec.message().c_str());
        continue;
      }
      Print("copied: %s\n", to.string().c_str());
      ++copied;
    }
    if (effect && copied) *effect = DROPEFFECT_COPY;
    return S_OK;
  }

 private:
  // The destructor is private, so code outside the class cannot destroy the object directly.
  ~ComputerFolderTarget() = default;
  // Returns `wanted` when nothing exists there; otherwise it tries " (2)", " (3)" and so on before
  // the extension until a name is free, so "song.flac" becomes "song (2).flac". An error from
  // exists counts as not existing.
  static fs::path FreeName(const fs::path& wanted) {
    std::error_code ec;
    if (!fs::exists(wanted, ec)) return wanted;
    for (int n = 2;; ++n) {
      std::string mark = " (" + std::to_string(n) + ")", extension = wanted.extension().string();
      std::string stem = wanted.stem().string();
      // A name holds 255 bytes: the stem gives way, on a character boundary, to the number.
      size_t room = kMaxNameBytes > mark.size() + extension.size() ? kMaxNameBytes - mark.size() - extension.size() : 0;
      if (stem.size() > room) {
        while (room > 0 && (static_cast<unsigned char>(stem[room]) & 0xC0) == 0x80) --room;
        stem.resize(room);
      }
      fs::path p = wanted.parent_path() / (stem + mark + extension);
      if (!fs::exists(p, ec)) return p;
    }
  }
  std::string folder_;
  bool accept_ = false;
};

// Holds one reference to `inner`, taken in the constructor and released in the destructor. last_
// remembers the previous answer so that DragOver prints only when it changes.
class ReportingTarget final : public ComObject<IDropTarget, IID_IDropTarget> {
 public:
  ReportingTarget(IDropTarget* inner, std::string place) : inner_(inner), place_(std::move(place)) { inner_->AddRef(); }
  HRESULT DragEnter(IDataObject* data, uint32_t keys, ShellPoint point, uint32_t* effect) override {
    HRESULT hr = inner_->DragEnter(data, keys, point, effect);
    // A null effect pointer is recorded and printed as 0, that is "none".
    last_ = effect ? *effect : 0;
    Print("drag: %s\n", EffectName(last_).c_str());
    // Flushed at enter and at drop so those lines reach stdout at once; the DragOver lines are not
    // flushed.
    std::fflush(stdout);
    return hr;
  }
  HRESULT DragOver(uint32_t keys, ShellPoint point, uint32_t* effect) override {
    uint32_t before = last_;
    HRESULT hr = inner_->DragOver(keys, point, effect);
    last_ = effect ? *effect : 0;
    if (last_ != before) Print("drag: %s\n", EffectName(last_).c_str());
    return hr;
  }
  HRESULT DragLeave() override {
    Print("drag: left\n");
    return inner_->DragLeave();
  }
  HRESULT Drop(IDataObject* data, uint32_t keys, ShellPoint point, uint32_t* effect) override {
    HRESULT hr = inner_->Drop(data, keys, point, effect);
    // Prints the effect that the inner target left after its own Drop returned.
    Print("drop: %s onto %s\n", EffectName(effect ? *effect : 0).c_str(), place_.c_str());
    std::fflush(stdout);
    return hr;
  }

 private:
  ~ReportingTarget() { inner_->Release(); }
  IDropTarget* inner_;
  std::string place_;
  uint32_t last_ = ~0u;
};

}  // namespace

IDropTarget* CreateComputerFolderTarget(const std::string& folder) { return new ComputerFolderTarget(folder); }
IDropTarget* CreateReportingTarget(IDropTarget* inner, const std::string& place) {
  return new ReportingTarget(inner, place);
}

// Maps each entry's file name to its size (0 for a directory) and its last write time as a raw
// tick count. Errors from a single entry's stat are not checked, and a folder that cannot be read
// gives the entries gathered so far, which is none if it cannot be opened.
FolderFiles LookAtFolder(const std::string& folder) {
  FolderFiles files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code statError;
    const uintmax_t size = it->is_directory(statError) ? 0 : it->file_size(statError);
    const auto time = it->last_write_time(statError);
    files[it->path().filename().string()] = {size, static_cast<int64_t>(time.time_since_epoch().count())};
  }
  return files;
}

// Reports names that are new or whose size or time differ. Removed files are not reported. Given
// before {a:(10,t1)} and now {a:(10,t1), b:(5,t2)}, it prints ".../b" and returns true.
bool PrintCopiedInto(const std::string& folder, const FolderFiles& before) {
  std::vector<std::string> copied;
  for (const auto& [name, look] : LookAtFolder(folder)) {
    auto it = before.find(name);
    if (it == before.end() || it->second != look) copied.push_back(name);
  }
  // As a drop into a computer folder says it.
  for (const std::string& name : copied) Print("copied: %s\n", (fs::path(folder) / name).string().c_str());
  return !copied.empty();
}

// Link is tested before copy and copy before move, so a mask of copy and move prints "copy".
std::string EffectName(uint32_t effect) {
  if (effect & DROPEFFECT_LINK) return "link";
  if (effect & DROPEFFECT_COPY) return "copy";
  if (effect & DROPEFFECT_MOVE) return "move";
  return "none";
}

// The function-local static makes the class registration and window creation happen on the first
// call only; each later call returns the same window. The window procedure hands every message to
// the default one.
ShellWindow DropPlaceWindow() {
  static ShellWindow window = [] {
    // Registered once here; without it the window below is 0 and no drop place is given.
    (void)RegisterWindowClass("NshostDropPlace", [](WindowHandle w, uint32_t m, uint64_t wp, int64_t lp) {
      return DefaultWindowProc(w, m, wp, lp);
    });
    return CreateHiddenWindow("NshostDropPlace", "drop place");
  }();
  return window;
}

// Each path is resolved against the current directory, checked to exist and normalized lexically:
// "." and ".." are folded and links are not resolved. Order is kept, and the first missing path
// throws, so no partial list is returned.
std::vector<std::string> AbsolutePaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    std::error_code ec;
    fs::path full = fs::absolute(p, ec);
    if (ec || !fs::exists(full, ec)) throw std::runtime_error("no such file: " + p);
    out.push_back(full.lexically_normal().string());
  }
  return out;
}

}  // namespace hub::nshost
