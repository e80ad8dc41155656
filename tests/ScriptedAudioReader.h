/*
 * An in-memory reader that serves a float buffer and fails, by returning false, every read whose
 * block overlaps the chosen failing range. Reads past the buffer's end or its channels succeed
 * with zeros, and every call is counted in reads.
 */
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// An in-memory reader whose reads fail over a chosen range of sample
// positions, to drive the analyses through decoder failures that real files
// rarely produce. Test threads only.
class ScriptedAudioReader : public juce::AudioFormatReader
{
public:
    ScriptedAudioReader (juce::AudioBuffer<float> audioToServe, double rate, juce::int64 failFrom, juce::int64 failTo)
        : juce::AudioFormatReader (nullptr, "Scripted"), audio (std::move (audioToServe)), firstFailing (failFrom), lastFailing (failTo)
    {
        sampleRate = rate;
        // The samples are written as 32-bit floats into the int destination buffers, which is what
        // bitsPerSample and usesFloatingPointData promise the caller.
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = audio.getNumSamples();
        numChannels = (unsigned int) audio.getNumChannels();
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile, int numSamples) override
    {
        ++reads;
        // A block [start, start + n) fails when it overlaps [firstFailing, lastFailing]. With
        // 100..199, a 10-sample read at 90 ends at 100 and succeeds, and one at 95 fails.
        if (startSampleInFile + numSamples > firstFailing && startSampleInFile <= lastFailing)
            return false;

        for (int c = 0; c < numDestChannels; ++c)
        {
            if (destChannels[c] == nullptr)
                continue;
            auto* dest = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;
            for (int i = 0; i < numSamples; ++i)
            {
                const auto position = startSampleInFile + i;
                dest[i] = c < audio.getNumChannels() && position < lengthInSamples ? audio.getSample (c, (int) position) : 0.0f;
            }
        }
        return true;
    }

    // Counts every call, including the ones that fail.
    int reads = 0;

private:
    juce::AudioBuffer<float> audio;
    juce::int64 firstFailing, lastFailing;
};
