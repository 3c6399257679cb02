#pragma once
// The few vector operations the engine's signal processing needs (spectra,
// gain ramps, peak searches, sample conversion). None allocates; all may
// run on the audio thread.

#include <cstddef>
#include <cstdint>

#include "dsp/RealFFT.h"

namespace plat {

// out[i] = in[i] * factor; in and out may be the same array.
void scale(const float* in, float factor, float* out, std::size_t count) noexcept;

// out[i] = realp[i]^2 + imagp[i]^2. On a packed spectrum element 0 thus holds
// DC^2 + Nyquist^2. out may be in.realp or in.imagp.
void squaredMagnitudes(const SplitComplex& in, float* out, std::size_t count) noexcept;

// out[i] = in[i] * (*start + i * step); afterwards *start is the ramp's next
// value. in and out may be the same array.
void rampMultiply(const float* in, float* start, float step, float* out, std::size_t count) noexcept;

// The largest |in[i]|; 0 for no elements.
float maxMagnitude(const float* in, std::size_t count) noexcept;
// The same and, in *index, the first position holding it (0 for none).
float maxMagnitude(const float* in, std::size_t count, std::size_t* index) noexcept;

// 16-bit samples to floats of the same scale, and back truncating towards
// zero (and saturating at the 16-bit range).
void int16ToFloat(const std::int16_t* in, float* out, std::size_t count) noexcept;
void floatToInt16(const float* in, std::int16_t* out, std::size_t count) noexcept;

}  // namespace plat
