/*
 * Drives MidiExtractionBridge end to end on POSIX systems against a fake engine. The fixture lays
 * out an engine root, a private runtime that runs the system python3, a jobs root with one vocal
 * job and a source file. The tests then start jobs and poll the bridge's state, progress and
 * status from the test thread while its worker runs the four stages. Each fake stage follows the
 * part of a JSON plan keyed by its stage name and appends JSON lines to a trace file, which
 * records the stages that ran, their arguments and the pids of spawned children. Stages that await
 * a flag wait until the test creates it, so each intermediate state can be observed.
 */
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "engine/MidiExtractionBridge.h"
#include "platform/PlatformPaths.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sys/types.h>

#include "tests/ProcessTestUtils.h"

using hrl::MidiExtractionBridge;

#if JUCE_WINDOWS
// The fixture relies on a shell wrapper, the kill call and /proc, so on Windows the suite is
// skipped.
TEST (MidiBridgeFixture, SkippedOnWindows)
{
    GTEST_SKIP() << hrl::testutils::windowsSkipReason;
}
#else
namespace
{
// The separator the bridge puts between a stage's status and its heartbeat, as in "Preparing
// detailed stems for MIDI", then `dot`, then "engine active 5 s".
const juce::String dot = juce::String (juce::CharPointer_UTF8 ("\xc2\xb7"));

/** A temporary installation for the MIDI bridge: an engine root whose
        four stage scripts are the fake of tests/fake_engines/midi, an engine
        "runtime" that is the system interpreter, a jobs root with one vocal
        job folder, and a source file. What the fake stages do comes from a
        JSON plan; the tests release waiting stages by creating flag files. */
class MidiBridgeFixture : public ::testing::Test
{
protected:
    juce::File root, engineRoot, jobsRoot, vocalJob, source, planFile, traceFile;
    // Runtime folder name under engine/runtimes; startJob receives it as the runtime argument
    // unless a test passes another.
    const juce::String version = "1.4.0";

    void SetUp() override
    {
        // A fresh UUID per test keeps runs apart and lets TearDown delete everything at once.
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("hrl_midi_bridge_" + juce::Uuid().toString());
        engineRoot = root.getChildFile ("engine");
        jobsRoot = root.getChildFile ("Jobs");
        // The vocal job folder; the bridge does its own work in a midi_extraction subfolder of it.
        vocalJob = jobsRoot.getChildFile ("job_" + juce::Uuid().toString());
        source = root.getChildFile ("song.wav");
        planFile = root.getChildFile ("plan.json");
        traceFile = root.getChildFile ("trace.jsonl");

        ASSERT_TRUE (engineRoot.createDirectory());
        ASSERT_TRUE (vocalJob.createDirectory());
        // 4096 bytes is the smallest source the bridge accepts; the refusal test shows 4095 being
        // refused.
        writeSource (4096);

        const juce::File fake (juce::String (HARLUNE_SOURCE_DIR) + "/tests/fake_engines/midi/fake_midi_stage.py");
        ASSERT_TRUE (fake.existsAsFile());
        // One fake is copied under all four stage names, and plans address each stage by these
        // names.
        for (auto* name : { "separate.py", "analyze_midi.py", "analyze_tonal.py", "midi_multi_engine.py" })
            ASSERT_TRUE (fake.copyFileTo (engineRoot.getChildFile (name)));

        installRuntime();
        setPlan ("{}");
        // Set in the test process so that stage processes started from it can read them.
        hrl::testutils::setEnvironmentVariable ("HRL_FAKE_MIDI_PLAN", planFile.getFullPathName());
        hrl::testutils::setEnvironmentVariable ("HRL_FAKE_MIDI_TRACE", traceFile.getFullPathName());
    }

    void TearDown() override
    {
        hrl::testutils::unsetEnvironmentVariable ("HRL_FAKE_MIDI_PLAN");
        hrl::testutils::unsetEnvironmentVariable ("HRL_FAKE_MIDI_TRACE");
        root.deleteRecursively();
    }

    juce::File pythonFile() const
    {
        return hrl::PlatformPaths::venvPython (engineRoot.getChildFile ("runtimes").getChildFile (version).getChildFile ("venv"));
    }

