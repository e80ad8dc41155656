/*
 * Keeps one section of a song as mono samples. load moves the samples it shares with the previous
 * section to the front and clips the remembered unreadable ranges to them. It then calls decode
 * for the rest, which reads readBlockSize-sample blocks from the reader and zero-fills and records
 * any block that fails. isReadable tests a frame against those recorded song ranges.
 */
#include "analysis/SectionAudio.h"

#include <algorithm>
#include <cstring>

namespace hrl
{
SectionAudio::SectionAudio (juce::AudioFormatReader& sourceReader)
    : reader (sourceReader),
      channels (juce::jlimit (1, 2, (int) sourceReader.numChannels))
{
    // right is only a scratch buffer for the second channel, so a mono reader never needs it.
    if (channels == 2)
        right.resize ((size_t) readBlockSize);
}

bool SectionAudio::load (juce::int64 startSample, int count, const std::function<bool()>& shouldStop)
{
    count = std::max (count, 0);
    if (mono.size() < (size_t) count)
        mono.resize ((size_t) count);

    // Samples the previous section already holds move to the front.
    int kept = 0;
    // Example: a section at 1000 of 500 samples followed by one at 1200 of 400 gives shift 200 and
    // kept 300, so only offsets 300..399 are decoded.
    if (length > 0 && startSample >= start && startSample < start + length)
    {
        const auto shift = (int) (startSample - start);
        kept = std::min (length - shift, count);
        std::memmove (mono.data(), mono.data() + shift, (size_t) kept * sizeof (float));
    }

    // Only the failures inside the kept samples still apply.
    const juce::Range<juce::int64> keptRange (startSample, startSample + kept);
    std::vector<juce::Range<juce::int64>> stillUnreadable;
    for (const auto& range : unreadable)
        if (range.intersects (keptRange))
            stillUnreadable.push_back (range.getIntersectionWith (keptRange));
    unreadable.swap (stillUnreadable);

    // start is set first because decode reads from start + offset; length stays 0 until decode
    // finishes, so a stopped load holds nothing.
    start = startSample;
    length = 0;
    if (! decode (kept, count, shouldStop))
    {
        unreadable.clear();
        return false;
    }
    length = count;
    return true;
}

bool SectionAudio::decode (int from, int to, const std::function<bool()>& shouldStop)
{
    for (auto offset = from; offset < to; offset += readBlockSize)
    {
        if (shouldStop())
            return false;

        const auto count = std::min (readBlockSize, to - offset);
        auto* left = mono.data() + offset;
        float* destinations[2] = { left, right.data() };
        if (! reader.read (destinations, channels, start + offset, count))
        {
            std::fill_n (left, count, 0.0f);
            unreadable.emplace_back (start + offset, start + offset + count);
            continue;
        }

        if (channels == 2)
            for (int i = 0; i < count; ++i)
                left[i] = (float) (((double) left[i] + (double) right[(size_t) i]) / 2.0);
    }
    return true;
}

bool SectionAudio::isReadable (int offset, int count) const noexcept
{
    const juce::Range<juce::int64> frame (start + offset, start + offset + count);
    return std::none_of (unreadable.begin(), unreadable.end(), [&frame] (const auto& range)
                         { return range.intersects (frame); });
}
} // namespace hrl
