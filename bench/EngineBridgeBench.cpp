/*
 * Benchmarks the engine bridge against a throwaway engine folder in the temp directory, whose
 * runner is the Python script below and whose bench.json picks the mode: flood, chatter or timed
 * progress lines. Each benchmark builds one FakeEngine, then in each iteration a fresh
 * EngineBridge from its environment, starts a job on the dummy source and watches the bridge until
 * it stops being busy. The outcome is reported through benchmark counters, not just elapsed time.
 * The FakeEngine destructor deletes the whole folder afterwards.
 */
#include "bench/BenchSupport.h"
#include "engine/EngineBridge.h"

#include <benchmark/benchmark.h>

// Engine-output benchmarks run through the real bridge against a small fake
// engine written on the fly:
// - BM_EngineOutputFlood: the engine prints 1 GiB; reports the host's resident
//   memory growth while the job runs (must stay well under 64 MB).
// - BM_ProgressLineLatency: the engine prints one progress line per second;
//   reports how long after printing each line the bridge shows it.
// - BM_ChatteringGrandchild: the engine starts a child that prints without
//   end to the inherited output and exits after one second; reports how long
//   after the engine's exit the job ends and how large the log became.

namespace
{
// The runner accepts the listed options but reads only --engine-root, to find bench.json. In flood
// mode each block is fifteen noise lines followed by one progress line, repeated sixteen times,
// and the run ends with a FATAL line and exit 1. Chatter mode leaves an endless child writing to
// the inherited stdout. Progress mode prints "t<epoch ms>" as the progress text, which is what
// delayOfTimeStampedText parses.
const char* const fakeRunner = R"PY(
import argparse, json, os, subprocess, sys, time
p = argparse.ArgumentParser()
for n in ("--source", "--project", "--engine-root", "--device", "--onnx-accelerator", "--passes"):
    p.add_argument(n)
a = p.parse_args()
cfg = json.load(open(os.path.join(a.engine_root, "bench.json")))
if cfg["mode"] == "flood":
    block = ((b"noise " * 30 + b"\n") * 15 + b"PROGRESS|50|flooding_output\n") * 16
    total = 0
    while total < cfg["bytes"]:
        sys.stdout.buffer.write(block)
        total += len(block)
    sys.stdout.buffer.flush()
    print("FATAL: flood finished")
    sys.exit(1)
elif cfg["mode"] == "chatter":
    code = "import sys\nblock = b'chatter ' * 1000 + b'\\n'\nwhile True:\n    sys.stdout.buffer.write(block)\n"
    subprocess.Popen([sys.executable, "-c", code])
    time.sleep(cfg["seconds"])
    sys.exit(0)
else:
    for i in range(cfg["lines"]):
        print("PROGRESS|%d|t%d" % (i, int(time.time() * 1000)), flush=True)
        time.sleep(1.0)
    sys.exit(1)
)PY";

struct FakeEngine
{
    // getNonexistentChildFile picks a fresh name, so a folder left behind by an earlier run is
    // never reused.
    juce::File base = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("hrl_bench_engine", "");
    juce::File root = base.getChildFile ("engine");

    explicit FakeEngine (const juce::String& config)
    {
        root.getChildFile ("runtimes/vocal-extraction-bench/venv/bin").createDirectory();
        // The venv's python is a link to the system interpreter, and the true flag replaces a link
        // that is already there.
        juce::File ("/usr/bin/python3").createSymbolicLink (root.getChildFile ("runtimes/vocal-extraction-bench/venv/bin/python"), true);
        root.getChildFile ("engine_manifest.json").replaceWithText (R"({"engineVersion": "bench", "components": {"vocalExtractionRuntime": "bench"}})");
        root.getChildFile ("extract_vocals_roformer.py").replaceWithText (fakeRunner);
        // An empty file is created at the checkpoint path.
        root.getChildFile ("vocal_models/vocals_mel_band_roformer.ckpt").create();
        root.getChildFile ("bench.json").replaceWithText (config);
        // The source is 8192 zero bytes, since the HeapBlock is cleared by its true flag.
        source().replaceWithData (juce::HeapBlock<char> (8192, true), 8192);
    }

