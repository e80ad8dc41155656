#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

// A reader that serves silence until a chosen read, which then blocks until
// the test releases it: a song on a network share that stops answering in
// the middle of a read. The gate outlives the reader, so a test can see that
// the thread which owned the reader let it go once the read returned.
struct ReadGate
{
    juce::WaitableEvent entered { true }; // the blocking read began
    juce::WaitableEvent released { true }; // the test lets the read return
    std::atomic<bool> readerDestroyed { false };

    // Never leave a test thread blocked for ever, whatever a test does.
    static constexpr int safetyMs = 60000;
};

class StallingAudioReader : public juce::AudioFormatReader
{
public:
    StallingAudioReader (std::shared_ptr<ReadGate> gateToUse, int stallingRead, juce::int64 length = 44100 * 30)
        : juce::AudioFormatReader (nullptr, "Stalling"), gate (std::move (gateToUse)), stallAt (stallingRead)
    {
        sampleRate = 44100.0;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = length;
        numChannels = 2;
    }

    ~StallingAudioReader() override { gate->readerDestroyed = true; }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64, int numSamples) override
    {
        if (reads++ == stallAt)
        {
            gate->entered.signal();
            gate->released.wait (ReadGate::safetyMs);
        }
        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                juce::zeromem (destChannels[c] + startOffsetInDestBuffer, sizeof (int) * (size_t) numSamples);
        return true;
    }

private:
    std::shared_ptr<ReadGate> gate;
    int stallAt;
    int reads = 0;
};
