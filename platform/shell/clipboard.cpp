// The per-user clipboard file, rewritten whole on every copy.
#include "platform/shell/clipboard.h"

#include <cerrno>
#include <cstring>

#include "platform/ascii.h"
#include "platform/fs/whole_file.h"
#include "platform/paths.h"

namespace hub::platform {
namespace {

// The eight bytes every clipboard file starts with. DecodeClipboard refuses any buffer that starts
// otherwise.
constexpr char kMagic[8] = {'H', 'U', 'B', 'C', 'L', 'I', 'P', '1'};
// 256 << 20 is 256 MiB. This caps both the encoded bytes WriteClipboard will store and what
// ReadClipboard will read back.
constexpr size_t kMaxClipboardBytes = size_t(256) << 20;
// A count field above this is refused before any format is read.
constexpr uint32_t kMaxFormats = 256;

// Appends v little-endian, lowest byte first, so 0x01020304 becomes 04 03 02 01.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The inverse of Put32. p must have four readable bytes, which DecodeClipboard checks before each
// call.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

std::string ClipboardPath() { return RuntimeDir() + "/clipboard/contents"; }

// Layout: the magic, the format count, then for each format its number, its byte length and its
// bytes, with every integer 32-bit little-endian. For example, one format 13 holding 3 bytes
// encodes to 8 + 4 + 4 + 4 + 3 = 23 bytes.
std::vector<uint8_t> EncodeClipboard(const std::vector<StoredFormat>& formats) {
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  Put32(out, static_cast<uint32_t>(formats.size()));
  for (const auto& f : formats) {
    Put32(out, f.format);
    Put32(out, static_cast<uint32_t>(f.bytes.size()));
    out.insert(out.end(), f.bytes.begin(), f.bytes.end());
  }
  return out;
}

std::optional<std::vector<StoredFormat>> DecodeClipboard(const uint8_t* bytes, size_t size) {
  // At least the magic and the count (12 bytes) must be present; a null pointer is refused.
  if (!bytes || size < sizeof kMagic + 4 || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return std::nullopt;
  size_t at = sizeof kMagic;
  uint32_t count = Get32(bytes + at);
  at += 4;
  if (count > kMaxFormats) return std::nullopt;
  std::vector<StoredFormat> formats;
  for (uint32_t i = 0; i < count; ++i) {
    // size - at cannot wrap, because at only ever advances by amounts already checked against the
    // remainder.
    if (size - at < 8) return std::nullopt;
    uint32_t number = Get32(bytes + at);
    uint32_t length = Get32(bytes + at + 4);
    at += 8;
    // Format 0 and numbers above 16 bits are refused, since StoredFormat holds a uint16_t. The
    // length test is written as length > size - at so the sum at + length is never formed
    // unchecked.
    if (number == 0 || number > 0xFFFF || length > size - at) return std::nullopt;
    formats.push_back(StoredFormat{static_cast<uint16_t>(number), {bytes + at, bytes + at + length}});
    at += length;
  }
  // Bytes left after the last format make the whole buffer invalid rather than being ignored.
  if (at != size) return std::nullopt;
  return formats;
}

Status WriteClipboard(const std::vector<StoredFormat>& formats) {
  std::string dir = RuntimeDir() + "/clipboard";
  // The private folder is ensured before every write, so the first copy needs no setup elsewhere.
  if (Status s = EnsurePrivateDir(dir); !s.ok()) return s;
  std::vector<uint8_t> bytes = EncodeClipboard(formats);
  // Checked after encoding, so the limit covers the header and per-format fields as well as the
  // payload.
  if (bytes.size() > kMaxClipboardBytes) return Status::Error("size", EFBIG, "the copy is too large for the clipboard");
  // Mode 0600 leaves the file readable and writable by its owner only.
  return WriteFileAtomically(ClipboardPath(), bytes.data(), bytes.size(), 0600);
}

std::optional<std::vector<StoredFormat>> ReadClipboard(Status* error) {
  std::string dir = RuntimeDir() + "/clipboard";
  if (Status s = EnsurePrivateDir(dir); !s.ok()) {
    if (error) *error = s;
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  Status read = ReadWholeFile(ClipboardPath(), kMaxClipboardBytes, bytes);
  // A missing file means an empty clipboard and is returned as an empty list, not as an error.
  if (read.code() == ENOENT) return std::vector<StoredFormat>{};
  if (!read.ok()) {
    if (error) *error = std::move(read);
    return std::nullopt;
  }
  auto formats = DecodeClipboard(bytes.data(), bytes.size());
  // A file that exists but fails to decode is reported as damaged. nullopt is returned even when
  // error is null.
  if (!formats && error) *error = Status::Error("check", EINVAL, ClipboardPath() + ": the clipboard file is damaged");
  return formats;
}

HRESULT OleSetClipboard(IDataObject* data) {
  std::vector<StoredFormat> formats;
  for (const FORMATETC& f : OfferedFormats(data)) {
    // Only formats offered through TYMED_HGLOBAL are stored; any other medium is skipped silently.
    if (!(f.tymed & TYMED_HGLOBAL)) continue;
    // A format whose bytes cannot be taken is left out rather than failing the whole copy.
    if (auto bytes = TakeFormatBytes(data, f.cfFormat)) formats.push_back(StoredFormat{f.cfFormat, std::move(*bytes)});
  }
  // Every write failure, the size cap included, becomes E_FAIL, and the Status detail is dropped.
  return WriteClipboard(formats).ok() ? S_OK : E_FAIL;
}

HRESULT OleGetClipboard(IDataObject** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  auto formats = ReadClipboard();
  if (!formats) return E_FAIL;
  *out = CreateStoredDataObject(std::move(*formats));
  // A null object from CreateStoredDataObject is reported as E_OUTOFMEMORY.
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace hub::platform

namespace hub::platform {

std::vector<std::string> PathsFromUriList(std::string_view text, std::vector<std::string>* rejected) {
  std::vector<std::string> paths;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    std::string_view rest;
    if (line.substr(0, 8) == "file:///") rest = line.substr(7);
    else if (line.substr(0, 17) == "file://localhost/") rest = line.substr(16);
    else if (line.substr(0, 6) == "file:/" && line.substr(0, 7) != "file://") rest = line.substr(5);
    std::string path;
    // rest stays empty for every other form, so those lines land in rejected.
    bool ok = !rest.empty();
    for (size_t i = 0; ok && i < rest.size(); ++i) {
      if (rest[i] != '%') {
        path += rest[i];
        continue;
      }
      // Both hex digits must be present: a "%4" at the end of the line gives -1 and rejects the
      // line.
      int hi = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
      int lo = i + 2 < rest.size() ? HexValue(rest[i + 2]) : -1;
      // %00 is refused, so a decoded path never holds a NUL byte.
      if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) {
        ok = false;
        break;
      }
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (ok) paths.push_back(std::move(path));
    else if (rejected) rejected->emplace_back(line);
  }
  return paths;
}

}  // namespace hub::platform
