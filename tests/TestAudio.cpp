/*
 * Builds and checks audio fixtures for tests. A temporary folder deletes itself on destruction.
 * One chunked WAV writer fills samples from a per-channel, per-sample generator, and the constant
 * and sine writers are thin lambdas over it. Files are read back through the product's own format
 * registry, and a zero-crossing counter estimates a sine's frequency.
 */
#include "tests/TestAudio.h"

#include "platform/AudioFormatRegistry.h"

namespace hrl::test
{
TestAudio::TempFolder::TempFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("harlune-test", "", false))
{
    folder.createDirectory();
}

TestAudio::TempFolder::~TempFolder()
{
    folder.deleteRecursively();
}

bool TestAudio::writeWav (const juce::File& file,
                          double sampleRate,
                          int numChannels,
                          juce::int64 numSamples,
                          const std::function<float (int, juce::int64)>& generator,
                          int bitsPerSample)
{
    // Any old file is removed and the parent folder is created first, so writing into a fresh
    // nested path works.
    file.deleteFile();
    file.getParentDirectory().createDirectory();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;
    // From here the writer owns the stream; if writer creation had failed, the unique_ptr would
    // still have freed the stream.
    stream.release();

    // A fixed 8192-sample buffer bounds memory for any length: 20,000 samples go out as 8192, 8192
    // and 3616.
    constexpr int chunk = 8192;
    juce::AudioBuffer<float> buffer (numChannels, chunk);
    for (juce::int64 start = 0; start < numSamples; start += chunk)
    {
        const auto count = (int) juce::jmin ((juce::int64) chunk, numSamples - start);
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < count; ++i)
                buffer.setSample (ch, i, generator (ch, start + i));
        // A failed write returns false at once, possibly leaving a partial file.
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, count))
            return false;
    }
    return true;
}

bool TestAudio::writeConstant (const juce::File& file, double sampleRate, juce::int64 numSamples, float left, float right)
{
    return writeWav (
        file, sampleRate, 2, numSamples, [=] (int ch, juce::int64)
        { return ch == 0 ? left : right; },
        32);
}

bool TestAudio::writeSine (const juce::File& file, double sampleRate, int numChannels, double seconds, double frequency, float amplitude)
{
    // The sample count is rounded: 1.5 s at 44,100 Hz gives 66,150 samples.
    const auto numSamples = (juce::int64) std::llround (seconds * sampleRate);
    return writeWav (file, sampleRate, numChannels, numSamples, [=] (int, juce::int64 i)
                     { return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) i / sampleRate); });
}

bool TestAudio::readAll (const juce::File& file, juce::AudioBuffer<float>& out, double& sampleRate)
{
    juce::AudioFormatManager formats;
    hrl::AudioFormatRegistry::registerFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return false;
    out.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    sampleRate = reader->sampleRate;
    return reader->read (&out, 0, (int) reader->lengthInSamples, 0, true, true);
}

double TestAudio::estimateFrequency (const float* samples, int numSamples, double sampleRate)
{
    int first = -1, last = -1, crossings = 0;
    for (int i = 1; i < numSamples; ++i)
    {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
        {
            if (first < 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    // Fewer than two rising crossings span no full period, so the estimate is 0, as for silence.
    if (crossings < 2)
        return 0.0;
    // The periods between the first and last crossings divided by the samples they span: 1000 Hz
    // at 48 kHz crosses every 48 samples, so 10 crossings give 9 × 48,000 / 432 = 1000.
    return (double) (crossings - 1) * sampleRate / (double) (last - first);
}
} // namespace hrl::test
