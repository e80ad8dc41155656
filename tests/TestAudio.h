#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace hrl::test
{
/** Writes and measures small audio fixtures for the tests. Any thread. */
class TestAudio
{
public:
    /** A fresh, empty temporary folder removed by its destructor. */
    struct TempFolder
    {
        TempFolder();
        ~TempFolder();
        juce::File folder;
    };

    /** Writes a WAV whose sample i of channel c is generator (c, i). */
    static bool writeWav (const juce::File& file,
                          double sampleRate,
                          int numChannels,
                          juce::int64 numSamples,
                          const std::function<float (int, juce::int64)>& generator,
                          int bitsPerSample = 24);

    /** Writes a WAV holding one value per channel for every sample. */
    static bool writeConstant (const juce::File& file, double sampleRate, juce::int64 numSamples, float left, float right);

    /** Writes a sine of the given frequency on every channel. */
    static bool writeSine (const juce::File& file, double sampleRate, int numChannels, double seconds, double frequency, float amplitude = 0.5f);

    /** Reads a whole audio file; false when it cannot be opened. */
    static bool readAll (const juce::File& file, juce::AudioBuffer<float>& out, double& sampleRate);

    /** Estimates the frequency of a sine from its rising zero crossings. */
    static double estimateFrequency (const float* samples, int numSamples, double sampleRate);
};
} // namespace hrl::test
