#include "graphics/Image.h"

#include <cairo.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace plat {

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// A warning (a truncated or damaged stream) fails too: grey filler is no image.
void jpegMessage(j_common_ptr info, int level) {
  if (level < 0) jpegFail(info);
}

// Decodes into a fresh cairo surface; null on any decoding error. Only
// trivially destructible locals live across the longjmp.
cairo_surface_t* decodeJpeg(const uint8_t* data, size_t size) {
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
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  int w = static_cast<int>(info.output_width), h = static_cast<int>(info.output_height);
  surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_surface_flush(surface);
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                              static_cast<JDIMENSION>(w * 3), 1);
  while (info.output_scanline < info.output_height) {
    int y = static_cast<int>(info.output_scanline);
    jpeg_read_scanlines(&info, row, 1);
    auto* out = reinterpret_cast<uint32_t*>(pixels + y * stride);
    for (int x = 0; x < w; ++x) {
      out[x] = 0xFF000000u | uint32_t(row[0][x * 3]) << 16 | uint32_t(row[0][x * 3 + 1]) << 8 | row[0][x * 3 + 2];
    }
  }
  cairo_surface_mark_dirty(surface);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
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
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (scale <= 0) {
    size_t dot = path.find_last_of('.');
    std::string stem = path.substr(0, dot == std::string::npos ? path.size() : dot);
    scale = stem.size() >= 3 && stem.compare(stem.size() - 3, 3, "@2x") == 0 ? 2.0 : 1.0;
  }
  return fromData(bytes, scale);
}

Image Image::fromData(const std::vector<uint8_t>& bytes, double scale) {
  static const uint8_t png[] = {0x89, 'P', 'N', 'G'};
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), png, 4) == 0) {
    ByteReader reader{&bytes};
    return adopt(cairo_image_surface_create_from_png_stream(readBytes, &reader), scale);
  }
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    return adopt(decodeJpeg(bytes.data(), bytes.size()), scale);
  }
  return {};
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

Image Image::boxBlurred(int radius) const {
  if (isNull()) return {};
  Image out = scaledTo(width_, height_);  // a copy of its own
  if (out.isNull() || radius < 1) return out;
  cairo_surface_t* s = out.surface();
  cairo_surface_flush(s);
  const int stride = cairo_image_surface_get_stride(s) / 4;
  auto* px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
  std::vector<uint32_t> line(static_cast<size_t>(std::max(width_, height_)));
  // One pass along `count` lines of `length` pixels: a running sum per
  // channel over the window, the line's end pixels standing in beyond it.
  auto pass = [&](int count, int length, int step, int lineStep) {
    const int window = 2 * radius + 1;
    for (int l = 0; l < count; ++l) {
      uint32_t* p = px + ptrdiff_t(l) * lineStep;
      for (int i = 0; i < length; ++i) line[size_t(i)] = p[ptrdiff_t(i) * step];
      auto at = [&](int i) { return line[size_t(std::clamp(i, 0, length - 1))]; };
      int sum[4] = {0, 0, 0, 0};
      for (int i = -radius; i <= radius; ++i) {
        const uint32_t v = at(i);
        for (int c = 0; c < 4; ++c) sum[c] += int((v >> (8 * c)) & 0xFF);
      }
      for (int i = 0; i < length; ++i) {
        uint32_t v = 0;
        for (int c = 0; c < 4; ++c) v |= uint32_t(sum[c] / window) << (8 * c);
        p[ptrdiff_t(i) * step] = v;
        const uint32_t gone = at(i - radius), come = at(i + radius + 1);
        for (int c = 0; c < 4; ++c) sum[c] += int((come >> (8 * c)) & 0xFF) - int((gone >> (8 * c)) & 0xFF);
      }
    }
  };
  for (int k = 0; k < 3; ++k) {
    pass(height_, width_, 1, stride);
    pass(width_, height_, stride, 1);
  }
  cairo_surface_mark_dirty(s);
  return out;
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

bool Image::writePNG(const std::string& path) const {
  return !isNull() && cairo_surface_write_to_png(surface(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::vector<uint8_t> Image::pngData() const {
  std::vector<uint8_t> out;
  if (!isNull()) cairo_surface_write_to_png_stream(surface(), appendBytes, &out);
  return out;
}

int largestDifference(const Image& a, const Image& b) {
  if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight()) return 256;
  int worst = 0;
  for (int y = 0; y < a.pixelHeight(); ++y) {
    for (int x = 0; x < a.pixelWidth(); ++x) {
      Color p = a.pixel(x, y), q = b.pixel(x, y);
      for (auto [u, v] : {std::pair{p.r * p.a, q.r * q.a}, {p.g * p.a, q.g * q.a}, {p.b * p.a, q.b * q.a}, {p.a, q.a}}) {
        worst = std::max(worst, static_cast<int>(std::lround(std::fabs(u - v) * 255)));
      }
    }
  }
  return worst;
}

}  // namespace plat
