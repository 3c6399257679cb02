/*
 * Builds encoded pictures in memory, partly through libjpeg and gdk-pixbuf and partly byte by byte
 * where a test needs a layout no ordinary encoder would write. The small put and chunk helpers
 * append to a growing ImageBytes, so the order of the calls is the order of the bytes in the
 * picture. The gradient makers share one shade function, red running across and green down, so
 * their pixels can be predicted from the position. The forged headers start from the same makers
 * and then claim other sizes. One function goes the other way and decodes a GIF through gdk-pixbuf
 * for comparison.
 */
#include "testsupport/TestImages.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace testsupport {
namespace {

// Most significant byte first, as PNG fields and the big-endian EXIF block in makeJPEG need it.
void put32(ImageBytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}
void put16le(ImageBytes& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
// Low half first, so 54 becomes 36 00 00 00 in hex, the order BMP fields use.
void put32le(ImageBytes& out, uint32_t v) {
  put16le(out, v & 0xFFFF);
  put16le(out, v >> 16);
}

void pngChunk(ImageBytes& out, const char* type, const ImageBytes& data) {
  // The length counts the data alone, while the CRC below also covers the four type bytes; that is
  // why the two are joined in `body` first.
  put32(out, uint32_t(data.size()));
  ImageBytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

ImageBytes pngHeader(uint32_t width, uint32_t height, int bitDepth, int colorType) {
  ImageBytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  ImageBytes ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  // The three zeros are the compression method, the filter method and no interlacing.
  ihdr.insert(ihdr.end(), {uint8_t(bitDepth), uint8_t(colorType), 0, 0, 0});
  pngChunk(out, "IHDR", ihdr);
  return out;
}

ImageBytes deflate(const ImageBytes& raw) {
  // compressBound gives the worst case for this input; compress then overwrites `size` with the
  // real length, and the resize drops the unused tail.
  uLongf size = compressBound(uLong(raw.size()));
  ImageBytes out(size);
  compress(out.data(), &size, raw.data(), uLong(raw.size()));
  out.resize(size);
  return out;
}

// Spreads 0 to extent - 1 over 0 to 255: an extent of 4 gives 0, 85, 170, 255. An extent of 1 gets
// a middle value, which also avoids dividing by zero.
uint8_t shade(int at, int extent) { return uint8_t(extent > 1 ? at * 255 / (extent - 1) : 128); }

ImageBytes throughPixbuf(int width, int height, const char* type) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows are stepped by the rowstride because gdk-pixbuf may pad them beyond width * 4 bytes.
      guchar* p = pixels + y * stride + x * 4;
      p[0] = shade(x, width), p[1] = shade(y, height), p[2] = 64, p[3] = 255;
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  ImageBytes out;
  // When the save fails, for instance because gdk-pixbuf has no writer for the type, the result
  // stays empty; callers see no other sign of it.
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr)) {
    out.assign(buffer, buffer + size);
    g_free(buffer);
  }
  g_object_unref(pixbuf);
  return out;
}

}  // namespace

ImageBytes makePNG(int width, int height, int bitDepth, bool alpha) {
  const int channels = alpha ? 4 : 3;
  const int bytesPerSample = bitDepth / 8;
  ImageBytes raw;
  // One filter byte a row plus the samples: 4 x 2 pixels of 8-bit RGBA take 2 * (1 + 16) = 34
  // bytes.
  raw.reserve(size_t(height) * (1 + size_t(width) * channels * bytesPerSample));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < width; ++x) {
      const uint8_t samples[4] = {shade(x, width), shade(y, height), 64, uint8_t(alpha ? 200 : 255)};
      for (int c = 0; c < channels; ++c) {
        // At 16 bits the same byte is written twice, 64 becoming 0x4040. That is 64 * 257, the
        // same fraction of full scale, so both depths show the same shade.
        for (int b = 0; b < bytesPerSample; ++b) raw.push_back(samples[c]);
      }
    }
  }
  ImageBytes out = pngHeader(uint32_t(width), uint32_t(height), bitDepth, alpha ? 6 : 2);
  pngChunk(out, "IDAT", deflate(raw));
  pngChunk(out, "IEND", {});
  return out;
}

