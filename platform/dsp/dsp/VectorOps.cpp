#include "dsp/VectorOps.h"

namespace plat {

void scale(const float* in, float factor, float* out, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) out[i] = in[i] * factor;
}

void squaredMagnitudes(const SplitComplex& in, float* out, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    const float re = in.realp[i];
    const float im = in.imagp[i];
    out[i] = re * re + im * im;
  }
}

}  // namespace plat
