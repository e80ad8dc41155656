/*
 * Builds a temporary engine folder, runs the voice-clone bridge against it and turns what the
 * bridge reports into benchmark counters. FakeVoiceCloneEngine writes the runner script and a
 * bench.json that selects its mode, and environment() points HRL_ENGINE_ROOT at that folder for
 * the bridge. Each benchmark builds the engine once, then each iteration creates a new bridge,
 * starts a full-song job and hands the polling to BenchSupport. The engine's destructor deletes
 * the whole folder.
 */
#include "bench/BenchSupport.h"
#include "engine/VoiceCloneBridge.h"

#include <benchmark/benchmark.h>

// Voice-clone runner output, through the real bridge against a fake runner
// written on the fly:
// - BM_VoiceCloneOutputFlood: the runner prints an error line and then 1 GiB
//   of further output; reports the host's resident memory growth while the
//   job runs (must stay well under 64 MB) and whether the failure text still
//   quotes the early error line.
// - BM_VoiceCloneLineLatency: the runner prints one progress line per second;
//   reports how long after printing each line the bridge shows it.

namespace
{
// The script finds bench.json through the --engine-root argument, so one script serves both modes,
// and both end with exit status 1. One flood block is 16 × (15 × 181 + 16) = 43,696 bytes, and the
// loop stops once the total reaches the limit, so it can overshoot by up to one block.
const char* const fakeRunner = R"PY(
import json, os, sys, time
root = sys.argv[sys.argv.index("--engine-root") + 1]
cfg = json.load(open(os.path.join(root, "bench.json")))
if cfg["mode"] == "flood":
    print("DIRECT_SVC_ERROR: early failure", flush=True)
    block = ((b"noise " * 30 + b"\n") * 15 + b"HEARTBEAT|cpu|1\n") * 16
    total = 0
    while total < cfg["bytes"]:
        sys.stdout.buffer.write(block)
        total += len(block)
    sys.stdout.buffer.flush()
    sys.exit(1)
else:
    for i in range(cfg["lines"]):
        print("PROGRESS|%d|t%d" % (i, int(time.time() * 1000)), flush=True)
        time.sleep(1.0)
    sys.exit(1)
)PY";

struct FakeVoiceCloneEngine
{
    juce::File base = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("hrl_bench_voiceclone", "");
    juce::File root = base.getChildFile ("engine");
    juce::File project = base.getChildFile ("job_00000000000000000000000000000000");

    explicit FakeVoiceCloneEngine (const juce::String& config)
    {
        // The interpreter path is a symbolic link to the system python3; passing true replaces any
        // link already there.
        const auto python = root.getChildFile ("runtimes/bench/venv/bin/python");
        python.getParentDirectory().createDirectory();
        juce::File ("/usr/bin/python3").createSymbolicLink (python, true);
        root.getChildFile ("engine_manifest.json")
            .replaceWithText (R"({"engineVersion": "bench", "components": {"singerReplacementOctaveSelectionContract": "user-selectable-octave-register-v1"}})");
        root.getChildFile ("render_direct_singing_voice_conversion.py").replaceWithText (fakeRunner);
        root.getChildFile (".seed-vc-venv/bin").createDirectory();
        // Created empty; only its presence is needed.
        root.getChildFile (".seed-vc-venv/bin/python").create();
        root.getChildFile ("bench.json").replaceWithText (config);
        project.getChildFile ("stems").createDirectory();
        // A HeapBlock built with true is zero-filled, so both inputs are 8,192 zero bytes rather
        // than valid audio.
        vocals().replaceWithData (juce::HeapBlock<char> (8192, true), 8192);
        target().replaceWithData (juce::HeapBlock<char> (8192, true), 8192);
    }

    ~FakeVoiceCloneEngine() { base.deleteRecursively(); }

    juce::File vocals() const { return project.getChildFile ("stems/vocals_ai_final.wav"); }
    juce::File target() const { return base.getChildFile ("voice.wav"); }

    hrl::SystemEnvironment environment() const
    {
        return hrl::SystemEnvironment::withVariables ({ { "HRL_ENGINE_ROOT", root.getFullPathName() } });
    }
};
} // namespace

static void BM_VoiceCloneOutputFlood (benchmark::State& state)
{
    const auto bytes = (juce::int64) state.range (0) * 1024 * 1024;
    // With Arg (1024) this is 1024 × 1024 × 1024 = 1,073,741,824 bytes.
    FakeVoiceCloneEngine engine ("{\"mode\": \"flood\", \"bytes\": " + juce::String (bytes) + "}");

    for (auto _ : state)
    {
        hrl::VoiceCloneBridge bridge (engine.environment());
        // Read before the job starts, so the growth counts everything the job adds to the host.
        const auto baselineKb = hrl::bench::BenchSupport::readProcStatusKb ("VmRSS:");

        juce::String error;
        if (! bridge.startFullSong (engine.project, engine.vocals(), engine.target(), true, 0, error))
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }

        const auto growthMb = hrl::bench::BenchSupport::peakRssGrowthMbWhile ([&]
                                                                              { return bridge.isBusy(); },
                                                                              baselineKb);

        // Read only after peakRssGrowthMbWhile returns, once the bridge is no longer busy.
        const auto logBytes = bridge.getResultFiles()[hrl::VoiceCloneBridge::logEntry].getSize();
        state.counters["rss_growth_MB"] = growthMb;
        state.counters["log_MB"] = (double) logBytes / (1024.0 * 1024.0);
        // Is 1 only for an exact match: the first error line must survive the gigabyte that
        // follows it.
        state.counters["ok"] = bridge.getStatusText() == "Voice Clone failed (exit 1): DIRECT_SVC_ERROR: early failure" ? 1 : 0;
        state.SetBytesProcessed ((int64_t) logBytes);
    }
}
BENCHMARK (BM_VoiceCloneOutputFlood)->Arg (1024)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

static void BM_VoiceCloneLineLatency (benchmark::State& state)
{
    const int lines = 5;
    FakeVoiceCloneEngine engine ("{\"mode\": \"progress\", \"lines\": " + juce::String (lines) + "}");

    for (auto _ : state)
    {
        hrl::VoiceCloneBridge bridge (engine.environment());
        juce::String error;
        // Each progress text ends in t followed by the epoch milliseconds at printing time.
        if (! bridge.startFullSong (engine.project, engine.vocals(), engine.target(), true, 0, error))
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }

        hrl::bench::BenchSupport::recordStatusLatency (state, bridge, hrl::bench::BenchSupport::delayOfTimeStampedText);
    }
}
BENCHMARK (BM_VoiceCloneLineLatency)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
