/*
 * Finds cover pictures for tracks and embeds a picture into an MP3's tag. For .m4a, .m4b and .m4p
 * files it walks the MP4 atom tree down to the "covr" item; for .mp3 it reads the first ID3v2
 * picture frame; when neither gives a picture it falls back to the folder picture named by
 * JB_AlbumArtFilename. FindArt copies what it found into the "art" temp folder and returns that
 * path, and GetArtBitmap loads, scales and then deletes that copy. EmbedAlbumArt lets id3lib
 * rewrite a working copy of the old tag, then writes the new tag followed by the old audio through
 * an atomic writer.
 */
#include "shell/options/album_art.h"

#include <fcntl.h>
#include <id3/tag.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/folders.h"
#include "common/settings.h"
#include "common/text.h"
#include "media/metadata/byte_source.h"
#include "media/metadata/id3v2_walker.h"
#include "platform/fs/whole_file.h"
#include "platform/media/image.h"
#include "platform/unique_fd.h"

namespace hub {
namespace {

using metadata::BigEndian32;
using metadata::BigEndian64;
using metadata::ByteSource;

// The extension with its dot, or empty when the last dot is inside a folder name: "/a.b/track"
// gives "", "/x/Song.MP3" gives ".MP3".
std::string ExtensionOf(std::string_view path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return std::string(path.substr(dot));
}

// One atom: where it starts, its header's length and where it ends.
struct Atom {
  // Offsets are absolute within the file.
  uint64_t start = 0;
  // 8 for the usual size-and-type header, 16 when a 64-bit size follows.
  uint64_t header = 8;
  uint64_t end = 0;
  char type[5] = {};
  uint64_t Body() const { return start + header; }
};

// The atom at `pos` inside its parent ending at `limit`; false when its size
// cannot be right (under its header, past the parent or the file).
bool ReadAtom(const ByteSource& file, uint64_t pos, uint64_t limit, Atom& atom) {
  // Clamped so a parent that claims more than the file has cannot let a child run past the end of
  // the file.
  limit = std::min(limit, file.Size());
  uint8_t h[16];
  if (pos >= limit || limit - pos < 8 || !file.ReadExact(pos, h, 8)) return false;
  uint64_t size = BigEndian32(h);
  uint64_t header = 8;
  // Size 1 means the real size is the 64-bit value after the type: a 0x20-byte atom at 100 written
  // this way ends at 132 with its body at 116.
  if (size == 1) {
    if (limit - pos < 16 || !file.ReadExact(pos + 8, h + 8, 8)) return false;
    size = BigEndian64(h + 8);
    header = 16;
  } else if (size == 0) {
    size = limit - pos;  // to the end of its parent
  }
  // For example, size 0x18 at pos 100 gives end 124 and body 108; a size of 4 is smaller than its
  // own header and is rejected.
  if (size < header || size > limit - pos) return false;
  atom.start = pos;
  atom.header = header;
  atom.end = pos + size;
  std::memcpy(atom.type, h + 4, 4);
  atom.type[4] = 0;
  return true;
}

// The first child of that type in [begin, end); the walk stops at an unsound atom.
std::optional<Atom> FindChild(const ByteSource& file, uint64_t begin, uint64_t end, const char* type) {
  // Siblings are reached by jumping to each atom's end, so the walk depends on every size before
  // the match being sound.
  Atom a;
  for (uint64_t pos = begin; ReadAtom(file, pos, end, a); pos = a.end)
    if (std::memcmp(a.type, type, 4) == 0) return a;
  return std::nullopt;
}

// Refuses anything over kMaxArtBytes before resizing, so a bogus atom size cannot force a huge
// allocation.
bool ReadRange(const ByteSource& file, uint64_t offset, uint64_t size, std::vector<uint8_t>& out) {
  if (size > kMaxArtBytes) return false;
  out.resize(static_cast<size_t>(size));
  return file.ReadExact(offset, out.data(), out.size());
}

bool WriteWorkingFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  return platform::WriteFileAtomically(path, bytes.data(), bytes.size()).ok();
}

}  // namespace

