#include "graphics/Image.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "foundation/Files.h"

namespace plat {

namespace {

// The largest side cairo draws.
constexpr int64_t kLargestSide = 32767;

bool claimsTooMuch(int64_t width, int64_t height) {
  return width < 1 || height < 1 || width > kLargestSide || height > kLargestSide ||
         width * height > Image::kLargestDecodedPixelCount;
}

uint32_t bigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The orientation tag of an EXIF block ("Exif\0\0", then a TIFF header and
// its first directory); 1 (up) when there is none. Every offset is checked
// against the block.
int exifOrientation(const uint8_t* data, size_t size) {
  if (size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0) return 1;
  const uint8_t* tiff = data + 6;
  const size_t length = size - 6;
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    little = true;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    little = false;
  } else {
    return 1;
  }
  auto read16 = [&](size_t at) -> uint32_t {
    return little ? uint32_t(tiff[at]) | uint32_t(tiff[at + 1]) << 8 : uint32_t(tiff[at]) << 8 | tiff[at + 1];
  };
  auto read32 = [&](size_t at) -> uint32_t {
    return little ? read16(at) | read16(at + 2) << 16 : read16(at) << 16 | read16(at + 2);
  };
  const size_t directory = read32(4);
  if (directory > length || length - directory < 2) return 1;
  const size_t entries = read16(directory);
  for (size_t i = 0; i < entries; ++i) {
    const size_t at = directory + 2 + i * 12;
    if (at > length || length - at < 12) return 1;
    if (read16(at) == 0x0112 && read16(at + 2) == 3) {
      const uint32_t value = read16(at + 8);
      return value >= 1 && value <= 8 ? int(value) : 1;
    }
  }
  return 1;
}

struct JpegHeader {
  int width = 0, height = 0;
  J_COLOR_SPACE colorSpace = JCS_UNKNOWN;
  int exifOrientation = 1;
  bool cmyk() const { return colorSpace == JCS_CMYK || colorSpace == JCS_YCCK; }
};

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// Called at least once per scan while a multi-scan picture is read in:
// one with more scans than any real picture has stops there.
void jpegProgress(j_common_ptr info) {
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > Image::kLargestJpegScanCount) jpegFail(info);
}

// A warning (a truncated or damaged stream) fails too: grey filler is no image.
void jpegMessage(j_common_ptr info, int level) {
  if (level < 0) jpegFail(info);
}

// What decodeJpeg makes of the bytes beyond their header.
enum class JpegOutput {
  HeaderOnly,
  // RGB and grey pictures; a CMYK one gives nothing.
  RGBOnly,
  // CMYK and YCCK pictures too, turned into RGB.
  AnyColour,
};

// One row of CMYK samples as RGB. Every CMYK JPEG is taken as inverted
// (0 is full ink), as the programs that write them store it, with or
// without their APP14 marker: a channel is the ink's sample scaled by K.
void cmykRowToRgb(const JSAMPLE* row, int width, uint32_t* out) {
  for (int x = 0; x < width; ++x, row += 4) {
    const uint32_t k = row[3];
    out[x] = 0xFF000000u | (row[0] * k / 255) << 16 | (row[1] * k / 255) << 8 | row[2] * k / 255;
  }
}

// Reads the header and, unless `output` asks for no more, the header
// claims too much or the colour space is not asked for, decodes into a
// fresh cairo surface. Every picture goes through the same progress
// monitor and fatal warnings, so a JPEG of too many scans or with bytes
// between its segments ends there. Null surface on any error; the header
// is filled as far as it was read. Only trivially destructible locals live
// across the longjmp.
cairo_surface_t* decodeJpeg(const uint8_t* data, size_t size, JpegHeader& header, JpegOutput output) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = jpegFail;
  error.mgr.emit_message = jpegMessage;
  cairo_surface_t* volatile surface = nullptr;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    if (surface) cairo_surface_destroy(surface);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_progress_mgr progress{};
  progress.progress_monitor = jpegProgress;
  info.progress = &progress;
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  header.width = static_cast<int>(info.image_width);
  header.height = static_cast<int>(info.image_height);
  header.colorSpace = info.jpeg_color_space;
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 1 && marker->data) {
      const int tag = exifOrientation(marker->data, marker->data_length);
      if (tag != 1) {
        header.exifOrientation = tag;
        break;
      }
    }
  }
  const bool cmyk = header.cmyk();
  if (output == JpegOutput::HeaderOnly || (cmyk && output != JpegOutput::AnyColour) ||
      claimsTooMuch(header.width, header.height)) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  // The library turns YCCK into CMYK, not into RGB.
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&info);
  int w = static_cast<int>(info.output_width), h = static_cast<int>(info.output_height);
  const int components = cmyk ? 4 : 3;
  surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_surface_flush(surface);
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                             static_cast<JDIMENSION>(w * components), 1);
  while (info.output_scanline < info.output_height) {
    int y = static_cast<int>(info.output_scanline);
    jpeg_read_scanlines(&info, row, 1);
    auto* out = reinterpret_cast<uint32_t*>(pixels + y * stride);
    if (cmyk) {
      cmykRowToRgb(row[0], w, out);
      continue;
    }
    for (int x = 0; x < w; ++x) {
      out[x] = 0xFF000000u | uint32_t(row[0][x * 3]) << 16 | uint32_t(row[0][x * 3 + 1]) << 8 | row[0][x * 3 + 2];
    }
  }
  cairo_surface_mark_dirty(surface);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return surface;
}

