#include "bench/BenchSupport.h"
#include "platform/PlatformPaths.h"
#include "ui/HarluneAudioProcessorEditor.h"

#include <benchmark/benchmark.h>

// A DAW keeps one plug-in instance for hours. BM_LongSession runs 50 vocal
// extractions in a row in one processor against a small fake engine, with the
// editor opened before and closed after every job (so its timers, monitor
// thread and waveform analysis come and go 50 times), and reports:
// - rss_growth_mb: resident memory after the last job minus after the first
//   (the first job pays for one-time set-up: fonts, format readers);
// - threads_idle / threads_after: the process's thread count with no editor
//   and no job, before the first job and after the last (must be equal).
// The goal is rss_growth_mb < 5 and threads_after == threads_idle.

namespace
{
const char* const fakeRunner = R"PY(
import argparse, os, struct, time, wave
p = argparse.ArgumentParser()
for n in ("--source", "--project", "--engine-root", "--device", "--onnx-accelerator", "--passes"):
    p.add_argument(n)
a = p.parse_args()
src = wave.open(a.source, "rb")
rate, frames = src.getframerate(), src.getnframes()
src.close()
stems = os.path.join(a.project, "stems")
os.makedirs(stems, exist_ok=True)
for name in ("vocals_ai_final.wav", "instrumental.wav"):
    w = wave.open(os.path.join(stems, name), "wb")
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(b"\x10\x00" * 2 * frames)
    w.close()
for i in (10, 50, 90):
    print("PROGRESS|%d|separating" % i, flush=True)
    time.sleep(0.01)
)PY";

struct LongSessionEngine
{
    juce::File base = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("hrl_bench_long_session", "");
    juce::File root = base.getChildFile ("engine");
    juce::File song = base.getChildFile ("song.wav");

    LongSessionEngine()
    {
        const auto python = hrl::PlatformPaths::venvPython (root.getChildFile ("runtimes/vocal-extraction-bench/venv"));
        python.getParentDirectory().createDirectory();
        juce::File ("/usr/bin/python3").createSymbolicLink (python, true);
        root.getChildFile ("engine_manifest.json").replaceWithText (R"({"engineVersion": "bench", "components": {"vocalExtractionRuntime": "bench"}})");
        root.getChildFile ("extract_vocals_roformer.py").replaceWithText (fakeRunner);
        root.getChildFile ("vocal_models/vocals_mel_band_roformer.ckpt").create();

        // Two seconds of a quiet tone, 16-bit stereo.
        juce::AudioBuffer<float> buffer (2, 88200);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            buffer.setSample (0, i, 0.3f * std::sin ((float) i * 0.05f));
            buffer.setSample (1, i, buffer.getSample (0, i));
        }
        auto stream = song.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.release(), 44100.0, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    ~LongSessionEngine() { base.deleteRecursively(); }

    hrl::SystemEnvironment environment() const
    {
        return hrl::SystemEnvironment::withVariables ({ { "HRL_ENGINE_ROOT", root.getFullPathName() },
                                                        { "HRL_PLUGIN_JOBS_ROOT", base.getChildFile ("jobs").getFullPathName() } });
    }
};

void pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

// Lets threads that are ending (the waveform analysis, the monitor, a
// bridge's worker) leave before the count is read.
juce::int64 settledThreadCount()
{
    juce::int64 count = 0;
    for (int i = 0; i < 100; ++i)
    {
        pumpUntil ([]
                   { return false; },
                   20);
        const auto now = hrl::bench::BenchSupport::readProcStatusKb ("Threads:");
        if (now == count)
            break;
        count = now;
    }
    return count;
}
} // namespace

static void BM_LongSession (benchmark::State& state)
{
    const int jobs = (int) state.range (0);
    LongSessionEngine engine;

    for (auto _ : state)
    {
        HarluneAudioProcessor processor (engine.environment());
        processor.prepareToPlay (48000.0, 512);
        // Every job runs the engine: the same song would otherwise take the
        // first job's stems.
        processor.engineBridge.setReuseFinishedJobs (false);
        const auto threadsIdle = settledThreadCount();
        juce::int64 firstJobKb = 0;
        int finished = 0;

        for (int job = 0; job < jobs; ++job)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
            auto* harlune = dynamic_cast<HarluneAudioProcessorEditor*> (editor.get());
            harlune->loadSource (engine.song); // starts the extraction as a drop does
            pumpUntil ([&]
                       { return ! processor.engineBridge.isBusy(); },
                       30000);
            finished += processor.engineBridge.getState() == hrl::EngineBridge::complete ? 1 : 0;
            // A few ticks with the finished job: preview loaded, waveform shown.
            pumpUntil ([&]
                       { return processor.stemPreview.isLoaded() && harlune->waveform.hasWaveform(); },
                       5000);
            editor.reset();

            if (job == 0)
            {
                settledThreadCount();
                firstJobKb = hrl::bench::BenchSupport::readProcStatusKb ("VmRSS:");
            }
        }

        const auto threadsAfter = settledThreadCount();
        const auto lastJobKb = hrl::bench::BenchSupport::readProcStatusKb ("VmRSS:");
        state.counters["jobs_finished"] = finished;
        state.counters["rss_growth_mb"] = (double) (lastJobKb - firstJobKb) / 1024.0;
        state.counters["threads_idle"] = (double) threadsIdle;
        state.counters["threads_after"] = (double) threadsAfter;
    }
}
BENCHMARK (BM_LongSession)->Arg (50)->Iterations (1)->Unit (benchmark::kSecond);
