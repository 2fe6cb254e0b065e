// Run-time library loads.
#include "media/metadata/library_handle.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <utility>
#include <map>
#include <mutex>

#include "common/settings.h"

namespace hub::metadata {

LibraryHandle::LibraryHandle(const std::string& path) {
  // An empty path leaves the handle null, so Symbol returns null and callers treat the library as
  // absent. RTLD_NOW resolves every symbol at load, so a library with unmet dependencies fails
  // here and not in a later call.
  if (!path.empty()) handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

LibraryHandle::~LibraryHandle() {
  if (handle_) ::dlclose(handle_);
}

LibraryHandle& LibraryHandle::operator=(LibraryHandle&& other) noexcept {
  if (this != &other) {
    // The current library is closed before this object takes the other's. The self check keeps the
    // library from being closed while it is still held.
    if (handle_) ::dlclose(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

void* LibraryHandle::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

void* KeptLibrary(const std::string& path) {
  if (path.empty()) return nullptr;
  static std::mutex mutex;
  // The map is never deleted, so the handles outlive static destruction. The mutex serialises
  // lookups and loads made from several threads.
  static auto* loaded = new std::map<std::string, void*>;
  std::lock_guard lock(mutex);
  auto it = loaded->find(path);
  if (it != loaded->end()) return it->second;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // A failed load is tried again next time: the library may be installed meanwhile.
  if (handle) loaded->emplace(path, handle);
  return handle;
}

void* KeptSymbol(void* library, const char* name) { return library ? ::dlsym(library, name) : nullptr; }

std::string SharedLibraryPath(const char* name) {
  std::string path;
  ReadSettingString(name, path, true);
  // A non-empty setting takes precedence over the fallbacks below.
  if (!path.empty()) return path;
  // Without the installer's value, the codec library the system was built against.
  static constexpr std::pair<std::string_view, const char*> kBuiltWith[] = {
      {"libFLAC.dll", HUB_FLAC_SONAME}, {"ogg.dll", HUB_OGG_SONAME}, {"vorbis.dll", HUB_VORBIS_SONAME}};
  // The once flags make each fallback's message print once per process, however often that name is
  // asked for.
  static std::once_flag logged[std::size(kBuiltWith)];
  for (size_t i = 0; i < std::size(kBuiltWith); ++i) {
    if (kBuiltWith[i].first != name) continue;
    std::call_once(logged[i], [&] { std::fprintf(stderr, "No \"%s\" setting: loading %s\n", name, kBuiltWith[i].second); });
    return kBuiltWith[i].second;
  }
  // Any other name without a setting gives an empty path, which KeptLibrary and LibraryHandle both
  // treat as no library.
  return path;
}

}  // namespace hub::metadata

namespace hub {

std::string GetSharedProgramFolder() {
  const char* programFiles = std::getenv("HUB_PROGRAM_FILES");
  // Trailing slashes are stripped so the join has a single slash, with "/opt/" giving "/opt". A
  // lone "/" is kept, and an empty variable counts as unset.
  std::string base = programFiles && *programFiles ? programFiles : "/opt";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/Quorral Software/Shared/";
}

}  // namespace hub