    void installRuntime()
    {
        const auto python = pythonFile();
        ASSERT_TRUE (python.getParentDirectory().createDirectory());
        // A shell wrapper at the interpreter path the bridge expects, forwarding to
        // /usr/bin/python3. It is written without a byte-order header and with plain newlines so
        // the interpreter line is read correctly.
        ASSERT_TRUE (python.replaceWithText ("#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n", false, false, "\n"));
        ASSERT_TRUE (python.setExecutePermission (true));
    }

    void writeSource (int bytes)
    {
        // Zero-filled; the refusal cases depend only on its size.
        juce::MemoryBlock data ((size_t) bytes, true);
        ASSERT_TRUE (source.replaceWithData (data.getData(), data.getSize()));
    }

    void setPlan (const juce::String& json) { ASSERT_TRUE (planFile.replaceWithText (json)); }

    // Creates the flag file that an awaiting fake stage waits for, letting that stage continue.
    void release (const juce::String& flag) { root.getChildFile (flag).create(); }

    juce::File midiJob() const { return vocalJob.getChildFile ("midi_extraction"); }
    juce::String logText() const { return midiJob().getChildFile ("midi_engine.log").loadFileAsString(); }

    /** The stages that ran, in order, with what each recorded. */
    juce::Array<juce::var> traceEntries (const juce::String& key = "script") const
    {
        juce::StringArray lines;
        traceFile.readLines (lines);
        juce::Array<juce::var> entries;
        // Lines without the key are skipped, and so is an unparsable line, since it yields a var
        // with no properties.
        for (const auto& line : lines)
            if (auto v = juce::JSON::parse (line); v.hasProperty (juce::Identifier (key)))
                entries.add (v);
        return entries;
    }

    juce::StringArray stagesRun() const
    {
        juce::StringArray names;
        for (const auto& e : traceEntries())
            names.add (e["script"].toString());
        return names;
    }

    // An empty runtime means the fixture's version; tests pass other values to check trimming. A
    // successful start must also leave error empty.
    bool start (MidiExtractionBridge& bridge, juce::String runtime = {})
    {
        juce::String error;
        const bool ok = bridge.startJob (source, vocalJob, engineRoot.getFullPathName(), runtime.isEmpty() ? version : runtime, error);
        EXPECT_TRUE (ok) << error;
        EXPECT_TRUE (error.isEmpty());
        return ok;
    }

    // Polls every 2 ms until the condition holds or the timeout passes, and returns false on
    // timeout so callers can ASSERT on the result.
    static bool waitFor (const std::function<bool()>& condition, int timeoutMs = 30000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::Thread::sleep (2);
        }
        return true;
    }

    // Idle means no job is in progress and the worker thread has ended, so results and files are
    // final.
    static bool waitUntilIdle (MidiExtractionBridge& bridge)
    {
        return waitFor ([&]
                        { return ! bridge.isBusy() && ! bridge.isWorkerRunning(); });
    }

    static bool processIsGone (int pid)
    {
        // Signal 0 only checks the pid; ESRCH means there is no such process.
        if (::kill (pid, 0) != 0 && errno == ESRCH)
            return true;
        // A child re-parented to a reaper that never collects it stays a zombie.
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        // The state letter follows the last ')' because the command name in parentheses may itself
        // contain one, and Z marks a zombie. Without /proc the read is empty and the process
        // counts as alive.
        return stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
    }
};

// A sorted listing of direct children, files and folders alike.
juce::StringArray folderEntries (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}
} // namespace