ImageBytes makeJPEG(int width, int height, bool cmyk, int exifOrientation, bool progressive) {
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output itself and may move it as it grows. `buffer` and `size` are final
  // after jpeg_finish_compress, and the memory is then the caller's to free.
  jpeg_mem_dest(&info, &buffer, &size);
  const int components = cmyk ? 4 : 3;
  info.image_width = JDIMENSION(width), info.image_height = JDIMENSION(height);
  info.input_components = components;
  info.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  // Picks its defaults from in_color_space, so that is set before; quality and progression adjust
  // those defaults and come after.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  // A marker has to go between jpeg_start_compress and the first scanline. Orientation 0 writes no
  // EXIF block at all.
  if (exifOrientation) {
    ImageBytes exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
    // Offsets count from the 'MM' byte-order mark, not from 'Exif': the directory follows the
    // 8-byte TIFF header directly.
    put32(exif, 8);                   // first directory
    exif.insert(exif.end(), {0, 1});  // one entry
    // Tag 0x0112 (orientation), type 3 (a 16-bit number), then a count of 1. The value sits in the
    // first two bytes of its four-byte field, hence the two zeros after it.
    exif.insert(exif.end(), {0x01, 0x12, 0, 3});
    put32(exif, 1);
    exif.insert(exif.end(), {0, uint8_t(exifOrientation), 0, 0});
    put32(exif, 0);  // no next directory
    jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
  }
  std::vector<unsigned char> row(size_t(width) * components);
  JSAMPROW rows[1] = {row.data()};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &row[size_t(x) * components];
      p[0] = shade(x, width), p[1] = shade(y, height), p[2] = 64;
      if (cmyk) p[3] = 20;
    }
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  ImageBytes out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

