// Audible books through the optional outside library.
#include <algorithm>
#include <cstring>

#include "common/records.h"
#include "media/metadata/audible_info.h"
#include "media/metadata/library_handle.h"
#include "media/metadata/metadata_text.h"
#include "media/metadata/track_info.h"

namespace hub {
namespace metadata {

// The library is loaded for this call only and unloaded when `library` leaves scope, so `get` is
// called only while the handle lives. A missing library or symbol gives false before `info` is
// touched. Zeroing first means fields the library leaves alone read as 0 and empty texts.
bool ReadAudibleFileInfo(const std::string& path, AudibleFileInfo& info) {
  LibraryHandle library(SharedLibraryPath("iPodAudible.dll"));
  auto get = reinterpret_cast<AudibleGetFileInfoFn>(library.Symbol("AudibleGetFileInfoWindows"));
  if (!get) return false;
  std::memset(&info, 0, sizeof info);
  bool ok = get(path.c_str(), &info) == 0;
  // Whatever the library wrote, its texts end inside their fields.
  info.title[sizeof info.title - 1] = info.author[sizeof info.author - 1] = 0;
  info.description[sizeof info.description - 1] = 0;
  return ok;
}

}  // namespace metadata

bool ReadAudibleInfo(const std::string& path, _AUDIODATA& record) {
  metadata::AudibleFileInfo info;
  if (!metadata::ReadAudibleFileInfo(path, info)) return false;
  // Whole seconds and kilobits, truncated: 61,999 ms gives 61 and 128,000 bits per second gives
  // 128.
  record.length = info.lengthMs / 1000;
  record.bitrate = info.bitsPerSecond / 1000;
  record.sampleRate = info.sampleRate;
  record.title.Set(metadata::Utf8ToAnsi(metadata::ValidUtf8(info.title)));
  record.artist.Set(metadata::Utf8ToAnsi(metadata::ValidUtf8(info.author)));
  record.album.Set("Audio Book");
  // The first 200 characters of the description.
  std::string description = metadata::ValidUtf8(info.description);
  size_t cut = 0;
  // Characters are counted by lead bytes. Each pass takes one byte, then skips continuation bytes
  // (10xxxxxx), so a two-byte "é" counts once and the cut never splits a sequence.
  for (int chars = 0; cut < description.size() && chars < 200; ++chars) {
    ++cut;
    while (cut < description.size() && (uint8_t(description[cut]) & 0xC0) == 0x80) ++cut;
  }
  record.comment.Set(description.substr(0, cut));
  record.genre.Set("Spoken Word");
  return true;
}

}  // namespace hub