// Each case builds on the state the previous one left, so their order matters: the source, vocal
// job, engine root, runtime name, runtime interpreter and script are checked in that sequence.
// Each refusal overwrites the stale error and leaves the bridge ready with no midi_extraction
// folder.
TEST_F (MidiBridgeFixture, RefusesInOrderAndChangesNothing)
{
    MidiExtractionBridge bridge;
    struct Case
    {
        std::function<void()> arrange;
        juce::String engineRootPath, runtime, expected;
    };

    const auto root = engineRoot.getFullPathName();
    const Case cases[] = {
        { [&]
          { writeSource (4095); },
          root,
          version,
          "The source audio file is missing or too small." },
        { [&]
          { writeSource (4096); vocalJob.deleteRecursively(); },
          root,
          version,
          "Run Vocal Extraction first. MIDI Extraction is attached to the current plug-in job." },
        { [&]
          { vocalJob.createDirectory(); },
          root + "/absent",
          version,
          "The AI engine is not available for MIDI Extraction." },
        { [] {}, root, "   ", "The AI engine is not available for MIDI Extraction." },
        // A runtime name that climbs out of "runtimes" (here back into it,
        // to an interpreter that exists) is refused as it stands.
        { [] {}, root, "x/../" + version, "The engine manifest names an invalid MIDI runtime (a folder name without path separators or \"..\" is required): x/../" + version },
        { [] {}, root, "..", "The engine manifest names an invalid MIDI runtime (a folder name without path separators or \"..\" is required): .." },
        // Runtime and a script both missing: the runtime is checked first.
        { [&]
          { pythonFile().deleteFile(); engineRoot.getChildFile ("midi_multi_engine.py").deleteFile(); },
          root,
          version,
          "The private MIDI/AI Python runtime is missing: " + pythonFile().getFullPathName() },
        { [&]
          { installRuntime(); },
          root,
          " " + version + "\t",
          "The MIDI engine script is missing: midi_multi_engine.py" },
    };

    for (const auto& c : cases)
    {
        c.arrange();
        juce::String error = "stale";
        EXPECT_FALSE (bridge.startJob (source, vocalJob, c.engineRootPath, c.runtime, error));
        EXPECT_EQ (error, c.expected);
        EXPECT_EQ (bridge.getState(), MidiExtractionBridge::ready);
        EXPECT_EQ (bridge.getStatusText(), "MIDI extraction ready");
        EXPECT_FALSE (midiJob().exists());
    }

    for (const auto& f : bridge.getResultFiles())
        EXPECT_EQ (f, juce::File());
    // Eight result slots exist even before any job has run, and all of them are empty.
    EXPECT_EQ (bridge.getResultFiles().size(), 8);
}