bool isPNG(const std::vector<uint8_t>& bytes) {
  static const uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return bytes.size() >= 8 && std::memcmp(bytes.data(), signature, 8) == 0;
}

bool isJPEG(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

struct PngHeader {
  int64_t width = 0, height = 0;
  int bitDepth = 0, colorType = 0;
  bool transparency = false;  // a tRNS chunk before the pixels
};

// The IHDR chunk, which must come first, and whether a tRNS chunk follows
// before the first IDAT. Nullopt when the header is missing or short.
std::optional<PngHeader> readPngHeader(const std::vector<uint8_t>& bytes) {
  if (!isPNG(bytes) || bytes.size() < 33 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0 ||
      bigEndian32(bytes.data() + 8) != 13) {
    return std::nullopt;
  }
  PngHeader header;
  header.width = bigEndian32(bytes.data() + 16);
  header.height = bigEndian32(bytes.data() + 20);
  header.bitDepth = bytes[24];
  header.colorType = bytes[25];
  size_t at = 33;
  while (bytes.size() - at >= 12) {
    const uint32_t length = bigEndian32(bytes.data() + at);
    const char* type = reinterpret_cast<const char*>(bytes.data() + at + 4);
    if (std::memcmp(type, "IDAT", 4) == 0) break;
    if (std::memcmp(type, "tRNS", 4) == 0) header.transparency = true;
    if (length > bytes.size() - at - 12) break;
    at += size_t(length) + 12;
  }
  return header;
}

// The chunks the PNG reader is handed, from a walk over the whole file up
// to IEND: the signature, then IHDR, PLTE, tRNS, the colour chunks of a
// few bytes each (gAMA, cHRM, sRGB, sBIT), every IDAT and IEND, in the
// file's order. Text, profiles, frames
// and any other ancillary chunk are left out, ahead of the image data or
// behind it: the reader would inflate the compressed ones and keep what
// they hold, a thousand times their bytes. Where a chunk left out parted
// two IDATs, an empty private chunk stands in for it, so the reader sees
// the image data broken as it was. Nullopt where the reader would refuse
// the file: a chunk that does not fit the bytes, no IEND, a type that is
// not four letters or an unknown critical chunk. Bytes after IEND are not
// looked at.
std::optional<std::vector<uint8_t>> pngChunksToDecode(const std::vector<uint8_t>& bytes) {
  if (!isPNG(bytes)) return std::nullopt;
  std::vector<uint8_t> kept(bytes.begin(), bytes.begin() + 8);
  auto isType = [](const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; };
  bool lastKeptWasData = false, gapSinceData = false;
  size_t at = 8;
  while (bytes.size() - at >= 12) {
    const uint32_t length = bigEndian32(bytes.data() + at);
    const uint8_t* type = bytes.data() + at + 4;
    if (length > bytes.size() - at - 12) return std::nullopt;
    for (int i = 0; i < 4; ++i) {
      if ((type[i] | 0x20) < 'a' || (type[i] | 0x20) > 'z') return std::nullopt;
    }
    const size_t end = at + size_t(length) + 12;
    const bool data = isType(type, "IDAT");
    const bool critical = !(type[0] & 0x20);
    const bool keep = data || critical || isType(type, "tRNS") || isType(type, "gAMA") || isType(type, "cHRM") ||
                      isType(type, "sRGB") || isType(type, "sBIT");
    if (critical && !data && !isType(type, "IHDR") && !isType(type, "PLTE") && !isType(type, "IEND"))
      return std::nullopt;
    if (!keep) {
      gapSinceData = gapSinceData || lastKeptWasData;
    } else {
      if (data && gapSinceData) {
        static const uint8_t kStandIn[] = {0, 0, 0, 0, 'z', 'g', 'A', 'p', 0xD1, 0x39, 0x4D, 0x39};
        kept.insert(kept.end(), std::begin(kStandIn), std::end(kStandIn));
      }
      kept.insert(kept.end(), bytes.begin() + at, bytes.begin() + end);
      lastKeptWasData = data;
      gapSinceData = false;
    }
    if (isType(type, "IEND")) return kept;
    at = end;
  }
  return std::nullopt;
}

// The type name of the general decoder for the bytes; null for a kind we
// do not read (the general decoder knows more kinds than we let it parse,
// PNG and JPEG among them: those have decoders of their own here).
const char* generalDecoderType(const std::vector<uint8_t>& bytes) {
  auto starts = [&](std::initializer_list<uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
  };
  if (starts({'G', 'I', 'F', '8'})) return "gif";
  if (starts({'B', 'M'})) return "bmp";
  if (starts({0, 0, 1, 0})) return "ico";
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return "tiff";
  return nullptr;
}

uint32_t littleEndian16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t littleEndian32(const uint8_t* p) { return littleEndian16(p) | littleEndian16(p + 2) << 16; }

// Whether the header fields the general decoder sizes its buffers by fit
// the bytes and the limits; it would otherwise allocate what they claim
// before finding out that the bytes are not there.
bool generalHeaderFits(const std::vector<uint8_t>& bytes, std::string_view type) {
  const size_t size = bytes.size();
  const uint8_t* b = bytes.data();
  if (type == "bmp") {
    if (size < 26) return false;
    const uint32_t dataOffset = littleEndian32(b + 10), infoSize = littleEndian32(b + 14);
    if (dataOffset > size || infoSize > size) return false;
    if (infoSize == 12) return !claimsTooMuch(littleEndian16(b + 18), littleEndian16(b + 20));
    const int64_t width = int32_t(littleEndian32(b + 18)), height = int32_t(littleEndian32(b + 22));
    return !claimsTooMuch(width, height < 0 ? -height : height);
  }
  if (type == "ico") {
    if (size < 6) return false;
    const size_t count = littleEndian16(b + 4);
    if (count == 0 || (size - 6) / 16 < count) return false;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* entry = b + 6 + i * 16;
      const uint64_t length = littleEndian32(entry + 8), offset = littleEndian32(entry + 12);
      if (offset > size || length > size - offset) return false;
    }
    return true;
  }
  if (type == "gif") return size >= 10 && !claimsTooMuch(littleEndian16(b + 6), littleEndian16(b + 8));
  return true;
}

