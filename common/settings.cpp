// Settings routines over the per-user registry store.
#include "common/settings.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <optional>

#include "common/product_profile.h"
#include "platform/registry/registry.h"

namespace hub {
namespace {

using platform::Hive;
using platform::Registry;
using platform::RegistryValue;
using platform::ValueType;

// The product's own key, which every read and write here uses unless a string read asks for the
// shared key.
const std::string& ProductKey() { return TheProductProfile().productRegistryKey; }

// Counts every store read from any thread; relaxed order is enough because only the running total
// is read.
std::atomic<uint64_t> settingsStoreReads{0};

// One setting as read: whether its key exists, and its value when present.
struct KeptSetting {
  bool keyExists = false;
  // Null when the key is missing or the store returned no value for the name.
  std::optional<RegistryValue> value;
};

// The values a thread's scope keeps, by key and name folded to lower case
// (the store matches both without regard to case).
struct KeptSettings {
  int depth = 0;
  uint64_t changeCount = 0;
  // Transparent comparison lets lookups and erases take the folded name without a second string
  // type.
  std::map<std::string, KeptSetting, std::less<>> values;
};
// A plain pointer, owned by the outermost scope: a thread_local with a
// destructor keeps the library that holds it from unloading (the host checks
// its blocks come back when it closes the namespace library).
thread_local KeptSettings* threadKeptSettings = nullptr;

// Only ASCII A-Z are lowered, so names differing in other letters' case stay separate entries.
std::string KeptSettingName(std::string_view key, std::string_view name) {
  std::string folded = Registry::NormalizeKey(key) + '\\' + std::string(name);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return folded;
}

KeptSetting ReadSettingFromStore(const std::string& key, std::string_view name) {
  Registry& reg = Registry::Instance();
  settingsStoreReads.fetch_add(1, std::memory_order_relaxed);
  KeptSetting s;
  // An empty key counts as missing without asking the store, though the read is still counted.
  s.keyExists = !key.empty() && reg.KeyExists(Hive::CurrentUser, key);
  if (s.keyExists) s.value = reg.Read(Hive::CurrentUser, key, name);
  return s;
}

KeptSetting ReadSettingKept(const std::string& key, std::string_view name) {
  // Without a scope on this thread, each read goes to the store.
  if (!threadKeptSettings) return ReadSettingFromStore(key, name);
  const std::string kept = KeptSettingName(key, name);
  if (auto it = threadKeptSettings->values.find(kept); it != threadKeptSettings->values.end()) return it->second;
  KeptSetting s = ReadSettingFromStore(key, name);
  // A miss is kept too, including a missing key, so later reads in the scope give the same answer
  // until Check or a write drops it.
  threadKeptSettings->values.emplace(kept, s);
  return s;
}

platform::Status WriteProductSetting(std::string_view name, const RegistryValue& value) {
  platform::Status written = Registry::Instance().Write(Hive::CurrentUser, ProductKey(), name, value);
  // Drops the kept entry whether or not the write succeeded, so the next read in the scope asks
  // the store again.
  if (threadKeptSettings) threadKeptSettings->values.erase(KeptSettingName(ProductKey(), name));
  return written;
}

}  // namespace

// Only the first scope on a thread allocates and records the change count; nested scopes just
// raise the depth.
SettingsReadScope::SettingsReadScope() {
  if (!threadKeptSettings) {
    threadKeptSettings = new KeptSettings();
    threadKeptSettings->changeCount = SettingsChangeCount();
  }
  ++threadKeptSettings->depth;
}

SettingsReadScope::~SettingsReadScope() {
  // Only the outermost scope frees what was kept; each scope must end on the thread that made it.
  if (--threadKeptSettings->depth == 0) {
    delete threadKeptSettings;
    threadKeptSettings = nullptr;
  }
}

// Needs a live scope on this thread, since it dereferences the kept pointer without checking.
void SettingsReadScope::Check() {
  const uint64_t count = SettingsChangeCount();
  if (count == threadKeptSettings->changeCount) return;
  threadKeptSettings->changeCount = count;
  threadKeptSettings->values.clear();
}

uint64_t SettingsStoreReads() { return settingsStoreReads.load(std::memory_order_relaxed); }

int ReadSettingString(std::string_view name, std::string& value, bool useSharedKey) {
  const std::string& key = useSharedKey ? TheProductProfile().sharedRegistryKey : ProductKey();
  const KeptSetting s = ReadSettingKept(key, name);
  if (!s.keyExists) return 0;
  const auto& v = s.value;
  // A value of another type, or one longer than kMaxSettingTextBytes, leaves `value` untouched
  // while still returning 1.
  if (v && v->type == ValueType::String && v->data.size() <= kMaxSettingTextBytes) {
    // A stored terminator (as REG_SZ carries) is not part of the text.
    std::string text = v->data;
    // A stored "abc\0" becomes "abc"; anything after the first NUL is dropped too.
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    value = text;
  }
  return 1;
}

int ReadSettingDword(std::string_view name, uint32_t& value) {
  const KeptSetting s = ReadSettingKept(ProductKey(), name);
  if (!s.keyExists) return 0;
  uint32_t d;
  // A value that is not a DWORD leaves `value` as it was, yet the call still returns 1 because the
  // key exists.
  if (s.value && s.value->GetDword(d)) value = d;
  return 1;
}

int ReadSettingBinary(std::string_view name, std::string& value) {
  const KeptSetting s = ReadSettingKept(ProductKey(), name);
  if (!s.keyExists) return 0;
  if (s.value && s.value->type == ValueType::Binary) value = s.value->data;
  return 1;
}

platform::Status WriteSettingString(std::string_view name, std::string_view value) {
  return WriteProductSetting(name, RegistryValue::String(value));
}

platform::Status WriteSettingDword(std::string_view name, uint32_t value) { return WriteProductSetting(name, RegistryValue::Dword(value)); }

// ENOENT means no product key, so nothing was stored by design and no failure is reported.
bool SettingWriteFailed(const platform::Status& written) { return !written.ok() && written.code() != ENOENT; }

platform::Status WriteSettingBinary(std::string_view name, std::string_view bytes) {
  return WriteProductSetting(name, RegistryValue::Binary(bytes));
}

std::string SettingString(std::string_view name, std::string_view defaultValue, bool useSharedKey) {
  std::string v(defaultValue);
  ReadSettingString(name, v, useSharedKey);
  return v;
}

uint64_t SettingsChangeCount() { return Registry::Instance().ChangeCount(); }

uint32_t SettingDword(std::string_view name, uint32_t defaultValue) {
  uint32_t v = defaultValue;
  ReadSettingDword(name, v);
  return v;
}

}  // namespace hub
