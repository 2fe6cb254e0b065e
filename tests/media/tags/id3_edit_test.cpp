// Edits of the tags other programs write: an ffmpeg v2.4 tag with a picture
// and a v1 tag, comments with descriptions around the plain one, a v2.2 tag,
// a compressed frame. Each edit reads back as written (ours and TagLib), every
// frame the edit does not set stays byte for byte, and the audio is untouched.
#include <sys/wait.h>

#include <map>

#include "common/text.h"
#include "media/metadata/id3v2_walker.h"
#include "media/metadata/track_info.h"
#include "media/tags/tag_writer.h"
#include "support/child_process.h"
#include "support/metadata_fixture.h"

namespace hub::test {
namespace {

bool RunLocaleTool(std::vector<std::string> argv, std::string* out = nullptr) {
  argv.insert(argv.begin(), {"/usr/bin/env", "LC_ALL=C.UTF-8"});
  ChildProcess child(argv);
  std::string text;
  while (auto line = child.ReadLine(60000)) text += *line + "\n";
  auto status = child.Wait(60000);
  if (out) *out = text;
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// TagLib's reading, empty where the probe was not built.
std::map<std::string, std::string> TagLibTags(const std::string& path) {
  std::map<std::string, std::string> tags;
#ifdef TAGLIB_PROBE_PATH
  std::string out;
  RunLocaleTool({TAGLIB_PROBE_PATH, path}, &out);
  std::vector<std::string> lines;
  SplitString(lines, out, "\n");
  for (const auto& line : lines)
    if (auto eq = line.find('='); eq != std::string::npos) tags[line.substr(0, eq)] = line.substr(eq + 1);
#else
  (void)path;
#endif
  return tags;
}

_AUDIODATA Ours(const std::string& path) {
  _AUDIODATA r;
  EXPECT_TRUE(ReadTrackInfoFromFile(path, r)) << path;
  return r;
}

metadata::Id3v2Scan Scan(const std::string& path) {
  metadata::FileByteSource source(path);
  return metadata::ScanId3v2Tags(source);
}

// The frames of the first tag that an edit of these names leaves alone, in order.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Untouched(const std::string& path,
                                                                    const std::vector<std::string>& edited) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  auto scan = Scan(path);
  if (scan.tags.empty()) return out;
  for (const auto& f : scan.tags.front().frames) {
    bool plainComment = (f.id == "COMM" || f.id == "COM") && f.body.size() > 4 && f.body[4] == 0;
    if (std::find(edited.begin(), edited.end(), f.id) == edited.end() && !plainComment) out.emplace_back(f.id, f.body);
  }
  return out;
}

_AUDIODATA Edit(const std::string& path, const std::string& title, const std::string& comment) {
  _AUDIODATA r;
  r.path.Set(path);
  r.title.Set(title);
  r.artist.Set("Edited Artist");
  r.album.Set("Edited Album");
  r.comment.Set(comment);
  r.genre.Set("Jazz");
  r.trackNumber = 3;
  r.year = 2020;
  return r;
}

const std::vector<std::string> kEdited = {"TIT2", "TPE1", "TALB", "TRCK", "TYER", "TDRC", "TCON",
                                          "TT2",  "TP1",  "TAL",  "TRK",  "TYE",  "TCO"};

class Id3EditTest : public MetadataTest {
 protected:
  // The edit succeeds, reads back in both readers, keeps the other frames and the audio.
  void ExpectEdit(const std::string& path, int major, const std::string& title, const std::string& comment) {
    const auto kept = Untouched(path, kEdited);
    const auto audio = SplitMp3(ReadBytes(path)).audio;
    std::string why;
    ASSERT_TRUE(WriteTagsToFile(Edit(path, title, comment), 0, &why)) << why;
    auto scan = Scan(path);
    ASSERT_TRUE(scan.sound) << scan.fault;
    ASSERT_FALSE(scan.tags.empty());
    EXPECT_EQ(scan.tags.front().major, major);
    EXPECT_EQ(Untouched(path, kEdited), kept);
    EXPECT_EQ(SplitMp3(ReadBytes(path)).audio, audio);
    _AUDIODATA ours = Ours(path);
    EXPECT_EQ(ours.title.str(), title);
    EXPECT_EQ(ours.artist.str(), "Edited Artist");
    EXPECT_EQ(ours.comment.str(), comment);
    EXPECT_EQ(ours.genre.str(), "Jazz");
    EXPECT_EQ(ours.year, 2020u);
    auto taglib = TagLibTags(path);
    if (!taglib.empty()) {
      EXPECT_EQ(taglib["title"], title);
      EXPECT_EQ(taglib["artist"], "Edited Artist");
      EXPECT_EQ(taglib["comment"], comment);
      EXPECT_EQ(taglib["track"], "3");
    }
  }
};

// What ffmpeg, mutagen and most current taggers write: v2.4, here with a
// picture, a TXXX and a v1 tag; the same whether v2 writing is switched on.
TEST_F(Id3EditTest, V24TagFromFfmpegKeepsEveryFrameAndBothTagsChange) {
  const std::string cover = Path("cover.png");
  ASSERT_TRUE(RunLocaleTool({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "color=c=red:s=8x8", "-frames:v", "1", cover}));
  for (uint32_t useV2 : {0u, 1u}) {
    SCOPED_TRACE(::testing::Message() << "ATM_TWB_UseV2=" << useV2);
    SetDword("ATM_TWB_UseV2", useV2);
    const std::string path = Path("v24_" + std::to_string(useV2) + ".mp3");
    ASSERT_TRUE(RunLocaleTool({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               "sine=frequency=440:duration=2", "-i", cover, "-map", "0:a", "-map", "1:v", "-c:v", "copy",
                               "-disposition:v", "attached_pic", "-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "4",
                               "-write_id3v1", "1", "-metadata", "title=Min v24", "-metadata", "artist=Ärtist",
                               "-metadata", "composer=Jo Composer", "-metadata", "custom=kept value", "-metadata",
                               "date=2011", path}));
    ASSERT_EQ(Scan(path).tags.size(), 1u);
    ASSERT_NE(Scan(path).tags.front().Find("APIC"), nullptr);
    ExpectEdit(path, 4, "Min v24 edited ☃", "x");
    auto bytes = ReadBytes(path);
    ASSERT_GE(bytes.size(), 128u);
    EXPECT_EQ(std::string(bytes.end() - 128, bytes.end() - 128 + 19), "TAGMin v24 edited ?");
    // A second edit of the file the first one wrote.
    ExpectEdit(path, 4, "Again", "y");
  }
}

// The edited comment is the one readers show, whatever described comments
// (a player's data, a database's custom field) stand before or after it.
TEST_F(Id3EditTest, CommentEditShowsOverDescribedComments) {
  auto comm = [](int major, const std::string& description, const std::string& text) {
    std::vector<uint8_t> body = {0, 'e', 'n', 'g'};
    Append(body, description);
    body.push_back(0);
    Append(body, text);
    return Id3Frame(major, major == 2 ? "COM" : "COMM", body);
  };
  ASSERT_TRUE(MakeMp3(Path("plain.mp3")));
  const auto audio = ReadBytes(Path("plain.mp3"));
  struct Case {
    const char* name;
    int major;
    std::vector<std::pair<std::string, std::string>> comments;  // description, text
  };
  const Case cases[] = {
      {"plain first", 3, {{"", "plain first"}, {"Songs-DB_Custom1", "described second"}}},
      {"described first", 3, {{"Songs-DB_Custom1", "described first"}, {"", "plain second"}}},
      {"described only", 4, {{"iTunNORM", " 00000A2B"}, {"Songs-DB_Custom1", "described only"}}},
      {"v2.2", 2, {{"iTunNORM", " 000001 0002"}, {"", "Real 22"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> frames = Id3Frame(c.major, c.major == 2 ? "TT2" : "TIT2", Latin1Body("Old"));
    for (const auto& [description, text] : c.comments) Append(frames, comm(c.major, description, text));
    std::vector<uint8_t> file = Id3Tag(c.major, frames);
    Append(file, audio);
    const std::string path = Write(std::string(c.name) + ".mp3", file);
    ExpectEdit(path, c.major, "New", "edited");
    ExpectEdit(path, c.major, "New", "");  // an emptied comment does not bring a described one back
  }
}

// A v2.2 tag (iTunes wrote them for years) stays v2.2 with its other frames;
// a compressed frame is kept, inflated.
TEST_F(Id3EditTest, V22AndCompressedFramesAreEditedInTheirOwnVersion) {
  ASSERT_TRUE(MakeMp3(Path("plain.mp3")));
  std::vector<uint8_t> frames = Id3Frame(2, "TT2", Latin1Body("Title22"));
  Append(frames, Id3Frame(2, "TP1", Latin1Body("Artist22")));
  Append(frames, Id3Frame(2, "TCO", Latin1Body("Rock")));
  Append(frames, Id3Frame(2, "TCO", Latin1Body("Pop")));
  Append(frames, Id3Frame(2, "TCM", Latin1Body("Composer22")));
  std::vector<uint8_t> file = Id3Tag(2, frames);
  Append(file, ReadBytes(Path("plain.mp3")));
  ExpectEdit(Write("v22.mp3", file), 2, "Edited 22", "c");

  ASSERT_TRUE(MakeMp3WithCompressedTitle(Path("packed.mp3"), "Packed"));
  ExpectEdit(Path("packed.mp3"), 3, "Unpacked", "c");
}

// A tag that cannot be read whole is not rewritten: the write fails with
// its reason and the file stays byte for byte.
TEST_F(Id3EditTest, TagThatCannotBeReadWholeIsRefusedWithItsReason) {
  ASSERT_TRUE(MakeMp3(Path("plain.mp3")));
  const auto audio = ReadBytes(Path("plain.mp3"));
  struct Case {
    const char* name;
    std::vector<uint8_t> frames;
    const char* reason;
  };
  const Case cases[] = {
      {"encrypted", Id3Frame(3, "TIT2", {1, 0, 'x'}, 0x0040), "encrypted"},
      {"lying size", Id3Frame(3, "TIT2", {0x7F, 0xFF, 0xFF, 0xF0, 'n', 'o', 't'}, 0x0080), "inflate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = Id3Tag(3, c.frames);
    Append(file, audio);
    const std::string path = Write(std::string(c.name) + ".mp3", file);
    std::string why;
    EXPECT_FALSE(WriteTagsToFile(Edit(path, "New", "x"), 1, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(ReadBytes(path), file);
  }
}

}  // namespace
}  // namespace hub::test
