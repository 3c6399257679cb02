/*
 * Wraps single-precision FFTW transforms behind a split-complex, in-place interface. The caller's
 * values are copied into work arrays owned by the object, transformed there and copied back, with
 * packReal() and unpackReal() translating the time-domain side. Since both directions share those
 * arrays, one object must not run two transforms at once.
 */
#include "dsp/RealFFT.h"

#include <fftw3.h>

#include <mutex>
#include <stdexcept>

namespace plat {

namespace {
// The planner of the FFT library is not thread-safe; executing plans is.
std::mutex& plannerMutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

struct RealFFT::Plans {
  float* signal = nullptr;            // n reals
  fftwf_complex* spectrum = nullptr;  // n/2 + 1 complex values
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;

  // Also cleans up after a constructor that failed half way, hence the null checks. It takes the
  // planner lock itself, so it must not run while the same thread holds that lock.
  ~Plans() {
    std::lock_guard<std::mutex> lock(plannerMutex());
    if (forward) fftwf_destroy_plan(forward);
    if (inverse) fftwf_destroy_plan(inverse);
    fftwf_free(signal);
    fftwf_free(spectrum);
  }
};

RealFFT::RealFFT(unsigned log2n) : n_(0) {
  if (log2n < 1 || log2n > 24) throw std::invalid_argument("RealFFT: log2n out of range 1..24");
  n_ = std::size_t{1} << log2n;
  auto plans = std::make_unique<Plans>();
  const int n = static_cast<int>(n_);
  {
    std::lock_guard<std::mutex> lock(plannerMutex());
    plans->signal = fftwf_alloc_real(n_);
    plans->spectrum = fftwf_alloc_complex(n_ / 2 + 1);
    if (plans->signal && plans->spectrum) {
      // Estimated plans: made quickly and the same on every run, so results
      // do not depend on timing measurements at set-up.
      plans->forward = fftwf_plan_dft_r2c_1d(n, plans->signal, plans->spectrum, FFTW_ESTIMATE);
      plans->inverse = fftwf_plan_dft_c2r_1d(n, plans->spectrum, plans->signal, FFTW_ESTIMATE);
    }
  }
  // Thrown only after the lock's scope has closed: unwinding destroys the plans, which locks the
  // same mutex.
  if (!plans->forward || !plans->inverse) throw std::runtime_error("RealFFT: cannot plan the transform");
  plans_ = std::move(plans);
}

RealFFT::~RealFFT() = default;

void RealFFT::forward(const SplitComplex& data) noexcept {
  const std::size_t half = n_ / 2;
  float* signal = plans_->signal;
  fftwf_complex* spectrum = plans_->spectrum;
  unpackReal(data, signal, n_);
  fftwf_execute(plans_->forward);
  // DC and Nyquist have no imaginary part, so they share slot 0. With n = 2 and samples 3, 1 this
  // stores 2 * 4 = 8 and 2 * 2 = 4; inverse() turns those into 12 and 4, the input times 2n = 4.
  data.realp[0] = 2.0f * spectrum[0][0];
  data.imagp[0] = 2.0f * spectrum[half][0];
  for (std::size_t k = 1; k < half; ++k) {
    data.realp[k] = 2.0f * spectrum[k][0];
    data.imagp[k] = 2.0f * spectrum[k][1];
  }
}

void RealFFT::inverse(const SplitComplex& data) noexcept {
  const std::size_t half = n_ / 2;
  float* signal = plans_->signal;
  fftwf_complex* spectrum = plans_->spectrum;
  // The spectrum is refilled completely on each call, because FFTW's complex-to-real transform may
  // overwrite its input.
  spectrum[0][0] = data.realp[0];
  spectrum[0][1] = 0.0f;
  spectrum[half][0] = data.imagp[0];
  spectrum[half][1] = 0.0f;
  for (std::size_t k = 1; k < half; ++k) {
    spectrum[k][0] = data.realp[k];
    spectrum[k][1] = data.imagp[k];
  }
  fftwf_execute(plans_->inverse);
  packReal(signal, data, n_);
}

void packReal(const float* in, const SplitComplex& out, std::size_t n) noexcept {
  for (std::size_t k = 0; k < n / 2; ++k) {
    out.realp[k] = in[2 * k];
    out.imagp[k] = in[2 * k + 1];
  }
}

void unpackReal(const SplitComplex& in, float* out, std::size_t n) noexcept {
  for (std::size_t k = 0; k < n / 2; ++k) {
    out[2 * k] = in.realp[k];
    out[2 * k + 1] = in.imagp[k];
  }
}

}  // namespace plat
