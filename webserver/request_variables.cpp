// Request variables of a page.
#include "webserver/request_variables.h"

#include <locale.h>

#include <ctime>
#include <utility>

#include "common/kernel_device.h"
#include "common/text.h"
#include "common/version.h"
#include "webserver/http_request.h"
#include "webserver/http_response.h"
#include "webserver/template_text.h"

namespace hub {
namespace {

// Today as "%A, %B %d, %Y" in the C locale, whatever the process's locale.
std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Zero-filled, so the result is empty when newlocale fails and strftime_l is never called.
  char text[128] = {};
  locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  if (c) {
    strftime_l(text, sizeof text, "%A, %B %d, %Y", &local, c);
    freelocale(c);
  }
  return text;
}

}  // namespace

// Example: "/p?a=1&b&c=x" gives a="1" and c="x". The piece "b" has no '=' and is skipped. When a
// name repeats, the later value replaces the earlier one. The `<=` bound lets a trailing empty
// piece be looked at, then pos ends at size + 1.
VariableMap QueryPairs(std::string_view path) {
  VariableMap pairs;
  size_t q = path.find('?');
  if (q == std::string_view::npos) return pairs;
  std::string_view query = path.substr(q + 1);
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(pos, amp - pos);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      pairs[DecodeQueryPiece(piece.substr(0, eq))] = PassableDecode(DecodeQueryPiece(piece.substr(eq + 1)));
    }
    pos = amp + 1;
  }
  return pairs;
}

std::shared_ptr<const DeviceFacts> KeptDeviceFacts::Find(uint64_t count, std::chrono::steady_clock::time_point now) const {
  std::lock_guard lock(mutex_);
  // Returns null when nothing is kept, when the count differs, or when the facts are kMaxAge old
  // or older: exactly 1000 ms already counts as stale.
  if (!facts_ || count_ != count || now - readAt_ >= kMaxAge) return nullptr;
  return facts_;
}

void KeptDeviceFacts::Keep(uint64_t count, std::chrono::steady_clock::time_point readAt,
                           std::shared_ptr<const DeviceFacts> facts) {
  // Declared before the lock guard, so it is destroyed after the guard releases the mutex. That
  // way the last reference to the previous facts is dropped outside the lock.
  std::shared_ptr<const DeviceFacts> old;  // let go of outside the lock
  std::lock_guard lock(mutex_);
  old = std::exchange(facts_, std::move(facts));
  count_ = count;
  readAt_ = readAt;
}

DeviceFacts ReadDeviceFacts(KernelDevice& device) {
  DeviceFacts f;
  f.model = device.GetModelName();
  f.owner = device.GetOwnerName();
  f.hardware = device.GetHardwareVersion();
  f.firmware = device.GetFirmwareVersion();
  f.volume = device.GetVolume();
  f.paused = device.IsPaused() != 0;
  return f;
}

void ReadDeviceSpace(KernelDevice& device, DeviceFacts& facts) {
  facts.storageTotalKB = device.GetStorageTotalKB();
  facts.storageFreeKB = device.GetStorageFreeKB();
}

void SetRequestVariables(KernelDevice& device, const HttpRequest& request, VariableMap& v) {
  DeviceFacts facts = ReadDeviceFacts(device);
  ReadDeviceSpace(device, facts);
  SetRequestVariables(facts, request, v);
}

void SetRequestVariables(const DeviceFacts& device, const HttpRequest& request, VariableMap& v) {
  std::string host = TrimWhitespace(request.Header("host"));
  // Without a Host header, the text is the local address, a colon and the local port.
  if (host.empty()) host = request.localAddress + ":" + std::to_string(request.localPort);
  v["hostname"] = HtmlEscape(host);
  v["devname"] = HtmlEscape(device.model);
  v["devowner"] = HtmlEscape(device.owner);
  v["devhw"] = HtmlEscape(device.hardware);
  v["devfw"] = HtmlEscape(device.firmware);
  // The division truncates to whole megabytes: 1536 KB shows as "1".
  v["stortotal"] = std::to_string(device.storageTotalKB / 1024);
  v["storfree"] = std::to_string(device.storageFreeKB / 1024);
  v["date"] = Today();
  static const std::string version = GetModuleVersionString();
  v["kestwebver"] = HtmlEscape(version);
  v["volume"] = std::to_string(device.volume);
  bool paused = device.paused;
  v["paused"] = paused ? "Paused" : "Not Paused";
  v["pausedcode"] = paused ? "q_paused" : "q_notpaused";
  // Query pairs are set after the fixed variables, so a query name such as "volume" or "date"
  // replaces the fixed value. Each name also gets a "_passable" twin.
  for (const auto& [name, value] : QueryPairs(request.path)) {
    v[name] = HtmlEscape(value);
    v[name + "_passable"] = PassableForLink(value);
  }
  auto get = [&](const char* name) {
    auto it = v.find(name);
    return it == v.end() ? std::string() : it->second;
  };
  // `get` reads the map after escaping, so the slast_* variables hold HTML-escaped text. A missing
  // larg variable yields an empty string.
  std::string kind = get("larg1");
  if (kind == "quick") v["slast_quick"] = get("larg2");
  if (kind == "simple") {
    v["slast_simple_artist"] = get("larg2");
    v["slast_simple_album"] = get("larg3");
    v["slast_simple_title"] = get("larg4");
    v["slast_simple_genre"] = get("larg5");
  }
  if (kind == "advanced") v["slast_advanced"] = get("larg2");
}

}  // namespace hub
