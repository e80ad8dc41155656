#include <benchmark/benchmark.h>

#include "plugin/HarluneAudioProcessor.h"

#include <chrono>
#include <cmath>
#include <thread>

// processBlock with a vocal/instrumental pair playing at 48 kHz, 512 frames,
// through the real-time path (read-ahead thread, resampling from 44.1 kHz).
// The counter "rt%" is the share of the block's real-time duration spent,
// on average.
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
    double totalSeconds = 0.0;
    {
        HarluneAudioProcessor processor;
        processor.prepareToPlay (rate, block);
        juce::String error;
        processor.stemPreview.loadPair (vocals, instrumental, error);
        processor.stemPreview.play();
        juce::Thread::sleep (200);

        // Paced at the block rate, as a host calls it: rendering faster than
        // real time would drain the read-ahead FIFOs and time the silent
        // waits for the disk instead of the render. Each block is timed on
        // its own (manual time).
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        const auto blockDuration = std::chrono::duration<double> (block / rate);
        auto deadline = std::chrono::steady_clock::now();
        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            processor.processBlock (buffer, midi);
            const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime (seconds);
            totalSeconds += seconds;
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            if (! processor.stemPreview.isPlaying())
                processor.stemPreview.play();
            deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration);
            std::this_thread::sleep_until (deadline);
        }
        processor.releaseResources();
    }
    folder.deleteRecursively();

    const auto blockSeconds = block / rate;
    state.counters["rt%"] = state.iterations() > 0 ? 100.0 * totalSeconds / ((double) state.iterations() * blockSeconds) : 0.0;
}
} // namespace

BENCHMARK (processBlockWithPairPlaying)->Unit (benchmark::kMicrosecond)->UseManualTime()->Iterations (400);
