// The variables a page starts with: the player's state and the query pairs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "webserver/http_request.h"
#include "webserver/template_file.h"

namespace hub {

class KernelDevice;

// The query pairs of a request path (the text after its first "?", as sent):
// pieces cut at "&" and their first "=", then each name and value decoded
// ("+" as a blank, percent escapes), values passable-decoded.
// Raw values; the variable map holds them HTML-escaped.
VariableMap QueryPairs(std::string_view path);

// What a page shows of the player, read under the device lock as raw values:
// the texts are made from them after the lock is let go, so a page's turn
// with the lock is a few copies among many pages.
struct DeviceFacts {
  std::string model, owner, hardware, firmware;
  int storageTotalKB = 0, storageFreeKB = 0;
  int volume = 0;
  bool paused = false;
};
// What pages show of a connected player, kept with the device change count
// it was read at: pages made while the count stands still take it without the
// device lock. The storage changes with other programs' writes too, so what
// is kept serves for kMaxAge at most.
class KeptDeviceFacts {
 public:
  static constexpr std::chrono::milliseconds kMaxAge{1000};
  // The facts kept for `count` if read less than kMaxAge before `now`, or null.
  std::shared_ptr<const DeviceFacts> Find(uint64_t count, std::chrono::steady_clock::time_point now) const;
  // `readAt`: when the read began (before the lock was asked for).
  void Keep(uint64_t count, std::chrono::steady_clock::time_point readAt, std::shared_ptr<const DeviceFacts> facts);

 private:
  mutable std::mutex mutex_;
  uint64_t count_ = 0;                           // under mutex_
  std::chrono::steady_clock::time_point readAt_;  // under mutex_
  std::shared_ptr<const DeviceFacts> facts_;     // under mutex_
};

// All but the storage, read in the caller's hold of the device lock.
DeviceFacts ReadDeviceFacts(KernelDevice& device);
// The storage, read without the caller holding the lock: the device asks its
// volume without it.
void ReadDeviceSpace(KernelDevice& device, DeviceFacts& facts);

// Fills `variables` in the documented order. Texts from the request or the
// player are HTML-escaped as they are set.
void SetRequestVariables(const DeviceFacts& device, const HttpRequest& request, VariableMap& variables);
void SetRequestVariables(KernelDevice& device, const HttpRequest& request, VariableMap& variables);

}  // namespace hub
