// The picture decoder's cost (plat::Image::fromData) on pictures made to
// cost much and on ordinary ones of the same bytes or pixels: a hostile
// picture should cost a few times the ordinary one of its bytes or of its
// pixels, whichever costs more. Each run reports the picture's bytes and
// pixels as counters.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>

#include "graphics/Image.h"
#include "testsupport/TestImages.h"

namespace {

using testsupport::ImageBytes;

testsupport::GifPicture noiseGif(int width, int height, size_t subBlock) {
  testsupport::GifPicture picture;
  picture.width = width, picture.height = height, picture.subBlock = subBlock;
  picture.indices = testsupport::noiseIndices(width, height, 8, 11);
  return picture;
}

// Each picture is made once, on first use.
const ImageBytes& picture(const std::string& name) {
  static std::map<std::string, ImageBytes> made;
  static const std::map<std::string, std::function<ImageBytes()>> makers = {
      // 1,100 zTXt chunks of 900 KB of spaces around a 64 x 64 grey picture: 1,005,488 bytes.
      {"png/compressed-text", [] { return testsupport::makeCompressedTextPNG(1100, 900000); }},
      // One frame of 2000 x 1000 noise in 256 colours: about 2 MB.
      {"gif/noise-2MB", [] { return testsupport::makeGIF(noiseGif(2000, 1000, 255)); }},
      // The same kind of picture with its data in 1-byte sub-blocks: about 4 MB.
      {"gif/1-byte-sub-blocks-4MB", [] { return testsupport::makeGIF(noiseGif(1210, 1210, 1)); }},
      {"jpeg/progressive-64MP", [] { return testsupport::makeJPEG(8000, 8000, false, 0, true); }},
      {"jpeg/64MP", [] { return testsupport::makeJPEG(8000, 8000); }},
      {"jpeg/4MP", [] { return testsupport::makeJPEG(2000, 2000); }},
      {"png/64MP", [] { return testsupport::makePNG(8000, 8000, 8, false); }},
      {"png/1MP", [] { return testsupport::makePNG(1000, 1000, 8, false); }},
  };
  auto found = made.find(name);
  if (found == made.end()) found = made.emplace(name, makers.at(name)()).first;
  return found->second;
}

void BM_Decode(benchmark::State& state, const std::string& name) {
  const ImageBytes& bytes = picture(name);
  int64_t pixels = 0;
  for (auto _ : state) {
    const plat::Image image = plat::Image::fromData(bytes);
    if (image.isNull()) {
      state.SkipWithError("the picture did not decode");
      return;
    }
    pixels = int64_t(image.pixelWidth()) * image.pixelHeight();
  }
  state.counters["bytes"] = double(bytes.size());
  state.counters["pixels"] = double(pixels);
}

#define DECODE(name) BENCHMARK_CAPTURE(BM_Decode, name, std::string(name))->Unit(benchmark::kMillisecond)
DECODE("png/compressed-text");
DECODE("gif/noise-2MB");
DECODE("gif/1-byte-sub-blocks-4MB");
DECODE("jpeg/progressive-64MP");
DECODE("png/1MP");
DECODE("jpeg/4MP");
DECODE("png/64MP");
DECODE("jpeg/64MP");

}  // namespace

BENCHMARK_MAIN();