// Covers the successful path: stale output is replaced, the runtime name is trimmed, results are
// published in a fixed order, and stage 1's scratch is gone before stage 2 runs.
TEST_F (MidiBridgeFixture, CompletesRunsStagesInOrderAndCleansUp)
{
    // Left over from an earlier MIDI job on the same vocal job: recreated.
    ASSERT_TRUE (midiJob().getChildFile ("midi").createDirectory());
    ASSERT_TRUE (midiJob().getChildFile ("old.txt").replaceWithText ("old"));

    MidiExtractionBridge bridge;
    // Spaces around the runtime name are trimmed before the runtime is looked up.
    ASSERT_TRUE (start (bridge, "  " + version + " "));
    EXPECT_TRUE (bridge.isBusy());
    ASSERT_TRUE (waitUntilIdle (bridge));

    EXPECT_EQ (bridge.getState(), MidiExtractionBridge::complete) << bridge.getStatusText();
    EXPECT_EQ (bridge.getProgress(), 1.0f);
    EXPECT_EQ (bridge.getStatusText(), "MIDI extraction complete - five MIDI files are ready");

    const auto job = midiJob();
    const auto midi = job.getChildFile ("midi");
    const auto results = bridge.getResultFiles();
    // The order of getResultFiles is the job folder, the midi folder, the five MIDI files and then
    // the log; enumerators such as bassFile and drumsFile index into it.
    const juce::Array<juce::File> expected { job, midi, midi.getChildFile ("drums_type1.mid"), midi.getChildFile ("bass.mid"), midi.getChildFile ("vocal_melody.mid"), midi.getChildFile ("chords.mid"), midi.getChildFile ("complete_type1.mid"), job.getChildFile ("midi_engine.log") };
    EXPECT_EQ (results, expected);

    // Only the midi folder and the log remain; the leftover old.txt and all working files are
    // removed.
    EXPECT_EQ (folderEntries (job), juce::StringArray ({ "midi", "midi_engine.log" }));
    // The bridge creates a runtime cache folder in the jobs root, next to the jobs.
    EXPECT_TRUE (jobsRoot.getChildFile ("_midi_runtime_cache").isDirectory());

    const auto log = logText();
    // The log ends with the validation verdict naming the five parts, and the runner's start line
    // is the first progress line in it.
    EXPECT_TRUE (log.endsWith ("\nMIDI_VALIDATION|PASS|drums|bass|vocal_melody|chords|complete\n"));
    EXPECT_EQ (log.indexOf ("PROGRESS:1:Private MIDI runtime started"), log.indexOf ("PROGRESS:"));
    EXPECT_FALSE (log.containsChar ('\r'));

    // The four stages, in order, with the arguments the engine expects.
    const auto entries = traceEntries();
    ASSERT_EQ (entries.size(), 4);
    const auto jobPath = job.getFullPathName();
    // Stage 1 receives source, output, quality, device and stem mode, and stage 3 asks for bass,
    // vocals and chords.
    const juce::StringArray expectedArgs[] = {
        { "--source", source.getFullPathName(), "--output", jobPath, "--quality", "Hoch", "--device", "auto", "--stem-mode", "detail" },
        { "--project", jobPath },
        { "--project", jobPath, "--bass", "--vocals", "--chords" },
        { "--project", jobPath },
    };
    // Stage 1 runs a helper copy written into the job folder rather than separate.py itself; the
    // other stages run their scripts from the engine root.
    const juce::String expectedFiles[] = { job.getChildFile ("_midi_separate_runtime.py").getFullPathName(),
                                           engineRoot.getChildFile ("analyze_midi.py").getFullPathName(),
                                           engineRoot.getChildFile ("analyze_tonal.py").getFullPathName(),
                                           engineRoot.getChildFile ("midi_multi_engine.py").getFullPathName() };
    for (int i = 0; i < 4; ++i)
    {
        juce::StringArray args;
        for (const auto& a : *entries[i]["argv"].getArray())
            args.add (a.toString());
        EXPECT_EQ (args, expectedArgs[i]) << "stage " << i + 1;
        EXPECT_EQ (entries[i]["file"].toString(), expectedFiles[i]);
    }

    // Stage 1's working folders and helper copy are gone before stage 2.
    juce::StringArray seenByStage2;
    // Each trace entry also lists the job folder's contents as the stage saw them when it started.
    for (const auto& e : *entries[1]["entries"].getArray())
        seenByStage2.add (e.toString());
    for (auto* gone : { "work", "runtime", "_midi_separate_runtime.py" })
        EXPECT_FALSE (seenByStage2.contains (gone)) << gone;
    EXPECT_TRUE (seenByStage2.contains ("stems"));
    EXPECT_TRUE (seenByStage2.contains ("_midi_stage_runner.py"));

    // resetToReady clears the state, the status and every result slot.
    bridge.resetToReady();
    EXPECT_EQ (bridge.getState(), MidiExtractionBridge::ready);
    EXPECT_EQ (bridge.getStatusText(), "MIDI extraction ready");
    for (const auto& f : bridge.getResultFiles())
        EXPECT_EQ (f, juce::File());
}