    ~FakeEngine() { base.deleteRecursively(); }

    juce::File source() const { return base.getChildFile ("song.wav"); }

    hrl::SystemEnvironment environment() const
    {
        return hrl::SystemEnvironment::withVariables ({ { "HRL_ENGINE_ROOT", root.getFullPathName() },
                                                        { "HRL_PLUGIN_JOBS_ROOT", base.getChildFile ("jobs").getFullPathName() } });
    }
};
} // namespace

static void BM_EngineOutputFlood (benchmark::State& state)
{
    // The argument is in MiB, so Arg (1024) gives 1024 * 1024 * 1024 = 1,073,741,824 bytes.
    const auto bytes = (juce::int64) state.range (0) * 1024 * 1024;
    FakeEngine engine ("{\"mode\": \"flood\", \"bytes\": " + juce::String (bytes) + "}");

    for (auto _ : state)
    {
        hrl::EngineBridge bridge (engine.environment());
        // The baseline is read after the bridge is constructed, so the bridge's own allocation
        // does not count as growth.
        const auto baselineKb = hrl::bench::BenchSupport::readProcStatusKb ("VmRSS:");

        juce::String error;
        if (! bridge.startJob (engine.source(), error))
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }

        const auto growthMb = hrl::bench::BenchSupport::peakRssGrowthMbWhile ([&]
                                                                              { return bridge.isBusy(); },
                                                                              baselineKb);

        // The fourth result file is the one whose size is reported as the log.
        const auto logBytes = bridge.getResultFiles()[3].getSize();
        state.counters["rss_growth_MB"] = growthMb;
        state.counters["log_MB"] = (double) logBytes / (1024.0 * 1024.0);
        // Set to 1 only when the final status is exactly the runner's last line with its exit
        // code, which shows that line got through the flood.
        state.counters["ok"] = bridge.getStatusText() == "Extraction failed (exit 1): FATAL: flood finished" ? 1 : 0;
        state.SetBytesProcessed ((int64_t) bytes);
    }
}
BENCHMARK (BM_EngineOutputFlood)->Arg (1024)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

static void BM_ProgressLineLatency (benchmark::State& state)
{
    // Five lines one second apart, so an iteration lasts about five seconds.
    const int lines = 5;
    FakeEngine engine ("{\"mode\": \"progress\", \"lines\": " + juce::String (lines) + "}");

    for (auto _ : state)
    {
        hrl::EngineBridge bridge (engine.environment());
        juce::String error;
        if (! bridge.startJob (engine.source(), error))
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }

        hrl::bench::BenchSupport::recordStatusLatency (state, bridge, hrl::bench::BenchSupport::delayOfTimeStampedText);
    }
}
BENCHMARK (BM_ProgressLineLatency)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

static void BM_ChatteringGrandchild (benchmark::State& state)
{
    const double engineSeconds = 1.0;
    FakeEngine engine ("{\"mode\": \"chatter\", \"seconds\": " + juce::String (engineSeconds) + "}");

    for (auto _ : state)
    {
        hrl::EngineBridge bridge (engine.environment());
        juce::String error;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        if (! bridge.startJob (engine.source(), error))
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }

        // A job that never ends is the fault measured here: give up after a minute.
        while (bridge.isBusy() && juce::Time::getMillisecondCounterHiRes() - started < 60000.0)
            juce::Thread::sleep (5);

        // job_s counts from just before startJob. Subtracting the engine's one-second sleep gives
        // the time the job outlived the engine, for example 1.4 s gives 0.4 s.
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        state.counters["job_s"] = seconds;
        state.counters["ended_after_exit_s"] = seconds - engineSeconds;
        state.counters["ended"] = bridge.isBusy() ? 0 : 1;
        state.counters["log_MB"] = (double) bridge.getResultFiles()[3].getSize() / (1024.0 * 1024.0);
        // Stops a job that was still busy at the one-minute limit, before the next iteration or
        // teardown.
        bridge.cancelJob();
    }
}
BENCHMARK (BM_ChatteringGrandchild)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
