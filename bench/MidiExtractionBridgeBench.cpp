#include "bench/BenchSupport.h"
#include "engine/MidiExtractionBridge.h"
#include "platform/PlatformPaths.h"

#include <benchmark/benchmark.h>

// MIDI stage output through the real bridge and the real stage runner,
// against a fake first stage written on the fly:
// - BM_MidiStageOutputFlood: the stage prints 1 GiB; reports the host's
//   resident memory growth while the job runs and the size of the log.
// - BM_MidiStageLineLatency: the stage prints one heartbeat line per second,
//   carrying the time it was printed; reports how long after printing each
//   line the bridge's status text shows it.

namespace
{
const char* const fakeSeparation = R"PY(
import sys, time
MODE, AMOUNT = "@MODE@", @AMOUNT@

def main():
    if MODE == "flood":
        block = ((b"noise " * 30 + b"\n") * 15 + b"PROGRESS:50:flooding\n") * 16
        total = 0
        while total < AMOUNT:
            sys.stdout.buffer.write(block)
            total += len(block)
        sys.stdout.buffer.flush()
        print("FATAL: flood finished", flush=True)
    else:
        for _ in range(AMOUNT):
            print("HEARTBEAT|%d|stamp" % (int(time.time() * 1000) % 1000000000), flush=True)
            time.sleep(1.0)
    return 1
)PY";

struct FakeMidiEngine
{
    juce::File base = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("hrl_bench_midi", "");
    juce::File root = base.getChildFile ("engine");
    juce::File vocalJob = base.getChildFile ("Jobs").getChildFile ("job_00000000000000000000000000000000");

    FakeMidiEngine (const juce::String& mode, juce::int64 amount)
    {
        const auto python = hrl::PlatformPaths::venvPython (root.getChildFile ("runtimes/bench/venv"));
        python.getParentDirectory().createDirectory();
        juce::File ("/usr/bin/python3").createSymbolicLink (python, true);
        root.getChildFile ("separate.py").replaceWithText (juce::String (fakeSeparation).replace ("@MODE@", mode).replace ("@AMOUNT@", juce::String (amount)), false, false, "\n");
        for (auto* name : { "analyze_midi.py", "analyze_tonal.py", "midi_multi_engine.py" })
            root.getChildFile (name).replaceWithText ("def main():\n    return 0\n", false, false, "\n");
        vocalJob.createDirectory();
        source().replaceWithData (juce::HeapBlock<char> (8192, true), 8192);
    }

    ~FakeMidiEngine() { base.deleteRecursively(); }

    juce::File source() const { return base.getChildFile ("song.wav"); }

    bool start (hrl::MidiExtractionBridge& bridge, benchmark::State& state) const
    {
        juce::String error;
        if (bridge.startJob (source(), vocalJob, root.getFullPathName(), "bench", error))
            return true;
        state.SkipWithError (error.toRawUTF8());
        return false;
    }
};
} // namespace

static void BM_MidiStageOutputFlood (benchmark::State& state)
{
    const auto bytes = (juce::int64) state.range (0) * 1024 * 1024;
    FakeMidiEngine engine ("flood", bytes);

    for (auto _ : state)
    {
        hrl::MidiExtractionBridge bridge;
        const auto baselineKb = hrl::bench::BenchSupport::readProcStatusKb ("VmRSS:");

        if (! engine.start (bridge, state))
            return;

        const auto growthMb = hrl::bench::BenchSupport::peakRssGrowthMbWhile ([&]
                                                                              { return bridge.isBusy(); },
                                                                              baselineKb);

        const auto logBytes = bridge.getResultFiles()[hrl::MidiExtractionBridge::logFileEntry].getSize();
        state.counters["rss_growth_MB"] = growthMb;
        state.counters["log_MB"] = (double) logBytes / (1024.0 * 1024.0);
        state.counters["ok"] = bridge.getStatusText() == "MIDI stem separation failed (exit 1): FATAL: flood finished" ? 1 : 0;
        state.SetBytesProcessed ((int64_t) logBytes);
    }
}
BENCHMARK (BM_MidiStageOutputFlood)->Arg (1024)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

static void BM_MidiStageLineLatency (benchmark::State& state)
{
    const int lines = 5;
    FakeMidiEngine engine ("heartbeat", lines);

    for (auto _ : state)
    {
        hrl::MidiExtractionBridge bridge;
        if (! engine.start (bridge, state))
            return;

        // The stage's texts end in "<stamp> s": epoch milliseconds modulo
        // 10^9; the stage runner's own heartbeats (small values) are told
        // apart by size.
        hrl::bench::BenchSupport::recordStatusLatency (
            state, bridge, [] (const juce::String& text) -> juce::int64
            {
                if (! text.endsWith (" s"))
                    return -1;
                const auto stamp = text.upToLastOccurrenceOf (" s", false, false).fromLastOccurrenceOf (" ", false, false).getLargeIntValue();
                if (stamp <= 100000)
                    return -1;
                return (juce::Time::currentTimeMillis() % 1000000000 - stamp + 1000000000) % 1000000000; });
    }
}
BENCHMARK (BM_MidiStageLineLatency)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
