#pragma once
// Packed real FFT.
//
// A real signal of n = 2^log2n samples is held as n/2 complex values in split
// form: packReal() puts the even samples into the real part and the odd ones
// into the imaginary part. The forward transform turns that, in place, into
// the first half of the spectrum, every value twice the plain transform
// X[k] = sum x[j] e^(-2 pi i j k / n):
//   realp[0] = 2 X[0] (DC), imagp[0] = 2 X[n/2] (Nyquist), both real;
//   realp[k] + i imagp[k] = 2 X[k] for k = 1 .. n/2 - 1.
// The inverse takes a spectrum in that packed form and yields, again in split
// form, the plain unscaled inverse y[j] = sum Z[k] e^(+2 pi i j k / n) over
// the Hermitian spectrum Z the packed values stand for. A forward transform
// followed by the inverse therefore scales the signal by 2n.
//
// Plans and work memory are made by the constructor; forward() and inverse()
// allocate nothing and take no lock, so they may run on the audio thread.

#include <cstddef>
#include <memory>

namespace plat {

struct SplitComplex {
  float* realp = nullptr;
  float* imagp = nullptr;
};

class RealFFT {
 public:
  // Throws std::invalid_argument when log2n is outside 1 .. 24, and
  // std::runtime_error when no plan can be made.
  explicit RealFFT(unsigned log2n);
  ~RealFFT();
  RealFFT(const RealFFT&) = delete;
  RealFFT& operator=(const RealFFT&) = delete;

  // Number of real samples n.
  std::size_t size() const { return n_; }

  // Both work in place on n/2 values of each part.
  void forward(const SplitComplex& data) noexcept;
  void inverse(const SplitComplex& data) noexcept;

 private:
  struct Plans;
  std::size_t n_;
  std::unique_ptr<Plans> plans_;
};

// n real samples into n/2 split values (even samples real, odd imaginary).
void packReal(const float* in, const SplitComplex& out, std::size_t n) noexcept;
// The reverse of packReal: n/2 split values into n real samples.
void unpackReal(const SplitComplex& in, float* out, std::size_t n) noexcept;

}  // namespace plat
