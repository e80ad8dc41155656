#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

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

void processBlockWithPairPlaying (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("harlune-bench", "", false);
    folder.createDirectory();
    const auto vocals = hrl::bench::BenchSupport::writeSine (folder.getChildFile ("vocals.wav"), 440.0, 60.0);
    const auto instrumental = hrl::bench::BenchSupport::writeSine (folder.getChildFile ("instrumental.wav"), 110.0, 60.0);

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
