// taglib_probe FILE: what TagLib reads from FILE, one "name=value" line each,
// for the comparison test (the system itself never links TagLib).
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <cstdio>
#include <string>

namespace {

// Newlines and carriage returns become spaces so every value stays on one line, because the caller
// splits the output at "\n" and cuts each line at its first '='.
void Line(const char* name, const std::string& value) {
  std::string flat = value;
  for (char& c : flat)
    if (c == '\n' || c == '\r') c = ' ';
  std::printf("%s=%s\n", name, flat.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 means wrong usage and 1 an unreadable file; the callers treat only 0 as success.
  if (argc != 2) {
    std::fprintf(stderr, "usage: taglib_probe FILE\n");
    return 2;
  }
  // true asks TagLib to read audio properties as well, and Accurate selects its most exact reading
  // of them.
  TagLib::FileRef ref(argv[1], true, TagLib::AudioProperties::Accurate);
  if (ref.isNull()) {
    std::fprintf(stderr, "taglib_probe: cannot read %s\n", argv[1]);
    return 1;
  }
  if (const TagLib::Tag* tag = ref.tag()) {
    // to8Bit(true) gives UTF-8. A missing tag or missing properties simply leaves out their lines.
    Line("title", tag->title().to8Bit(true));
    Line("artist", tag->artist().to8Bit(true));
    Line("album", tag->album().to8Bit(true));
    Line("genre", tag->genre().to8Bit(true));
    Line("comment", tag->comment().to8Bit(true));
    Line("track", std::to_string(tag->track()));
    Line("year", std::to_string(tag->year()));
  }
  if (const TagLib::AudioProperties* audio = ref.audioProperties()) {
    // Dividing milliseconds by 1000.0 gives seconds with a fraction, which to_string prints with
    // six decimals.
    Line("length", std::to_string(audio->lengthInMilliseconds() / 1000.0));
    Line("bitrate", std::to_string(audio->bitrate()));
    Line("sampleRate", std::to_string(audio->sampleRate()));
  }
  return 0;
}
