// The FLAC writer: the VORBIS_COMMENT block is rebuilt with the edit and every
// other block kept byte for byte. A PADDING block absorbs the change in size
// where it can, so the audio keeps its place; else the audio moves (FLAC
// holds no absolute offsets: the seek table counts from the first frame).
#include <cstring>
#include <string>
#include <vector>

#include "media/metadata/byte_source.h"
#include "media/tags/file_rewrite.h"
#include "media/tags/vorbis_comment_edit.h"

namespace hub::tags {
namespace {

constexpr uint8_t kFlacPadding = 1;
constexpr uint8_t kFlacVorbisComment = 4;
constexpr uint32_t kFlacMaxBlockBytes = (1u << 24) - 1;
constexpr size_t kFlacMaxBlocks = 100000;
// A comment block with pictures may be large; more is no tag to rewrite.
constexpr uint32_t kFlacMaxCommentBytes = kFlacMaxBlockBytes;

struct FlacBlock {
  uint8_t type = 0;
  uint64_t offset = 0;  // of its 4-byte head
  uint32_t length = 0;
};

FileRewrite Refuse(std::string why) { return FileRewrite{.refusal = std::move(why), .pieces = {}}; }

// Where the stream marker lies: at the start, or behind an ID3v2 tag put before it.
uint64_t FlacStart(const metadata::ByteSource& file) {
  uint8_t head[10];
  if (!file.ReadExact(0, head, sizeof head) || std::memcmp(head, "ID3", 3) != 0) return 0;
  const uint64_t size = uint64_t(head[6] & 0x7F) << 21 | uint64_t(head[7] & 0x7F) << 14 | uint64_t(head[8] & 0x7F) << 7 |
                        uint64_t(head[9] & 0x7F);
  return 10 + size + ((head[5] & 0x10) ? 10 : 0);
}

}  // namespace

FileRewrite PlanFlacRewrite(const metadata::ByteSource& file, const _AUDIODATA& wanted, const _AUDIODATA& current) {
  const uint64_t start = FlacStart(file), size = file.Size();
  uint8_t marker[4];
  if (!file.ReadExact(start, marker, 4) || std::memcmp(marker, "fLaC", 4) != 0)
    return Refuse("the file is not a FLAC stream");
  std::vector<FlacBlock> blocks;
  uint64_t pos = start + 4;
  for (bool last = false; !last;) {
    uint8_t head[4];
    if (blocks.size() >= kFlacMaxBlocks || !file.ReadExact(pos, head, 4)) return Refuse("the file's metadata blocks are cut short");
    FlacBlock block{.type = uint8_t(head[0] & 0x7F), .offset = pos, .length = metadata::BigEndian24(head + 1)};
    last = head[0] & 0x80;
    if (block.type == 127 || size - pos - 4 < block.length || pos + 4 > size)
      return Refuse("the file's metadata blocks are damaged");
    if (blocks.empty() && block.type != 0) return Refuse("the file's first metadata block is no STREAMINFO");
    blocks.push_back(block);
    pos += 4 + block.length;
  }
  const uint64_t audioStart = pos;

  // The comments: the first block's, or a new list behind STREAMINFO.
  size_t comments = blocks.size();
  for (size_t i = 0; i < blocks.size() && comments == blocks.size(); ++i)
    if (blocks[i].type == kFlacVorbisComment) comments = i;
  VorbisCommentList list;
  uint32_t oldLength = 0;
  if (comments < blocks.size()) {
    oldLength = blocks[comments].length;
    if (oldLength > kFlacMaxCommentBytes) return Refuse("the file's comment block is too large");
    std::vector<uint8_t> body(oldLength);
    if (!file.ReadExact(blocks[comments].offset + 4, body.data(), body.size())) return Refuse("the file cannot be read");
    auto parsed = ParseVorbisCommentList(body.data(), body.size());
    if (!parsed) return Refuse("the file's comment block is damaged");
    list = std::move(*parsed);
  } else {
    list.vendor = "reference libFLAC";
  }
  EditVorbisComments(list, wanted, current);
  const std::vector<uint8_t> body = SerializeVorbisCommentList(list);
  if (body.size() > kFlacMaxBlockBytes) return Refuse("the comments do not fit in a FLAC block");

  // The padding that follows takes up the difference where it holds enough.
  const int64_t grown = int64_t(body.size()) + (comments < blocks.size() ? 0 : 4) - int64_t(oldLength);
  size_t padding = blocks.size();
  for (size_t i = 0; i < blocks.size() && padding == blocks.size(); ++i)
    if (blocks[i].type == kFlacPadding && int64_t(blocks[i].length) >= grown &&
        int64_t(blocks[i].length) - grown <= int64_t(kFlacMaxBlockBytes))
      padding = i;

  // The blocks written: new bytes, or an original block's body.
  struct OutBlock {
    uint8_t type;
    std::vector<uint8_t> bytes;
    const FlacBlock* kept;
  };
  std::vector<OutBlock> out;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i == comments)
      out.push_back({kFlacVorbisComment, body, nullptr});
    else if (i == padding)
      out.push_back({kFlacPadding, std::vector<uint8_t>(size_t(int64_t(blocks[i].length) - grown), 0), nullptr});
    else
      out.push_back({blocks[i].type, {}, &blocks[i]});
    if (i == 0 && comments == blocks.size()) out.push_back({kFlacVorbisComment, body, nullptr});
  }

  FileRewrite plan;
  plan.pieces.push_back({.bytes = {}, .from = 0, .to = start});
  std::vector<uint8_t> head = {'f', 'L', 'a', 'C'};
  for (size_t i = 0; i < out.size(); ++i) {
    const auto length = uint32_t(out[i].kept ? out[i].kept->length : out[i].bytes.size());
    head.insert(head.end(), {uint8_t(out[i].type | (i + 1 == out.size() ? 0x80 : 0)), uint8_t(length >> 16),
                             uint8_t(length >> 8), uint8_t(length)});
    if (out[i].kept) {
      const uint64_t from = out[i].kept->offset + 4;
      plan.pieces.push_back({.bytes = std::move(head), .from = from, .to = from + length});
      head.clear();
    } else {
      head.insert(head.end(), out[i].bytes.begin(), out[i].bytes.end());
    }
  }
  plan.pieces.push_back({.bytes = std::move(head), .from = audioStart, .to = size});
  return plan;
}

}  // namespace hub::tags
