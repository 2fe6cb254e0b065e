// trackinfo against ffprobe and TagLib on files made by Debian's encoders
// (and, where no tool makes one, built byte by byte): the same texts (cut at
// 256 bytes), track and year, length within a second and bitrate within 2%
// (an M4A's estimate within 10%). Where ours reads a file otherwise, on
// purpose, the file lists the difference with its reason.
#include <sys/wait.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <tuple>

#include "common/text.h"
#include "support/child_process.h"
#include "support/metadata_fixture.h"

namespace hub::test {
namespace {

std::string RunTool(const std::vector<std::string>& argv, bool* ok = nullptr) {
  ChildProcess child(argv);
  std::string out;
  while (auto line = child.ReadLine(60000)) out += *line + "\n";
  auto status = child.Wait(60000);
  if (ok) *ok = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  return out;
}

bool Make(const std::vector<std::string>& argv) {
  bool ok = false;
  RunTool(argv, &ok);
  return ok;
}

struct Probe {
  std::map<std::string, std::string> tags;  // lower-case names, format and stream tags
  double duration = 0, bitrate = 0;
  double streamBitrate = 0;  // the audio stream's, where the container says
  int sampleRate = 0;
  bool audio = true;  // false: the reader found no audio
};

Probe FfProbe(const std::string& path) {
  Probe p;
  std::string out = RunTool({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                             "format=duration,bit_rate:format_tags:stream_tags:stream=bit_rate,sample_rate", "-of", "default=noprint_wrappers=1", path});
  std::vector<std::string> lines;
  SplitString(lines, out, "\n");
  for (const auto& line : lines) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "duration") p.duration = std::atof(value.c_str());
    else if (key == "sample_rate") p.sampleRate = std::atoi(value.c_str());
    else if (key == "bit_rate" && value != "N/A" && p.streamBitrate == 0 && p.duration == 0) p.streamBitrate = std::atof(value.c_str());
    else if (key == "bit_rate") p.bitrate = std::atof(value.c_str());
    else if (key.rfind("TAG:", 0) == 0 && !p.tags.count(AsciiLower(key.substr(4)))) p.tags[AsciiLower(key.substr(4))] = value;
  }
  return p;
}

// One value of trackinfo's JSON line (our own flat format: strings escaped, numbers bare).
std::string JsonValue(const std::string& line, const std::string& key) {
  const std::string name = "\"" + key + "\":";
  size_t at = line.find(name);
  if (at == std::string::npos) return {};
  at += name.size();
  std::string out;
  if (line[at] != '"') {
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) out += line[at++];
    return out;
  }
  for (++at; at < line.size() && line[at] != '"'; ++at) out += line[at] == '\\' && at + 1 < line.size() ? line[++at] : line[at];
  return out;
}

// What TagLib reads, through the test's own small program.
Probe TagLibProbe(const std::string& path) {
  Probe p;
#ifdef TAGLIB_PROBE_PATH
  std::vector<std::string> lines;
  SplitString(lines, RunTool({TAGLIB_PROBE_PATH, path}), "\n");
  for (const auto& line : lines) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "length") p.duration = std::atof(value.c_str());
    else if (key == "bitrate") p.bitrate = std::atof(value.c_str()) * 1000;
    else if (key == "sampleRate") p.sampleRate = std::atoi(value.c_str());
    else p.tags[key] = value;
  }
  p.audio = p.sampleRate != 0;
#else
  (void)path;
#endif
  return p;
}

class FfprobeCompareTest : public MetadataTest {
 protected:
  void SetUp() override {
    MetadataTest::SetUp();
    wav_ = Path("src.wav");
    // Ten seconds keep the container overhead well inside the bitrate
    // tolerance, except Ogg's headers (a few kilobytes), which want thirty.
    ASSERT_TRUE(Synth(wav_, 10));
  }
  bool Synth(const std::string& path, int seconds) {
    return Make({"/usr/bin/sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", std::to_string(seconds),
                 "sine", "440", "pinknoise", "vol", "0.5"});
  }
  bool FFmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav_});
    return Make(args);
  }
  std::string wav_;
};

// A value ours reads otherwise than one outside reader, on purpose.
struct Difference {
  std::string tool;   // "ffprobe", "TagLib" or "both"
  std::string field;  // trackinfo's name
  std::optional<std::string> ours;  // what trackinfo gives; none: the field is not compared with that tool
  std::string why;
};

