// The entry of the readers, the path-derived names and the text trim.
#include "media/metadata/track_info.h"

#include <cstdlib>
#include <vector>

#include "common/settings.h"
#include "common/text.h"

namespace hub {
namespace {

using ReaderOnSource = bool (*)(const metadata::ByteSource&, _AUDIODATA&);

// Picks the byte-source reader for a file type, with the four MP4-family types sharing one reader.
// Any other type, Audible included, gets nullptr, so ReadTrackInfoFromFile returns false for it
// unless the type was handled earlier.
ReaderOnSource ReaderFor(uint8_t type) {
  switch (type) {
    case kFileTypeWav: return metadata::ReadWavInfo;
    case kFileTypeMp3: return metadata::ReadMp3Info;
    case kFileTypeWma: return metadata::ReadWmaTags;
    case kFileTypeM4a:
    case kFileTypeM4p:
    case kFileTypeM4b:
    case kFileTypeMp4: return metadata::ReadMp4Tags;
    case kFileTypeOgg: return metadata::ReadOggTags;
    case kFileTypeFlac: return metadata::ReadFlacTags;
    default: return nullptr;
  }
}

// Zeroes every number a reader may fill, so a reader that finds no value leaves 0 rather than an
// older track's value. The sample rate instead starts at 44100 as a default. Text fields, size and
// file type are not touched here.
void ResetNumbers(_AUDIODATA& record) {
  record.length = record.trackNumber = record.trackCount = record.year = record.bitrate = 0;
  record.playCount = record.discNumber = record.discCount = 0;
  record.rating = 0;
  record.bpm = 0;
  record.sampleRate = 44100;
}

// Opens the file for a reader called on its own (not through the entry).
template <typename Reader>
bool ReadFromPath(const std::string& path, _AUDIODATA& record, Reader reader) {
  metadata::FileByteSource source(path);
  if (!source.ok()) return false;
  return reader(source, record);
}

}  // namespace

uint8_t GetTrackFileType(std::string_view path) { return GetFileTypeFromPath(path); }

// The path is stored before the file is opened, so the record keeps it even when the open fails.
// Size and type are set before the reset and before the reader runs, since the byte readers expect
// both already set.
bool ReadTrackInfoFromFile(const std::string& path, _AUDIODATA& record) {
  record.path.Set(path);
  metadata::FileByteSource source(path);
  if (!source.ok()) return false;
  record.size = static_cast<uint32_t>(source.Size());
  record.fileType = GetTrackFileType(path);
  ResetNumbers(record);
  // Audible is read by path through its own reader, so the source opened above goes unused for
  // that type.
  if (record.fileType == kFileTypeAa) return ReadAudibleInfo(path, record);
  ReaderOnSource reader = ReaderFor(record.fileType);
  return reader && reader(source, record);
}

void TrimTrackText(_AUDIODATA& record) {
  for (KernelTextField* field : {&record.title, &record.album, &record.artist, &record.genre, &record.comment})
    field->Set(TrimWhitespace(field->Get()));
}

// With tokens "Artist ", " Album", "03 ", " Song", the reverse walk below gives title "Song",
// track 3, album "Album" and artist "Artist". With only "Artist ", " Song", the artist stays
// empty, so the last block moves "Artist" to the artist and sets the album to the ATM_DefaultAlbum
// setting.
void TagsFromPath(std::string_view path, _AUDIODATA& record) {
  size_t slash = path.find_last_of("\\/");
  std::string_view directory = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  std::string working;
  // A backslash joins the folders to the name and is always a delimiter, so each folder becomes a
  // token. Without the setting, only delimiters inside the file name can yield an album or artist.
  if (SettingDword("ATM_UseFolders", 0) != 0) working = std::string(directory) + "\\";
  working += name;

  // Spaces in the setting are dropped so that names containing spaces stay whole; tokens are
  // trimmed later instead.
  std::string delimiters = "/\\";
  for (char c : SettingString("ATM_DelimiterList", "-"))
    if (c != ' ') delimiters += c;

  std::vector<std::string> tokens;
  SplitString(tokens, working, delimiters);
  std::string found[3];  // title, album, artist
  int named = 0;
  bool haveNumber = false;
  uint32_t number = 0;
  // From the end: the first digit token is the track; names past the artist
  // (a mount point's folders, say) are not the track's.
  for (auto it = tokens.rbegin(); it != tokens.rend() && named < 3; ++it) {
    std::string token = TrimWhitespace(*it);
    if (token.empty()) continue;
    // Tokens made only of digits never count as names. Only the first one met from the end sets
    // the number, and the walk still goes on past it.
    if (token.find_first_not_of("0123456789") == std::string::npos) {
      if (!haveNumber) number = static_cast<uint32_t>(std::strtoul(token.c_str(), nullptr, 10));
      haveNumber = true;
      continue;
    }
    found[named++] = token;
  }
  // Only fields that are still empty are filled; a name not found is an empty string, so setting
  // it changes nothing.
  if (record.title.empty()) record.title.Set(found[0]);
  if (record.album.empty()) record.album.Set(found[1]);
  if (record.artist.empty()) record.artist.Set(found[2]);
  if (haveNumber && record.trackNumber == 0) record.trackNumber = number;
  if (record.artist.empty()) {
    record.artist.Set(record.album.Get());
    record.album.Set(SettingString("ATM_DefaultAlbum", "Single"));
  }
}

// Texts are trimmed before the emptiness test, so a whitespace-only tag counts as empty. The
// second trim covers what TagsFromPath set, such as the default album. The returned result is not
// affected by the path names.
bool ReadTrackTags(const std::string& path, _AUDIODATA& record, bool namesFromPath) {
  const bool result = ReadTrackInfoFromFile(path, record);
  TrimTrackText(record);
  if (namesFromPath && (record.artist.empty() || record.album.empty() || record.title.empty())) {
    TagsFromPath(path, record);
    TrimTrackText(record);
  }
  return result;
}

// These open the file and run the reader directly: unlike ReadTrackInfoFromFile they do not set
// the path, size or type and do not reset the numbers.
bool ReadWavInfo(const std::string& path, _AUDIODATA& record) { return ReadFromPath(path, record, metadata::ReadWavInfo); }
bool ReadMp3Info(const std::string& path, _AUDIODATA& record) { return ReadFromPath(path, record, metadata::ReadMp3Info); }
bool ReadWmaTags(const std::string& path, _AUDIODATA& record) { return ReadFromPath(path, record, metadata::ReadWmaTags); }
bool ReadMp4Tags(const std::string& path, _AUDIODATA& record) { return ReadFromPath(path, record, metadata::ReadMp4Tags); }
bool ReadOggTags(const std::string& path, _AUDIODATA& record) { return ReadFromPath(path, record, metadata::ReadOggTags); }
bool ReadFlacTags(const std::string& path, _AUDIODATA& record) { return ReadFromPath(path, record, metadata::ReadFlacTags); }

// The layout is reset before the open, so a file that cannot be opened leaves the default layout.
bool ReadWavFormat(const std::string& path, WaveLayout& layout) {
  metadata::FileByteSource source(path);
  layout = WaveLayout();
  return source.ok() && ReadWavFormat(source, layout);
}

}  // namespace hub
