// Image replies of 1024 x 1024 pixels: PNG and JPEG bodies decoded, and
// decoded then inflated, per second through the image serializer; and the
// first draw of an inflated image beside a decoded one.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdlib>

#include "networking/NKImageResponseSerializer.h"
#include "graphics/GraphicsContext.h"

namespace {

// Draws one banded picture, encodes it as PNG and as JPEG, and feeds those bytes to the image
// serializer as if they had come from a server. One benchmark times the serializer with and
// without inflating; the other leaves that off the clock and times only the drawing of its result.
// The encoded bodies are made once and shared by all runs.
constexpr int kSide = 1024;

plat::Image gradient() {
  plat::Image image(kSide, kSide);
  plat::GraphicsContext context(image);
  // Sixteen bands of 64 rows cover the 1024 rows exactly, so a change of kSide needs a change here
  // too. Red climbs from 0 to 1 down the picture while blue falls from 1 to 0.
  for (int band = 0; band < 16; ++band) {
    context.setFillColor({band / 15.0, 0.3, 1 - band / 15.0, 1});
    context.fillRect({0, band * 64.0, double(kSide), 64});
  }
  return image;
}

std::vector<uint8_t> jpegOf(const plat::Image& image) {
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Starting from a null buffer makes the library allocate one and enlarge it as needed. It
  // belongs to the caller, so it is copied out and freed at the end.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = kSide, info.image_height = kSide, info.input_components = 3, info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first; they also set a quality,
  // so the chosen one must come after.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 85, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(kSide * 3);
  JSAMPROW rows[1] = {row.data()};
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const plat::Color c = image.pixel(x, y);
      row[x * 3] = uint8_t(c.r * 255), row[x * 3 + 1] = uint8_t(c.g * 255), row[x * 3 + 2] = uint8_t(c.b * 255);
    }
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

const std::vector<uint8_t>& body(bool png) {
  // The first call makes the picture and both encodings, whichever is asked for. The benchmarks
  // make that call before their loop or with the timer paused, so encoding is never timed.
  static const plat::Image source = gradient();
  static const std::vector<uint8_t> pngBody = source.pngData();
  static const std::vector<uint8_t> jpegBody = jpegOf(source);
  return png ? pngBody : jpegBody;
}

plat::URLResponse reply(bool png) {
  plat::HTTPHeaders headers;
  headers.set("Content-Type", png ? "image/png" : "image/jpeg");
  return plat::URLResponse("http://127.0.0.1/picture", 200, headers);
}

// range(0): 1 for PNG, 0 for JPEG; range(1): 1 to inflate.
void BM_ImageReply(benchmark::State& state) {
  const bool png = state.range(0), inflate = state.range(1);
  auto serializer = NKImageResponseSerializer::serializer();
  serializer->setAutomaticallyInflatesResponseImage(inflate);
  const plat::URLResponse response = reply(png);
  const plat::Value::Data& data = body(png);
  for (auto _ : state) {
    std::optional<plat::Error> error;
    NKResponseObject object = serializer->responseObjectForResponse(response, data, &error);
    if (!object.isImage()) state.SkipWithError("no image");
    benchmark::DoNotOptimize(object);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::string(png ? "PNG" : "JPEG") + (inflate ? ", inflated" : ", decoded"));
}
BENCHMARK(BM_ImageReply)->Args({1, 0})->Args({1, 1})->Args({0, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);

// The first draw of a fresh image into a screen-sized target.
void BM_FirstDraw(benchmark::State& state) {
  const bool inflate = state.range(0);
  auto serializer = NKImageResponseSerializer::serializer();
  serializer->setAutomaticallyInflatesResponseImage(inflate);
  const plat::URLResponse response = reply(true);
  plat::Image screen(640, 960);
  for (auto _ : state) {
    // Each round needs an image that has not been drawn yet; using one image again would time
    // later draws.
    state.PauseTiming();
    std::optional<plat::Error> error;
    plat::Image image = serializer->responseObjectForResponse(response, body(true), &error).image();
    state.ResumeTiming();
    plat::GraphicsContext context(screen);
    context.drawImage(image, {0, 0, 320, 480});
  }
  state.SetLabel(inflate ? "inflated" : "decoded");
}
BENCHMARK(BM_FirstDraw)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
