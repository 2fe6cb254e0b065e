// The Vorbis comment mapping of the Ogg and FLAC readers.
#include "media/metadata/vorbis_comments.h"

#include <algorithm>
#include <cstdlib>

#include "media/metadata/metadata_text.h"

namespace hub::metadata {

// Texts pass through ValidUtf8 then Utf8ToAnsi. ARTIST fills both artist and composer, and a later
// COMPOSER then replaces the composer. Numbers come from atoi clamped at 0, so "3/12" gives 3,
// "2001-05-04" gives 2001, and text or negatives give 0.
void ApplyVorbisComments(const std::function<bool(const char* name, std::string& value)>& value, _AUDIODATA& record) {
  std::string v;
  auto text = [&](KernelTextField& field) { field.Set(Utf8ToAnsi(ValidUtf8(v))); };
  auto number = [&] { return uint32_t(std::max(0, std::atoi(v.c_str()))); };
  if (value("title", v)) text(record.title);
  if (value("album", v)) text(record.album);
  if (value("tracknumber", v)) record.trackNumber = number();
  if (value("artist", v)) {
    text(record.artist);
    text(record.composer);
  }
  if (value("composer", v)) text(record.composer);
  if (value("performer", v)) text(record.artist);
  if (value("comment", v)) text(record.comment);
  if (value("description", v)) text(record.comment);
  if (value("genre", v)) text(record.genre);
  if (value("date", v)) record.year = number();
}

}  // namespace hub::metadata
