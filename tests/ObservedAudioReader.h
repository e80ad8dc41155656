#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>

namespace hrl::test
{
/** An audio reader that reads through another and calls a hook before every
        read: to record which thread reads, or to make each read slow like a
        busy disk. Used by the preview's tests and benchmarks through the
        player's reader opener. The hook runs on the reading thread. */
class ObservedAudioReader : public juce::AudioFormatReader
{
public:
    ObservedAudioReader (std::unique_ptr<juce::AudioFormatReader> source, std::function<void()> beforeRead)
        : juce::AudioFormatReader (nullptr, source->getFormatName()),
          inner (std::move (source)),
          hook (std::move (beforeRead))
    {
        sampleRate = inner->sampleRate;
        bitsPerSample = inner->bitsPerSample;
        lengthInSamples = inner->lengthInSamples;
        numChannels = inner->numChannels;
        usesFloatingPointData = inner->usesFloatingPointData;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile, int numSamples) override
    {
        if (hook)
            hook();
        return inner->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
    }

    /** A reader opener for StemPreviewPlayer that wraps every reader it
            opens with `beforeRead`. */
    static std::function<std::unique_ptr<juce::AudioFormatReader> (const juce::File&)> opener (std::function<void()> beforeRead)
    {
        auto formats = std::make_shared<juce::AudioFormatManager>();
        formats->registerBasicFormats();
        return [formats, beforeRead] (const juce::File& file) -> std::unique_ptr<juce::AudioFormatReader>
        {
            std::unique_ptr<juce::AudioFormatReader> source (formats->createReaderFor (file));
            if (source == nullptr)
                return nullptr;
            return std::make_unique<ObservedAudioReader> (std::move (source), beforeRead);
        };
    }

private:
    std::unique_ptr<juce::AudioFormatReader> inner;
    std::function<void()> hook;
};
} // namespace hrl::test
