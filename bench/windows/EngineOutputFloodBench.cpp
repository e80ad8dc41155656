// Windows counterpart of the Linux engine-output flood benchmark: a real
// EngineBridge job whose engine interpreter is the native fake engine in
// flood mode. Prints the host's working-set growth while the engine writes
// the given amount of output (default 100 MB) and fails when it is not
// bounded (64 MB) or the job does not end with the engine's last line.
//
//   harlune_windows_flood_bench FAKE_ENGINE.exe [MEGABYTES]

#include "engine/EngineBridge.h"
#include "platform/PlatformPaths.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <windows.h>

#include <psapi.h>

#include <cstdio>

namespace
{
juce::int64 workingSetBytes()
{
    PROCESS_MEMORY_COUNTERS counters {};
    counters.cb = sizeof (counters);
    return GetProcessMemoryInfo (GetCurrentProcess(), &counters, sizeof (counters)) ? (juce::int64) counters.WorkingSetSize : 0;
}

int run (const juce::File& fakeEngine, int megabytes)
{
    const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("hrl_flood_bench", "");
    const auto root = base.getChildFile ("engine");
    const auto python = hrl::PlatformPaths::venvPython (root.getChildFile ("runtimes/vocal-extraction-bench/venv"));
    python.getParentDirectory().createDirectory();
    if (! fakeEngine.copyFileTo (python))
    {
        std::printf ("cannot copy %s\n", fakeEngine.getFullPathName().toRawUTF8());
        return 1;
    }
    root.getChildFile ("engine_manifest.json").replaceWithText (R"({"engineVersion": "bench", "components": {"vocalExtractionRuntime": "bench"}})");
    root.getChildFile ("extract_vocals_roformer.py").replaceWithText ("# the interpreter is the fake engine\n");
    root.getChildFile ("vocal_models/vocals_mel_band_roformer.ckpt").create();
    const auto source = base.getChildFile ("song.wav");
    source.replaceWithData (juce::HeapBlock<char> (8192, true), 8192);

    // The fake engine takes its behaviour from here when started as an
    // interpreter (its first argument is then a script).
    SetEnvironmentVariableW (L"HRL_FAKE_ENGINE_MODE", juce::String ("flood " + juce::String (megabytes)).toWideCharPointer());

    int exitCode = 1;
    {
        hrl::EngineBridge bridge (hrl::SystemEnvironment::withVariables ({ { "HRL_ENGINE_ROOT", root.getFullPathName() },
                                                                           { "HRL_PLUGIN_JOBS_ROOT", base.getChildFile ("jobs").getFullPathName() } }));
        const auto baseline = workingSetBytes();
        auto peak = baseline;
        const auto started = juce::Time::getMillisecondCounterHiRes();

        juce::String error;
        if (! bridge.startJob (source, error))
        {
            std::printf ("the job did not start: %s\n", error.toRawUTF8());
        }
        else
        {
            while (bridge.isBusy())
            {
                peak = juce::jmax (peak, workingSetBytes());
                juce::Thread::sleep (10);
            }

            const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
            const auto logMb = (double) bridge.getResultFiles()[3].getSize() / (1024.0 * 1024.0);
            const auto growthMb = (double) (peak - baseline) / (1024.0 * 1024.0);
            const auto status = bridge.getStatusText();
            std::printf ("[ figure ] %d MB of engine output in %.1f s: working-set growth %.1f MB, log %.1f MB\n",
                         megabytes,
                         seconds,
                         growthMb,
                         logMb);
            std::printf ("status: %s\n", status.toRawUTF8());

            const bool statusOk = status == "Extraction failed (exit 1): FATAL: flood finished";
            exitCode = (statusOk && growthMb < 64.0 && logMb >= megabytes) ? 0 : 1;
        }
    }

    base.deleteRecursively();
    return exitCode;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::printf ("usage: harlune_windows_flood_bench FAKE_ENGINE.exe [MEGABYTES]\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return run (juce::File (juce::String (argv[1])), argc > 2 ? juce::String (argv[2]).getIntValue() : 100);
}