// Matched by substring, so "image/jpeg", "JPG" (the ID3v2.2 format field) and "image/x-png" all
// map; the result has no dot.
std::string ExtensionFromMime(std::string_view mime) {
  std::string m = AsciiLower(mime);
  if (m.find("jpeg") != std::string::npos || m.find("jpg") != std::string::npos) return "jpg";
  if (m.find("png") != std::string::npos) return "png";
  if (m.find("gif") != std::string::npos) return "gif";
  if (m.find("bmp") != std::string::npos) return "bmp";
  return {};
}

// Sniffs the picture's leading bytes; empty when no known signature matches.
std::string ExtensionFromData(const uint8_t* data, size_t size) {
  if (size >= 4 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G') return "png";
  if (size >= 4 && std::memcmp(data, "GIF8", 4) == 0) return "gif";
  // Any JPEG: JFIF (E0), Exif (E1) and the others all begin FF D8 FF.
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return "jpg";
  return {};
}

// The path is moov, then udta/meta or, failing that, meta directly under moov, then ilst, then the
// covr item's data child.
std::optional<ArtPicture> FindMp4Cover(const ByteSource& file) {
  uint64_t size = file.Size();
  auto moov = FindChild(file, 0, size, "moov");
  if (!moov) return std::nullopt;
  std::optional<Atom> meta;
  if (auto udta = FindChild(file, moov->Body(), moov->end, "udta"))
    meta = FindChild(file, udta->Body(), udta->end, "meta");
  if (!meta) meta = FindChild(file, moov->Body(), moov->end, "meta");
  // "meta" is a full atom: a version and flags word before its children.
  if (!meta || meta->end - meta->Body() < 4) return std::nullopt;
  auto ilst = FindChild(file, meta->Body() + 4, meta->end, "ilst");
  if (!ilst) return std::nullopt;
  Atom item;
  for (uint64_t pos = ilst->Body(); ReadAtom(file, pos, ilst->end, item); pos = item.end) {
    // A "free" item ends the search with no picture.
    if (std::memcmp(item.type, "free", 4) == 0) return std::nullopt;
    if (std::memcmp(item.type, "covr", 4) != 0) continue;
    auto data = FindChild(file, item.Body(), item.end, "data");
    // The data atom's type and locale words come before the picture.
    if (!data || data->end - data->Body() < 8) return std::nullopt;
    ArtPicture art;
    if (!ReadRange(file, data->Body() + 8, data->end - data->Body() - 8, art.bytes) || art.bytes.empty())
      return std::nullopt;
    // The extension comes from the bytes, not from the data atom's type word; "png" is used when
    // no signature is recognised.
    art.extension = ExtensionFromData(art.bytes.data(), art.bytes.size());
    if (art.extension.empty()) art.extension = "png";
    return art;
  }
  return std::nullopt;
}

// Only the first tag that has a picture frame is read; if that frame is malformed the result is
// empty and later tags are not tried.
std::optional<ArtPicture> FindId3Picture(const ByteSource& file) {
  metadata::Id3v2Scan scan = metadata::ScanId3v2Tags(file);
  for (const auto& tag : scan.tags) {
    // ID3v2.2 names frames with three letters, later versions with four.
    const metadata::Id3v2Frame* frame = tag.Find(tag.major == 2 ? "PIC" : "APIC");
    if (!frame) continue;
    const std::vector<uint8_t>& b = frame->body;
    if (b.size() < 2) return std::nullopt;
    int encoding = b[0];
    size_t at = 1;
    std::string mime;
    // Version 2.2 has a fixed three-character format where later versions have a NUL-ended MIME
    // type.
    if (tag.major == 2) {
      if (b.size() < 5) return std::nullopt;
      mime = std::string(b.begin() + 1, b.begin() + 4);  // "PNG", "JPG"
      at = 4;
    } else {
      auto nul = std::find(b.begin() + 1, b.end(), 0);
      if (nul == b.end()) return std::nullopt;
      mime = std::string(b.begin() + 1, nul);
      at = static_cast<size_t>(nul - b.begin()) + 1;
    }
    if (at >= b.size()) return std::nullopt;
    ++at;  // the picture type
    size_t consumed = 0;
    // Decoded only for its length: the description's byte count in its encoding, terminator
    // included, moves `at` to the picture data.
    metadata::DecodeId3Text(encoding, b.data() + at, b.size() - at, &consumed);
    at += consumed;
    if (at >= b.size() || b.size() - at > kMaxArtBytes) return std::nullopt;
    ArtPicture art;
    art.bytes.assign(b.begin() + static_cast<ptrdiff_t>(at), b.end());
    // A stated MIME type wins; when it is empty the bytes are sniffed, and an unrecognised type
    // gives no picture.
    art.extension = mime.empty() ? ExtensionFromData(art.bytes.data(), art.bytes.size()) : ExtensionFromMime(mime);
    if (art.extension.empty()) return std::nullopt;
    return art;
  }
  return std::nullopt;
}

// A picture found in the track is written as folder + baseName + "." + extension, such as
// ".../bitmap.png"; if none is found, or writing it fails, the folder picture is tried.
std::optional<std::string> FindArt(const std::string& trackPath, std::string_view baseName) {
  std::string folder = GetTempFolder("art");
  std::string ext = AsciiLower(ExtensionOf(trackPath));
  std::optional<ArtPicture> art;
  if (ext == ".m4p" || ext == ".m4a" || ext == ".m4b" || ext == ".mp3") {
    metadata::FileByteSource file(trackPath);
    if (file.ok()) art = ext == ".mp3" ? FindId3Picture(file) : FindMp4Cover(file);
  }
  if (art) {
    std::string path = folder + std::string(baseName) + "." + art->extension;
    if (WriteWorkingFile(path, art->bytes)) return path;
  }
  // The folder picture: only a file name, so it stays in the track's folder.
  std::string name = SettingString("JB_AlbumArtFilename", "cover.jpg");
  // The setting must be a bare file name, so it can only name a file in the track's own folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  size_t slash = trackPath.find_last_of('/');
  // For "/music/a/01.mp3" and "cover.jpg" this reads "/music/a/cover.jpg"; with no slash the
  // current folder is used.
  std::string source = (slash == std::string::npos ? std::string(".") : trackPath.substr(0, slash)) + "/" + name;
  std::vector<uint8_t> read;
  if (!platform::ReadWholeFile(source, kMaxArtBytes, read).ok()) return std::nullopt;
  // ExtensionOf keeps the dot, so "cover.jpg" gives ".../bitmap.jpg" with no dot added here.
  std::string path = folder + std::string(baseName) + ExtensionOf(name);
  if (!WriteWorkingFile(path, read)) return std::nullopt;
  return path;
}

std::shared_ptr<const platform::media::Bitmap> LoadScaledImage(const std::string& imagePath, int width, int height) {
  auto picture = platform::media::LoadPicture(imagePath);
  if (!picture) return nullptr;
  return std::make_shared<const platform::media::Bitmap>(platform::media::ScalePicture(*picture, width, height));
}

// The working copy is removed whether or not the image loaded, so each call leaves nothing in the
// temp folder.
std::shared_ptr<const platform::media::Bitmap> GetArtBitmap(const std::string& trackPath, int width, int height) {
  std::optional<std::string> path = FindArt(trackPath, "bitmap");
  if (!path) return nullptr;
  auto bitmap = LoadScaledImage(*path, width, height);
  ::unlink(path->c_str());
  return bitmap;
}

bool EmbedAlbumArt(const std::string& mp3Path, const std::string& imagePath, std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  std::string ext = AsciiLower(ExtensionOf(imagePath));
  const char* mime = ext == ".png" ? "image/png" : ext == ".gif" ? "image/gif"
                   : (ext == ".jpg" || ext == ".jpeg") ? "image/jpeg" : nullptr;
  if (!mime) return fail("Only GIF, PNG, and JPEG images are supported.");
  std::vector<uint8_t> image;
  if (!platform::ReadWholeFile(imagePath, kMaxArtBytes, image).ok() || image.empty())
    return fail("Could not read the image " + imagePath + ".");
  // A non-empty answer is the reason the file must not be rewritten, and is passed on as the
  // error.
  if (std::string why = metadata::Id3RewriteRefusal(mp3Path); !why.empty()) return fail(why);

  // id3lib renders a tag into memory only through a copy of it, which it
  // frees wrongly; so the tag alone goes into a small working file that
  // id3lib updates in place, and the new file is formed from that and the
  // old file's audio.
  // The audio starts after the tags the guard walked (id3lib would first
  // look for the audio's frames to tell the same).
  uint64_t audioStart = 0;
  {
    metadata::FileByteSource source(mp3Path);
    // tagBytes covers every leading ID3v2 tag the scan walked; 0 when the file starts with audio,
    // so the working file starts empty and id3lib adds a fresh tag.
    audioStart = metadata::ScanId3v2Tags(source).tagBytes;
  }
  platform::UniqueFd in(::open(mp3Path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail("Could not open " + mp3Path + ": " + std::strerror(errno));
  std::vector<uint8_t> oldTag(static_cast<size_t>(audioStart));
  if (audioStart > 2 * kMaxArtBytes ||
      ::pread(in.get(), oldTag.data(), oldTag.size(), 0) != static_cast<ssize_t>(oldTag.size()))
    return fail("Could not read the tag of " + mp3Path + ".");
  std::string work = GetTempFolder("art") + "tag.XXXXXX";
  // mkostemp fills in the XXXXXX inside `work` itself, so `work` then holds the real working name.
  platform::UniqueFd workFd(::mkostemp(work.data(), O_CLOEXEC));
  if (!workFd) return fail("Could not make a working file in " + GetTempFolder("art") + ".");
  struct RemoveOnExit {
    std::string path;
    ~RemoveOnExit() { ::unlink(path.c_str()); }
  } removeWork{work};
  if (::write(workFd.get(), oldTag.data(), oldTag.size()) != static_cast<ssize_t>(oldTag.size()))
    return fail("Could not write the working file " + work + ".");
  // Closed so that id3lib opens the file by name with no descriptor still open here.
  workFd.Reset();
  {
    ID3_Tag tag;
    tag.Link(work.c_str(), ID3TT_ID3V2);
    ID3_Frame* frame = tag.Find(ID3FID_PICTURE);
    std::unique_ptr<ID3_Frame> added;
    // An existing picture frame is overwritten in place; otherwise a new frame is built and
    // attached only after its fields are set.
    if (!frame) {
      added = std::make_unique<ID3_Frame>(ID3FID_PICTURE);
      frame = added.get();
    }
    auto set = [&](ID3_FieldID id, auto value) {
      if (ID3_Field* field = frame->GetField(id)) field->Set(value);
    };
    set(ID3FN_TEXTENC, static_cast<uint32_t>(ID3TE_ISO8859_1));
    set(ID3FN_MIMETYPE, mime);
    set(ID3FN_IMAGEFORMAT, mime);
    set(ID3FN_DESCRIPTION, mime);
    set(ID3FN_PICTURETYPE, static_cast<uint32_t>(0));
    if (ID3_Field* data = frame->GetField(ID3FN_DATA)) data->Set(image.data(), image.size());
    // release() hands ownership to the tag, which is why `added` is a unique_ptr until this point.
    if (added) tag.AttachFrame(added.release());
    if (!(tag.Update(ID3TT_ID3V2) & ID3TT_ID3V2)) return fail("Could not form the new tag of " + mp3Path + ".");
  }
  std::vector<uint8_t> rendered;
  // An ID3v2 header is 10 bytes and begins "ID3"; anything shorter or different means id3lib did
  // not write a tag.
  if (!platform::ReadWholeFile(work, 3 * kMaxArtBytes, rendered).ok() || rendered.size() < 10 ||
      std::memcmp(rendered.data(), "ID3", 3) != 0)
    return fail("Could not form the new tag of " + mp3Path + ".");
  const size_t renderedBytes = rendered.size();

  // The new file is the rendered tag followed by the old file from audioStart on, and the original
  // is only replaced on Commit.
  platform::AtomicFileWriter out(mp3Path);
  platform::Status written = out.Open();
  if (written.ok()) written = out.Write(rendered.data(), renderedBytes);
  if (written.ok()) written = out.CopyFrom(in.get(), audioStart);
  if (written.ok()) written = out.Commit();
  if (written.ok()) return true;
  // The status says whether reading or writing failed; either way the atomic writer has left the
  // original file as it was.
  return fail(std::string(written.what() == "read" ? "Could not read " : "Could not write ") + mp3Path + ": " +
              std::strerror(written.code()) + ". The file is unchanged.");
}

}  // namespace hub