// A GIF's first image, LZW-decoded here onto its logical screen: the
// screen, the image's colour table (its own, else the global one), the
// transparent index of the last graphic control block ahead of it, and its
// data joined from its sub-blocks, interlaced or not. Nothing behind the
// first image is read, so its cost follows its bytes and its pixels,
// however its data is cut or whatever frames follow. It draws what the
// general decoder drew of the same bytes: a screen of clear pixels, the
// image clipped to it, a transparent index left clear, an index past the
// table black; data that ends, or a code past the table, leaves the
// pixels not yet reached clear. Null where that decoder gave nothing: a
// version other than 87a or 89a, bytes that end before the first image's
// data does, a block of no known kind ahead of it (the trailer among
// them), no colour table, an image of no pixels or of too many, a code
// size past 11.
cairo_surface_t* decodeGif(const std::vector<uint8_t>& bytes) {
  const size_t size = bytes.size();
  const uint8_t* b = bytes.data();
  if (size < 13 || std::memcmp(b, "GIF8", 4) != 0 || (b[4] != '7' && b[4] != '9') || b[5] != 'a') return nullptr;
  const int screenWidth = int(littleEndian16(b + 6)), screenHeight = int(littleEndian16(b + 8));
  if (claimsTooMuch(screenWidth, screenHeight)) return nullptr;
  size_t at = 13;
  const uint8_t* table = nullptr;
  size_t tableSize = 0;
  if (b[10] & 0x80) {
    tableSize = size_t{1} << ((b[10] & 7) + 1);
    if (size - at < tableSize * 3) return nullptr;
    table = b + at;
    at += tableSize * 3;
  }
  // Past the terminator of the sub-blocks from `from`; none when the bytes end first.
  const auto skipSubBlocks = [&](size_t from) -> std::optional<size_t> {
    while (from < size) {
      const size_t length = b[from];
      if (length == 0) return from + 1;
      from += 1 + length;
    }
    return std::nullopt;
  };
  int transparent = -1;
  while (true) {
    if (at >= size) return nullptr;
    if (b[at] != 0x21) break;
    if (size - at < 3) return nullptr;
    if (b[at + 1] == 0xF9) {
      // A graphic control block: packed fields, delay, transparent index.
      // Fields its first sub-block is too short to hold read as zero.
      const size_t length = b[at + 2];
      if (length == 0) return nullptr;
      uint8_t fields[4] = {};
      std::memcpy(fields, b + at + 3, std::min<size_t>({length, 4, size - at - 3}));
      transparent = fields[0] & 1 ? fields[3] : -1;
    }
    const std::optional<size_t> next = skipSubBlocks(at + 2);
    if (!next) return nullptr;
    at = *next;
  }
  if (b[at] != 0x2C || size - at < 11) return nullptr;
  const int left = int(littleEndian16(b + at + 1)), top = int(littleEndian16(b + at + 3));
  const int width = int(littleEndian16(b + at + 5)), height = int(littleEndian16(b + at + 7));
  const uint8_t packed = b[at + 9];
  at += 10;
  if (packed & 0x80) {
    tableSize = size_t{1} << ((packed & 7) + 1);
    if (size - at < tableSize * 3) return nullptr;
    table = b + at;
    at += tableSize * 3;
  }
  // The general decoder held the whole image, screen or not, and gave
  // nothing where it could not: an image of over 2^28 pixels (1 GB) is
  // refused here.
  if (!table || width == 0 || height == 0 || int64_t(width) * height > int64_t{1} << 28 || at >= size) return nullptr;
  const int codeSize = b[at++];
  if (codeSize > 11) return nullptr;
  const std::optional<size_t> dataEnd = skipSubBlocks(at);
  if (!dataEnd) return nullptr;

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, screenWidth, screenHeight);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return surface;
  cairo_surface_flush(surface);
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  const size_t stride = size_t(cairo_image_surface_get_stride(surface));
  std::memset(pixels, 0, stride * size_t(screenHeight));
  uint32_t colours[256];
  for (size_t i = 0; i < 256; ++i) {
    colours[i] = i < tableSize
                     ? 0xFF000000u | uint32_t(table[i * 3]) << 16 | uint32_t(table[i * 3 + 1]) << 8 | table[i * 3 + 2]
                     : 0xFF000000u;
  }
  if (transparent >= 0) colours[transparent] = 0;

  // Where the pixels go: the rows in the order they are stored. The image
  // may be far larger than the screen that clips it, so runs of pixels
  // that miss the screen are skipped by their length alone.
  const bool interlaced = packed & 0x40;
  static const int kPassStart[] = {0, 4, 2, 1}, kPassStep[] = {8, 8, 4, 2};
  int pass = 0, x = 0, y = 0;
  bool full = false;
  const auto nextRow = [&](int& row, int& rowPass) {
    row += interlaced ? kPassStep[rowPass] : 1;
    while (interlaced && row >= height && rowPass < 3) row = kPassStart[++rowPass];
  };
  // Done when no row is left, or none left can reach the screen.
  const auto past = [&](int row, int rowPass) {
    return row >= height || ((!interlaced || rowPass == 3) && top + row >= screenHeight);
  };
  const auto reachesScreen = [&](size_t length) {
    int cx = x, cy = y, cpass = pass;
    while (length > 0 && !past(cy, cpass)) {
      const size_t run = std::min(length, size_t(width - cx));
      if (top + cy < screenHeight && left + cx < screenWidth) return true;
      length -= run;
      cx += int(run);
      if (cx == width) cx = 0, nextRow(cy, cpass);
    }
    return false;
  };
  const auto skip = [&](size_t length) {
    while (length > 0 && !full) {
      const size_t run = std::min(length, size_t(width - x));
      length -= run;
      x += int(run);
      if (x == width) x = 0, nextRow(y, pass), full = past(y, pass);
    }
  };
  const auto put = [&](uint8_t index) {
    if (full) return;
    const int px = left + x, py = top + y;
    if (px < screenWidth && py < screenHeight) {
      reinterpret_cast<uint32_t*>(pixels + size_t(py) * stride)[px] = colours[index];
    }
    if (++x < width) return;
    x = 0;
    nextRow(y, pass);
    full = past(y, pass);
  };

  // LZW: each table entry is its prefix's entry and a last index; a code's
  // string is written backwards from its end, when it reaches the screen.
  const int clear = 1 << codeSize, end = clear + 1;
  int bits = codeSize + 1, next = end + 1, previous = -1;
  uint16_t prefix[4096], length[4096];
  uint8_t suffix[4096], first[4096], string[4096];
  for (int i = 0; i < clear; ++i) prefix[i] = 0, length[i] = 1, suffix[i] = uint8_t(i), first[i] = uint8_t(i);
  uint32_t held = 0;
  int count = 0;
  size_t block = at, blockLeft = 0;
  while (!full) {
    while (count < bits) {
      if (blockLeft == 0) {
        if (block >= *dataEnd || b[block] == 0) break;
        blockLeft = b[block];
        ++block;
      }
      held |= uint32_t(b[block++]) << count;
      --blockLeft;
      count += 8;
    }
    if (count < bits) break;
    const int code = int(held & ((1u << bits) - 1));
    held >>= bits;
    count -= bits;
    if (code == clear) {
      bits = codeSize + 1, next = end + 1, previous = -1;
      continue;
    }
    if (code == end) break;
    // A known code, or the code about to be made: the previous string and
    // its own first index.
    const bool known = code < next;
    if (!known && (code > next || previous < 0)) break;
    const uint8_t head = known ? first[code] : first[previous];
    const size_t run = known ? length[code] : size_t(length[previous]) + 1;
    if (reachesScreen(run)) {
      size_t filled = 0;
      int walk = known ? code : previous;
      if (!known) string[filled++] = head;
      while (walk >= clear) {
        string[filled++] = suffix[walk];
        walk = prefix[walk];
      }
      string[filled++] = uint8_t(walk);
      while (filled > 0 && !full) put(string[--filled]);
    } else {
      skip(run);
    }
    if (previous >= 0 && next < 4096) {
      prefix[next] = uint16_t(previous);
      suffix[next] = head;
      first[next] = first[previous];
      length[next] = uint16_t(length[previous] + 1);
      ++next;
      if (next == 1 << bits && bits < 12) ++bits;
    }
    previous = code;
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

void refuseLargeSizes(GdkPixbufLoader* loader, int width, int height, gpointer refused) {
  if (claimsTooMuch(width, height)) {
    *static_cast<bool*>(refused) = true;
    // A size of zero asks the decoder to stop and allocate nothing more.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

// Decodes through the general decoder into a fresh cairo surface (the
// first frame of an animation); null on any error or a refused size.
//
// The decoder's cost must follow the bytes, whatever they hold: it is
// handed them in pieces of 4 KB, since some of its readers look at all
// that is buffered again at every block of one large write. GIFs do not
// come here (decodeGif): its GIF reader draws the whole frame again after
// every write.
cairo_surface_t* decodeGeneral(const std::vector<uint8_t>& bytes, const char* type, bool& hasAlpha) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
  if (!loader) return nullptr;
  bool refused = false;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(refuseLargeSizes), &refused);
  const size_t length = bytes.size();
  constexpr size_t kPiece = 4096;
  bool written = true;
  for (size_t at = 0; written && !refused && at < length; at += kPiece)
    written = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(kPiece, length - at), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = written && closed && !refused ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  cairo_surface_t* surface = nullptr;
  if (pixbuf && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
      gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
      !claimsTooMuch(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf))) {
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
    hasAlpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guchar* source = gdk_pixbuf_read_pixels(pixbuf);
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && (channels == 3 || channels == 4)) {
      cairo_surface_flush(surface);
      unsigned char* pixels = cairo_image_surface_get_data(surface);
      const int stride = cairo_image_surface_get_stride(surface);
      for (int y = 0; y < h; ++y) {
        const guchar* in = source + size_t(y) * size_t(rowstride);
        auto* out = reinterpret_cast<uint32_t*>(pixels + size_t(y) * size_t(stride));
        for (int x = 0; x < w; ++x, in += channels) {
          const uint32_t a = hasAlpha ? in[3] : 255;
          auto premultiply = [a](uint32_t c) { return (c * a + 127) / 255; };
          out[x] = a << 24 | premultiply(in[0]) << 16 | premultiply(in[1]) << 8 | premultiply(in[2]);
        }
      }
      cairo_surface_mark_dirty(surface);
    }
  }
  g_object_unref(loader);
  return surface;
}