ImageBytes makeManyScanJPEG(int side, int acScans, int components) {
  auto segment = [](ImageBytes& out, uint8_t marker, const ImageBytes& body) {
    // A segment's length field counts its own two bytes but not the marker, so a body of 65 bytes
    // is written as 67.
    out.insert(out.end(), {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)});
    out.insert(out.end(), body.begin(), body.end());
  };
  ImageBytes out = {0xFF, 0xD8};
  ImageBytes table = {0};
  // Quantisation table 0 with 8-bit entries, each 1. The coefficients are zero anyway, so the
  // values need only be valid.
  table.insert(table.end(), 64, 1);
  segment(out, 0xDB, table);
  ImageBytes frame = {8, uint8_t(side >> 8), uint8_t(side), uint8_t(side >> 8), uint8_t(side), uint8_t(components)};
  // Each component has 1 x 1 sampling and quantisation table 0, so an interleaved scan holds one
  // block of each component in turn.
  for (int c = 1; c <= components; ++c) frame.insert(frame.end(), {uint8_t(c), 0x11, 0});
  segment(out, 0xC2, frame);
  // One code of one bit each: DC difference 0, and an end-of-band run of
  // 2^14 blocks and more.
  ImageBytes dc = {0x00, 1}, ac = {0x10, 1};
  // A Huffman table lists how many codes there are of each length from 1 to 16 bits, then their
  // symbols: here one 1-bit code, which is the bit 0.
  dc.insert(dc.end(), 15, 0), ac.insert(ac.end(), 15, 0);
  dc.push_back(0x00), ac.push_back(0xE0);
  segment(out, 0xC4, dc);
  segment(out, 0xC4, ac);
  ImageBytes dcScan = {uint8_t(components)};
  for (int c = 1; c <= components; ++c) dcScan.insert(dcScan.end(), {uint8_t(c), 0x00});
  dcScan.insert(dcScan.end(), {0, 0, 0});
  segment(out, 0xDA, dcScan);
  const size_t blocks = size_t((side + 7) / 8) * size_t((side + 7) / 8);
  // The DC scan spends one zero bit on each block of each component, rounded up to whole bytes. A
  // side of 64 with one component has 64 blocks and takes 8 bytes.
  out.insert(out.end(), (blocks * size_t(components) + 7) / 8, 0);
  for (int i = 0; i < acScans; ++i) {
    // A progressive AC scan may hold just one component, so the scans take the components in turn.
    // This one covers coefficients 1 to 63.
    segment(out, 0xDA, {1, uint8_t(1 + i % components), 0x00, 1, 63, 0});
    // Bit 0 is the code for 0xE0, the next 14 zero bits make the run exactly 2^14 = 16,384 blocks,
    // and the last 1 is padding. One such run covers a component up to a side of 1024 (128 x 128
    // blocks).
    out.insert(out.end(), {0x00, 0x01});
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

ImageBytes makeHiddenScanJPEG(int side, size_t limit) {
  auto segment = [](ImageBytes& out, uint8_t marker, const ImageBytes& body) {
    out.insert(out.end(), {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)});
    out.insert(out.end(), body.begin(), body.end());
  };
  ImageBytes out = {0xFF, 0xD8};
  segment(out, 0xEE, {'A', 'd', 'o', 'b', 'e', 0, 0x64, 0, 0, 0, 0, 0});  // plain CMYK
  ImageBytes table = {0};
  table.insert(table.end(), 64, 1);
  segment(out, 0xDB, table);
  ImageBytes frame = {8, uint8_t(side >> 8), uint8_t(side), uint8_t(side >> 8), uint8_t(side), 4};
  for (uint8_t c = 1; c <= 4; ++c) frame.insert(frame.end(), {c, 0x11, 0});
  segment(out, 0xC2, frame);
  ImageBytes dc = {0x00, 1}, ac = {0x10, 1};
  dc.insert(dc.end(), 15, 0), ac.insert(ac.end(), 15, 0);
  dc.push_back(0x00), ac.push_back(0xE0);
  segment(out, 0xC4, dc);
  segment(out, 0xC4, ac);
  segment(out, 0xDA, {4, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0, 0});
  const size_t blocksPerSide = size_t(side + 7) / 8;
  // One bit for each of four components in each block: at side 256 there are 1,024 blocks, so 512
  // bytes.
  out.insert(out.end(), blocksPerSide * blocksPerSide * 4 / 8, 0);
  segment(out, 0xFE, {'x'});  // a comment: a walker reads markers again
  // FF 00 7F 7F read as a marker with a length jumps this far.
  constexpr size_t kJump = 0x7F7F + 2;
  size_t scans = 0;
  // The 2 leaves room for the end marker, which keeps the finished picture strictly below `limit`.
  while (out.size() + kJump + 2 < limit) {
    ImageBytes block = {0xFF, 0x00, 0x7F, 0x7F};
    // A scan takes 12 bytes: 10 for its segment and 2 of data. After the 4 lead bytes, 2,719 of
    // them fit into the 32,641 of a block.
    while (block.size() + 12 <= kJump) {
      segment(block, 0xDA, {1, uint8_t(1 + scans % 4), 0x00, 1, 63, 0});  // an empty AC scan
      block.insert(block.end(), {0x00, 0x01});
      ++scans;
    }
    // Padding to exactly kJump makes a jump from the start of one block land on the start of the
    // next, or on the end marker, so a walker that jumps never meets the scans.
    block.resize(kJump, 0);
    out.insert(out.end(), block.begin(), block.end());
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

ImageBytes makeCutArithmeticCMYKJPEG() {
  ImageBytes out = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  ImageBytes table(64, 1);
  table[11] = 0xC0, table[28] = 0xA1;
  out.insert(out.end(), table.begin(), table.end());
  // SOF10: progressive, arithmetic coding; 16 x 16, four components.
  out.insert(out.end(), {0xFF, 0xCA, 0x00, 0x14, 8, 0, 16, 0, 16, 4});
  // The frame length 0x14 is 8 fixed bytes plus 3 for each of these four components.
  for (uint8_t c = 1; c <= 4; ++c) out.insert(out.end(), {c, 0x11, 0});
  // The header of an AC scan of the third component, and nothing after it.
  out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 3, 0x00, 1, 63, 0});
  return out;
}

