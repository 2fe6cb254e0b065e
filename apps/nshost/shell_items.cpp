// The shell library as nshost sees it: modules, registration and items.
#include "shell_items.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/registry/registry.h"
#include "platform/utf8.h"
#include "shell/namespace/pidl_data.h"

namespace hub::nshost {

using namespace hub::platform;

// Codes other than S_OK and S_FALSE are cast to uint32_t and printed as "0x" and eight hex digits,
// so -1 prints as "0xFFFFFFFF"; the 16-byte buffer holds those 10 characters and the terminator.
std::string ResultName(HRESULT hr) {
  if (hr == S_OK) return "S_OK";
  if (hr == S_FALSE) return "S_FALSE";
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(hr));
  return buf;
}

// Calls the module's exported DllMain with a null handle and kDllQueryModuleInfo so that it fills
// `info`; a missing DllMain and a false return both raise CommandError naming the module path.
ModuleInfo QueryInfo(const LoadedModule& m) {
  ModuleInfo info;
  auto entry = m.Function<DllMainFunction>("DllMain");
  if (!entry || !entry(nullptr, kDllQueryModuleInfo, &info)) throw CommandError(m.path() + " says nothing about itself");
  return info;
}

// Load's error text goes into the CommandError message; on success the module is moved out of the
// optional that Load returned.
LoadedModule LoadOrThrow(const std::string& path) {
  std::string error;
  auto m = LoadedModule::Load(path, &error);
  if (!m) throw CommandError("cannot load " + path + ": " + error);
  return std::move(*m);
}

// A missing key, a missing value and a value of any non-string type all read as an empty string.
std::string ReadDefault(const std::string& key) {
  auto v = Registry::Instance().Read(Hive::CurrentUser, key, "");
  return v && v->type == ValueType::String ? v->data : std::string();
}

// Builds a two-item list in shell-allocator memory, so FreeList can free it. Each item is a
// little-endian 16-bit size that counts its own two bytes, then NUL-terminated text; two zero
// bytes end the list. Returns null when the allocation fails.
void* MakeJunctionList(const CLSID& clsid) {
  const char computer[] = "host:my-computer";
  std::string junction = "host:junction:" + GuidToString(clsid);
  // sizeof counts the terminator: "host:my-computer" is 16 characters, so sizeof is 17 and a = 2 +
  // 17 = 19.
  size_t a = 2 + sizeof computer;
  size_t b = 2 + junction.size() + 1;
  auto* p = static_cast<uint8_t*>(ShellAllocator().Alloc(a + b + 2));
  if (!p) return nullptr;
  WriteLittleEndian16(p, static_cast<uint16_t>(a));
  std::memcpy(p + 2, computer, sizeof computer);
  WriteLittleEndian16(p + a, static_cast<uint16_t>(b));
  std::memcpy(p + a + 2, junction.c_str(), junction.size() + 1);
  // The zero size written after both items ends the list; it is why two extra bytes were
  // allocated.
  WriteLittleEndian16(p + a + b, 0);
  return p;
}

// Converts UTF-16 to UTF-8. A high surrogate followed by a low one becomes one code point: 0xD83D
// 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate is appended as it is,
// and a null pointer gives an empty string.
std::string Utf8(const char16_t* w) {
  std::string out;
  for (; w && *w; ++w) {
    uint32_t c = *w;
    if (c >= 0xD800 && c < 0xDC00 && w[1] >= 0xDC00 && w[1] < 0xE000) c = 0x10000 + ((c - 0xD800) << 10) + (*++w - 0xDC00);
    hub::platform::AppendUtf8(out, c);
  }
  return out;
}

// count takes no part in equality; only kind, position and the four key words are compared.
bool ItemView::operator==(const ItemView& o) const {
  return kind == o.kind && position == o.position && std::equal(key, key + 4, o.key);
}

// Reads the fixed-offset fields of the list's first record. A null item, or a first record whose
// size is below kPidlRecordSize, gives an all-zero view.
ItemView ReadItem(LPCITEMIDLIST item) {
  ItemView v;
  if (!item) return v;
  const uint8_t* p = IdListBytes(item);
  if (ReadLittleEndian16(p) < hub::kPidlRecordSize) return v;
  v.kind = ReadLittleEndian32(p + hub::pidl_offset::kKind);
  v.position = ReadLittleEndian32(p + hub::pidl_offset::kPosition);
  v.count = ReadLittleEndian32(p + hub::pidl_offset::kCount);
  for (int w = 0; w < 4; ++w) v.key[w] = ReadLittleEndian32(p + hub::pidl_offset::kId + 4 * static_cast<size_t>(w));
  return v;
}

// The table is built on the first call. Kinds it does not hold give "?", and ItemMessageLine and
// ItemMessageHead both print as "message".
std::string KindName(uint32_t kind) {
  static const std::map<uint32_t, const char*> kNames = {
      {hub::FolderSpare, "folder"}, {hub::FolderSegment, "segment"}, {hub::FolderFmTuner, "fm-tuner"},
      {hub::FolderTrackList, "track-list"}, {hub::FolderCategory, "category"}, {hub::FolderPlaylist, "playlist"},
      {hub::FolderDeviceInfo, "device-info"}, {hub::FolderData, "data-folder"}, {hub::FolderNotes, "notes"},
      {hub::FolderContacts, "contacts"}, {hub::FolderUtilities, "utilities"}, {hub::ItemFmPreset, "fm-preset"},
      {hub::ItemTrack, "track"}, {hub::ItemDataFile, "data-file"}, {hub::ItemPlaylistEntry, "playlist-entry"},
      {hub::ItemQueueEntry, "queue-entry"}, {hub::ItemInfoLine, "info"}, {hub::ItemMessageLine, "message"},
      {hub::ItemMessageHead, "message"}, {hub::ItemLink, "link"}, {hub::ItemCommandLink, "command"},
      {hub::ItemTrackWithPlaylists, "track+playlists"}, {hub::ItemNotice, "notice"}, {hub::ItemNote, "note"},
      {hub::ItemContact, "contact"}, {hub::ItemUtility, "utility"}};
  auto it = kNames.find(kind);
  return it == kNames.end() ? "?" : it->second;
}

bool IsMessageKind(uint32_t kind) {
  return kind == hub::ItemMessageHead || kind == hub::ItemMessageLine || kind == hub::ItemLink || kind == hub::ItemNotice;
}

// Always exactly three characters, in the order F, S, D; a folder that has sub-folders but takes
// no drops gives "FS-".
std::string AttributeLetters(uint32_t a) {
  std::string s;
  s += (a & SFGAO_FOLDER) ? 'F' : '-';
  s += (a & SFGAO_HASSUBFOLDER) ? 'S' : '-';
  s += (a & SFGAO_DROPTARGET) ? 'D' : '-';
  return s;
}

}  // namespace hub::nshost