// Awaits split each stage into points where the test checks progress and status. From the asserted
// values, stage 1 spans 0 to 0.46 and stage 3 starts at 0.62 with a span of 0.30, so 50 % there
// gives 0.62 + 0.5 * 0.30 = 0.77.
TEST_F (MidiBridgeFixture, MapsProgressAndHeartbeatLinesOfEachStage)
{
    setPlan (R"({
        "separate.py": { "steps": [ ["print", "PROGRESS:250:too much"], ["await", "a1"],
                                    ["print", "PROGRESS|-5|x"], ["print", "PROGRESS|"], ["print", "PROGRESS:"],
                                    ["print", "HEARTBEAT|5|separate.py"], ["await", "a2"] ] },
        "analyze_tonal.py": { "steps": [ ["print", "  PROGRESS|50|half  "], ["await", "b1"],
                                         ["print", "HEARTBEAT|37|analyze_tonal.py"], ["await", "b2"],
                                         ["print", "HEARTBEAT|"], ["await", "b3"] ] }
    })");

    MidiExtractionBridge bridge;
    ASSERT_TRUE (start (bridge));
    // Compared with a tolerance because the mapped progress comes from float arithmetic.
    auto progressIs = [&] (float expected)
    { return std::abs (bridge.getProgress() - expected) < 1.0e-5f; };

    // Stage 1: 250 % is capped at the end of the stage's span.
    ASSERT_TRUE (waitFor ([&]
                          { return progressIs (0.46f); }));
    // Until a heartbeat arrives, the status is the stage's title alone.
    EXPECT_EQ (bridge.getState(), MidiExtractionBridge::running);
    EXPECT_EQ (bridge.getStatusText(), "Preparing detailed stems for MIDI");
    release ("a1");

    // Negative or missing percentages change nothing; the heartbeat keeps the progress.
    ASSERT_TRUE (waitFor ([&]
                          { return bridge.getStatusText().endsWith ("engine active 5 s"); }));
    // The heartbeat appends `dot` and the seconds to the stage title, while progress stays at
    // 0.46.
    EXPECT_EQ (bridge.getStatusText(), "Preparing detailed stems for MIDI " + dot + " engine active 5 s");
    EXPECT_TRUE (progressIs (0.46f)) << bridge.getProgress();
    release ("a2");

    // Stage 3: 50 % of its span.
    ASSERT_TRUE (waitFor ([&]
                          { return progressIs (0.77f); }))
        << bridge.getProgress();
    // A new progress line replaces the heartbeat suffix with the bare title.
    EXPECT_EQ (bridge.getStatusText(), "Extracting bass, vocal melody and chords MIDI");
    release ("b1");

    ASSERT_TRUE (waitFor ([&]
                          { return bridge.getStatusText().endsWith ("37 s"); }));
    EXPECT_EQ (bridge.getStatusText(), "Extracting bass, vocal melody and chords MIDI " + dot + " engine active 37 s");
    EXPECT_TRUE (progressIs (0.77f));
    release ("b2");

    // An empty heartbeat shows as 0 s.
    ASSERT_TRUE (waitFor ([&]
                          { return bridge.getStatusText().endsWith (" 0 s"); }));
    EXPECT_EQ (bridge.getStatusText(), "Extracting bass, vocal melody and chords MIDI " + dot + " engine active 0 s");
    release ("b3");

    ASSERT_TRUE (waitUntilIdle (bridge));
    EXPECT_EQ (bridge.getState(), MidiExtractionBridge::complete);
}

// Each case fails a different stage. The status names the stage, its exit code and the last line
// that is neither blank nor a PROGRESS or HEARTBEAT line, and progress stays where the stage's
// last percentage put it.
TEST_F (MidiBridgeFixture, FailedStageQuotesItsLastRealLine)
{
    const juce::String longLine = "Fehler: " + juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xbc"), 392);
    // 400 characters but more bytes, so the cut at 280 counts characters.
    ASSERT_EQ (longLine.length(), 400);

    struct Case
    {
        juce::String plan, expected, lastStage;
        float progress;
    };
    // Case 1 cuts the quoted line to 280 characters plus "...", and the PROGRESS:70 after it gives
    // 0.62 + 0.7 * 0.30 = 0.83. Case 2 printed only a blank line, so the status falls back to the
    // exit code; 20 % of stage 1 is 0.092. Case 3 fails at the runner's 1 % of stage 4: 0.92 +
    // 0.01 * 0.06.
    const Case cases[] = {
        { R"({ "analyze_tonal.py": { "steps": [ ["print", "PROGRESS|60|x"], ["print", ")" + longLine + R"("],
                                                  ["print", "HEARTBEAT|3|x"], ["print", "PROGRESS:70:x"] ], "exit": 2 } })",
          "Tonal MIDI analysis failed (exit 2): " + longLine.substring (0, 280) + "...",
          "analyze_tonal.py",
          0.62f + 0.7f * 0.30f },
        { R"({ "separate.py": { "steps": [ ["print", "PROGRESS|20|x"], ["print", "   "], ["print", "HEARTBEAT|2|x"] ], "exit": 1 } })",
          "MIDI stem separation failed with exit code 1.",
          "separate.py",
          0.2f * 0.46f },
        { R"({ "midi_multi_engine.py": { "no_main": true } })",
          "Multi-engine MIDI comparison failed (exit 1): MIDI engine script has no main(): "
              + engineRoot.getChildFile ("midi_multi_engine.py").getFullPathName(),
          "midi_multi_engine.py",
          0.92f + 0.01f * 0.06f },
    };

    for (const auto& c : cases)
    {
        setPlan (c.plan);
        // The trace is cleared so that stagesRun reflects this case alone.
        traceFile.deleteFile();
        MidiExtractionBridge bridge;
        ASSERT_TRUE (start (bridge));
        ASSERT_TRUE (waitUntilIdle (bridge));

        EXPECT_EQ (bridge.getState(), MidiExtractionBridge::failed);
        EXPECT_EQ (bridge.getStatusText(), c.expected);
        EXPECT_NEAR (bridge.getProgress(), c.progress, 1.0e-5f);
        // The failing stage is the last one traced, so no later stage started.
        EXPECT_EQ (stagesRun()[stagesRun().size() - 1], c.lastStage);
        // The log is on disk and the folder is left for inspection.
        EXPECT_TRUE (logText().contains ("PROGRESS:1:Private MIDI runtime started"));
        // The runner script stays in the job folder.
        EXPECT_TRUE (midiJob().getChildFile ("_midi_stage_runner.py").existsAsFile());
        EXPECT_EQ (bridge.getResultFiles()[MidiExtractionBridge::bassFile], juce::File());
    }
}

