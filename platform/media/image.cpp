// The picture reader: JPEG through libjpeg-turbo and PNG through libpng, which
// are hardened against hostile files (album art comes from any tagging tool);
// GIF and BMP, and the resize, through stb_image, compiled here once.
#include "platform/media/image.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/unique_fd.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

namespace hub::platform::media {
namespace {

std::optional<Bitmap> Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return std::nullopt;
}

bool PictureFits(int w, int h) { return w > 0 && h > 0 && int64_t(w) * h <= kMaxPicturePixels; }

std::optional<Bitmap> DecodeJpegPicture(const uint8_t* data, size_t size, std::string* error) {
  struct Decompressor {
    tjhandle handle = tjInitDecompress();
    ~Decompressor() {
      if (handle) tjDestroy(handle);
    }
  } tj;
  if (!tj.handle) return Fail(error, "cannot start the JPEG decoder");
  int w = 0, h = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.handle, data, size, &w, &h, &subsampling, &colorspace) != 0)
    return Fail(error, std::string("damaged JPEG: ") + tjGetErrorStr2(tj.handle));
  // The header first: a picture claiming huge sides is refused before any allocation.
  if (!PictureFits(w, h)) return Fail(error, "picture too large");
  // The decoder scales while it decodes (the inverse DCT at a smaller size):
  // the largest scale whose picture holds at most kMaxDecodedPixels.
  int sw = w, sh = h;
  int factors = 0;
  const tjscalingfactor* scales = tjGetScalingFactors(&factors);
  if (int64_t(sw) * sh > kMaxDecodedPixels) {
    int64_t best = 0;
    for (int i = 0; scales && i < factors; ++i) {
      if (scales[i].num > scales[i].denom) continue;
      const int cw = TJSCALED(w, scales[i]), ch = TJSCALED(h, scales[i]);
      const int64_t pixels = int64_t(cw) * ch;
      if (pixels <= kMaxDecodedPixels && pixels > best) {
        best = pixels;
        sw = cw;
        sh = ch;
      }
    }
    if (best == 0) return Fail(error, "picture too large");
  }
  // CMYK comes out as CMYK only; it is turned into RGB below.
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  Bitmap out;
  out.width = sw;
  out.height = sh;
  out.rgba.resize(size_t(sw) * size_t(sh) * 4);
  // A warning (a truncated or slightly damaged scan) still leaves a whole
  // picture; an error does not. The scan limit stops a progressive file
  // made to take minutes.
  if (tjDecompress2(tj.handle, data, size, out.rgba.data(), sw, 0, sh, cmyk ? TJPF_CMYK : TJPF_RGBA, TJFLAG_LIMITSCANS) != 0 &&
      tjGetErrorCode(tj.handle) != TJERR_WARNING)
    return Fail(error, std::string("damaged JPEG: ") + tjGetErrorStr2(tj.handle));
  if (cmyk) {
    // Stored inverted, as every writer of CMYK JPEGs does.
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
      const unsigned k = out.rgba[i + 3];
      for (size_t c = 0; c < 3; ++c) out.rgba[i + c] = static_cast<uint8_t>(out.rgba[i + c] * k / 255);
      out.rgba[i + 3] = 255;
    }
  }
  return out;
}

std::optional<Bitmap> DecodePngPicture(const uint8_t* data, size_t size, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return Fail(error, std::string("damaged PNG: ") + image.message);
  if (image.width > INT32_MAX || image.height > INT32_MAX || !PictureFits(int(image.width), int(image.height))) {
    png_image_free(&image);
    return Fail(error, "picture too large");
  }
  image.format = PNG_FORMAT_RGBA;
  Bitmap out;
  out.width = int(image.width);
  out.height = int(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr))
    return Fail(error, std::string("damaged PNG: ") + image.message);
  return out;
}

}  // namespace