ImageBytes makeGIF(int width, int height) {
  ImageBytes out = {'G', 'I', 'F', '8', '9', 'a'};
  put16le(out, uint32_t(width));
  put16le(out, uint32_t(height));
  out.insert(out.end(), {0x80, 0, 0});  // global table of two colours
  out.insert(out.end(), {0xFF, 0x40, 0x00, 0x00, 0x40, 0xFF});
  out.push_back(',');
  put16le(out, 0);
  put16le(out, 0);
  put16le(out, uint32_t(width));
  put16le(out, uint32_t(height));
  out.push_back(0);
  out.push_back(2);  // minimum code size: clear 4, end 5, codes of 3 bits
  // A clear code before every two pixels keeps the table, and so the code
  // size, from growing.
  std::vector<uint8_t> codes;
  const int pixels = width * height;
  for (int i = 0; i < pixels; ++i) {
    // With 4 pixels of colour 0 the codes are 4 0 0 4 0 0 5, which pack low bits first into the
    // bytes 04 08 14.
    if (i % 2 == 0) codes.push_back(4);
    // A checkerboard of cells 4 pixels wide and 1 high: at width 8 the first row is 00001111 and
    // the second 11110000.
    codes.push_back(uint8_t(((i % width) / 4 + i / width) % 2));
  }
  codes.push_back(5);
  ImageBytes packed;
  uint32_t bits = 0;
  int count = 0;
  for (uint8_t code : codes) {
    bits |= uint32_t(code) << count;
    count += 3;
    while (count >= 8) {
      packed.push_back(uint8_t(bits));
      bits >>= 8;
      count -= 8;
    }
  }
  if (count) packed.push_back(uint8_t(bits));
  // GIF data travels in sub-blocks with a one-byte length, so 255 is the most each can hold; the
  // zero length written after the loop ends the data.
  for (size_t at = 0; at < packed.size(); at += 255) {
    const size_t n = std::min<size_t>(255, packed.size() - at);
    out.push_back(uint8_t(n));
    out.insert(out.end(), packed.begin() + long(at), packed.begin() + long(at + n));
  }
  out.push_back(0);
  out.push_back(';');
  return out;
}

namespace {

// GIF's LZW: a clear code first, codes growing from codeSize + 1 bits as
// the table fills, a clear code when it is full (or the full table kept),
// the end code last.
ImageBytes lzw(const std::vector<uint8_t>& indices, int codeSize, bool clearWhenFull) {
  // For a codeSize of 8, clear is 256, end is 257, the first free code is 258, and codes start at
  // 9 bits. Indices must stay below 2^codeSize, or they would collide with these codes.
  const int clear = 1 << codeSize, end = clear + 1;
  int bits = codeSize + 1, next = end + 1;
  // The code of each (prefix code, index) pair, valid while its stamp is
  // the table's: a clear code starts a new stamp.
  std::vector<uint16_t> table(size_t{4096} * 256);
  std::vector<uint32_t> stamps(table.size(), 0);
  uint32_t stamp = 1;
  ImageBytes out;
  uint32_t held = 0;
  int count = 0;
  auto emit = [&](int code) {
    held |= uint32_t(code) << count;
    count += bits;
    while (count >= 8) {
      out.push_back(uint8_t(held));
      held >>= 8;
      count -= 8;
    }
  };
  emit(clear);
  // `prefix` is the code of the string matched so far; -1 means no pixel has been read yet.
  int prefix = -1;
  for (const uint8_t index : indices) {
    if (prefix < 0) {
      prefix = index;
      continue;
    }
    const size_t key = size_t(prefix) << 8 | index;
    // The longer string is already known, so nothing is emitted and matching goes on from its
    // code.
    if (stamps[key] == stamp) {
      prefix = table[key];
      continue;
    }
    emit(prefix);
    if (next < 4096) {
      table[key] = uint16_t(next++);
      stamps[key] = stamp;
      // The decoder adds each entry one code later than this side, so the width grows when code
      // 512 has been assigned (next is 513), not when 511 has. Twelve bits is the format's limit.
      if (next > (1 << bits) && bits < 12) ++bits;
    } else if (clearWhenFull) {
      emit(clear);
      // A new stamp makes the old entries invalid at once, without wiping about a million slots.
      // The clear code above still goes out at the old width.
      ++stamp;
      next = end + 1;
      bits = codeSize + 1;
    }
    // The pixel that broke the match starts the next string.
    prefix = index;
  }
  if (prefix >= 0) emit(prefix);
  emit(end);
  if (count) out.push_back(uint8_t(held));
  return out;
}

}  // namespace

