/*
 * Checks the real FFT against a direct double-precision transform, and the vector routines against
 * small results worked out by hand. The FFT tests run once per size: random input is packed into
 * split real and imaginary halves, transformed in place and compared bin by bin or sample by
 * sample. Together they pin down the scaling and the packed layout that callers depend on. The
 * vector tests use values that binary floats hold exactly, so most compare for equality.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "dsp/RealFFT.h"
#include "dsp/VectorOps.h"

namespace {

using cd = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

// The plain transform, in double precision, as the reference.
std::vector<cd> plainDft(const std::vector<float>& x) {
  const std::size_t n = x.size();
  std::vector<cd> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    cd sum = 0;
    // The exponential repeats every n steps, so reducing j * k modulo n leaves the term unchanged
    // and keeps the angle small and precise. For n = 8, j = 5, k = 3 the step is 15 % 8 = 7.
    for (std::size_t j = 0; j < n; ++j) sum += double(x[j]) * std::polar(1.0, -2 * kPi * double(j * k % n) / double(n));
    out[k] = sum;
  }
  return out;
}

// The fixed seed makes a failure repeatable; the tests add log2n to it so that each size gets its
// own signal.
std::vector<float> randomSignal(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (auto& v : x) v = dist(rng);
  return x;
}

// A signal of n real values fits in n / 2 pairs. view() points into the vectors, so the Split must
// outlive the view, while a copy of a Split has storage of its own.
struct Split {
  std::vector<float> re, im;
  explicit Split(std::size_t half) : re(half), im(half) {}
  plat::SplitComplex view() { return {re.data(), im.data()}; }
};

// The parameter is the base-2 logarithm of the length, not the length.
class RealFFTSizes : public ::testing::TestWithParam<unsigned> {};

TEST_P(RealFFTSizes, ForwardIsTwiceThePlainTransformPacked) {
  const unsigned log2n = GetParam();
  const std::size_t n = std::size_t{1} << log2n;
  plat::RealFFT fft(log2n);
  ASSERT_EQ(fft.size(), n);
  const auto x = randomSignal(n, 17 + log2n);
  const auto X = plainDft(x);

  Split s(n / 2);
  plat::packReal(x.data(), s.view(), n);
  fft.forward(s.view());

  // Rounding error grows with the size of the sums, so the tolerance scales with n: 8e-5 for n =
  // 8.
  const double tol = 1e-5 * double(n);
  // For real input the DC and Nyquist bins have no imaginary part, which lets both share slot 0.
  // With n = 2 these two are the whole spectrum and the loop below does not run.
  EXPECT_NEAR(s.re[0], 2 * X[0].real(), tol) << "DC in real[0]";
  EXPECT_NEAR(s.im[0], 2 * X[n / 2].real(), tol) << "Nyquist in imag[0]";
  for (std::size_t k = 1; k < n / 2; ++k) {
    EXPECT_NEAR(s.re[k], 2 * X[k].real(), tol) << "k=" << k;
    EXPECT_NEAR(s.im[k], 2 * X[k].imag(), tol) << "k=" << k;
  }
}

TEST_P(RealFFTSizes, InverseIsThePlainInverseOfThePackedSpectrum) {
  const unsigned log2n = GetParam();
  const std::size_t n = std::size_t{1} << log2n;
  plat::RealFFT fft(log2n);
  // Any packed spectrum: DC and Nyquist real, the rest complex.
  const auto values = randomSignal(n, 99 + log2n);
  Split s(n / 2);
  plat::packReal(values.data(), s.view(), n);
  // The inverse overwrites `s`, so the spectrum is kept for computing the expected samples.
  const Split in = s;

  fft.inverse(s.view());
  std::vector<float> y(n);
  plat::unpackReal(s.view(), y.data(), n);

  for (std::size_t j = 0; j < n; ++j) {
    // Z[0] + Z[n/2] (-1)^j + 2 Re sum_{k=1}^{n/2-1} Z[k] e^(+2 pi i j k / n)
    double expected = in.re[0] + ((j % 2) ? -1.0 : 1.0) * in.im[0];
    // Bins above n / 2 are not stored; each is the conjugate of bin n - k, so twice the real part
    // accounts for the pair. Nothing divides by n.
    for (std::size_t k = 1; k < n / 2; ++k)
      expected += 2 * (cd(in.re[k], in.im[k]) * std::polar(1.0, 2 * kPi * double(j * k % n) / double(n))).real();
    EXPECT_NEAR(y[j], expected, 1e-5 * double(n)) << "j=" << j;
  }
}

TEST_P(RealFFTSizes, RoundTripScalesByTwiceTheLength) {
  const unsigned log2n = GetParam();
  const std::size_t n = std::size_t{1} << log2n;
  plat::RealFFT fft(log2n);
  const auto x = randomSignal(n, 5 + log2n);
  Split s(n / 2);
  plat::packReal(x.data(), s.view(), n);
  fft.forward(s.view());
  fft.inverse(s.view());
  std::vector<float> y(n);
  plat::unpackReal(s.view(), y.data(), n);
  // The forward pass contributes a factor of 2 and the unscaled inverse a factor of n. For n = 8 a
  // sample of 0.5 comes back as 8.
  for (std::size_t j = 0; j < n; ++j) EXPECT_NEAR(y[j], 2.0 * double(n) * x[j], 1e-4 * double(n)) << "j=" << j;
}

// Lengths 2 to 512; the smallest has no bins between DC and Nyquist.
INSTANTIATE_TEST_SUITE_P(SmallSizes, RealFFTSizes, ::testing::Values(1u, 2u, 3u, 4u, 6u, 9u));

TEST(RealFFT, RejectsSizesOutOfRange) {
  // The arguments are exponents, so these would be lengths of 1 and 33554432.
  EXPECT_THROW(plat::RealFFT(0), std::invalid_argument);
  EXPECT_THROW(plat::RealFFT(25), std::invalid_argument);
}

TEST(VectorOps, SquaredMagnitudesOfAPackedSpectrumPutDcAndNyquistTogether) {
  std::vector<float> re{3, 1, -2}, im{4, 2, 0.5f};
  std::vector<float> out(3);
  plat::squaredMagnitudes({re.data(), im.data()}, out.data(), 3);
  // Slot 0 adds the squares of DC and Nyquist, 3 * 3 + 4 * 4 = 25, so it is not the power of a
  // single bin.
  EXPECT_FLOAT_EQ(out[0], 25.0f);
  EXPECT_FLOAT_EQ(out[1], 5.0f);
  EXPECT_FLOAT_EQ(out[2], 4.25f);
  // In place, over the real part, as the autocorrelation uses it.
  plat::squaredMagnitudes({re.data(), im.data()}, re.data(), 3);
  EXPECT_EQ(re, out);

  std::vector<float> v{1, -2, 4};
  plat::scale(v.data(), 0.5f, v.data(), v.size());
  EXPECT_EQ(v, (std::vector<float>{0.5f, -1, 2}));
}

TEST(VectorOps, PairedRampGivesBothChannelsTheSameGainAndLeavesTheNextStart) {
  std::vector<float> left{1, 1, 1, 1}, right{2, 2, 2, 2};
  float gain = 1.0f;
  // Each sample is multiplied before the gain steps, giving 1, 0.75, 0.5 and 0.25. The gain left
  // behind, 0, is where a following block would start.
  plat::rampMultiply2(left.data(), right.data(), &gain, -0.25f, left.data(), right.data(), 4);
  EXPECT_EQ(left, (std::vector<float>{1, 0.75f, 0.5f, 0.25f}));
  EXPECT_EQ(right, (std::vector<float>{2, 1.5f, 1, 0.5f}));
  EXPECT_EQ(gain, 0.0f);
}

// Every channel from the offset on gets the same ramp, whatever the count
// (two take the paired pass); the start moves on once.
TEST(VectorOps, ChannelRampGivesEveryChannelTheSameGainFromTheOffset) {
  for (const std::size_t channels : {1u, 2u, 3u}) {
    SCOPED_TRACE(channels);
    std::vector<std::vector<float>> data(channels, std::vector<float>{4, 4, 4, 4});
    std::vector<float*> pointers;
    for (auto& d : data) pointers.push_back(d.data());
    float gain = 0.0f;
    // Sample 0 lies before the offset and stays 4; the next three are multiplied by 0, 0.5 and 1.
    // The gain ends at 3 * 0.5 = 1.5 for any channel count, so it does not advance per channel.
    plat::rampMultiplyChannels(pointers.data(), channels, 1, &gain, 0.5f, 3);
    for (const auto& d : data) EXPECT_EQ(d, (std::vector<float>{4, 0, 2, 4}));
    EXPECT_EQ(gain, 1.5f);
  }
}

TEST(VectorOps, MinValueIsTheLeastOrInfinityForNone) {
  const std::vector<float> values{3, -1, 2, -1};
  EXPECT_EQ(plat::minValue(values.data(), values.size()), -1.0f);
  // Infinity is neutral for a minimum, so an empty range needs no special case when results are
  // combined.
  EXPECT_EQ(plat::minValue(values.data(), 0), std::numeric_limits<float>::infinity());
}

TEST(VectorOps, CorrelationSlidesTheFilterAlongTheSignalAndTheFirstMaximumWins) {
  const std::vector<float> signal{0, 1, 2, 1, 0, 1, 2, 1};
  const std::vector<float> filter{1, 2, 1};
  std::vector<float> r(6);
  // Six results with a filter of three read 6 + 3 - 1 = 8 samples, the whole signal. The filter is
  // not reversed: r[1] = 1 * 1 + 2 * 2 + 1 * 1 = 6.
  plat::correlate(signal.data(), filter.data(), filter.size(), r.data(), r.size());
  EXPECT_EQ(r, (std::vector<float>{4, 6, 4, 2, 4, 6}));
  // 99 is no valid index, so an index that was never written would show. The maximum 6 occurs at 1
  // and 5, and the earlier one is expected.
  std::size_t at = 99;
  EXPECT_EQ(plat::maxValue(r.data(), r.size(), &at), 6.0f);
  EXPECT_EQ(at, 1u);
  // Signed, not by magnitude.
  const std::vector<float> negative{-5, -1, -3};
  EXPECT_EQ(plat::maxValue(negative.data(), negative.size(), &at), -1.0f);
  EXPECT_EQ(at, 1u);

  std::vector<float> sum(3);
  plat::add(signal.data(), filter.data(), sum.data(), 3);
  EXPECT_EQ(sum, (std::vector<float>{1, 3, 3}));
}

}  // namespace