TEST_F (MidiBridgeFixture, StageThatClosesItsOutputButKeepsWorkingIsWaitedFor)
{
    // Longer than the bridge's wait for an exit once output has ended.
    setPlan (R"({ "analyze_midi.py": { "steps": [ ["print", "closing output"], ["close_output", 0], ["sleep", 6], ["mkdir", "midi_temp"] ] } })");

    MidiExtractionBridge bridge;
    ASSERT_TRUE (start (bridge));
    ASSERT_TRUE (waitUntilIdle (bridge));

    // All four stages ran and the job completed even though the stage closed its output long
    // before it exited.
    EXPECT_EQ (bridge.getState(), MidiExtractionBridge::complete) << bridge.getStatusText();
    EXPECT_EQ (stagesRun(), juce::StringArray ({ "separate.py", "analyze_midi.py", "analyze_tonal.py", "midi_multi_engine.py" }));
    EXPECT_TRUE (logText().contains ("closing output\n"));
}

// The fake writes bass.mid as a 23-byte or 26-byte file that validation after stage 4 rejects.
TEST_F (MidiBridgeFixture, RejectsMidiFilesThatAreTooShortOrNotMidi)
{
    for (auto* kind : { "short", "riff" })
    {
        setPlan (juce::String (R"({ "midi_multi_engine.py": { "steps": [ ["midi", { "bass.mid": "KIND" }] ] } })").replace ("KIND", kind));
        MidiExtractionBridge bridge;
        ASSERT_TRUE (start (bridge));
        ASSERT_TRUE (waitUntilIdle (bridge));

        const auto bass = midiJob().getChildFile ("midi").getChildFile ("bass.mid");
        EXPECT_EQ (bass.getSize(), juce::String (kind) == "short" ? 23 : 26);
        EXPECT_EQ (bridge.getState(), MidiExtractionBridge::failed) << kind;
        EXPECT_EQ (bridge.getStatusText(), "MIDI extraction finished, but a required Standard MIDI File is missing or invalid: bass.mid");
        // Progress stays at stage 4's 1 %: 0.92 + 0.06 * 0.01.
        EXPECT_NEAR (bridge.getProgress(), 0.92f + 0.06f * 0.01f, 1.0e-5f);
        // The verdict line names the full path of the file that failed.
        EXPECT_TRUE (logText().endsWith ("\nMIDI_VALIDATION|FAIL|" + bass.getFullPathName() + "\n"));

        // Nothing is published or tidied away; the runner is the embedded one, unchanged.
        EXPECT_EQ (bridge.getResultFiles()[MidiExtractionBridge::drumsFile], juce::File());
        EXPECT_TRUE (midiJob().getChildFile ("stems").isDirectory());
        EXPECT_TRUE (midiJob().getChildFile ("midi_temp").isDirectory());
        juce::MemoryBlock written, embedded;
        ASSERT_TRUE (midiJob().getChildFile ("_midi_stage_runner.py").loadFileAsData (written));
        ASSERT_TRUE (juce::File (juce::String (HARLUNE_SOURCE_DIR) + "/engine/resources/midi_stage_runner.py").loadFileAsData (embedded));
        EXPECT_EQ (written, embedded);
        // The runner on disk matches the resource file in the source tree and the embedded copy
        // byte for byte.
        EXPECT_EQ (written, MidiExtractionBridge::getStageRunnerScript());
    }
}

