#pragma once

#include "analysis/RealFft.h"
#include "analysis/WaveformData.h"
#include "platform/AudioFormatRegistry.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

#include <functional>
#include <vector>

namespace hrl
{
/** Reduces a whole song to the columns of the frequency-coloured waveform:
        one sequential decoding pass, one 2048-point spectrum per column over
        the most recent samples, then normalisation and smoothing of the
        series.

        The waveform display's worker thread calls computeWaveform() from its
        `run` and publishes the outcome itself; nothing here keeps state, so
        every function may be called from any thread, several at once.
    */
class WaveformAnalysis
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int frameSize = 1 << fftOrder; // also the ring buffer's size
    static constexpr int readBlockSize = 8192;
    static constexpr int samplesPerColumn = 1100;
    static constexpr int minColumns = 700;
    static constexpr int maxColumns = 1600;
    static constexpr int minSampleRate = 8000;

    /** The raw measurement of one column, before post-processing. */
    struct ColumnMeasurement
    {
        float rms = 0.0f;
        float low = 0.0f;
        float lowMid = 0.0f;
        float highMid = 0.0f;
        float high = 0.0f;
    };

    /** Everything one analysis allocates, created once and reused for
            every column. */
    struct Workspace
    {
        Workspace();

        RealFft fft;
        juce::dsp::WindowingFunction<float> window;
        std::vector<float> frame; // frameSize samples
        std::vector<float> magnitudes; // bins 0..frameSize / 2
    };

    /** Analyses `file`, read through `formats`, into `data`. On failure
            returns false with a short reason in `error` ("unsupported or
            unreadable audio file", "audio decoder stopped while reading
            source", or "cancelled" when `shouldStop` returned true) and leaves
            `data` empty. `shouldStop` is polled before every block read. */
    static bool computeWaveform (juce::AudioFormatManager& formats,
                                 const juce::File& file,
                                 WaveformData& data,
                                 juce::String& error,
                                 const std::function<bool()>& shouldStop);

    /** The same with the reader opened by `opener`. Only a regular file is
            opened (a pipe, device or folder is "unsupported or unreadable audio
            file"), and a file that changed while it was read (cut short,
            rewritten or replaced) fails with "audio decoder stopped while
            reading source": the readers would have filled the missing part
            with silence. */
    static bool computeWaveform (const AudioFormatRegistry::ReaderOpener& opener,
                                 const juce::File& file,
                                 WaveformData& data,
                                 juce::String& error,
                                 const std::function<bool()>& shouldStop);

    /** The same analysis over an open reader. */
    static bool computeWaveform (juce::AudioFormatReader& reader,
                                 WaveformData& data,
                                 juce::String& error,
                                 const std::function<bool()>& shouldStop);

    /** Measures one column from the `fillCount` (1..2048) most recent mono
            samples of `ring`, whose next write position is `writeIndex`:
            their RMS around the mean and the energy of the four bands. */
    static ColumnMeasurement analyseColumn (const float* ring,
                                            int writeIndex,
                                            int fillCount,
                                            double sampleRate,
                                            Workspace& workspace);

    /** The weights (low, low-mid, high-mid, high) with which a spectrum
            bin at `frequency` Hz counts in each band. Neighbouring bands
            cross over linearly, so at 250, 1900 and 5100 Hz a bin's power is
            split evenly between the two. */
    static void getBandWeights (double frequency, double weights[4]);

    /** How many columns a song of `lengthInSamples` gets: one per 1100
            samples, at least 700 and at most 1600. */
    static int getColumnCount (juce::int64 lengthInSamples);

    /** The sample position (1..length) at which column `index` of
            `columnCount` is measured. */
    static juce::int64 getColumnCentre (int index, int columnCount, juce::int64 lengthInSamples);

    /** Normalises the amplitudes to their 99.2nd percentile with a gentle
            curve, turns the band energies into shares that sum to 1, and
            smooths all five series. */
    static void postProcess (WaveformData& data);

    /** Smooths a series in place: a forward exponential pass with
            coefficient `k`, then a backward pass blended 0.7 old + 0.3
            smoothed, so peaks are not shifted to one side. */
    static void smoothInPlace (std::vector<float>& series, float k);
};
} // namespace hrl
