/*
 * Makes FLAC fixtures for the reader tests. write encodes a repeatable noisy tone through JUCE's
 * FLAC writer. patchStreamInfo loads a file, rewrites chosen bit fields of its STREAMINFO and
 * writes the bytes back. writeLying writes a short 16-bit file and then patches its header so that
 * the header disagrees with the frames.
 */
#include "tests/CraftedFlac.h"

#include <cmath>
#include <cstring>

namespace hrl::test
{
bool CraftedFlac::write (const juce::File& file, double sampleRate, int numChannels, int bitsPerSample, double seconds)
{
    // Deleting first makes the new stream start on an empty file instead of adding to an old one.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    if (stream == nullptr)
        return false;

    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;
    // The unique_ptr keeps the stream until a writer exists, then hands it to the writer.
    stream.release();

    // Noise keeps the encoder's residuals busy, so every sample's value
    // matters when two decoders are compared.
    juce::Random random (42);
    // 2.3 s gives 101430 samples and 1.5 s gives 66150 at 44100 Hz.
    const auto numSamples = (int) std::lround (seconds * sampleRate);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    // Channel ch gets a sine at (ch + 1) times the base step, with peak 0.5 and added noise within
    // ±0.1.
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, 0.5f * (float) std::sin (0.03 * i * (ch + 1)) + 0.2f * (random.nextFloat() - 0.5f));
    return writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
}

bool CraftedFlac::patchStreamInfo (const juce::File& file, int channels, int bitsPerSample, int maxBlockSize, bool clearLength)
{
    juce::MemoryBlock data;
    // 42 bytes is the 4-byte marker, the 4-byte block header and the 34-byte STREAMINFO body.
    if (! file.loadFileAsData (data) || data.getSize() < 42)
        return false;

    // "fLaC", then the STREAMINFO block header (type 0), then its fields:
    // block sizes at 8 and 10, frame sizes at 12 and 15, and from byte 18
    // 20 bits of rate, 3 of channels - 1, 5 of bits - 1, 36 of length.
    auto* b = static_cast<juce::uint8*> (data.getData());
    // The mask drops the last-block flag, so any block type other than 0 is refused.
    if (std::memcmp (b, "fLaC", 4) != 0 || (b[4] & 0x7f) != 0)
        return false;

    if (maxBlockSize > 0)
    {
        // Minimum and maximum block size are both set, big-endian; 1024 writes 0x04 then 0x00 at
        // each offset.
        for (int offset : { 8, 10 })
        {
            b[offset] = (juce::uint8) (maxBlockSize >> 8);
            b[offset + 1] = (juce::uint8) (maxBlockSize & 0xff);
        }
    }
    if (channels > 0)
        b[20] = (juce::uint8) ((b[20] & ~0x0e) | ((channels - 1) << 1));
    if (bitsPerSample > 0)
    {
        // bits - 1 spans two bytes: 24 gives 23 = 0b10111, so bit 0 of byte 20 becomes 1 and the
        // top nibble of byte 21 becomes 0x7.
        b[20] = (juce::uint8) ((b[20] & ~0x01) | (((bitsPerSample - 1) >> 4) & 1));
        b[21] = (juce::uint8) ((b[21] & 0x0f) | (((bitsPerSample - 1) & 0x0f) << 4));
    }
    if (clearLength)
    {
        // The 36-bit length is the low nibble of byte 21 plus bytes 22 to 25.
        b[21] &= 0xf0;
        std::memset (b + 22, 0, 4);
    }
    return file.replaceWithData (data.getData(), data.getSize());
}

bool CraftedFlac::writeLying (const juce::File& file, Lie lie, bool unknownLength)
{
    // Only moreChannels writes mono frames; every other lie starts from stereo.
    const auto frameChannels = lie == Lie::fewerChannels ? 2 : (lie == Lie::moreChannels ? 1 : 2);
    if (! write (file, 44100.0, frameChannels, 16, 1.5))
        return false;

    switch (lie)
    {
        case Lie::none:
            // -1 keeps every field, so Lie::none can only clear the length.
            return patchStreamInfo (file, -1, -1, -1, unknownLength);
        case Lie::moreChannels:
            return patchStreamInfo (file, 2, -1, -1, unknownLength);
        case Lie::fewerChannels:
            return patchStreamInfo (file, 1, -1, -1, unknownLength);
        case Lie::moreBits:
            return patchStreamInfo (file, -1, 24, -1, unknownLength);
        case Lie::smallerBlocks:
            return patchStreamInfo (file, -1, -1, 1024, unknownLength);
    }
    // Reached only for a value outside the enum's cases.
    return false;
}
} // namespace hrl::test