struct ByteReader {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};

cairo_status_t readBytes(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<ByteReader*>(closure);
  if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes->data() + r->at, length);
  r->at += length;
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::vector<uint8_t>*>(closure)->insert(static_cast<std::vector<uint8_t>*>(closure)->end(), data,
                                                      data + length);
  return CAIRO_STATUS_SUCCESS;
}

// PNGs load as whatever format cairo picks; the layers work on ARGB32 only.
cairo_surface_t* toArgb(cairo_surface_t* s) {
  if (cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32) return s;
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(s),
                                                    cairo_image_surface_get_height(s));
  cairo_t* cr = cairo_create(out);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return out;
}

}  // namespace

ImageOrientation imageOrientationFromExif(int tag) {
  switch (tag) {
    case 2:
      return ImageOrientation::UpMirrored;
    case 3:
      return ImageOrientation::Down;
    case 4:
      return ImageOrientation::DownMirrored;
    case 5:
      return ImageOrientation::LeftMirrored;
    case 6:
      return ImageOrientation::Right;
    case 7:
      return ImageOrientation::RightMirrored;
    case 8:
      return ImageOrientation::Left;
    default:
      return ImageOrientation::Up;
  }
}

Image::Image(int pixelWidth, int pixelHeight, double scale) {
  if (pixelWidth < 1 || pixelHeight < 1) return;
  *this = adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight), scale);
}

