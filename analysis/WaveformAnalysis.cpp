/*
 * Builds the per-column summary a waveform is drawn from: an RMS amplitude and four band levels
 * per column. The file overload opens only regular files, refuses a header that claims more than
 * is stored, and drops the result if the file changed while it was decoded. The reader overload
 * streams blocks, mixes them to mono into a ring of frameSize samples and measures the latest
 * samples each time the read position reaches a column's centre. postProcess then scales the
 * amplitudes, turns the bands into shares and smooths every series.
 */
#include "analysis/WaveformAnalysis.h"

#include "platform/RegularFile.h"

#include <algorithm>
#include <cmath>

namespace hrl
{
namespace
{
    constexpr double lowestFrequency = 5.0;
    // The reference level is the amplitude 99.2% of the way up the sorted columns, so a few of the
    // loudest columns clip at 1 instead of shrinking all the others.
    constexpr double amplitudePercentile = 0.992;
    constexpr float amplitudeFloor = 1e-6f;
    constexpr double amplitudeExponent = 0.82;
    // A column whose band powers sum to no more than this gets zero for every share instead of a
    // division by almost nothing.
    constexpr double bandSumFloor = 1e-12;
    // Weight of each new value in smoothInPlace: the larger it is, the closer the curve follows
    // the columns, so the bands are smoothed more than the amplitude.
    constexpr float amplitudeSmoothing = 0.78f;
    constexpr float bandSmoothing = 0.58f;