// Cancelling mid-stage must kill the stage and any child it spawned, skip the remaining stages,
// and leave the bridge ready for another job.
TEST_F (MidiBridgeFixture, CancelDuringDrumStageKillsItsProcessTreeAndSkipsTheRest)
{
    setPlan (R"({ "analyze_midi.py": { "steps": [ ["spawn_sleeper", 0], ["print", "before kill"], ["await", "never"] ] } })");

    MidiExtractionBridge bridge;
    ASSERT_TRUE (start (bridge));

    // The stage runner's own heartbeat, two seconds into a silent stage, shows
    // while the stage still runs: lines are handled as they are printed.
    const auto heartbeat = "Detecting tempo and drums MIDI " + dot + " engine active 2 s";
    ASSERT_TRUE (waitFor ([&]
                          { return bridge.getStatusText() == heartbeat; }))
        << bridge.getStatusText();
    EXPECT_EQ (bridge.getState(), MidiExtractionBridge::running);

    // A second start is refused and leaves the running job alone.
    juce::String error;
    EXPECT_FALSE (bridge.startJob (source, vocalJob, engineRoot.getFullPathName(), version, error));
    EXPECT_EQ (error, "A MIDI extraction job is already running.");
    EXPECT_EQ (bridge.getState(), MidiExtractionBridge::running);
    // The refused start did not clear the running job's stems.
    EXPECT_TRUE (midiJob().getChildFile ("stems").isDirectory());

    const auto sleepers = traceEntries ("sleeper");
    ASSERT_EQ (sleepers.size(), 1);
    // Pid of the child the fake spawned, read from the trace.
    const int sleeperPid = sleepers[0]["sleeper"];
    // The child is alive before the cancel, so its disappearance afterwards is due to the cancel.
    ASSERT_FALSE (processIsGone (sleeperPid));

    bridge.cancelJob();
    // The kill walks the stage's process tree first, so on a busy machine
    // the worker may already have ended the job when cancelJob returns.
    if (bridge.getState() == MidiExtractionBridge::cancelling)
        EXPECT_EQ (bridge.getStatusText(), "Cancelling MIDI extraction...");
    ASSERT_TRUE (waitUntilIdle (bridge));

    // After a cancel the bridge returns to ready with progress 0 rather than to failed.
    EXPECT_EQ (bridge.getState(), MidiExtractionBridge::ready);
    EXPECT_EQ (bridge.getProgress(), 0.0f);
    EXPECT_EQ (bridge.getStatusText(), "MIDI extraction cancelled");
    // Stages 3 and 4 were never started.
    EXPECT_EQ (stagesRun(), juce::StringArray ({ "separate.py", "analyze_midi.py" }));
    EXPECT_TRUE (logText().contains ("before kill\n"));
    EXPECT_TRUE (logText().contains ("HEARTBEAT|2|analyze_midi.py"));
    // Gives the child 5 s to exit or become a zombie.
    EXPECT_TRUE (waitFor ([&]
                          { return processIsGone (sleeperPid); },
                          5000))
        << "the stage's child process survived the cancel";

    // The bridge takes the next job after a cancel.
    setPlan ("{}");
    ASSERT_TRUE (start (bridge));
    ASSERT_TRUE (waitUntilIdle (bridge));
    EXPECT_EQ (bridge.getState(), MidiExtractionBridge::complete) << bridge.getStatusText();
}

// Leaving the scope destroys the bridge while stage 1 awaits a flag that is never created.
// Destroying it must end that stage's process tree, which the spawned child's disappearance shows.
TEST_F (MidiBridgeFixture, DestroyingTheBridgeEndsTheRunningStage)
{
    setPlan (R"({ "separate.py": { "steps": [ ["spawn_sleeper", 0], ["await", "never"] ] } })");
    int sleeperPid = 0;
    {
        MidiExtractionBridge bridge;
        ASSERT_TRUE (start (bridge));
        ASSERT_TRUE (waitFor ([&]
                              { return traceEntries ("sleeper").size() == 1; }));
        // Read inside the scope, before the bridge is destroyed.
        sleeperPid = traceEntries ("sleeper")[0]["sleeper"];
    }
    EXPECT_TRUE (waitFor ([&]
                          { return processIsGone (sleeperPid); },
                          5000));
}
#endif
