// The owner of the threads a module starts on first use and keeps while it is
// loaded (the tag writer, the reaper of started programs, picture loaders,
// timed tag reads, conversions): each is a service made here on first use.
// The module's lifetime holder (hubwarden's module objects, the shell
// library's unload) stops them all at a defined point, while the code they run
// and what they use still exist. Each module (the program, each copy of the
// shell library) has its own, as the library binds its own objects.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace hub {

class ModuleThreads {
 public:
  // The service of type T (default-constructible; its destructor stops and
  // joins its threads), made on first use. Valid until StopAll.
  template <typename T>
  static T& Get();
  // Destroys the services, the last made first, each joining its threads. A
  // service asked for afterwards is made anew. Called where the module ends,
  // when no other thread uses a service any more; never from a service's own
  // thread.
  static void StopAll();

 private:
  struct Service {
    virtual ~Service() = default;
  };
  template <typename T>
  struct Held final : Service {
    T value;
  };
  template <typename T>
  static inline const char key_ = 0;

  // Under mutex_: the service kept for `key`, or null.
  static Service* FindLocked(const void* key);
  static void AddLocked(const void* key, std::unique_ptr<Service> service);

  static std::mutex mutex_;
  static std::vector<std::pair<const void*, std::unique_ptr<Service>>> services_;  // in the order made
};

template <typename T>
T& ModuleThreads::Get() {
  std::lock_guard lock(mutex_);
  if (Service* found = FindLocked(&key_<T>)) return static_cast<Held<T>*>(found)->value;
  auto made = std::make_unique<Held<T>>();
  T& value = made->value;
  AddLocked(&key_<T>, std::move(made));
  return value;
}

// Stops the module's threads where it ends: a member of the holder's module
// objects, declared so that it goes before what the threads use.
class ModuleThreadsScope {
 public:
  ModuleThreadsScope() = default;
  ~ModuleThreadsScope() { ModuleThreads::StopAll(); }
  ModuleThreadsScope(const ModuleThreadsScope&) = delete;
  ModuleThreadsScope& operator=(const ModuleThreadsScope&) = delete;
};

}  // namespace hub