ImageBytes makeGIF(const GifPicture& picture) {
  ImageBytes out = {'G', 'I', 'F', '8', '9', 'a'};
  put16le(out, uint32_t(picture.screenWidth ? picture.screenWidth : picture.width));
  put16le(out, uint32_t(picture.screenHeight ? picture.screenHeight : picture.height));
  // The low three bits hold the table size as an exponent less one: 8 table bits give 0x87, for
  // 2^(7+1) = 256 colours.
  const uint8_t tableFlags = uint8_t(0x80 | (picture.tableBits - 1));
  out.insert(out.end(), {uint8_t(picture.localTable ? 0 : tableFlags), 0, 0});
  ImageBytes table;
  for (int i = 0; i < 1 << picture.tableBits; ++i) {
    // Red alone tells the indices apart: 37 is odd, so i * 37 + 11 does not repeat within 256
    // entries even though it wraps. Index 1 gives 48, 250, 50.
    table.insert(table.end(), {uint8_t(i * 37 + 11), uint8_t(255 - i * 5), uint8_t(i * 101 >> 1)});
  }
  if (!picture.localTable) out.insert(out.end(), table.begin(), table.end());
  // Written just before the image descriptor because a graphic control block applies to the image
  // after it. Index 0 is a valid choice, so a negative value stands for none.
  if (picture.transparentIndex >= 0)
    out.insert(out.end(), {0x21, 0xF9, 4, 1, 0, 0, uint8_t(picture.transparentIndex), 0});
  out.push_back(',');
  put16le(out, uint32_t(picture.left));
  put16le(out, uint32_t(picture.top));
  put16le(out, uint32_t(picture.width));
  put16le(out, uint32_t(picture.height));
  out.push_back(uint8_t((picture.localTable ? tableFlags : 0) | (picture.interlaced ? 0x40 : 0)));
  if (picture.localTable) out.insert(out.end(), table.begin(), table.end());
  // Rows in the order they are stored: every 8th from 0, every 8th from 4,
  // every 4th from 2, every 2nd from 1 when interlaced.
  std::vector<uint8_t> stored;
  stored.reserve(picture.indices.size());
  // Copies one row of `indices`, which must therefore hold width * height entries.
  auto addRow = [&](int y) {
    stored.insert(stored.end(), picture.indices.begin() + long(y) * picture.width,
                  picture.indices.begin() + long(y + 1) * picture.width);
  };
  if (picture.interlaced) {
    // For a height of 10 the rows go out as 0 8, 4, 2 6, 1 3 5 7 9.
    for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
      for (int y = start; y < picture.height; y += step) addRow(y);
    }
  } else {
    for (int y = 0; y < picture.height; ++y) addRow(y);
  }
  out.push_back(uint8_t(picture.codeSize));
  const ImageBytes data = lzw(stored, picture.codeSize, picture.clearWhenFull);
  // `subBlock` must be from 1 to 255: the length is one byte, 0 would end the data early, and a
  // step of 0 would not advance.
  for (size_t at = 0; at < data.size(); at += picture.subBlock) {
    const size_t n = std::min(picture.subBlock, data.size() - at);
    out.push_back(uint8_t(n));
    out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
  }
  out.push_back(0);
  out.push_back(';');
  return out;
}

std::vector<uint8_t> noiseIndices(int width, int height, int tableBits, uint32_t seed) {
  std::vector<uint8_t> out(size_t(width) * size_t(height));
  // Seed 0 starts from state 1, since the xorshift steps below would turn a zero state into zero
  // again.
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t& index : out) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    index = uint8_t(state >> 7) & uint8_t((1 << tableBits) - 1);
  }
  return out;
}

