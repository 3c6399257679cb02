#pragma once
// The few vector operations the pitch detector runs on spectra. None
// allocates; all may run on the audio thread.

#include <cstddef>

#include "dsp/RealFFT.h"

namespace plat {

// out[i] = in[i] * factor; in and out may be the same array.
void scale(const float* in, float factor, float* out, std::size_t count) noexcept;

// out[i] = realp[i]^2 + imagp[i]^2. On a packed spectrum element 0 thus holds
// DC^2 + Nyquist^2. out may be in.realp or in.imagp.
void squaredMagnitudes(const SplitComplex& in, float* out, std::size_t count) noexcept;

}  // namespace plat