std::optional<Bitmap> DecodePicture(const uint8_t* data, size_t size, std::string* error) {
  if (!data || size == 0) return Fail(error, "empty picture");
  if (size > kMaxPictureFileBytes || size > INT32_MAX) return Fail(error, "picture larger than 16 MiB");
  static constexpr uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
  static constexpr uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size >= sizeof kJpeg && std::memcmp(data, kJpeg, sizeof kJpeg) == 0) return DecodeJpegPicture(data, size, error);
  if (size >= sizeof kPng && std::memcmp(data, kPng, sizeof kPng) == 0) return DecodePngPicture(data, size, error);
  int w = 0, h = 0, channels = 0;
  int len = static_cast<int>(size);
  if (!stbi_info_from_memory(data, len, &w, &h, &channels)) return Fail(error, stbi_failure_reason());
  if (!PictureFits(w, h) || int64_t(w) * h > kMaxDecodedPixels) return Fail(error, "picture too large");
  stbi_uc* pixels = stbi_load_from_memory(data, len, &w, &h, &channels, 4);
  if (!pixels) return Fail(error, stbi_failure_reason());
  Bitmap out;
  out.width = w;
  out.height = h;
  out.rgba.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
  stbi_image_free(pixels);
  return out;
}

std::optional<Bitmap> LoadPicture(const std::string& path, std::string* error) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(error, "cannot open " + path + ": " + std::strerror(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail(error, path + " is not a file");
  if (static_cast<uint64_t>(st.st_size) > kMaxPictureFileBytes) return Fail(error, "picture larger than 16 MiB");
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return DecodePicture(bytes.data(), bytes.size(), error);
}

namespace {

// Each block of fx x fy pixels (fewer at the right and bottom edges) becomes
// their average: one pass over the picture.
Bitmap AverageBlocks(const Bitmap& picture, int fx, int fy) {
  Bitmap out;
  out.width = (picture.width + fx - 1) / fx;
  out.height = (picture.height + fy - 1) / fy;
  out.rgba.resize(size_t(out.width) * size_t(out.height) * 4);
  std::vector<uint32_t> sums(size_t(out.width) * 4);
  std::vector<uint32_t> counts(size_t(out.width));
  for (int oy = 0; oy < out.height; ++oy) {
    std::fill(sums.begin(), sums.end(), 0);
    std::fill(counts.begin(), counts.end(), 0);
    const int yEnd = std::min(picture.height, (oy + 1) * fy);
    for (int y = oy * fy; y < yEnd; ++y) {
      const uint8_t* row = picture.rgba.data() + size_t(y) * size_t(picture.width) * 4;
      for (int x = 0; x < picture.width; ++x) {
        const size_t ox = size_t(x / fx);
        for (size_t c = 0; c < 4; ++c) sums[ox * 4 + c] += row[size_t(x) * 4 + c];
        ++counts[ox];
      }
    }
    uint8_t* outRow = out.rgba.data() + size_t(oy) * size_t(out.width) * 4;
    for (size_t ox = 0; ox < size_t(out.width); ++ox)
      for (size_t c = 0; c < 4; ++c) outRow[ox * 4 + c] = uint8_t(sums[ox * 4 + c] / counts[ox]);
  }
  return out;
}

}  // namespace

Bitmap ScalePicture(const Bitmap& picture, int width, int height) {
  Bitmap out;
  if (picture.Empty() || width <= 0 || height <= 0) return out;
  out.width = width;
  out.height = height;
  out.rgba.resize(size_t(width) * size_t(height) * 4);
  // The resize filter works row by row over the whole source: a side far
  // longer than the target's costs it that many times over.
  const int fx = std::max(1, picture.width / (2 * width)), fy = std::max(1, picture.height / (2 * height));
  if (fx > 1 || fy > 1) {
    const Bitmap reduced = AverageBlocks(picture, fx, fy);
    stbir_resize_uint8(reduced.rgba.data(), reduced.width, reduced.height, 0, out.rgba.data(), width, height, 0, 4);
    return out;
  }
  stbir_resize_uint8(picture.rgba.data(), picture.width, picture.height, 0, out.rgba.data(), width, height, 0, 4);
  return out;
}

}  // namespace hub::platform::media
