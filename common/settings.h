// Settings under the product's registry key, and the product's temporary and
// other folders. Reads preset the variable with its default and change it only
// when a value was read; a read never creates anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace hub {

// 1 when the key exists (the value may still be absent), else 0.
int ReadSettingString(std::string_view name, std::string& value, bool useSharedKey = false);
int ReadSettingDword(std::string_view name, uint32_t& value);
int ReadSettingBinary(std::string_view name, std::string& value);
// Written only into an existing product key (code() ENOENT without one);
// the store's reason when nothing was written.
platform::Status WriteSettingString(std::string_view name, std::string_view value);
platform::Status WriteSettingDword(std::string_view name, uint32_t value);
platform::Status WriteSettingBinary(std::string_view name, std::string_view bytes);
// A write that failed for a reason to tell the person: not the missing product
// key, under which nothing is stored by design until the product is installed.
bool SettingWriteFailed(const platform::Status& written);

// Convenience forms returning the value or the default.
std::string SettingString(std::string_view name, std::string_view defaultValue, bool useSharedKey = false);
uint32_t SettingDword(std::string_view name, uint32_t defaultValue);

// Moves whenever a setting may have changed, here or in another process: a
// reader that keeps values reads them again only when it moved.
uint64_t SettingsChangeCount();

// Settings read once for a long piece of work (a transfer) instead of from the
// store at each use: while a scope lives, the reads its thread makes are kept
// and answered again until `Check` finds the store's change count moved.
// Writes this thread makes through these routines replace what was kept.
// Other threads read the store as before. Scopes nest; the outermost keeps.
class SettingsReadScope {
 public:
  SettingsReadScope();
  ~SettingsReadScope();
  SettingsReadScope(const SettingsReadScope&) = delete;
  SettingsReadScope& operator=(const SettingsReadScope&) = delete;
  // Drops what was kept when a setting may have changed since the last look.
  void Check();
};

// Reads of the store made by this process (tests count them per file sent).
uint64_t SettingsStoreReads();

// Values longer than this cannot be read (the default stays).
inline constexpr size_t kMaxSettingTextBytes = 1023;

}  // namespace hub