Image Image::adopt(cairo_surface_t* surface, double scale) {
  Image image;
  if (!surface) return image;
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return image;
  }
  image.surface_.reset(toArgb(surface), cairo_surface_destroy);
  image.width_ = cairo_image_surface_get_width(image.surface_.get());
  image.height_ = cairo_image_surface_get_height(image.surface_.get());
  image.scale_ = scale > 0 ? scale : 1.0;
  return image;
}

Image Image::fromFile(const std::string& path, double scale) {
  // Only a regular file (a folder would throw from a stream's read), of at
  // most 64 MB: far past any picture the program shows.
  const std::optional<std::string> read = readRegularFile(path, uintmax_t{64} << 20);
  if (!read) return {};
  const std::vector<uint8_t> bytes(read->begin(), read->end());
  if (scale <= 0) {
    size_t dot = path.find_last_of('.');
    std::string stem = path.substr(0, dot == std::string::npos ? path.size() : dot);
    scale = stem.size() >= 3 && stem.compare(stem.size() - 3, 3, "@2x") == 0 ? 2.0 : 1.0;
  }
  return fromData(bytes, scale);
}

Image Image::fromData(const std::vector<uint8_t>& bytes, double scale) {
  if (isPNG(bytes)) return fromPNGData(bytes, scale);
  if (isJPEG(bytes)) return fromJpeg(bytes, scale, true);
  const char* type = generalDecoderType(bytes);
  if (!type || !generalHeaderFits(bytes, type)) return {};
  bool hasAlpha = true;
  Image image = adopt(std::string_view(type) == "gif" ? decodeGif(bytes) : decodeGeneral(bytes, type, hasAlpha), scale);
  if (image.isNull()) return image;
  image.alphaInfo_ = hasAlpha ? ImageAlphaInfo::Last : ImageAlphaInfo::None;
  image.bitsPerComponent_ = 8;
  return image;
}

