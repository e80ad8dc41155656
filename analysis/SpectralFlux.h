#pragma once

#include "analysis/RealFft.h"

#include <vector>

namespace hrl
{
/** The spectral flux of consecutive frames: how much the log-magnitude
        spectrum rises from one frame to the next, the onset strength the
        tempo analysis works on.

        Each frame is Hann-windowed (not normalised) and transformed; bins
        2..highestBin contribute max (0, rise of log1p (magnitude)), weighted
        0.75 + 0.25 * sqrt (k / highestBin) so that the highs count a little
        more. Every buffer is allocated at construction; a frame allocates
        nothing. Not thread-safe: one analysis on one thread owns it.
    */
class SpectralFlux
{
public:
    /** For frames of fftSize samples (a power of two, at least 16) and
            bins 2..highestBin (at most fftSize / 2). The analysing thread. */
    SpectralFlux (int fftSize, int highestBin);

    /** Forgets the previous frame, so the next one rises from silence.
            The analysing thread. */
    void reset() noexcept;

    /** The flux of one frame (fftSize samples) after the frame processed
            before it. The analysing thread. */
    double process (const float* frame) noexcept;

private:
    RealFft fft;
    int highestBin = 0;
    std::vector<float> window, windowed, magnitudes, levels, rises, previous;
    std::vector<double> binWeight;
};
} // namespace hrl
