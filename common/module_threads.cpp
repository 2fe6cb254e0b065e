// The module's services that own threads, and their stop at the module's end.
#include "common/module_threads.h"

#include <cstdlib>

namespace hub {

// Constant-initialised, so a service asked for while statics are being made finds them.
constinit std::mutex ModuleThreads::mutex_;
constinit std::vector<std::pair<const void*, std::unique_ptr<ModuleThreads::Service>>> ModuleThreads::services_;

ModuleThreads::Service* ModuleThreads::FindLocked(const void* key) {
  for (auto& [k, service] : services_)
    if (k == key) return service.get();
  return nullptr;
}

void ModuleThreads::AddLocked(const void* key, std::unique_ptr<Service> service) {
  services_.emplace_back(key, std::move(service));
  // Where no holder stopped them, the module's end does (exit, or the
  // library's unload): registered after whatever the service was made after,
  // so it runs before those statics are destroyed. glibc ties an atexit call
  // to the module that made it, so an unloaded library leaves none behind.
  std::atexit([] { StopAll(); });
}

void ModuleThreads::StopAll() {
  std::vector<std::pair<const void*, std::unique_ptr<Service>>> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(services_);
  }
  // Outside the lock: a service's last job may ask for another service.
  while (!taken.empty()) taken.pop_back();
}

}  // namespace hub
