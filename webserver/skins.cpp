// Skins folder, skin list and skin file resolution (plain and zipped skins).
#include "webserver/skins.h"

#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <functional>

#include "common/folders.h"
#include "common/product_profile.h"
#include "common/settings.h"
#include "common/text.h"
#include "webserver/web_settings.h"

namespace hub {
namespace {

// Message that ResolveSkinFile gives when the skins folder is empty or is not a folder.
constexpr std::string_view kNoInstallFolder = "Could not read installation directory from the registry.";

// An empty path is refused before stat is called. Because stat follows symbolic links, a link to a
// folder also counts as a folder.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Any entry that stat can reach counts. A symbolic link whose target is missing does not count,
// because stat follows links.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A skin name must be a single entry of the skins folder, so that folder + name cannot leave that
// folder. For example, "Blue" passes, while "a/b", "..\x", "c:" and ".." fail.
bool IsSkinName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The segments of a safe relative path, empty segments and "." dropped.
std::vector<std::string> Segments(std::string_view relative) {
  std::vector<std::string> out;
  size_t pos = 0;
  // The loop runs while pos <= size, so a trailing separator gives a final empty segment, which is
  // then dropped. For example, "a//./b/" gives {"a","b"}. ".." is kept, because callers refuse it
  // first.
  while (pos <= relative.size()) {
    size_t end = relative.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view seg = relative.substr(pos, end - pos);
    if (!seg.empty() && seg != ".") out.emplace_back(seg);
    pos = end + 1;
  }
  return out;
}

// Segments are rejoined with "/" only, so a name given with backslashes comes out with forward
// slashes. For example, {"a","b"} gives "a/b", and an empty list gives "".
std::string Join(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

// `folder`'s entry named `name`, or one differing only in ASCII case.
std::string FindEntryNoCase(const std::string& folder, const std::string& name) {
  // The exact name wins when it exists. Otherwise the first entry that matches ignoring case, in
  // readdir order, is used. If the folder cannot be opened or nothing matches, the name is
  // returned unchanged, so the path is still built and later checks find it missing.
  if (Exists(folder + "/" + name)) return name;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return name;
  std::string found = name;
  while (dirent* e = ::readdir(d)) {
    if (EqualsNoCase(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// True when `path` (resolved, symbolic links followed) lies inside `root`.
bool InsideRoot(const std::string& root, const std::string& path) {
  // Passing nullptr makes realpath allocate its result, and both results are freed below. If
  // either path cannot be resolved, for example because it does not exist, the answer is false.
  char* r = ::realpath(root.c_str(), nullptr);
  char* p = ::realpath(path.c_str(), nullptr);
  bool inside = false;
  if (r && p) {
    std::string rs(r), ps(p);
    // The prefix must be followed by '/', so root "/s/Blue" does not contain "/s/Blue2/x". A path
    // equal to the root counts as inside it.
    inside = ps == rs || (ps.size() > rs.size() && ps.compare(0, rs.size(), rs) == 0 && ps[rs.size()] == '/');
  }
  std::free(r);
  std::free(p);
  return inside;
}

// What the cache of a zipped skin was taken from.
struct ArchiveStamp {
  // Size and modification time in nanoseconds. A change in either means the archive was replaced
  // and its cache is stale.
  int64_t size = -1;
  int64_t mtimeNs = -1;
  bool operator==(const ArchiveStamp&) const = default;
};

// One process-wide lock, held by ResolveZipped for its whole run, so a cache folder is never
// deleted while another thread takes files out into it.
std::mutex& CacheMutex() {
  static std::mutex m;
  return m;
}

// Maps each cache root to the stamp of the archive its files came from. It is touched only under
// CacheMutex.
std::map<std::string, ArchiveStamp>& CacheStamps() {
  static std::map<std::string, ArchiveStamp> stamps;
  return stamps;
}

// Owns one minizip handle for its lifetime. A failed open leaves zip_ null, so Valid must be
// checked first. The expected order of calls is Locate, then OpenCurrent, then Read.
class ZipArchive {
 public:
  explicit ZipArchive(const std::string& path) : zip_(unzOpen64(path.c_str())) {}
  ~ZipArchive() {
    // An entry opened by OpenCurrent is closed before the archive itself.
    if (open_) unzCloseCurrentFile(zip_);
    if (zip_) unzClose(zip_);
  }
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  bool Valid() const { return zip_ != nullptr; }
  // Positions on the entry named `name`, matched as a plain skin's files are:
  // the exact name first, else one that differs only in case. `stored` is
  // the entry's own name.
  bool Locate(const std::string& name, std::string& stored) {
    // Passing 1 asks minizip for a case-sensitive match, so the exact spelling is tried before the
    // scan.
    if (unzLocateFile(zip_, name.c_str(), 1) == UNZ_OK) {
      stored = name;
      return true;
    }
    bool found = false;
    ForEachName([&](const std::string& entry) {
      if (!EqualsNoCase(entry, name)) return true;
      stored = entry;
      found = true;
      return false;
    });
    // The scan moves the current entry, so the stored name is located again to leave the archive
    // positioned on it.
    return found && unzLocateFile(zip_, stored.c_str(), 1) == UNZ_OK;
  }
  // Whether entries lie below `folder` (matched as Locate matches); `stored`
  // is the folder's name as the first such entry spells it.
  bool LocateFolder(const std::string& folder, std::string& stored) {
    bool found = false;
    ForEachName([&](const std::string& entry) {
      // An entry counts only when '/' follows the folder name. So folder "img" matches
      // "IMG/a.png", but not "images/a.png" or a bare entry "img".
      if (entry.size() <= folder.size() || entry[folder.size()] != '/' ||
          !EqualsNoCase(std::string_view(entry).substr(0, folder.size()), folder)) {
        return true;
      }
      stored = entry.substr(0, folder.size());
      found = true;
      return false;
    });
    return found;
  }
  // Records that an entry is open, so the destructor closes it.
  bool OpenCurrent() { return open_ = unzOpenCurrentFile(zip_) == UNZ_OK; }
  // Returns the bytes read, 0 at the end, or a negative value on error, which is the contract
  // CacheEntry's loop relies on.
  int Read(char* buffer, unsigned size) { return unzReadCurrentFile(zip_, buffer, size); }

 private:
  // Calls `visit` with each entry's name until it answers false.
  template <class Visit>
  void ForEachName(Visit visit) {
    for (int r = unzGoToFirstFile(zip_); r == UNZ_OK; r = unzGoToNextFile(zip_)) {
      unz_file_info64 info{};
      char name[4096];
      if (unzGetCurrentFileInfo64(zip_, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) continue;
      // A name that fills the 4096-byte buffer may have been cut short, so it is skipped rather
      // than compared under a wrong name.
      if (info.size_filename >= sizeof name) continue;
      if (!visit(std::string(name, info.size_filename))) return;
    }
  }

  // Null when the archive could not be opened.
  unzFile zip_;
  bool open_ = false;
};

// Writes the located, opened entry to `target` through a temporary name, so a
// reader never sees a partial file.
bool CacheEntry(ZipArchive& zip, const std::string& target) {
  // The target is always cacheRoot + "/" + name, so this yields its folder. CreateFolderPath makes
  // any subfolders that the entry name implies.
  size_t slash = target.rfind('/');
  if (!CreateFolderPath(target.substr(0, slash))) return false;
  std::hash<std::thread::id> hasher;
  // The process id plus a hash of the thread id keeps the temporary names of concurrent writers
  // apart.
  std::string temp = target + ".part" + std::to_string(::getpid()) + "-" +
                     std::to_string(hasher(std::this_thread::get_id()));
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  int64_t total = 0;
  char buffer[4096];
  for (;;) {
    int n = zip.Read(buffer, sizeof buffer);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    total += n;
    // The running total is checked before each write, so an entry that inflates past
    // kMaxSkinEntryBytes stops at the first buffer over the limit.
    if (total > kMaxSkinEntryBytes || std::fwrite(buffer, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) {
      ok = false;
      break;
    }
  }
  // Flush and close errors also count, because buffered bytes may not have reached the file. Only
  // a fully written file is renamed onto the target; otherwise the temporary file is removed.
  if (std::fflush(f) != 0) ok = false;
  if (std::fclose(f) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) std::remove(temp.c_str());
  return ok;
}

// On success `out` is a local path: a cached file, or a folder when the name is empty or names a
// folder. On failure it is the error message.
bool ResolveZipped(const std::string& archive, const std::string& skin, const std::string& relative,
                   std::string& out) {
  struct stat st {};
  if (::stat(archive.c_str(), &st) != 0) {
    out = "Could not open zipped skin.";
    return false;
  }
  // The time is in nanoseconds: for example, 100 s and 5 ns give 100000000005.
  ArchiveStamp stamp{static_cast<int64_t>(st.st_size),
                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  std::string cacheRoot = GetTempFolder(kTempSkin) + skin;
  std::lock_guard lock(CacheMutex());
  auto& stamps = CacheStamps();
  auto it = stamps.find(cacheRoot);
  // A root not yet seen by this process also counts as stale, so files left by an earlier run are
  // deleted before use.
  if (it == stamps.end() || !(it->second == stamp)) {
    // A replaced archive: what was taken out of the old one is stale.
    DeleteFolderTree(cacheRoot);
    stamps[cacheRoot] = stamp;
  }
  // Files are cached under the archive's own names, so a name asked in
  // another case finds the same file, with the same extension, as in a
  // plain skin.
  std::string cachePath = relative.empty() ? cacheRoot : cacheRoot + "/" + relative;
  // Only the requested spelling can hit here. A name in another case falls through to Locate,
  // which maps it to the stored name checked below.
  if (!relative.empty() && Exists(cachePath)) {
    out = cachePath;
    return true;
  }
  ZipArchive zip(archive);
  if (!zip.Valid()) {
    out = "Could not open zipped skin.";
    return false;
  }
  std::string stored;
  // An empty relative name means the skin root itself.
  if (relative.empty() || !zip.Locate(relative, stored)) {
    // A folder of the archive answers as a plain skin's folder does: its
    // index page is looked for by the caller.
    if (!relative.empty() && (!zip.LocateFolder(relative, stored) || !IsSafeSkinRelativePath(stored))) {
      out = kZippedSkinFileMissing;
      return false;
    }
    // The folder is created empty in the cache, so the returned path exists as a folder. Its files
    // are taken out only when they are asked for.
    std::string folder = relative.empty() ? cacheRoot : cacheRoot + "/" + stored;
    if (!CreateFolderPath(folder)) {
      out = "Could not cache file from zipped skin.";
      return false;
    }
    out = folder;
    return true;
  }
  // The name as the archive spells it is the one joined to the cache root, so it is checked before
  // any file is written.
  if (!IsSafeSkinRelativePath(stored)) {
    out = kZippedSkinFileMissing;
    return false;
  }
  std::string target = cacheRoot + "/" + stored;
  // Reached when the request spelled the name differently from an entry that was cached earlier.
  if (Exists(target)) {
    out = target;
    return true;
  }
  // Locate left the archive on this entry, so OpenCurrent opens that entry.
  if (!zip.OpenCurrent()) {
    out = "Could not open file in zipped skin.";
    return false;
  }
  if (!CacheEntry(zip, target)) {
    out = "Could not cache file from zipped skin.";
    return false;
  }
  out = target;
  return true;
}

}  // namespace

std::string SkinsFolder() {
  std::shared_ptr<const WebSettings> settings = CurrentWebSettings();
  const std::string& test = settings->testSkinsDir;
  // A trailing '/' is always added so callers can append a skin name directly. For example, app
  // data "/var/hub" gives "/var/hub/skins/".
  if (!test.empty() && IsFolder(test)) return test.ends_with('/') ? test : test + "/";
  const std::string& appData = settings->appDataDir;
  if (appData.empty()) return {};
  return appData + (appData.ends_with('/') ? "" : "/") + "skins/";
}

std::vector<std::string> ListSkins(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  // A folder that cannot be opened gives an empty list.
  if (!d) return out;
  std::string productExt = AsciiLower(TheProductProfile().skinExtension);
  std::string base = folder.ends_with('/') ? folder : folder + "/";
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!IsSkinName(name)) continue;
    struct stat st {};
    // stat follows links, so a link to a folder or to a skin file is listed. Entries that vanish
    // between readdir and stat are skipped.
    if (::stat((base + name).c_str(), &st) != 0) continue;
    size_t dot = name.rfind('.');
    // The extension runs from the last dot and is lowered: "Blue.KSK" gives ".ksk". A name without
    // a dot can be listed only as a folder.
    std::string ext = dot == std::string::npos ? "" : AsciiLower(name.substr(dot));
    bool skinFile = S_ISREG(st.st_mode) && (ext == ".ksk" || (!productExt.empty() && ext == productExt));
    if (S_ISDIR(st.st_mode) || skinFile) out.push_back(name);
  }
  ::closedir(d);
  // std::sort on strings orders by byte, so upper-case names come before lower-case ones.
  std::sort(out.begin(), out.end());
  return out;
}

std::string SelectedSkinName() {
  std::string name = CurrentWebSettings()->skin;
  // Only the form of the stored name is checked here, not whether that skin still exists.
  return IsSkinName(name) ? name : std::string(kDefaultSkinName);
}

bool SelectSkin(std::string_view name) {
  std::string folder = SkinsFolder();
  if (folder.empty() || !IsSkinName(name)) return false;
  auto skins = ListSkins(folder);
  // The name must equal a listed entry exactly, including case.
  if (std::find(skins.begin(), skins.end(), name) == skins.end()) return false;
  if (!WriteSettingString("KW_Skin", name).ok()) return false;
  // The request that chose it shows it already.
  WebSettingsForRequest::Refresh();
  return true;
}

// Both separators count, so "a\..\b" is refused. Empty segments such as "a//b" and a trailing
// separator are allowed, and Segments drops them later.
bool IsSafeSkinRelativePath(std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos || relative.find(':') != std::string_view::npos) return false;
  if (!relative.empty() && (relative.front() == '/' || relative.front() == '\\')) return false;
  size_t pos = 0;
  while (pos <= relative.size()) {
    size_t end = relative.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = relative.size();
    // Each segment is compared to ".." exactly, so "..." and "..a" pass.
    if (relative.substr(pos, end - pos) == "..") return false;
    pos = end + 1;
  }
  return true;
}

bool ResolveSkinFile(std::string_view relativeText, std::string& out) {
  if (!IsSafeSkinRelativePath(relativeText)) {
    out = "Invalid file name.";
    return false;
  }
  std::vector<std::string> segments = Segments(relativeText);
  std::string folder = SkinsFolder();
  if (folder.empty() || !IsFolder(folder)) {
    out = kNoInstallFolder;
    return false;
  }
  std::string skin = SelectedSkinName();
  std::string skinPath = folder + skin;
  struct stat st {};
  // A missing skin entry takes the plain path, so the result names a path that does not exist, and
  // callers see a missing file.
  bool exists = ::stat(skinPath.c_str(), &st) == 0;
  if (exists && !S_ISDIR(st.st_mode)) return ResolveZipped(skinPath, skin, Join(segments), out);

  std::string path = skinPath;
  // Each segment is matched inside the path built so far. For example, "IMG/Logo.PNG" becomes
  // "img/logo.png" when those entries exist.
  for (const auto& segment : segments) path += "/" + FindEntryNoCase(path, segment);
  // Only an existing path can be resolved by realpath. A link inside the skin that points outside
  // it is refused here.
  if (Exists(path) && !InsideRoot(skinPath, path)) {
    out = "Invalid file name.";
    return false;
  }
  out = path;
  return true;
}

bool InstallDefaultSkin(const std::string& source) {
  std::string folder = SkinsFolder();
  if (folder.empty() || source.empty() || !IsFolder(source)) return false;
  std::string target = folder + std::string(kDefaultSkinName);
  // An existing "Default" is left untouched and counts as success.
  if (Exists(target)) return true;
  // Copied beside, then renamed: a half-copied skin is never "Default".
  std::error_code ec;
  std::string temp = target + ".installing";
  // A temporary folder left by an interrupted install is cleared first.
  std::filesystem::remove_all(temp, ec);
  std::filesystem::create_directories(folder, ec);
  std::filesystem::copy(source, temp, std::filesystem::copy_options::recursive, ec);
  // The rename runs only after a copy with no error, and any error removes the temporary folder.
  if (!ec) std::filesystem::rename(temp, target, ec);
  if (ec) std::filesystem::remove_all(temp, ec);
  // Success is judged by whether "Default" exists, so an install by another process at the same
  // moment also gives true.
  return Exists(target);
}

std::string ShippedDefaultSkin() {
  std::error_code ec;
  // The program's path is read from the /proc/self/exe link. If it cannot be read, the result is
  // empty.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::filesystem::path dir = exe.parent_path();
  // Searches the program's folder and up to two parents. For /opt/hub/bin/hub it tries
  // /opt/hub/bin/share/hub/skins/Default, then /opt/hub/share/..., then /opt/share/....
  for (int up = 0; up < 3 && !dir.empty(); ++up, dir = dir.parent_path()) {
    std::filesystem::path candidate = dir / "share/hub/skins" / std::string(kDefaultSkinName);
    if (IsFolder(candidate.string())) return candidate.string();
  }
  return {};
}

}  // namespace hub