std::optional<GeneralPicture> decodeThroughGeneralDecoder(const ImageBytes& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("gif", nullptr);
  const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
  // Closing tells the loader that no more data comes, so a picture cut short can still fail here.
  // It runs even after a failed write, as a loader must be closed before its last reference goes.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<GeneralPicture> picture;
  if (pixbuf) {
    picture.emplace();
    picture->width = gdk_pixbuf_get_width(pixbuf);
    picture->height = gdk_pixbuf_get_height(pixbuf);
    picture->hasAlpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < picture->height; ++y) {
      for (int x = 0; x < picture->width; ++x) {
        const guchar* p = pixels + size_t(y) * size_t(stride) + size_t(x) * size_t(channels);
        const uint32_t a = picture->hasAlpha ? p[3] : 255;
        // Rounds to the nearest value: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100.
        // Alpha 255 leaves the colour unchanged.
        auto premultiply = [a](uint32_t c) { return (c * a + 127) / 255; };
        picture->argb.push_back(a << 24 | premultiply(p[0]) << 16 | premultiply(p[1]) << 8 | premultiply(p[2]));
      }
    }
  }
  // The pixbuf belongs to the loader and no reference was taken, so the loader is released after
  // the pixels are copied.
  g_object_unref(loader);
  return picture;
}

ImageBytes pngChunk(const char* type, const ImageBytes& body) {
  ImageBytes out;
  pngChunk(out, type, body);
  return out;
}

ImageBytes zlibStream(const ImageBytes& bytes, int level) {
  uLongf size = compressBound(uLong(bytes.size()));
  ImageBytes out(size);
  compress2(out.data(), &size, bytes.data(), uLong(bytes.size()), level);
  out.resize(size);
  return out;
}

ImageBytes makeGreyPNG(int side, const std::vector<ImageBytes>& ahead, const std::vector<ImageBytes>& behind) {
  ImageBytes raw;
  for (int y = 0; y < side; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), size_t(side), 0x80);
  }
  ImageBytes out = pngHeader(uint32_t(side), uint32_t(side), 8, 0);
  // The extra chunks go in byte for byte, so each must already carry its length and CRC, as the
  // two-argument pngChunk returns it.
  for (const ImageBytes& chunk : ahead) out.insert(out.end(), chunk.begin(), chunk.end());
  pngChunk(out, "IDAT", zlibStream(raw));
  for (const ImageBytes& chunk : behind) out.insert(out.end(), chunk.begin(), chunk.end());
  pngChunk(out, "IEND", {});
  return out;
}

ImageBytes makeCompressedTextPNG(int chunks, size_t textBytes, bool behindData) {
  // Deflated once and copied into each chunk; the keywords k0, k1 and so on differ, the text does
  // not.
  const ImageBytes text = zlibStream(ImageBytes(textBytes, ' '), 9);
  std::vector<ImageBytes> texts;
  for (int i = 0; i < chunks; ++i) {
    const std::string number = std::to_string(i);
    ImageBytes body;
    body.reserve(number.size() + 3 + text.size());
    body.push_back('k');
    for (const char digit : number) body.push_back(uint8_t(digit));
    body.push_back(0);  // the keyword's end
    body.push_back(0);  // deflate
    body.insert(body.end(), text.begin(), text.end());
    texts.push_back(pngChunk("zTXt", body));
  }
  return behindData ? makeGreyPNG(64, {}, texts) : makeGreyPNG(64, texts, {});
}

ImageBytes makeManyFrameGIF(int side, int frames, size_t commentBytes) {
  ImageBytes out = {'G', 'I', 'F', '8', '9', 'a'};
  put16le(out, uint32_t(side));
  put16le(out, uint32_t(side));
  out.insert(out.end(), {0x80, 0, 0});  // global table of two colours
  out.insert(out.end(), {0xFF, 0x40, 0x00, 0x00, 0x40, 0xFF});
  if (commentBytes > 0) {
    out.insert(out.end(), {0x21, 0xFE});
    for (size_t left = commentBytes; left > 0;) {
      // 600 comment bytes become sub-blocks of 255, 255 and 90.
      const size_t n = std::min<size_t>(255, left);
      out.push_back(uint8_t(n));
      out.insert(out.end(), n, 'c');
      left -= n;
    }
    out.push_back(0);
  }
  for (int i = 0; i < frames; ++i) {
    // Graphic control: kept (no disposal), 0.01 s.
    out.insert(out.end(), {0x21, 0xF9, 4, 0x04, 1, 0, 0, 0});
    out.push_back(',');
    // Frames walk the screen row by row and start over after side * side of them: at side 64,
    // frame 65 lands on (1, 1) and frame 4096 on (0, 0) again.
    put16le(out, uint32_t(i % side));
    put16le(out, uint32_t(i / side % side));
    put16le(out, 1);
    put16le(out, 1);
    out.push_back(0);
    // Codes of 3 bits: clear (4), the pixel's colour, end (5).
    const uint32_t codes = 4 | uint32_t(i == 0 ? 0 : 1) << 3 | 5 << 6;
    out.insert(out.end(), {2, 2, uint8_t(codes), uint8_t(codes >> 8), 0});
  }
  out.push_back(';');
  return out;
}

