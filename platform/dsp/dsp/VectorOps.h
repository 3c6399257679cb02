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
// The same ramp over two channels at once: both start from *start and step
// alike, so a stereo fade keeps its channels in balance.
void rampMultiply2(const float* in0, const float* in1, float* start, float step, float* out0, float* out1,
                   std::size_t count) noexcept;

// In place over channelCount arrays from `offset` on, `count` values each:
// every channel multiplied by the same ramp (*start + i * step), a stereo
// pair in one pass (rampMultiply2); afterwards *start is the ramp's next
// value.
void rampMultiplyChannels(float* const* channels, std::size_t channelCount, std::size_t offset, float* start,
                          float step, std::size_t count) noexcept;

// out[i] = a[i] + b[i]; out may be a or b.
void add(const float* a, const float* b, float* out, std::size_t count) noexcept;

// Sliding dot product: out[k] = sum over p < filterLength of
// signal[k + p] * filter[p], for k < count. signal holds at least
// count + filterLength - 1 samples.
void correlate(const float* signal, const float* filter, std::size_t filterLength, float* out,
               std::size_t count) noexcept;

// The largest in[i] (signed) and, in *index, the first position holding it;
// -infinity and 0 for no elements.
float maxValue(const float* in, std::size_t count, std::size_t* index) noexcept;

// The least in[i]; +infinity for no elements.
float minValue(const float* in, std::size_t count) noexcept;

// The largest |in[i]|; 0 for no elements.
float maxMagnitude(const float* in, std::size_t count) noexcept;
// The same and, in *index, the first position holding it (0 for none).
float maxMagnitude(const float* in, std::size_t count, std::size_t* index) noexcept;

// 16-bit samples to floats of the same scale, and back truncating towards
// zero (and saturating at the 16-bit range).
void int16ToFloat(const std::int16_t* in, float* out, std::size_t count) noexcept;
void floatToInt16(const float* in, std::int16_t* out, std::size_t count) noexcept;

}  // namespace plat