std::optional<Image::PixelSize> Image::declaredPixelSize(const std::vector<uint8_t>& bytes) {
  PixelSize size;
  if (isPNG(bytes)) {
    const std::optional<PngHeader> header = readPngHeader(bytes);
    if (header) size = {header->width, header->height};
  } else if (isJPEG(bytes)) {
    JpegHeader header;
    decodeJpeg(bytes.data(), bytes.size(), header, JpegOutput::HeaderOnly);
    size = {header.width, header.height};
  }
  // No side at all is no picture either.
  if (size.width < 1 || size.height < 1) return std::nullopt;
  return size;
}

Image Image::fromPNGData(const std::vector<uint8_t>& bytes, double scale) {
  const std::optional<PngHeader> header = readPngHeader(bytes);
  if (!header || claimsTooMuch(header->width, header->height)) return {};
  const std::optional<std::vector<uint8_t>> chunks = pngChunksToDecode(bytes);
  if (!chunks) return {};
  ByteReader reader{&*chunks};
  Image image = adopt(cairo_image_surface_create_from_png_stream(readBytes, &reader), scale);
  if (image.isNull()) return image;
  image.bitsPerComponent_ = header->bitDepth;
  const bool alpha = header->colorType == 4 || header->colorType == 6 || header->transparency;
  image.alphaInfo_ = alpha ? ImageAlphaInfo::Last : ImageAlphaInfo::None;
  image.colorModel_ = header->colorType == 0 || header->colorType == 4 ? ImageColorModel::Monochrome
                      : header->colorType == 3                         ? ImageColorModel::Indexed
                                                                       : ImageColorModel::RGB;
  return image;
}