    // Weight of a trapezoid edge rising over a..b (0 at a, 1 at b).
    double rising (double v, double a, double b) { return (v - a) / (b - a); }
    // Weight of a trapezoid edge falling over a..b (1 at a, 0 at b); falling (250, 225, 275) is
    // 0.5.
    double falling (double v, double a, double b) { return 1.0 - (v - a) / (b - a); }
} // namespace

WaveformAnalysis::Workspace::Workspace()
    : fft (fftOrder),
      window ((size_t) frameSize, juce::dsp::WindowingFunction<float>::hann, false),
      frame ((size_t) frameSize, 0.0f),
      magnitudes ((size_t) frameSize / 2 + 1, 0.0f)
{
}

bool WaveformAnalysis::computeWaveform (juce::AudioFormatManager& formats,
                                        const juce::File& file,
                                        WaveformData& data,
                                        juce::String& error,
                                        const std::function<bool()>& shouldStop)
{
    return computeWaveform ([&formats] (const juce::File& f)
                            { return AudioFormatRegistry::openRegularFile (formats, f); },
                            file,
                            data,
                            error,
                            shouldStop);
}

bool WaveformAnalysis::computeWaveform (const AudioFormatRegistry::ReaderOpener& opener,
                                        const juce::File& file,
                                        WaveformData& data,
                                        juce::String& error,
                                        const std::function<bool()>& shouldStop)
{
    data.clear();

    // A pipe or a device is never opened: opening a pipe blocks.
    const auto before = RegularFile::inspect (file);
    std::unique_ptr<juce::AudioFormatReader> reader (before.regular ? opener (file) : nullptr);
    if (reader == nullptr)
    {
        error = "unsupported or unreadable audio file";
        return false;
    }

    // A header that claims more audio than the file holds (a cut-off
    // download) would be drawn as minutes of silence: refused before reading.
    if (AudioFormatRegistry::claimsMoreThanStored (*reader, before.size))
    {
        error = "audio decoder stopped while reading source";
        return false;
    }

    if (! computeWaveform (*reader, data, error, shouldStop))
        return false;

    const auto after = RegularFile::inspect (file);
    // The result is kept only when the file is unchangedSince its first inspection and its header
    // still does not claim more than is stored.
    if (! after.unchangedSince (before) || AudioFormatRegistry::claimsMoreThanStored (*reader, after.size))
    {
        data.clear();
        error = "audio decoder stopped while reading source";
        return false;
    }
    return true;
}

bool WaveformAnalysis::computeWaveform (juce::AudioFormatReader& reader,
                                        WaveformData& data,
                                        juce::String& error,
                                        const std::function<bool()>& shouldStop)
{
    WaveformData result;
    result.sampleRate = std::max (minSampleRate, (int) std::round (reader.sampleRate));
    result.numChannels = juce::jlimit (1, 2, (int) reader.numChannels);

    // A reader that reports no samples is treated as one sample long, so there is at least one
    // column and every centre lies in 1..length.
    const auto length = std::max ((juce::int64) 1, reader.lengthInSamples);
    const auto columns = getColumnCount (length);
    result.resize (columns);

    std::vector<juce::int64> centres ((size_t) columns);
    for (int i = 0; i < columns; ++i)
        centres[(size_t) i] = getColumnCentre (i, columns, length);

    std::vector<float> ring ((size_t) frameSize, 0.0f);
    int writeIndex = 0, fillCount = 0, nextColumn = 0;
    juce::int64 position = 0;
    Workspace workspace;
    juce::AudioBuffer<float> block (result.numChannels, readBlockSize);
    const auto channels = result.numChannels;
    const auto rate = (double) result.sampleRate;

    while (position < length)
    {
        if (shouldStop())
            break;

        const auto count = (int) std::min ((juce::int64) readBlockSize, length - position);
        if (! reader.read (&block, 0, count, position, true, channels > 1))
        {
            data.clear();
            error = "audio decoder stopped while reading source";
            return false;
        }

        const auto* left = block.getReadPointer (0);
        const auto* right = block.getReadPointer (channels - 1);
        for (int k = 0; k < count; ++k)
        {
            const auto sum = channels > 1 ? left[k] + right[k] : left[k];
            // A NaN or infinite sample would poison every band of its
            // column (and the smoothing spreads it further): it counts as 0.
            ring[(size_t) writeIndex] = std::isfinite (sum) ? sum / (float) channels : 0.0f;
            writeIndex = (writeIndex + 1) % frameSize;
            // fillCount counts the samples held, capped at frameSize, so the first columns analyse
            // a partial frame.
            fillCount = std::min (fillCount + 1, frameSize);
            ++position;

            // A while, not an if: with more columns than samples, several centres round to the
            // same position and all are measured there. Every centre is at most length, so all
            // columns are filled unless decoding stops.
            while (nextColumn < columns && centres[(size_t) nextColumn] <= position)
            {
                const auto m = analyseColumn (ring.data(), writeIndex, fillCount, rate, workspace);
                const auto i = (size_t) nextColumn++;
                result.amplitude[i] = m.rms;
                result.lowBand[i] = m.low;
                result.lowMidBand[i] = m.lowMid;
                result.highMidBand[i] = m.highMid;
                result.highBand[i] = m.high;
            }
        }
    }

    // A stop inside the loop breaks out with columns unfilled, so the partial result is dropped
    // here.
    if (shouldStop())
    {
        data.clear();
        error = "cancelled";
        return false;
    }

    postProcess (result);
    data = std::move (result);
    error.clear();
    return true;
}

WaveformAnalysis::ColumnMeasurement WaveformAnalysis::analyseColumn (const float* ring,
                                                                     int writeIndex,
                                                                     int fillCount,
                                                                     double sampleRate,
                                                                     Workspace& workspace)
{
    auto& frame = workspace.frame;
    std::fill (frame.begin(), frame.end(), 0.0f);

    const auto f = juce::jlimit (1, frameSize, fillCount);
    // Index of the oldest of the last f samples: writeIndex 10 and f 4 give 6.
    const auto start = (writeIndex - f + frameSize) % frameSize;

    double sum = 0.0;
    for (int j = 0; j < f; ++j)
        sum += ring[(start + j) % frameSize];
    // The mean is taken out so that a DC offset adds nothing to the RMS or to the bands.
    const auto mean = sum / f;

    // The samples sit at the end of the frame, oldest first, so a ring
    // that is not yet full leaves leading zeros.
    double sumSquares = 0.0;
    for (int j = 0; j < f; ++j)
    {
        const auto d = (float) (ring[(start + j) % frameSize] - mean);
        frame[(size_t) (frameSize - f + j)] = d;
        sumSquares += (double) d * d;
    }

    workspace.window.multiplyWithWindowingTable (frame.data(), (size_t) frameSize);
    const auto& magnitudes = workspace.magnitudes;
    // Bin 0 is not requested, so magnitudes[0] is never written and the loop below starts at bin
    // 1.
    workspace.fft.performMagnitudes (frame.data(), workspace.magnitudes.data(), 1, frameSize / 2);

    double bands[4] = { 0.0, 0.0, 0.0, 0.0 };
    for (int j = 1; j <= frameSize / 2; ++j)
    {
        // Bin j lies at j * sampleRate / frameSize Hz; bins below lowestFrequency are skipped.
        const auto v = j * sampleRate / frameSize;
        if (v < lowestFrequency || v > sampleRate / 2.0)
            continue;

        const auto power = (double) magnitudes[(size_t) j] * (double) magnitudes[(size_t) j];
        double weights[4];
        getBandWeights (v, weights);
        for (int b = 0; b < 4; ++b)
            bands[b] += weights[b] * power;
    }

    ColumnMeasurement m;
    // Divides by the samples actually present, so a partial frame at the start is not diluted by
    // its padding zeros.
    m.rms = (float) std::sqrt (sumSquares / std::max (f, 1));
    m.low = (float) std::sqrt (std::max (bands[0], 0.0));
    m.lowMid = (float) std::sqrt (std::max (bands[1], 0.0));
    m.highMid = (float) std::sqrt (std::max (bands[2], 0.0));
    m.high = (float) std::sqrt (std::max (bands[3], 0.0));
    return m;
}

// Neighbouring bands cross-fade linearly, so in every overlap the two weights add up to 1. At 250
// Hz, low and low-mid each get 0.5; at 5100 Hz, high-mid and high each get 0.5.
void WaveformAnalysis::getBandWeights (double v, double weights[4])
{
    // low: 5..225 full, falls over 225..275
    weights[0] = v <= 5.0 ? 0.0 : v <= 225.0 ? 1.0
                              : v < 275.0    ? falling (v, 225.0, 275.0)
                                             : 0.0;
    // low-mid: rises over 225..275, full to 1775, falls over 1775..2025
    weights[1] = v <= 225.0 ? 0.0 : v < 275.0 ? rising (v, 225.0, 275.0)
                                : v <= 1775.0 ? 1.0
                                : v < 2025.0  ? falling (v, 1775.0, 2025.0)
                                              : 0.0;
    // high-mid: rises over 1775..2025, full to 4800, falls over 4800..5400
    weights[2] = v <= 1775.0 ? 0.0 : v < 2025.0 ? rising (v, 1775.0, 2025.0)
                                 : v <= 4800.0  ? 1.0
                                 : v < 5400.0   ? falling (v, 4800.0, 5400.0)
                                                : 0.0;
    // high: rises over 4800..5400, full above
    weights[3] = v < 4800.0 ? 0.0 : juce::jlimit (0.0, 1.0, (v - 4800.0) / 600.0);
}

int WaveformAnalysis::getColumnCount (juce::int64 lengthInSamples)
{
    if (lengthInSamples <= 1)
        return minColumns;
    return (int) juce::jlimit ((juce::int64) minColumns, (juce::int64) maxColumns, lengthInSamples / samplesPerColumn);
}

juce::int64 WaveformAnalysis::getColumnCentre (int index, int columnCount, juce::int64 lengthInSamples)
{
    const auto length = std::max ((juce::int64) 1, lengthInSamples);
    // Middle of column index when the samples are split evenly: length 1000 over 4 columns gives
    // 125, 375, 625 and 875. The clamp to 1..length keeps each centre reachable by the read
    // position.
    const auto centre = (juce::int64) std::llround ((index + 0.5) * (double) length / (double) columnCount);
    return juce::jlimit ((juce::int64) 1, length, centre);
}

void WaveformAnalysis::postProcess (WaveformData& data)
{
    auto& amplitude = data.amplitude;

    float reference = 1.0f;
    if (! amplitude.empty())
    {
        auto sorted = amplitude;
        std::sort (sorted.begin(), sorted.end());
        const auto last = (int) sorted.size() - 1;
        // With 1000 columns, last is 999 and 999 * 0.992 rounds to index 991.
        const auto index = juce::jlimit (0, last, (int) std::round (last * amplitudePercentile));
        reference = sorted[(size_t) index];
    }
    reference = std::max (reference, amplitudeFloor);

    for (auto& a : amplitude)
        a = juce::jlimit (0.0f, 1.0f, (float) std::pow (a / reference, amplitudeExponent));

    const auto columns = std::min ({ data.lowBand.size(), data.lowMidBand.size(), data.highMidBand.size(), data.highBand.size() });
    for (size_t i = 0; i < columns; ++i)
    {
        float* shares[] = { &data.lowBand[i], &data.lowMidBand[i], &data.highMidBand[i], &data.highBand[i] };
        double sum = 0.0;
        for (auto* s : shares)
            sum += std::max (*s, 0.0f);

        // Each band is divided by the column's total, so the bands describe the mix of a column,
        // not its loudness.
        for (auto* s : shares)
            *s = sum <= bandSumFloor ? 0.0f : (float) (*s / sum);
    }

    smoothInPlace (amplitude, amplitudeSmoothing);
    for (auto* series : { &data.lowBand, &data.lowMidBand, &data.highMidBand, &data.highBand })
        smoothInPlace (*series, bandSmoothing);
}

// A forward one-pole pass, then a backward pass that blends its filtered value b 30% into each
// earlier element; the last element keeps its forward value. With k 0.5, [0, 1, 0] becomes [0,
// 0.5, 0.25] forward and then [0.05625, 0.4625, 0.25].
void WaveformAnalysis::smoothInPlace (std::vector<float>& v, float k)
{
    const auto n = v.size();
    if (n < 2)
        return;

    auto a = v[0];
    for (size_t i = 1; i < n; ++i)
    {
        a = a + (v[i] - a) * k;
        v[i] = a;
    }

    auto b = v[n - 1];
    // j stops at 1, so the unsigned index never wraps below 0.
    for (size_t j = n - 1; j >= 1; --j)
    {
        const auto c = v[j - 1];
        b = b + (c - b) * k;
        v[j - 1] = 0.7f * c + 0.3f * b;
    }
}
} // namespace hrl
