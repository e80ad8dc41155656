#include "analysis/RealFft.h"
#include "analysis/SpectralFlux.h"
#include "tests/AllocationCounter.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using hrl::RealFft;
using hrl::SpectralFlux;

namespace
{
std::vector<float> noise (int size, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<float> frame ((size_t) size);
    for (auto& v : frame)
        v = random.nextFloat() * 2.0f - 1.0f;
    return frame;
}

// |X[k]| for k = 0..size/2 of the (optionally windowed) frame, in double precision.
std::vector<double> directMagnitudes (const std::vector<float>& frame, const std::vector<double>& window = {})
{
    const auto size = (int) frame.size();
    std::vector<double> cosines ((size_t) size), sines ((size_t) size);
    for (int j = 0; j < size; ++j)
    {
        cosines[(size_t) j] = std::cos (juce::MathConstants<double>::twoPi * j / size);
        sines[(size_t) j] = std::sin (juce::MathConstants<double>::twoPi * j / size);
    }

    std::vector<double> magnitudes ((size_t) size / 2 + 1);
    for (int k = 0; k <= size / 2; ++k)
    {
        double re = 0.0, im = 0.0;
        for (int n = 0; n < size; ++n)
        {
            const auto x = (double) frame[(size_t) n] * (window.empty() ? 1.0 : window[(size_t) n]);
            const auto j = (size_t) (((juce::int64) k * n) % size);
            re += x * cosines[j];
            im -= x * sines[j];
        }
        magnitudes[(size_t) k] = std::hypot (re, im);
    }
    return magnitudes;
}
} // namespace

TEST (RealFft, MagnitudesMatchTheDirectTransform)
{
    // The smallest sizes, a size whose half is a power of 4 and one whose
    // half is not (a radix-2 pass at the end).
    for (auto order : { 2, 3, 4, 11, 12 })
    {
        const auto size = 1 << order;
        const auto frame = noise (size, order);
        const auto reference = directMagnitudes (frame);

        RealFft fft (order);
        ASSERT_EQ (fft.getSize(), size);
        std::vector<float> magnitudes ((size_t) size / 2 + 1, -1.0f);
        fft.performMagnitudes (frame.data(), magnitudes.data(), 0, size / 2);
        for (int k = 0; k <= size / 2; ++k)
            ASSERT_NEAR (magnitudes[(size_t) k], reference[(size_t) k], 2e-6 * size) << size << " bin " << k;

        // A range of bins writes those bins and nothing else.
        std::vector<float> part ((size_t) size / 2 + 1, -1.0f);
        fft.performMagnitudes (frame.data(), part.data(), 1, size / 4);
        EXPECT_EQ (part[0], -1.0f) << size;
        EXPECT_EQ (part[(size_t) size / 4 + 1], -1.0f) << size;
        for (int k = 1; k <= size / 4; ++k)
            ASSERT_EQ (part[(size_t) k], magnitudes[(size_t) k]) << size << " bin " << k;
    }
}

TEST (SpectralFlux, CountsOnlyRisesFromThePreviousFrame)
{
    constexpr int size = 2048, highestBin = 557;
    const auto frame = noise (size, 5);

    // The first frame rises from silence: every bin's log1p level counts,
    // weighted 0.75 + 0.25 sqrt (k / highestBin).
    std::vector<double> window ((size_t) size);
    juce::dsp::WindowingFunction<double>::fillWindowingTables (window.data(), (size_t) size, juce::dsp::WindowingFunction<double>::hann, false);
    const auto magnitudes = directMagnitudes (frame, window);
    double expected = 0.0;
    for (int k = 2; k <= highestBin; ++k)
        expected += std::log1p (magnitudes[(size_t) k]) * (0.75 + 0.25 * std::sqrt ((double) k / highestBin));

    SpectralFlux flux (size, highestBin);
    const auto first = flux.process (frame.data());
    EXPECT_NEAR (first, expected, 1e-5 * expected);

    // The same frame again rises nowhere, a quieter one falls everywhere,
    // and a louder one rises again.
    std::vector<float> quieter (frame), louder (frame);
    for (auto& v : quieter)
        v *= 0.5f;
    for (auto& v : louder)
        v *= 2.0f;

    {
        const hrl::test::AllocationCounter allocations;
        EXPECT_EQ (flux.process (frame.data()), 0.0);
        EXPECT_EQ (flux.process (quieter.data()), 0.0);
        EXPECT_GT (flux.process (louder.data()), 0.0);
        if (hrl::test::AllocationCounter::isAvailable())
        {
            EXPECT_EQ (allocations.getCount(), 0u); // frames never allocate
        }
    }

    // After a reset the frame rises from silence again, to the same figure.
    flux.reset();
    EXPECT_EQ (flux.process (frame.data()), first);
}