Image Image::fromJPEGData(const std::vector<uint8_t>& bytes, double scale) { return fromJpeg(bytes, scale, false); }

Image Image::fromJpeg(const std::vector<uint8_t>& bytes, double scale, bool cmyk) {
  if (!isJPEG(bytes)) return {};
  JpegHeader header;
  Image image =
      adopt(decodeJpeg(bytes.data(), bytes.size(), header, cmyk ? JpegOutput::AnyColour : JpegOutput::RGBOnly), scale);
  if (image.isNull()) return image;
  image.alphaInfo_ = ImageAlphaInfo::None;
  image.bitsPerComponent_ = 8;
  image.colorModel_ = header.cmyk()                        ? ImageColorModel::CMYK
                      : header.colorSpace == JCS_GRAYSCALE ? ImageColorModel::Monochrome
                                                           : ImageColorModel::RGB;
  image.orientation_ = imageOrientationFromExif(header.exifOrientation);
  return image;
}

Image Image::withScale(double scale, ImageOrientation orientation) const {
  Image image = *this;
  if (image.isNull()) return image;
  image.scale_ = scale > 0 ? scale : 1.0;
  image.orientation_ = orientation;
  return image;
}

Image Image::resizableImageWithCapInsets(const UIEdgeInsets& insets) const {
  Image image = *this;
  if (!image.isNull()) image.capInsets_ = insets;
  return image;
}