// The tool finds no audio in the file.
std::vector<Difference> NoAudio(const std::string& tool, const std::string& why) {
  return {{tool, "length", std::nullopt, why}, {tool, "bitrate", std::nullopt, why}, {tool, "sampleRate", std::nullopt, why}};
}

// MPEG audio frames of silence built byte by byte (all allocations zero),
// for the layers and versions no encoder here makes: `seconds` of them.
std::vector<uint8_t> SilentFrames(int version, int layer, int bitrateIndex, int kbps, int rate, double seconds) {
  const int samples = layer == 1 ? 384 : 1152;
  const size_t bytes = size_t(layer == 1 ? 12 * kbps * 1000 / rate * 4 : samples / 8 * kbps * 1000 / rate);
  const uint8_t header[4] = {0xFF, uint8_t(0xE0 | version << 3 | (4 - layer) << 1 | 1), uint8_t(bitrateIndex << 4), 0};
  std::vector<uint8_t> out;
  for (int i = 0; i < int(seconds * rate / samples); ++i) {
    out.insert(out.end(), header, header + 4);
    out.resize(out.size() + bytes - 4, 0);
  }
  return out;
}

TEST_F(FfprobeCompareTest, TrackinfoAgreesWithFfprobeAndTagLib) {
  const std::string longTitle = std::string(255, 'a') + "é" + std::string(44, 'b');
  std::string plain = Path("plain.mp3");
  ASSERT_TRUE(Make({"/usr/bin/lame", "--quiet", "-b", "128", wav_, plain}));
  auto withTag = [&](const std::string& name, int major, uint8_t encoding, const std::vector<uint8_t>& text) {
    std::vector<uint8_t> file = Id3Tag(major, [&] {
      std::vector<uint8_t> frames = Id3Frame(major, "TIT2", TextBody(encoding, text));
      Append(frames, Id3Frame(major, "TPE1", TextBody(encoding, text)));
      Append(frames, Id3Frame(major, "TALB", Latin1Body("Album")));
      Append(frames, Id3Frame(major, "TRCK", Latin1Body("5/12")));
      Append(frames, Id3Frame(major, major == 4 ? "TDRC" : "TYER", Latin1Body("2007")));
      return frames;
    }());
    Append(file, ReadBytes(plain));
    return Write(name, file);
  };
  auto utf16 = [](std::u16string_view s, bool bigEndian, bool bom) {
    std::vector<uint8_t> b;
    if (bom) Append(b, bigEndian ? std::vector<uint8_t>{0xFE, 0xFF} : std::vector<uint8_t>{0xFF, 0xFE});
    for (char16_t u : s) Append(b, bigEndian ? std::vector<uint8_t>{uint8_t(u >> 8), uint8_t(u)} : std::vector<uint8_t>{uint8_t(u), uint8_t(u >> 8)});
    return b;
  };

  struct Made {
    std::string path;
    bool texts = true;
    double bitrateTolerance = 0.02;
    bool countedFrames = false;  // no VBR header: the length is what the frames ffprobe counts hold
    bool streamBitrate = false;  // the reader gives the audio stream's bitrate, not the file's
    int sampleRate = 0;  // where ffprobe's differs: the rate the file's frames carry
    bool extras = false;  // genre and comment compared too
    std::vector<Difference> differences = {};
  };
  std::vector<Made> files;
  // The encoders run side by side; each is checked once all have ended.
  std::vector<std::pair<std::string, std::future<bool>>> lames, others;
  auto lame = [&](const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/lame", "--quiet"});
    args.push_back(wav_);
    args.push_back(Path(name));
    lames.emplace_back(name, std::async(std::launch::async, [args] { return Make(args); }));
    files.push_back({Path(name)});
  };
  auto made = [&](const std::string& name, std::function<bool()> make) {
    others.emplace_back(name, std::async(std::launch::async, std::move(make)));
  };
  lame("v1.mp3", {"-b", "192", "--id3v1-only", "--tt", "One", "--ta", "Artist", "--tl", "Album", "--ty", "1999", "--tn", "3"});
  lame("vbr.mp3", {"-V", "4", "--tt", "Vbr", "--ta", "Artist", "--tl", "Album", "--tn", "2"});
  const std::string firstFrame = "TagLib estimates a VBR stream without a VBR header from its first frame";
  lame("vbr_noxing.mp3", {"-V", "4", "-t", "--tt", "NoXing", "--ta", "Artist", "--tl", "Album"});
  files.back().countedFrames = true;
  files.back().differences = {{"TagLib", "length", std::nullopt, firstFrame}, {"TagLib", "bitrate", std::nullopt, firstFrame}};
  lame("vbr_noxing_v2.mp3", {"-V", "2", "-t", "--tt", "NoXing2", "--ta", "Artist", "--tl", "Album"});
  files.back().countedFrames = true;
  files.back().differences = {{"TagLib", "length", std::nullopt, firstFrame}, {"TagLib", "bitrate", std::nullopt, firstFrame}};
  // Under a second of MPEG-2 at 32 kbit/s, tagged: its rate and bitrate stand with a length of 0 whole seconds.
  made("short_mpeg2.mp3", [&] {
    return Make({"/usr/bin/sox", "-n", "-r", "22050", "-c", "1", "-b", "16", Path("short.wav"), "synth", "0.57", "sine", "440"}) &&
           Make({"/usr/bin/lame", "--quiet", "-b", "32", "--add-id3v2", "--tt", "Short", "--ta", "Artist", "--tl", "Album",
                 Path("short.wav"), Path("short_mpeg2.mp3")});
  });
  files.push_back({Path("short_mpeg2.mp3"), true, 0.10});
  // Every MPEG version: MPEG-1 at 32 kHz, MPEG-2 and MPEG-2.5, constant and
  // variable (with a Xing header), free format; Layer II from ffmpeg below.
  lame("mpeg1_32k.mp3", {"-b", "128", "--resample", "32", "--tt", "M1", "--ta", "Artist", "--tl", "Album"});
  lame("mpeg2_cbr.mp3", {"-b", "64", "--resample", "22.05", "--tt", "M2", "--ta", "Artist", "--tl", "Album"});
  lame("mpeg2_vbr.mp3", {"-V", "5", "--resample", "24", "--tt", "M2V", "--ta", "Artist", "--tl", "Album"});
  lame("mpeg25_cbr.mp3", {"-b", "16", "--resample", "8", "--tt", "M25", "--ta", "Artist", "--tl", "Album"});
  files.back().bitrateTolerance = 0.10;  // the tag is a few percent of so small a file
  lame("mpeg25_vbr8.mp3", {"-V", "7", "--resample", "8", "--tt", "M25V", "--ta", "Artist", "--tl", "Album"});
  files.back().bitrateTolerance = 0.10;
  lame("mpeg25_vbr11.mp3", {"-V", "7", "--resample", "11.025", "--tt", "M25V11", "--ta", "Artist", "--tl", "Album"});
  files.back().bitrateTolerance = 0.10;
  lame("free.mp3", {"--freeformat", "-b", "96", "--tt", "Free", "--ta", "Artist", "--tl", "Album"});
  // lame resamples free format to 32 kHz (its frames say so); ffmpeg's decoder
  // cannot parse free-format frames ("Header missing") and reports its guess.
  files.back().sampleRate = 32000;
  files.back().differences = NoAudio("TagLib", "TagLib reads no free-format audio (its frame headers give no bitrate)");
  lame("utf16le.mp3", {"-b", "128", "--id3v2-utf16", "--tt", "Ünï ☃", "--ta", "Ärtist", "--tl", "Album"});
  files.push_back({withTag("utf16be.mp3", 3, 1, utf16(u"Ünï ☃", true, true))});
  files.push_back({withTag("v24_utf16be.mp3", 4, 2, utf16(u"Ünï ☃", true, false))});
  made("v24.mp3", [&] {
    return FFmpeg({"-c:a", "libmp3lame", "-b:a", "160k", "-id3v2_version", "4", "-metadata", "title=" + longTitle,
                   "-metadata", "artist=Ärtist", "-metadata", "album=Album", "-metadata", "track=4", "-metadata", "date=2011", Path("v24.mp3")});
  });
  files.push_back({Path("v24.mp3")});
  files.push_back({plain, false});
  // Tags other programs leave behind, built byte by byte over the plain file.
  auto tagged = [&](const std::string& name, const std::vector<std::vector<uint8_t>>& tags) {
    std::vector<uint8_t> file;
    for (const auto& tag : tags) Append(file, tag);
    Append(file, ReadBytes(plain));
    return Write(name, file);
  };
  auto texts = [](int major, const std::string& title, std::vector<uint8_t> more = {}) {
    std::vector<uint8_t> frames = Id3Frame(major, "TIT2", Latin1Body(title));
    Append(frames, Id3Frame(major, "TPE1", Latin1Body("Artist")));
    Append(frames, Id3Frame(major, "TALB", Latin1Body("Album")));
    Append(frames, more);
    return frames;
  };
  auto comm = [](const std::string& description, const std::string& text) {
    std::vector<uint8_t> body = {0, 'e', 'n', 'g'};
    Append(body, description);
    body.push_back(0);
    Append(body, text);
    return Id3Frame(3, "COMM", body);
  };
  // A tagger's v2.4 tag in front of the stale v2.3 tag it did not remove.
  files.push_back({tagged("two_tags.mp3", {Id3Tag(4, texts(4, "New Title", Id3Frame(4, "TRCK", Latin1Body("2")))),
                                           Id3Tag(3, texts(3, "Old Title", Id3Frame(3, "TRCK", Latin1Body("9"))))})});
  files.push_back({tagged("two_tcon.mp3", {Id3Tag(3, [&] {
                         std::vector<uint8_t> genres = Id3Frame(3, "TCON", Latin1Body("Jazz"));
                         Append(genres, Id3Frame(3, "TCON", Latin1Body("Rock")));
                         return texts(3, "Genres", genres);
                       }())})});
  files.back().extras = true;
  {
    std::vector<uint8_t> frames = Id3Frame(3, "TIT2", TextBody(1, utf16(u"Ünï ☃", false, false)));
    Append(frames, Id3Frame(3, "TPE1", TextBody(1, utf16(u"Ärtist", false, false))));
    Append(frames, Id3Frame(3, "TALB", Latin1Body("Album")));
    files.push_back({tagged("utf16_nobom.mp3", {Id3Tag(3, frames)})});
    const std::string why = "UTF-16 text without a byte order mark that decodes cleanly as little-endian is read so";
    files.back().differences = {{"both", "title", "Ünï ☃", why}, {"both", "artist", "Ärtist", why}};
  }
  {
    // UTF-16 big-endian without a byte order mark.
    std::vector<uint8_t> frames = Id3Frame(3, "TIT2", TextBody(1, utf16(u"BE Title", true, false)));
    Append(frames, Id3Frame(3, "TPE1", TextBody(1, utf16(u"Ärtist", true, false))));
    Append(frames, Id3Frame(3, "TALB", Latin1Body("Album")));
    files.push_back({tagged("utf16be_nobom.mp3", {Id3Tag(3, frames)})});
    const std::string why = "UTF-16 text without a byte order mark is read in the byte order that gives clean text";
    files.back().differences = {{"both", "title", "BE Title", why + "; ffprobe and TagLib skip the frame"},
                                {"both", "artist", "Ärtist", why + "; ffprobe and TagLib skip the frame"}};
  }
  {
    // What iTunes wrote for years: v2.2 with its data in a comment and two genres.
    auto comm22 = [](const std::string& description, const std::string& text) {
      std::vector<uint8_t> body = {0, 'e', 'n', 'g'};
      Append(body, description);
      body.push_back(0);
      Append(body, text);
      return Id3Frame(2, "COM", body);
    };
    std::vector<uint8_t> frames = Id3Frame(2, "TT2", Latin1Body("Title22"));
    Append(frames, Id3Frame(2, "TP1", Latin1Body("Artist22")));
    Append(frames, Id3Frame(2, "TAL", Latin1Body("Album22")));
    Append(frames, Id3Frame(2, "TRK", Latin1Body("4/9")));
    Append(frames, Id3Frame(2, "TYE", Latin1Body("1998")));
    Append(frames, Id3Frame(2, "TCO", Latin1Body("Rock")));
    Append(frames, Id3Frame(2, "TCO", Latin1Body("Pop")));
    Append(frames, comm22("iTunNORM", " 000001 0002"));
    Append(frames, comm22("", "Real 22"));
    files.push_back({tagged("v22.mp3", {Id3Tag(2, frames)})});
    files.back().extras = true;
  }
  {
    std::vector<uint8_t> itunes = comm("iTunNORM", " 00000A2B 00000A2B");
    Append(itunes, comm("iTunSMPB", " 00000000 00000210"));
    std::vector<uint8_t> both = itunes;
    Append(both, comm("", "A real comment"));
    files.push_back({tagged("itunes_comm.mp3", {Id3Tag(3, texts(3, "Comm", both))})});
    files.back().extras = true;
    files.push_back({tagged("itunes_only.mp3", {Id3Tag(3, texts(3, "Comm", itunes))})});
    files.back().extras = true;
    files.back().differences = {{"TagLib", "comment", "", "iTunes' loudness and gapless data is no comment to show"}};
  }
  made("layer2.mp3", [&] {
    return FFmpeg({"-c:a", "mp2", "-b:a", "192k", "-f", "mp2", Path("layer2.mp3")});
  });
  files.push_back({Path("layer2.mp3"), false});
  // Layer II of MPEG-2 at two of its rates.
  for (const auto& [name, rate, kbps] : {std::tuple{"layer2_22k.mp3", "22050", "64k"}, {"layer2_16k.mp3", "16000", "32k"}}) {
    made(name, [this, name = std::string(name), rate = std::string(rate), kbps = std::string(kbps)] {
      return FFmpeg({"-c:a", "mp2", "-ar", rate, "-b:a", kbps, "-f", "mp2", Path(name)});
    });
    files.push_back({Path(name), false});
  }
  // Layer I (any version) and Layer II of MPEG-2.5, which no encoder here makes.
  const std::string noLayer1 = "TagLib reads no Layer I audio";
  files.push_back({Write("layer1.mp3", SilentFrames(3, 1, 6, 192, 44100, 10)), false});
  files.back().differences = NoAudio("TagLib", noLayer1);
  files.push_back({Write("layer1_m2.mp3", SilentFrames(2, 1, 4, 64, 22050, 10)), false});
  files.back().differences = NoAudio("TagLib", noLayer1);
  files.push_back({Write("layer1_m25.mp3", SilentFrames(0, 1, 4, 64, 11025, 10)), false});
  files.back().differences = NoAudio("TagLib", noLayer1);
  files.push_back({Write("layer2_m25.mp3", SilentFrames(0, 2, 8, 64, 11025, 10)), false});
  made("a.ogg", [&] {
    return Synth(Path("long.wav"), 30) &&
           Make({"/usr/bin/oggenc", "-Q", "-q", "5", "-t", "Ogg", "-a", "Artist", "-l", "Album", "-N", "6", "-d", "2002",
                 "-o", Path("a.ogg"), Path("long.wav")});
  });
  files.push_back({Path("a.ogg")});
  // One damaged page in the middle: the tags and the length stand.
  made("damaged.ogg", [&] {
    return Synth(Path("long2.wav"), 30) &&
           Make({"/usr/bin/oggenc", "-Q", "-q", "5", "-t", "Damaged", "-a", "Artist", "-l", "Album", "-N", "6", "-d", "2002",
                 "-o", Path("damaged.ogg"), Path("long2.wav")}) &&
           [&] {
             std::vector<uint8_t> bytes = ReadBytes(Path("damaged.ogg"));
             std::vector<size_t> pages;
             for (size_t i = 0; i + 4 <= bytes.size(); ++i)
               if (std::memcmp(bytes.data() + i, "OggS", 4) == 0) pages.push_back(i);
             if (pages.size() < 10) return false;
             for (size_t i = 0; i < 64; ++i) bytes[pages[pages.size() / 2] + 200 + i] ^= 0xFF;
             WriteBytes(Path("damaged.ogg"), bytes);
             return true;
           }();
  });
  files.push_back({Path("damaged.ogg")});
  made("a.flac", [&] {
    return Make({"/usr/bin/flac", "-s", "-f", "-T", "TITLE=Flac", "-T", "ARTIST=Artist", "-T", "ALBUM=Album", "-T", "TRACKNUMBER=7",
                 "-T", "DATE=2003", "-o", Path("a.flac"), wav_});
  });
  files.push_back({Path("a.flac")});
  for (const auto& [name, flags] : {std::pair{"last.m4a", ""}, {"first.m4a", "+faststart"},
                                    {"fragmented.m4a", "frag_keyframe+empty_moov"}}) {
    std::vector<std::string> args = {"-c:a", "aac", "-b:a", "128k", "-metadata", "title=M4a", "-metadata", "artist=Artist", "-metadata", "album=Album",
                                     "-metadata", "track=8/10", "-metadata", "date=2004"};
    if (*flags) args.insert(args.end(), {"-movflags", flags});
    args.push_back(Path(name));
    made(name, [this, args] { return FFmpeg(args); });
    files.push_back({Path(name), true, 0.10});
    if (std::string(flags).find("frag") != std::string::npos)
      files.back().differences = {{"TagLib", "length", "10", "TagLib gives a fragmented movie the length its header states, 0"}};
  }
  for (const auto& [name, flags] : {std::pair{"alac_last.m4a", ""}, {"alac_first.m4a", "+faststart"}}) {
    std::vector<std::string> args = {"-c:a", "alac", "-metadata", "title=Alac", "-metadata", "artist=Artist", "-metadata", "album=Album",
                                     "-metadata", "track=3/10", "-metadata", "date=2012"};
    if (*flags) args.insert(args.end(), {"-movflags", flags});
    args.push_back(Path(name));
    made(name, [this, args] { return FFmpeg(args); });
    files.push_back({Path(name), true, 0.10});
    files.back().differences = {{"TagLib", "bitrate", std::nullopt, "TagLib gives the uncompressed rate an ALAC header states; ours is the coded rate, as ffprobe's"}};
  }
  // ffmpeg stores "date" under that name; Windows Media's name is WM/Year.
  made("a.wma", [&] {
    return FFmpeg({"-c:a", "wmav2", "-b:a", "128k", "-metadata", "title=Wma", "-metadata", "artist=Artist", "-metadata", "album=Album",
                   "-metadata", "track=9", "-metadata", "WM/Year=2005", Path("a.wma")});
  });
  files.push_back({Path("a.wma")});
  files.back().streamBitrate = true;
  made("list.wav", [&] { return FFmpeg({"-metadata", "title=Wave", "-metadata", "artist=Band", Path("list.wav")}); });
  files.push_back({Path("list.wav"), false});
  for (auto& [name, ok] : lames) EXPECT_TRUE(ok.get()) << name;
  for (auto& [name, ok] : others) ASSERT_TRUE(ok.get()) << name;

  std::vector<std::future<Probe>> probes, taglibs;
  for (const auto& f : files) probes.push_back(std::async(std::launch::async, FfProbe, f.path));
#ifdef TAGLIB_PROBE_PATH
  for (const auto& f : files) taglibs.push_back(std::async(std::launch::async, TagLibProbe, f.path));
#endif
  std::vector<std::string> argv = {TRACKINFO_PATH};
  for (const auto& f : files) argv.push_back(f.path);
  std::vector<std::string> lines;
  SplitString(lines, RunTool(argv), "\n");
  ASSERT_EQ(lines.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& line = lines[i];
    const Made& f = files[i];
    SCOPED_TRACE(f.path + "\n" + line);
    EXPECT_EQ(JsonValue(line, "result"), "1");
    Probe ffprobe = probes[i].get();
    if (f.countedFrames) {
      // ffprobe's duration of a VBR stream without a VBR header is an estimate
      // from its first frames; the frames it reads one by one are the length.
      std::vector<std::string> sizes;
      SplitString(sizes, RunTool({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "packet=size",
                                  "-of", "csv=p=0", f.path}), "\n");
      double bytes = 0, packets = 0;
      for (const auto& size : sizes)
        if (!size.empty()) bytes += std::atof(size.c_str()), ++packets;
      ffprobe.duration = packets * 1152 / 44100;
      ffprobe.bitrate = ffprobe.duration > 0 ? bytes * 8 / ffprobe.duration : 0;
    }
    if (f.sampleRate) ffprobe.sampleRate = f.sampleRate;
    if (f.streamBitrate) ffprobe.bitrate = ffprobe.streamBitrate;
    std::vector<std::pair<std::string, Probe>> tools = {{"ffprobe", std::move(ffprobe)}};
    if (!taglibs.empty()) tools.emplace_back("TagLib", taglibs[i].get());
    for (auto& [tool, probe] : tools) {
      SCOPED_TRACE(tool);
      // A listed difference: ours is the value given, the tool's is not compared.
      auto differs = [&, &tool = tool](const std::string& field) {
        for (const Difference& d : f.differences) {
          if ((d.tool != tool && d.tool != "both") || d.field != field) continue;
          if (d.ours) {
            EXPECT_EQ(JsonValue(line, field), *d.ours) << field << ": " << d.why;
          }
          return true;
        }
        return false;
      };
      if (!differs("length")) {
        EXPECT_NEAR(std::atof(JsonValue(line, "length").c_str()), probe.duration, 1.0);
      }
      if (!differs("sampleRate") && probe.sampleRate) {
        EXPECT_EQ(std::atoi(JsonValue(line, "sampleRate").c_str()), probe.sampleRate);
      }
      if (!differs("bitrate")) {
        double kbps = std::atof(JsonValue(line, "bitrate").c_str());
        double probeKbps = probe.bitrate / 1000;
        EXPECT_NEAR(kbps, probeKbps, probeKbps * f.bitrateTolerance + 1.0);  // ours is whole kbit/s
      }
      if (!f.texts) continue;
      for (const char* key : {"title", "artist", "album"}) {
        if (differs(key)) continue;
        auto it = probe.tags.find(key);
        ASSERT_NE(it, probe.tags.end()) << key;
        EXPECT_EQ(JsonValue(line, key), Utf8Cut(it->second, 256)) << key;
      }
      auto number = [&, &probe = probe](const char* key) { return probe.tags.count(key) ? std::atoi(probe.tags[key].c_str()) : 0; };
      if (!differs("track")) {
        EXPECT_EQ(std::atoi(JsonValue(line, "track").c_str()), number(probe.tags.count("track") ? "track" : "tracknumber"));
      }
      if (!differs("year")) {
        EXPECT_EQ(std::atoi(JsonValue(line, "year").c_str()),
                  number(probe.tags.count("date") ? "date" : probe.tags.count("year") ? "year" : "wm/year"));
      }
      if (!f.extras) continue;
      for (const char* key : {"genre", "comment"}) {
        if (differs(key)) continue;
        EXPECT_EQ(JsonValue(line, key), probe.tags.count(key) ? probe.tags[key] : "") << key;
      }
    }
  }
}

