#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace hrl::test
{
/** FLAC fixtures written by JUCE's encoder, and copies whose STREAMINFO header
        is rewritten so that it no longer describes the frames after it. Any
        thread. */
class CraftedFlac
{
public:
    /** What a rewritten header claims that its frames do not hold. */
    enum class Lie
    {
        none,
        moreChannels, // mono frames under a stereo header
        fewerChannels, // stereo frames under a mono header
        moreBits, // 16-bit frames under a 24-bit header
        smallerBlocks, // 4096-sample frames under a 1024-sample limit
    };

    /** Writes `seconds` of a noisy tone (different on each channel) through
            JUCE's FLAC writer. */
    static bool write (const juce::File& file, double sampleRate, int numChannels, int bitsPerSample, double seconds);

    /** Writes a short 44.1 kHz file whose header tells `lie`; with
            `unknownLength` the header also leaves the length out (0), which is
            valid FLAC. */
    static bool writeLying (const juce::File& file, Lie lie, bool unknownLength = false);

    /** Rewrites the STREAMINFO of a FLAC file in place: a field given as 0
            or below stays as it is; `clearLength` sets the length to 0. */
    static bool patchStreamInfo (const juce::File& file, int channels, int bitsPerSample, int maxBlockSize, bool clearLength);
};
} // namespace hrl::test
