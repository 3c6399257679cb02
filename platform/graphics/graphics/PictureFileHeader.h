#pragma once
// The pixel size a PNG or JPEG file declares, read from its header alone,
// without reading the rest of the file: a PNG's first 24 bytes (signature
// and IHDR chunk); for a JPEG, its segments skipped by their lengths up to
// the frame header (APP segments of up to 64 KB each, an ICC profile or
// EXIF data, may come first). Where laying something out needs a picture's
// size before the picture is decoded. Any thread.

#include <optional>
#include <string>

#include "graphics/Image.h"

namespace plat {

// A JPEG whose frame header comes after more segments than this is taken as
// having none (real files have a few dozen at most).
inline constexpr int kLargestSegmentsBeforeFrame = 256;

// From an open file, read with pread from its start; none for another kind
// of file, a cut or malformed header, or a side of 0.
std::optional<Image::PixelSize> pictureFilePixelSize(int fd);
// The same for the regular file at `path` (none for anything else, never
// waiting on a pipe or device).
std::optional<Image::PixelSize> pictureFilePixelSize(const std::string& path);

}  // namespace plat
