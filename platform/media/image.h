// Pictures read from files or memory (PNG, JPEG with JFIF or Exif, GIF's
// first frame, BMP) into RGBA bitmaps, and stretched to a size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/media/bitmap.h"

namespace hub::platform::media {

// Larger files, and pictures of more pixels, are refused before decoding.
// PNG decodes straight into the bitmap: 12 million pixels (a 4000 x 3000
// photograph) in 48 MB. A JPEG of up to 12 million pixels decodes scaled
// down (1/2 ... 1/8) to at most 4 million. GIF and BMP, whose decoder holds
// its own copies of the picture, are bounded at 4 million pixels (GIF: 13
// bytes a pixel at most, 55 MB). No picture costs much more than 60 MB.
inline constexpr size_t kMaxPictureFileBytes = 16u << 20;
inline constexpr int64_t kMaxPicturePixels = 12ll << 20;
inline constexpr int64_t kMaxDecodedPixels = 4ll << 20;

// The picture in `data`; nothing (with `error` when given) when it is no
// picture this reader knows, damaged or too large. A large JPEG comes back
// scaled down (its sides divided by up to 8), a picture to be shown.
std::optional<Bitmap> DecodePicture(const uint8_t* data, size_t size, std::string* error = nullptr);
std::optional<Bitmap> LoadPicture(const std::string& path, std::string* error = nullptr);
// The picture stretched onto width x height (the aspect ratio is not kept).
// A picture much larger than that is first reduced by averaging blocks of
// pixels, so the cost follows the picture's pixels, whatever its shape.
Bitmap ScalePicture(const Bitmap& picture, int width, int height);

}  // namespace hub::platform::media