// With no settings at all (a fresh user, no installer values) trackinfo
// still reads FLAC and Ogg files through the libraries it was built with.
TEST_F(FfprobeCompareTest, TrackinfoReadsFlacAndOggWithEmptySettings) {
  const std::string flac = Path("song.flac"), ogg = Path("song.ogg");
  ASSERT_TRUE(Make({"/usr/bin/flac", "-s", "-f", "-T", "TITLE=Flac Title", "-T", "ARTIST=Flac Artist", "-o", flac, wav_}));
  ASSERT_TRUE(Make({"/usr/bin/oggenc", "-Q", "-t", "Ogg Title", "-a", "Ogg Artist", "-o", ogg, wav_}));
  const std::string empty = MakeTempDir("empty");
  ScopedEnv registry("HUB_REGISTRY", empty + "/registry.db");
  ScopedEnv config("HUB_CONFIG_DIR", empty + "/config");
  std::vector<std::string> lines;
  SplitString(lines, RunTool({TRACKINFO_PATH, flac, ogg}), "\n");
  ASSERT_EQ(lines.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(lines[i]);
    const std::string kind = i == 0 ? "Flac" : "Ogg";
    EXPECT_EQ(JsonValue(lines[i], "result"), "1");
    EXPECT_EQ(JsonValue(lines[i], "title"), kind + " Title");
    EXPECT_EQ(JsonValue(lines[i], "artist"), kind + " Artist");
    EXPECT_EQ(JsonValue(lines[i], "length"), "10");
  }
  // The library that stood in for the absent value is said, once.
  const CommandOutput log = RunShellCommand(ShellQuote(TRACKINFO_PATH) + " " + ShellQuote(flac) + " " + ShellQuote(flac));
  const std::string said = "No \"libFLAC.dll\" setting: loading libFLAC.so";
  const size_t at = log.text.find(said);
  EXPECT_NE(at, std::string::npos) << log.text;
  EXPECT_EQ(log.text.find(said, at + 1), std::string::npos) << log.text;
}

}  // namespace
}  // namespace hub::test
