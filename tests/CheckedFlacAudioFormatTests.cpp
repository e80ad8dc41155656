/*
 * Checks CheckedFlacAudioFormat against JUCE's own FlacAudioFormat on files made by CraftedFlac.
 * The first test writes valid files in several channel and bit layouts, opens each with both
 * formats, and requires the metadata and a fixed set of integer reads to match exactly. The second
 * test writes files whose STREAMINFO header contradicts their frames. For those, each read must
 * fail and leave the destination silent, unless the file is refused at open.
 */
#include "platform/CheckedFlacAudioFormat.h"
#include "tests/CraftedFlac.h"
#include "tests/TestAudio.h"

#include <gtest/gtest.h>

#include <vector>

using hrl::CheckedFlacAudioFormat;
using hrl::test::CraftedFlac;
using hrl::test::TestAudio;

namespace
{
std::unique_ptr<juce::AudioFormatReader> openWith (juce::AudioFormat& format, const juce::File& file)
{
    // The released stream goes to createReaderFor with true, so the stream is deleted if opening
    // fails; a null result means the format rejected the file.
    return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (file.createInputStream().release(), true));
}

// Samples [start, start + count) of every channel, as the reader's integers.
std::vector<int> readInts (juce::AudioFormatReader& reader, juce::int64 start, int count, bool& ok)
{
    const auto channels = (int) reader.numChannels;
    // The non-zero filler keeps a sample the reader never wrote from looking like a zero the
    // reader wrote.
    std::vector<int> data ((size_t) (channels * count), 0x5a5a5a5a);
    std::vector<int*> pointers;
    for (int ch = 0; ch < channels; ++ch)
        pointers.push_back (data.data() + ch * count);
    // As many destination channels as the reader has are passed, so no channel is filled by
    // copying another.
    ok = reader.read (pointers.data(), channels, start, count, false);
    return data;
}
} // namespace

TEST (CheckedFlacAudioFormat, ReadsValidFilesExactlyAsJuceDoes)
{
    struct Case
    {
        int channels, bits;
        bool unknownLength;
    };
    // The last case is the stereo 16-bit file again, but with the header's length cleared to 0.
    const Case cases[] = { { 1, 16, false }, { 2, 16, false }, { 1, 24, false }, { 2, 24, false }, { 2, 16, true } };

    TestAudio::TempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " ch, " + juce::String (c.bits) + " bit" + (c.unknownLength ? ", no length" : ""));
        const auto file = temp.folder.getChildFile ("valid.flac");
        // 2.3 s at 44100 Hz is 101430 samples, the length checked below.
        ASSERT_TRUE (CraftedFlac::write (file, 44100.0, c.channels, c.bits, 2.3));
        if (c.unknownLength)
        {
            // Zeros keep the channels, bits and block size; only the length is cleared.
            ASSERT_TRUE (CraftedFlac::patchStreamInfo (file, 0, 0, 0, true));
        }

        juce::FlacAudioFormat juceFlac;
        CheckedFlacAudioFormat checkedFlac;
        const auto expected = openWith (juceFlac, file);
        const auto actual = openWith (checkedFlac, file);
        ASSERT_NE (expected, nullptr);
        ASSERT_NE (actual, nullptr);
        EXPECT_EQ (actual->numChannels, (unsigned int) c.channels);
        EXPECT_EQ (actual->bitsPerSample, (unsigned int) c.bits);
        EXPECT_EQ (actual->sampleRate, expected->sampleRate);
        EXPECT_EQ (actual->lengthInSamples, expected->lengthInSamples);
        // The count is 101430 even when the header's length was cleared, so both readers must
        // reach the same length without it.
        EXPECT_EQ (actual->lengthInSamples, 101430);
        EXPECT_EQ (actual->getFormatName(), expected->getFormatName());

        // The whole file in one go, then reads that seek backwards, start
        // inside a frame, cross frame boundaries and run past the end.
        const std::pair<juce::int64, int> reads[] = { { 0, 101430 }, { 70000, 9000 }, { 513, 4000 }, { 4095, 2 }, { 100000, 3000 }, { 200000, 64 }, { 8192, 8192 } };
        // At 101430 samples, { 100000, 3000 } runs 1570 samples past the end and { 200000, 64 }
        // starts wholly beyond it, so the padding past the end must match too.
        for (const auto& [start, count] : reads)
        {
            bool expectedOk = false, actualOk = false;
            const auto want = readInts (*expected, start, count, expectedOk);
            const auto got = readInts (*actual, start, count, actualOk);
            EXPECT_TRUE (actualOk);
            // Both readers must agree on success as well as on the samples.
            EXPECT_EQ (actualOk, expectedOk);
            EXPECT_TRUE (want == got) << "read of " << count << " at " << start;
        }
    }
}

TEST (CheckedFlacAudioFormat, FramesThatDisagreeWithTheHeaderFailTheRead)
{
    using Lie = CraftedFlac::Lie;
    // The label names each lie in the trace when a case fails.
    const std::pair<Lie, const char*> lies[] = { { Lie::moreChannels, "mono frames, stereo header" },
                                                 { Lie::fewerChannels, "stereo frames, mono header" },
                                                 { Lie::moreBits, "16-bit frames, 24-bit header" },
                                                 { Lie::smallerBlocks, "frames longer than the header's largest" } };
    TestAudio::TempFolder temp;
    CheckedFlacAudioFormat flac;
    for (const auto& [lie, label] : lies)
    {
        // Each lie is tried both with the real length and with the length cleared.
        for (const bool unknownLength : { false, true })
        {
            SCOPED_TRACE (juce::String (label) + (unknownLength ? ", no length" : ""));
            const auto file = temp.folder.getChildFile ("lying.flac");
            ASSERT_TRUE (CraftedFlac::writeLying (file, lie, unknownLength));

            const auto reader = openWith (flac, file);
            if (reader == nullptr)
                continue; // refused when opened: as good as a failed read

            // From the start, then after a seek into the middle of a frame
            // (where the channel buffers handed over are the decoder's copies).
            for (const juce::int64 start : { (juce::int64) 0, (juce::int64) 5000, (juce::int64) 0 })
            {
                // The buffer follows the reader's channel count, which is the header's claim and
                // not the frames'.
                juce::AudioBuffer<float> block ((int) reader->numChannels, 3000);
                block.applyGain (0.0f);
                // Zeroing and then planting a single 1.0 means a failed read passes only if it
                // actively clears the buffer, not just leaves it untouched.
                block.setSample (0, 0, 1.0f);
                EXPECT_FALSE (reader->read (&block, 0, block.getNumSamples(), start, true, true)) << "at " << start;
                // Every channel must read as silence after the failure, including the sample that
                // held the planted 1.0.
                for (int ch = 0; ch < block.getNumChannels(); ++ch)
                    EXPECT_EQ (block.getMagnitude (ch, 0, block.getNumSamples()), 0.0f) << "at " << start;
            }
        }
    }
}
