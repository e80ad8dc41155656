#pragma once

#include <vector>

namespace hrl
{
/** Magnitude spectra of real frames: the one place that decides how the
        transform is computed, so the back end can change without touching
        the analyses.

        A real frame of N samples is transformed as a complex frame of N/2
        points (even samples as real parts, odd samples as imaginary parts)
        followed by the split into the N/2 + 1 non-negative frequencies:
        half the work of transforming the real data as complex numbers. The
        complex transform is a radix-4 Stockham pass over separate real and
        imaginary arrays, which the compiler turns into vector code.

        The spectrum is unscaled (bin 0 is the sum of the frame), as the
        framework's forward transform is. Construction allocates every
        buffer; transforming a frame allocates nothing. One instance serves
        one thread at a time.
    */
class RealFft
{
public:
    /** A transform of 2^order real samples; order 2..16. Any thread. */
    explicit RealFft (int order);

    /** The number of real samples per frame. Any thread. */
    int getSize() const noexcept { return size; }

    /** Writes |X[k]| to magnitudes[k] for every bin k in firstBin..lastBin
            (0 <= firstBin <= lastBin <= getSize() / 2) of the real frame
            `input` (getSize() samples); other entries are left alone. The
            thread that owns this instance. */
    void performMagnitudes (const float* input, float* magnitudes, int firstBin, int lastBin) noexcept;

private:
    void performComplex (const float* input) noexcept;

    int size = 0; // real samples
    int half = 0; // complex points

    // Twiddles of every radix-4 pass, one after the other: for a pass of
    // length n, six rows of n/4 entries, the real and imaginary parts of w,
    // w^2 and w^3 with w = exp (-2 pi i p / n) for p = 0..n/4 - 1.
    std::vector<float> passTwiddles;
    // cos and sin of 2 pi k / size for k = 0..half, for the split.
    std::vector<float> splitCos, splitSin;
    // Ping-pong buffers of the complex pass; `result` points at the one
    // holding the finished transform.
    std::vector<float> re[2], im[2];
    const float* resultRe = nullptr;
    const float* resultIm = nullptr;
};
} // namespace hrl
