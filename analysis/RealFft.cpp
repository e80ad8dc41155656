#include "analysis/RealFft.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

namespace hrl
{
namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;

// The butterfly loops read and write different parts of the same buffers at
// offsets the compiler cannot see apart; this tells it the iterations are
// independent so it vectorises them.
#if defined(__clang__)
#define HRL_INDEPENDENT_ITERATIONS _Pragma ("clang loop vectorize(assume_safety)")
#elif defined(__GNUC__)
#define HRL_INDEPENDENT_ITERATIONS _Pragma ("GCC ivdep")
#elif defined(_MSC_VER)
#define HRL_INDEPENDENT_ITERATIONS __pragma (loop (ivdep))
#else
#define HRL_INDEPENDENT_ITERATIONS
#endif

    // One group of radix-4 butterflies: `count` contiguous points of each of
    // the four quarters (`span` apart) combine into four outputs `count`
    // apart, the last three turned by w, w^2 and w^3. Separate restrict
    // pointers let the compiler vectorise the loop.
    void radix4Butterflies (const float* __restrict ar,
                            const float* __restrict ai,
                            float* __restrict outR,
                            float* __restrict outI,
                            int count,
                            int span,
                            const float* w,
                            int twiddleStride) noexcept
    {
        const auto c1r = w[0], c1i = w[twiddleStride], c2r = w[2 * twiddleStride];
        const auto c2i = w[3 * twiddleStride], c3r = w[4 * twiddleStride], c3i = w[5 * twiddleStride];
        HRL_INDEPENDENT_ITERATIONS
        for (int q = 0; q < count; ++q)
        {
            const auto aR = ar[q], aI = ai[q];
            const auto bR = ar[q + span], bI = ai[q + span];
            const auto cR = ar[q + 2 * span], cI = ai[q + 2 * span];
            const auto dR = ar[q + 3 * span], dI = ai[q + 3 * span];

            const auto apcR = aR + cR, apcI = aI + cI;
            const auto amcR = aR - cR, amcI = aI - cI;
            const auto bpdR = bR + dR, bpdI = bI + dI;
            const auto bmdR = bR - dR, bmdI = bI - dI;

            outR[q] = apcR + bpdR;
            outI[q] = apcI + bpdI;

            const auto u1R = amcR + bmdI, u1I = amcI - bmdR; // (a - c) - i (b - d)
            outR[q + count] = c1r * u1R - c1i * u1I;
            outI[q + count] = c1r * u1I + c1i * u1R;

            const auto u2R = apcR - bpdR, u2I = apcI - bpdI;
            outR[q + 2 * count] = c2r * u2R - c2i * u2I;
            outI[q + 2 * count] = c2r * u2I + c2i * u2R;

            const auto u3R = amcR - bmdI, u3I = amcI + bmdR; // (a - c) + i (b - d)
            outR[q + 3 * count] = c3r * u3R - c3i * u3I;
            outI[q + 3 * count] = c3r * u3I + c3i * u3R;
        }
    }

    // The first radix-4 pass, reading the real frame directly as complex
    // points (even samples real, odd samples imaginary). With stride 1 the
    // butterflies run along p, each writing four neighbouring outputs.
    void firstRadix4Pass (const float* __restrict input,
                          float* __restrict outR,
                          float* __restrict outI,
                          int quarter,
                          const float* __restrict w) noexcept
    {
        const auto* __restrict w1r = w;
        const auto* __restrict w1i = w + quarter;
        const auto* __restrict w2r = w + 2 * quarter;
        const auto* __restrict w2i = w + 3 * quarter;
        const auto* __restrict w3r = w + 4 * quarter;
        const auto* __restrict w3i = w + 5 * quarter;
        const auto* __restrict a = input;
        const auto* __restrict b = input + 2 * quarter;
        const auto* __restrict c = input + 4 * quarter;
        const auto* __restrict d = input + 6 * quarter;

        for (int p = 0; p < quarter; ++p)
        {
            const auto aR = a[2 * p], aI = a[2 * p + 1];
            const auto bR = b[2 * p], bI = b[2 * p + 1];
            const auto cR = c[2 * p], cI = c[2 * p + 1];
            const auto dR = d[2 * p], dI = d[2 * p + 1];

            const auto apcR = aR + cR, apcI = aI + cI;
            const auto amcR = aR - cR, amcI = aI - cI;
            const auto bpdR = bR + dR, bpdI = bI + dI;
            const auto bmdR = bR - dR, bmdI = bI - dI;

            outR[4 * p] = apcR + bpdR;
            outI[4 * p] = apcI + bpdI;

            const auto u1R = amcR + bmdI, u1I = amcI - bmdR;
            outR[4 * p + 1] = w1r[p] * u1R - w1i[p] * u1I;
            outI[4 * p + 1] = w1r[p] * u1I + w1i[p] * u1R;

            const auto u2R = apcR - bpdR, u2I = apcI - bpdI;
            outR[4 * p + 2] = w2r[p] * u2R - w2i[p] * u2I;
            outI[4 * p + 2] = w2r[p] * u2I + w2i[p] * u2R;

            const auto u3R = amcR - bmdI, u3I = amcI + bmdR;
            outR[4 * p + 3] = w3r[p] * u3R - w3i[p] * u3I;
            outI[4 * p + 3] = w3r[p] * u3I + w3i[p] * u3R;
        }
    }
} // namespace

