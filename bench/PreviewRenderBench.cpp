#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

#include "plugin/StemPreviewPlayer.h"
#include "tests/AllocationCounter.h"
#include "tests/ObservedAudioReader.h"

#include <chrono>
#include <cmath>
#include <thread>

// The stem preview's render on the audio thread, paced in real time at
// 48 kHz with 512-frame blocks, a vocal/instrumental pair resampled from
// 44.1 kHz, while every file read takes 5 ms longer (a busy or network disk).
// Counters: worst_us and worst_pct (the worst block's render time and its
// share of the block's 10.7 ms), mean_us, blocks_over_1ms, silent_blocks
// (blocks that had to wait for the disk; seeks cause some).
//
// The second benchmark counts heap allocations on the render thread across
// re-prepares at 44.1, 48 and 96 kHz and blocks from 64 frames up to the
// longest accepted (8,192), in real time and offline.
namespace
{

struct BenchFiles
{
    BenchFiles()
    {
        folder.createDirectory();
        hrl::bench::BenchSupport::writeSine (vocals, 440.0, 30.0);
        hrl::bench::BenchSupport::writeSine (instrumental, 110.0, 30.0);
    }
    ~BenchFiles() { folder.deleteRecursively(); }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("harlune-preview-bench", "", false);
    juce::File vocals = folder.getChildFile ("vocals.wav");
    juce::File instrumental = folder.getChildFile ("instrumental.wav");
};

void previewRenderWithSlowDisk (benchmark::State& state)
{
    BenchFiles files;
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const auto blockDuration = std::chrono::duration<double> (block / rate);

    hrl::StemPreviewPlayer player (hrl::test::ObservedAudioReader::opener ([]
                                                                           { juce::Thread::sleep (5); }));
    player.prepare (rate, block);
    juce::String error;
    if (! player.loadPair (files.vocals, files.instrumental, error))
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }
    player.play();

    juce::AudioBuffer<float> buffer (2, block);
    double worstSeconds = 0.0, totalSeconds = 0.0;
    int blocks = 0, over1ms = 0, silent = 0;
    auto deadline = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        if (blocks % 200 == 199)
            player.seek ((blocks / 200) * 3.7);

        buffer.clear();
        const auto start = std::chrono::steady_clock::now();
        player.renderNextBlock (buffer, true, false, 1.0f, 1.0f, false, false, false, false);
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));

        worstSeconds = juce::jmax (worstSeconds, seconds);
        totalSeconds += seconds;
        over1ms += seconds > 0.001 ? 1 : 0;
        silent += buffer.getMagnitude (0, 0, block) == 0.0f ? 1 : 0;
        ++blocks;

        deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration);
        std::this_thread::sleep_until (deadline);
    }

    state.counters["worst_us"] = worstSeconds * 1.0e6;
    state.counters["worst_pct"] = 100.0 * worstSeconds / blockDuration.count();
    state.counters["mean_us"] = blocks > 0 ? totalSeconds * 1.0e6 / blocks : 0.0;
    state.counters["blocks_over_1ms"] = over1ms;
    state.counters["silent_blocks"] = silent;
}

void previewRenderAllocations (benchmark::State& state)
{
    BenchFiles files;
    hrl::StemPreviewPlayer player;
    juce::String error;
    if (! player.loadPair (files.vocals, files.instrumental, error))
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    juce::AudioBuffer<float> buffer (2, 8192);
    std::size_t allocations = 0;
    int renderedBlocks = 0;
    for (auto _ : state)
    {
        for (auto offline : { false, true })
        {
            player.setOfflineRendering (offline);
            for (auto rate : { 44100.0, 48000.0, 96000.0 })
            {
                player.release();
                player.prepare (rate, 512);
                player.play();
                for (auto size : { 64, 512, 1111, 4096, 8192 })
                {
                    buffer.setSize (2, size, false, false, true);
                    for (int i = 0; i < 8; ++i)
                    {
                        if (i == 4)
                            player.seek (size / 1000.0);
                        hrl::test::AllocationCounter counter;
                        renderedBlocks += player.renderNextBlock (buffer, true, false, 1.0f, 0.5f, false, false, false, false) ? 1 : 0;
                        allocations += counter.getCount();
                    }
                }
            }
        }
    }
    state.counters["allocations"] = (double) allocations;
    state.counters["rendered_blocks"] = renderedBlocks;
    state.counters["counting"] = hrl::test::AllocationCounter::isAvailable() ? 1 : 0;
}
} // namespace

BENCHMARK (previewRenderWithSlowDisk)->Unit (benchmark::kMicrosecond)->Iterations (800);
BENCHMARK (previewRenderAllocations)->Unit (benchmark::kMillisecond)->Iterations (3);
