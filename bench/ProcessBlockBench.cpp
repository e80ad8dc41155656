#include <benchmark/benchmark.h>

#include "plugin/HarluneAudioProcessor.h"

#include <cmath>

// processBlock with a vocal/instrumental pair playing at 48 kHz, 512 frames,
// through the real-time path (read-ahead thread, resampling from 44.1 kHz).
// The counter "rt%" is the share of the block's real-time duration spent.
namespace
{
juce::File writeSine (const juce::File& file, double frequency)
{
    constexpr double rate = 44100.0;
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    stream.release();
    juce::AudioBuffer<float> buffer (2, (int) rate * 60);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    return file;
}

void processBlockWithPairPlaying (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("harlune-bench", "", false);
    folder.createDirectory();
    const auto vocals = writeSine (folder.getChildFile ("vocals.wav"), 440.0);
    const auto instrumental = writeSine (folder.getChildFile ("instrumental.wav"), 110.0);

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    {
        HarluneAudioProcessor processor;
        processor.prepareToPlay (rate, block);
        juce::String error;
        processor.stemPreview.loadPair (vocals, instrumental, error);
        processor.stemPreview.play();
        juce::Thread::sleep (200);

        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (auto _ : state)
        {
            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            if (! processor.stemPreview.isPlaying())
                processor.stemPreview.play();
        }
        processor.releaseResources();
    }
    folder.deleteRecursively();

    const auto blockSeconds = block / rate;
    state.counters["rt%"] = benchmark::Counter ((double) state.iterations() * blockSeconds / 100.0,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (processBlockWithPairPlaying)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