ImageBytes makeBMP(int width, int height) {
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and are stored in 16.
  const uint32_t rowSize = (uint32_t(width) * 3 + 3) & ~3u;
  ImageBytes out = {'B', 'M'};
  // 54 is the 14-byte file header plus the 40-byte info header, and so also the offset of the
  // pixels.
  put32le(out, 54 + rowSize * uint32_t(height));
  put32le(out, 0);
  put32le(out, 54);
  put32le(out, 40);
  put32le(out, uint32_t(width));
  put32le(out, uint32_t(height));
  put16le(out, 1);
  put16le(out, 24);
  for (int i = 0; i < 6; ++i) put32le(out, 0);
  // A positive height means rows stored bottom up, and each pixel is blue, green, red.
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) out.insert(out.end(), {64, shade(y, height), shade(x, width)});
    for (uint32_t pad = uint32_t(width) * 3; pad < rowSize; ++pad) out.push_back(0);
  }
  return out;
}

ImageBytes makeICO(int width, int height) { return throughPixbuf(width, height, "ico"); }
ImageBytes makeTIFF(int width, int height) { return throughPixbuf(width, height, "tiff"); }

ImageBytes makeForgedHeader(ForgedKind kind, uint32_t width, uint32_t height) {
  switch (kind) {
    case ForgedKind::PNG: {
      // Built with the claimed size from the start, since the IHDR CRC covers it and a later edit
      // would leave the CRC wrong.
      ImageBytes out = pngHeader(width, height, 8, 6);
      pngChunk(out, "IDAT", deflate(ImageBytes(256, 0)));
      pngChunk(out, "IEND", {});
      return out;
    }
    case ForgedKind::JPEG: {
      ImageBytes out = makeJPEG(16, 16);
      // The frame header (SOF0): FF C0, length, precision, height, width.
      for (size_t i = 2; i + 9 < out.size(); ++i) {
        if (out[i] == 0xFF && out[i + 1] == 0xC0) {
          out[i + 5] = uint8_t(height >> 8), out[i + 6] = uint8_t(height);
          out[i + 7] = uint8_t(width >> 8), out[i + 8] = uint8_t(width);
          break;
        }
      }
      return out;
    }
    case ForgedKind::GIF: {
      ImageBytes out = makeGIF(4, 4);
      // The logical screen size follows the 6-byte signature. The image descriptor starts at 6 + 7
      // + 6 = 19, which puts its width at 24; both places get the same claim.
      out[6] = uint8_t(width), out[7] = uint8_t(width >> 8), out[8] = uint8_t(height), out[9] = uint8_t(height >> 8);
      // The image descriptor after the two-colour table.
      out[24] = uint8_t(width), out[25] = uint8_t(width >> 8), out[26] = uint8_t(height),
      out[27] = uint8_t(height >> 8);
      return out;
    }
    case ForgedKind::BMP: {
      ImageBytes out = makeBMP(4, 4);
      for (int i = 0; i < 4; ++i) {
        // The width lies at 14 + 4 = 18 and the height at 22, low byte first; the pixel rows stay
        // those of the 4 x 4 picture.
        out[18 + i] = uint8_t(width >> (8 * i));
        out[22 + i] = uint8_t(height >> (8 * i));
      }
      return out;
    }
  }
  return {};
}

}  // namespace testsupport