Image Image::inflated(ImageAlphaInfo alpha) const {
  if (isNull()) return {};
  Image out(width_, height_, scale_);
  if (out.isNull()) return out;
  cairo_t* cr = cairo_create(out.surface());
  cairo_set_source_surface(cr, surface(), 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  out.alphaInfo_ = alpha;
  out.orientation_ = orientation_;
  out.inflated_ = true;
  return out;
}

Image Image::cropped(const CGRect& pixelRect, double scale) const {
  if (isNull()) return {};
  CGRect r = pixelRect.intersection({0, 0, double(width_), double(height_)});
  int x = int(r.minX()), y = int(r.minY()), w = int(r.width()), h = int(r.height());
  if (w < 1 || h < 1) return {};
  Image part(w, h, scale > 0 ? scale : scale_);
  cairo_t* cr = cairo_create(part.surface());
  cairo_set_source_surface(cr, surface(), -x, -y);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  return part;
}

Image Image::scaledTo(int pixelWidth, int pixelHeight) const {
  if (isNull()) return {};
  Image out(pixelWidth, pixelHeight, scale_);
  if (out.isNull()) return out;
  cairo_t* cr = cairo_create(out.surface());
  cairo_scale(cr, double(pixelWidth) / width_, double(pixelHeight) / height_);
  cairo_set_source_surface(cr, surface(), 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  return out;
}

const uint8_t* Image::bytes() const {
  if (isNull()) return nullptr;
  cairo_surface_flush(surface());
  return cairo_image_surface_get_data(surface());
}

int Image::bytesPerRow() const { return isNull() ? 0 : cairo_image_surface_get_stride(surface()); }

Image Image::fromBytes(int pixelWidth, int pixelHeight, int bytesPerRow, const uint8_t* bytes, double scale) {
  Image image(pixelWidth, pixelHeight, scale);
  if (image.isNull()) return image;
  cairo_surface_flush(image.surface());
  uint8_t* out = cairo_image_surface_get_data(image.surface());
  const int stride = image.bytesPerRow();
  const size_t row = size_t(pixelWidth) * 4;
  for (int y = 0; y < pixelHeight; ++y) std::memcpy(out + size_t(y) * stride, bytes + size_t(y) * bytesPerRow, row);
  cairo_surface_mark_dirty(image.surface());
  return image;
}

Color Image::pixel(int x, int y) const {
  if (isNull() || x < 0 || y < 0 || x >= width_ || y >= height_) return Color::clear();
  cairo_surface_flush(surface());
  const unsigned char* data = cairo_image_surface_get_data(surface());
  uint32_t v = reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface()))[x];
  double a = (v >> 24) / 255.0;
  if (a == 0) return Color::clear();
  return {((v >> 16) & 0xFF) / 255.0 / a, ((v >> 8) & 0xFF) / 255.0 / a, (v & 0xFF) / 255.0 / a, a};
}

bool Image::writePNG(const std::string& path, std::string* reason) const {
  const std::vector<uint8_t> png = pngData();
  if (png.empty()) {
    if (reason != nullptr) *reason = "the picture cannot be encoded";
    return false;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
  return writeFileAtomically(path, bytes, WriteDurability::Unsynced, 0666, reason);
}

std::vector<uint8_t> Image::pngData() const {
  std::vector<uint8_t> out;
  // All of the picture or nothing.
  if (isNull() || cairo_surface_write_to_png_stream(surface(), appendBytes, &out) != CAIRO_STATUS_SUCCESS) out.clear();
  return out;
}

namespace {

// Compresses rows of packed RGB into a buffer the library allocates; false
// on a library error. Only trivially destructible locals live across the
// longjmp.
bool encodeJpeg(const uint8_t* rgb, int width, int height, int quality, unsigned char** buffer, unsigned long* size) {
  jpeg_compress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = jpegFail;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, buffer, size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<size_t>(info.next_scanline) * width * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::vector<uint8_t> Image::jpegData(double quality) const {
  if (isNull()) return {};
  cairo_surface_flush(surface());
  // Premultiplied components are the colour laid over black.
  std::vector<uint8_t> rgb(static_cast<size_t>(width_) * height_ * 3);
  const uint8_t* base = bytes();
  for (int y = 0; y < height_; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(base + static_cast<size_t>(y) * bytesPerRow());
    uint8_t* out = rgb.data() + static_cast<size_t>(y) * width_ * 3;
    for (int x = 0; x < width_; ++x) {
      out[3 * x] = static_cast<uint8_t>(row[x] >> 16);
      out[3 * x + 1] = static_cast<uint8_t>(row[x] >> 8);
      out[3 * x + 2] = static_cast<uint8_t>(row[x]);
    }
  }
  const int level = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> out;
  if (encodeJpeg(rgb.data(), width_, height_, std::max(level, 1), &buffer, &size)) out.assign(buffer, buffer + size);
  free(buffer);
  return out;
}

int largestDifference(const Image& a, const Image& b) {
  if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight()) return 256;
  int worst = 0;
  for (int y = 0; y < a.pixelHeight(); ++y) {
    for (int x = 0; x < a.pixelWidth(); ++x) {
      Color p = a.pixel(x, y), q = b.pixel(x, y);
      for (auto [u, v] :
           {std::pair{p.r * p.a, q.r * q.a}, {p.g * p.a, q.g * q.a}, {p.b * p.a, q.b * q.a}, {p.a, q.a}}) {
        worst = std::max(worst, static_cast<int>(std::lround(std::fabs(u - v) * 255)));
      }
    }
  }
  return worst;
}

}  // namespace plat
