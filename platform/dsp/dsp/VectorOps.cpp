/*
 * Plain loops over float arrays, written so that the caller supplies all storage and a zero count
 * touches no element. The gain ramps hand their position back through the start pointer, which
 * lets consecutive blocks continue one fade. The searches begin from a value that real samples
 * beat, and that value is also the answer for empty input.
 */
#include "dsp/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plat {

void scale(const float* in, float factor, float* out, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) out[i] = in[i] * factor;
}

// Both parts are read before the write, which is what lets the output replace either input array.
void squaredMagnitudes(const SplitComplex& in, float* out, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    const float re = in.realp[i];
    const float im = in.imagp[i];
    out[i] = re * re + im * im;
  }
}

// With a start of 0.5, a step of 0.25 and two samples, the gains are 0.5 and 0.75, and the start
// is left at 1.0 for the next block.
void rampMultiply(const float* in, float* start, float step, float* out, std::size_t count) noexcept {
  // Each gain from the start, not by repeated addition, so that long ramps
  // do not drift.
  const float first = *start;
  for (std::size_t i = 0; i < count; ++i) out[i] = in[i] * (first + float(i) * step);
  *start = first + float(count) * step;
}

void rampMultiply2(const float* in0, const float* in1, float* start, float step, float* out0, float* out1,
                   std::size_t count) noexcept {
  const float first = *start;
  for (std::size_t i = 0; i < count; ++i) {
    const float gain = first + float(i) * step;
    out0[i] = in0[i] * gain;
    out1[i] = in1[i] * gain;
  }
  *start = first + float(count) * step;
}

void rampMultiplyChannels(float* const* channels, std::size_t channelCount, std::size_t offset, float* start,
                          float step, std::size_t count) noexcept {
  if (count == 0) return;
  if (channelCount == 2) {
    rampMultiply2(channels[0] + offset, channels[1] + offset, start, step, channels[0] + offset, channels[1] + offset,
                  count);
    return;
  }
  // Each pass of rampMultiply() advances the start, so it is put back before every channel;
  // otherwise the second channel would begin where the first one ended. The last pass leaves it
  // advanced once.
  const float first = *start;
  for (std::size_t c = 0; c < channelCount; ++c) {
    *start = first;
    rampMultiply(channels[c] + offset, start, step, channels[c] + offset, count);
  }
}

void add(const float* a, const float* b, float* out, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) out[i] = a[i] + b[i];
}

// Signal 1, 2, 3 with filter 10, 1 and a count of 2 gives 1 * 10 + 2 * 1 = 12 and 2 * 10 + 3 * 1 =
// 23. The output is zeroed first and accumulated over several passes, so it must not overlap the
// signal or the filter.
void correlate(const float* signal, const float* filter, std::size_t filterLength, float* out,
               std::size_t count) noexcept {
  // Filter tap by tap across all lags: the inner loop has no dependency
  // between iterations, so the compiler runs it on vector registers.
  std::fill_n(out, count, 0.0f);
  for (std::size_t p = 0; p < filterLength; ++p) {
    const float tap = filter[p];
    const float* from = signal + p;
    for (std::size_t k = 0; k < count; ++k) out[k] += from[k] * tap;
  }
}

float minValue(const float* in, std::size_t count) noexcept {
  float least = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < count; ++i) least = std::min(least, in[i]);
  return least;
}

float maxValue(const float* in, std::size_t count, std::size_t* index) noexcept {
  float best = -std::numeric_limits<float>::infinity();
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // The strict comparison keeps the first of equal maxima, and a NaN never wins it.
    if (in[i] > best) {
      best = in[i];
      at = i;
    }
  }
  *index = at;
  return best;
}

float maxMagnitude(const float* in, std::size_t count) noexcept {
  std::size_t unused = 0;
  return maxMagnitude(in, count, &unused);
}

float maxMagnitude(const float* in, std::size_t count, std::size_t* index) noexcept {
  float peak = 0.0f;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const float m = std::fabs(in[i]);
    if (m > peak) {
      peak = m;
      at = i;
    }
  }
  *index = at;
  return peak;
}

void int16ToFloat(const std::int16_t* in, float* out, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) out[i] = float(in[i]);
}

void floatToInt16(const float* in, std::int16_t* out, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    // Clamping comes before the cast because converting a float outside the 16-bit range is
    // undefined. Thus -1.7 becomes -1 and 40000 becomes 32767.
    out[i] = std::int16_t(std::clamp(std::trunc(in[i]), -32768.0f, 32767.0f));
  }
}

}  // namespace plat
