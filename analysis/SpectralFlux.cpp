#include "analysis/SpectralFlux.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace hrl
{
namespace
{
    template <typename To, typename From>
    To bitsOf (From value) noexcept
    {
        static_assert (sizeof (To) == sizeof (From));
        To result;
        std::memcpy (&result, &value, sizeof (To));
        return result;
    }

    // levels[k] := log1p (max (magnitudes[k], 0)) in single precision,
    // rounded from a double result good to 1e-12, so correctly rounded but
    // for vanishingly rare near-ties. The library's log1pf costs a call and
    // a branch per value, and the flux needs a few hundred per frame; this
    // is straight-line arithmetic (integer masks instead of comparisons), so
    // the compiler vectorises the loop. u = 1 + x is exact in double for
    // every x >= 1e-8, and log u = e ln 2 + 2 atanh ((m - 1) / (m + 1)) with
    // u = 2^e m, m in [sqrt 0.5, sqrt 2], the series taken to t^13; below
    // 1e-8, log1p (x) rounds to x itself.
    void logLevels (const float* __restrict magnitudes, float* __restrict levels, int count) noexcept
    {
        constexpr std::uint64_t mantissaMask = 0x000FFFFFFFFFFFFFull;
        constexpr std::uint64_t sqrtTwoMantissa = 0x6A09E667F3BCCull;
        constexpr std::uint64_t oneBits = 0x3FF0000000000000ull;
        constexpr std::uint64_t integerBits = 0x4330000000000000ull; // 2^52: low bits hold an integer
        constexpr double twoTo52 = 4503599627370496.0;
        constexpr std::uint32_t tinyBits = 0x322BCC77u; // 1e-8f
        constexpr double ln2 = 0.69314718055994530942;

        for (int k = 0; k < count; ++k)
        {
            auto xBits = bitsOf<std::uint32_t> (magnitudes[k]);
            xBits &= (xBits >> 31) - 1u; // negative (or -0) becomes +0
            const auto u = 1.0 + (double) bitsOf<float> (xBits);

            const auto uBits = bitsOf<std::uint64_t> (u);
            const auto mantissa = uBits & mantissaMask;
            const auto above = (sqrtTwoMantissa - mantissa) >> 63; // 1 when the mantissa exceeds sqrt 2
            const auto m = bitsOf<double> (mantissa | (oneBits - (above << 52)));
            const auto exponent = (bitsOf<double> ((uBits >> 52) | integerBits) - (twoTo52 + 1023.0))
                                  + (bitsOf<double> (integerBits | above) - twoTo52);

            const auto t = (m - 1.0) / (m + 1.0);
            const auto t2 = t * t;
            const auto series = 2.0 * t * (1.0 + t2 * (1.0 / 3 + t2 * (1.0 / 5 + t2 * (1.0 / 7 + t2 * (1.0 / 9 + t2 * (1.0 / 11 + t2 * (1.0 / 13)))))));
            const auto full = bitsOf<std::uint32_t> ((float) (exponent * ln2 + series));

            const auto tiny = 0u - ((xBits - tinyBits) >> 31);
            levels[k] = bitsOf<float> ((xBits & tiny) | (full & ~tiny));
        }
    }
} // namespace

SpectralFlux::SpectralFlux (int fftSize, int highest)
    : fft (juce::roundToInt (std::log2 (fftSize))),
      highestBin (highest),
      window ((size_t) fftSize),
      windowed ((size_t) fftSize),
      magnitudes ((size_t) highest + 1, 0.0f),
      levels ((size_t) highest + 1, 0.0f),
      rises ((size_t) highest + 1, 0.0f),
      previous ((size_t) highest + 1, 0.0f),
      binWeight ((size_t) highest + 1, 0.0)
{
    juce::dsp::WindowingFunction<float>::fillWindowingTables (window.data(), (size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, false);
    for (int k = 2; k <= highestBin; ++k)
        binWeight[(size_t) k] = 0.75 + 0.25 * std::sqrt ((double) k / highestBin);
}

void SpectralFlux::reset() noexcept
{
    std::fill (previous.begin(), previous.end(), 0.0f);
}

double SpectralFlux::process (const float* frame) noexcept
{
    const auto size = window.size();
    for (size_t i = 0; i < size; ++i)
        windowed[i] = frame[i] * window[i];

    fft.performMagnitudes (windowed.data(), magnitudes.data(), 2, highestBin);
    logLevels (magnitudes.data() + 2, levels.data() + 2, highestBin - 1);

    // Rises only: a bin that fell adds zero. The sign is masked off as an
    // integer so that the loop stays free of branches and vectorises.
    for (int k = 2; k <= highestBin; ++k)
    {
        auto riseBits = bitsOf<std::uint32_t> (levels[(size_t) k] - previous[(size_t) k]);
        riseBits &= (riseBits >> 31) - 1u;
        rises[(size_t) k] = bitsOf<float> (riseBits);
        previous[(size_t) k] = levels[(size_t) k];
    }

    // Four running sums instead of one, so that the additions do not wait
    // for each other.
    double sums[4] = { 0.0, 0.0, 0.0, 0.0 };
    int k = 2;
    for (; k + 3 <= highestBin; k += 4)
        for (int j = 0; j < 4; ++j)
            sums[j] += (double) rises[(size_t) (k + j)] * binWeight[(size_t) (k + j)];
    for (; k <= highestBin; ++k)
        sums[0] += (double) rises[(size_t) k] * binWeight[(size_t) k];
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}
} // namespace hrl
