#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace hrl
{
/** The analysed waveform of a song: one loudness value and four band
        shares per column. A plain value record that its owner copies out whole
        under a lock, so any thread may read its own copy. An empty `amplitude`
        series means there is no waveform. */
struct WaveformData
{
    std::vector<float> amplitude; // loudness per column, 0..1 after post-processing
    std::vector<float> lowBand; // share of about 5..250 Hz
    std::vector<float> lowMidBand; // share of about 250..1900 Hz
    std::vector<float> highMidBand; // share of about 1900..5100 Hz
    std::vector<float> highBand; // share above about 5100 Hz
    juce::int32 sampleRate = 0; // source rate, rounded, at least 8000 once analysed
    juce::int32 numChannels = 0; // channels mixed, 1 or 2 once analysed

    bool isEmpty() const noexcept { return amplitude.empty(); }
    int getNumColumns() const noexcept { return (int) amplitude.size(); }

    /** Sizes all five series to `columns`, every value 0. */
    void resize (int columns)
    {
        for (auto* series : { &amplitude, &lowBand, &lowMidBand, &highMidBand, &highBand })
            series->assign ((size_t) juce::jmax (0, columns), 0.0f);
    }

    /** Back to "no waveform". */
    void clear()
    {
        *this = WaveformData();
    }
};
} // namespace hrl