RealFft::RealFft (int order)
{
    assert (order >= 2 && order <= 16);
    size = 1 << order;
    half = size / 2;

    for (int n = half; n >= 4; n /= 4)
    {
        const auto quarter = n / 4;
        const auto base = passTwiddles.size();
        passTwiddles.resize (base + 6 * (size_t) quarter);
        auto* w = passTwiddles.data() + base;
        for (int power = 1; power <= 3; ++power)
            for (int p = 0; p < quarter; ++p)
            {
                const auto angle = twoPi * power * p / n;
                w[(size_t) ((2 * power - 2) * quarter + p)] = (float) std::cos (angle);
                w[(size_t) ((2 * power - 1) * quarter + p)] = (float) -std::sin (angle);
            }
    }

    splitCos.resize ((size_t) half + 1);
    splitSin.resize ((size_t) half + 1);
    for (int k = 0; k <= half; ++k)
    {
        splitCos[(size_t) k] = (float) std::cos (twoPi * k / size);
        splitSin[(size_t) k] = (float) std::sin (twoPi * k / size);
    }

    for (int b = 0; b < 2; ++b)
    {
        re[b].assign ((size_t) half, 0.0f);
        im[b].assign ((size_t) half, 0.0f);
    }
}

void RealFft::performComplex (const float* input) noexcept
{
    // Radix-4 passes, decimation in frequency, each reading one buffer and
    // writing the other in natural order (no bit reversal needed). For a
    // pass of length n and stride s the inner loop runs over s contiguous
    // points, so every pass after the first is plain vector work; the first
    // reads the frame itself.
    float* xr = re[0].data();
    float* xi = im[0].data();
    float* yr = re[1].data();
    float* yi = im[1].data();
    const float* tw = passTwiddles.data();

    int n = half, s = 1;
    if (n >= 4)
    {
        firstRadix4Pass (input, xr, xi, n / 4, tw);
        tw += 6 * (n / 4);
        n /= 4;
        s = 4;
    }
    else
    {
        for (int k = 0; k < half; ++k)
        {
            xr[k] = input[2 * k];
            xi[k] = input[2 * k + 1];
        }
    }

    for (; n >= 4; n /= 4, s *= 4)
    {
        const auto q1 = n / 4;
        for (int p = 0; p < q1; ++p)
            radix4Butterflies (xr + s * p, xi + s * p, yr + 4 * s * p, yi + 4 * s * p, s, s * q1, tw + p, q1);
        tw += 6 * q1;
        std::swap (xr, yr);
        std::swap (xi, yi);
    }

    if (n == 2) // an odd power of two: one radix-2 pass at the end
    {
        HRL_INDEPENDENT_ITERATIONS
        for (int q = 0; q < s; ++q)
        {
            const auto aR = xr[q], aI = xi[q], bR = xr[q + s], bI = xi[q + s];
            yr[q] = aR + bR;
            yi[q] = aI + bI;
            yr[q + s] = aR - bR;
            yi[q + s] = aI - bI;
        }
        std::swap (xr, yr);
        std::swap (xi, yi);
    }

    resultRe = xr;
    resultIm = xi;
}

void RealFft::performMagnitudes (const float* input, float* magnitudes, int firstBin, int lastBin) noexcept
{
    assert (0 <= firstBin && firstBin <= lastBin && lastBin <= half);

    performComplex (input);
    const float* __restrict r = resultRe;
    const float* __restrict i = resultIm;
    const float* __restrict cosines = splitCos.data();
    const float* __restrict sines = splitSin.data();
    float* __restrict out = magnitudes;

    int k = firstBin;
    if (k == 0)
    {
        out[0] = std::abs (r[0] + i[0]);
        ++k;
    }

    // Z[k] holds the transforms of the even (E) and odd (O) samples mixed:
    // E[k] = (Z[k] + conj Z[M - k]) / 2, O[k] = (Z[k] - conj Z[M - k]) / 2i,
    // and X[k] = E[k] + exp (-2 pi i k / N) O[k], with Z[M] = Z[0]. The
    // squared magnitudes come first, in a loop the compiler vectorises; the
    // square roots follow in their own loop.
    const auto from = k;
    const auto last = std::min (lastBin, half - 1);
    for (; k <= last; ++k)
    {
        const auto mirror = half - k;
        const auto evenR = 0.5f * (r[k] + r[mirror]);
        const auto evenI = 0.5f * (i[k] - i[mirror]);
        const auto oddR = 0.5f * (i[k] + i[mirror]);
        const auto oddI = 0.5f * (r[mirror] - r[k]);
        const auto xR = evenR + cosines[k] * oddR + sines[k] * oddI;
        const auto xI = evenI + cosines[k] * oddI - sines[k] * oddR;
        out[k] = xR * xR + xI * xI;
    }
    for (k = from; k <= last; ++k)
        out[k] = std::sqrt (out[k]);

    if (lastBin == half)
        out[half] = std::abs (r[0] - i[0]);
}
} // namespace hrl
