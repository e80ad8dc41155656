#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <vector>

namespace hrl
{
/** The mono samples of one analysed stretch of a song, decoded in large
        blocks straight into the buffer the analysis reads.

        Mono is the mean of the first two channels (summed in double
        precision), or the only channel. Sections are loaded in ascending
        order; where a section overlaps the one loaded before it, the shared
        samples are moved, not decoded again. A block whose read fails is
        remembered, so that the frames touching it can be skipped.

        The buffers grow to the longest section once and are reused for the
        next sections. Not thread-safe: one analysis on one thread owns it.
    */
class SectionAudio
{
public:
    /** Samples decoded per read. */
    static constexpr int readBlockSize = 32768;

    /** Reads from `reader`, which must outlive this object. The analysing
            thread. */
    explicit SectionAudio (juce::AudioFormatReader& reader);

    /** Makes the buffer hold the samples startSample..startSample + count.
            Returns false only when `shouldStop` ended the decoding early (the
            buffer then holds nothing). The analysing thread. */
    bool load (juce::int64 startSample, int count, const std::function<bool()>& shouldStop);

    /** The loaded samples (getLength() of them). The analysing thread. */
    const float* getSamples() const noexcept { return mono.data(); }

    /** The number of loaded samples. The analysing thread. */
    int getLength() const noexcept { return length; }

    /** False when any sample of offset..offset + count (relative to the
            loaded start) belongs to a block that could not be read. The
            analysing thread. */
    bool isReadable (int offset, int count) const noexcept;

private:
    bool decode (int from, int to, const std::function<bool()>& shouldStop);

    juce::AudioFormatReader& reader;
    int channels = 1;
    std::vector<float> mono, right;
    juce::int64 start = 0;
    int length = 0;
    // Unreadable stretches in song positions, ascending and disjoint.
    std::vector<juce::Range<juce::int64>> unreadable;
};
} // namespace hrl
