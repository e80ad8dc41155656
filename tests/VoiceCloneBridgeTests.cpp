/*
 * Runs VoiceCloneBridge against a fake engine that is built in a temporary folder. The engine has
 * a manifest, a symlinked Python interpreter, a copied fake runner script and a scenario JSON
 * whose keys (lines, exitCode, outputBytes, hang and others) decide what each run prints and
 * writes. Each test builds the engine with makeEngine and points the bridge at it through
 * HRL_ENGINE_ROOT. It then starts a system test or a full-song render and waits until both the job
 * and the worker thread have ended. Only then does it check the state, status text, progress,
 * result slots, log files and the arguments the runner recorded.
 */
#include "engine/EngineOutputCollector.h"
#include "engine/VoiceCloneBridge.h"
#include "platform/PlatformPaths.h"
#include "tests/ProcessTestUtils.h"

#include <gtest/gtest.h>

#include <csignal>

using hrl::SystemEnvironment;
using hrl::VoiceCloneBridge;

#if JUCE_WINDOWS
// The fixture needs symbolic links and POSIX signals, so a Windows build compiles only this
// skipped case and still reports the suite.
TEST (VoiceCloneFixture, SkippedOnWindows)
{
    GTEST_SKIP() << hrl::testutils::windowsSkipReason;
}
#else
namespace
{
// Both the missing contract and a differently cased contract produce this text, so the contract
// string must match exactly.
const juce::String tooOldText = "Shared Voice Clone engine is too old for the octave-register selector. "
                                "Install Harlune 11.0.155 / Engine 2.6.75 or newer.";
// The status a bridge built on a complete engine shows before any job runs.
const juce::String readyText = "Voice Clone ready - choose a target voice reference";
// Start calls return this when the target, the project folder or the vocals file is missing,
// before any backend check runs.
const juce::String missingInputText = "Voice Clone source, target reference or project folder is missing.";
// makeEngine writes this value unless a test passes another one, so a default engine always passes
// the contract check.
const juce::String contract = "user-selectable-octave-register-v1";

// Reads the bytes as UTF-8, so non-ASCII paths and translated status texts compare as the same
// characters the bridge produces.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// Writes a zero-filled file of the given size and creates any missing parent folders first.
// Because the file is replaced, touching an existing path resets its size. The fatal assertion
// only returns from this helper, not from the calling test.
void touch (const juce::File& file, juce::int64 bytes = 16)
{
    file.getParentDirectory().createDirectory();
    // The second argument zero-fills the block, so the file content is always the same for a given
    // size.
    juce::MemoryBlock block ((size_t) bytes, true);
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
}

// Builds the manifest JSON with engineVersion and a components object. An empty octaveContract
// leaves the contract key out entirely, which is how the "no contract" case is made.
juce::String manifestText (const juce::String& version, const juce::String& octaveContract)
{
    // The raw objects are owned by the var that wraps them, so nothing here needs deleting.
    auto* root = new juce::DynamicObject();
    root->setProperty ("engineVersion", version);
    auto* components = new juce::DynamicObject();
    if (octaveContract.isNotEmpty())
        components->setProperty ("singerReplacementOctaveSelectionContract", octaveContract);
    components->setProperty ("vocalExtractionRuntime", "cpu");
    root->setProperty ("components", juce::var (components));
    return juce::JSON::toString (juce::var (root));
}

/** A temporary folder with an engine root whose runner is the fake voice
        clone runner, a vocal job folder with its vocals stem, and two target
        voice references. */
struct VoiceCloneFixture : public ::testing::Test
{
    // A fresh, not yet existing name per fixture instance, so repeated runs never share engine or
    // job folders.
    juce::File temp = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("hrl-voice-clone", "", false);
    // The space in this name means every path that reaches the runner's command line contains a
    // space.
    juce::File engineRoot = temp.getChildFile ("engine root");
    // The job folder that receives the logs, the resume state and the manifest written by each
    // run.
    juce::File project = temp.getChildFile (utf8 ("job_0123456789abcdef0123456789abcdef"));
    juce::File vocals = project.getChildFile ("stems/vocals_ai_final.wav");
    // The name holds non-ASCII UTF-8 bytes. The literal is split because a hex escape would
    // otherwise swallow the hex letter that follows it.
    juce::File target = temp.getChildFile (utf8 ("Stimme \xc3\x9c"
                                                 "ber.wav"));
    // A second reference used to show that changing the target clears earlier results.
    juce::File otherTarget = temp.getChildFile ("other voice.wav");

    // Only the inputs are created here. Each test calls makeEngine itself, so it can choose the
    // version and contract or break the engine afterwards.
    void SetUp() override
    {
        temp.createDirectory();
        touch (vocals, 8192);
        touch (target, 8192);
        touch (otherTarget, 8192);
    }

    // Removes everything, including the engine root, the logs and the runner's recorded files, so
    // no state leaks into the next test.
    void TearDown() override { temp.deleteRecursively(); }

    // The bridge finds the engine through this variable.
    // RuntimeNameFallbackInterpreterAndDesktopRoot shows the other way it finds one, through
    // HRL_DESKTOP_ROOT.
    SystemEnvironment environment() const
    {
        return SystemEnvironment::withVariables ({ { "HRL_ENGINE_ROOT", engineRoot.getFullPathName() } });
    }

    /** The runtime named after the version, the runner and Seed-VC. */
    void makeEngine (const juce::String& version = "2.6.75+ref", const juce::String& octaveContract = contract)
    {
        // Calling this again on an existing root overwrites each part, and
        // BackendCheckOrderAndTexts deletes the root before every rebuild.
        engineRoot.createDirectory();
        ASSERT_TRUE (engineRoot.getChildFile ("engine_manifest.json").replaceWithText (manifestText (version, octaveContract)));
        // The main interpreter lives under runtimes, named after the sanitised version, so the
        // version and the path must agree.
        linkPython (mainPythonFor (version));
        const auto script = engineRoot.getChildFile ("render_direct_singing_voice_conversion.py");
        // The fake runner is copied under the script name the bridge launches, so the bridge runs
        // it like the real one.
        ASSERT_TRUE (hrl::testutils::fakeEngineScript ("voiceclone/fake_voice_clone_runner.py").copyFileTo (script));
        // A 16-byte placeholder is enough for the backend check in these tests, which fail with
        // the install message only when this folder is gone.
        touch (hrl::PlatformPaths::venvPython (engineRoot.getChildFile (".seed-vc-venv")));
        // An empty scenario gives the default run, which succeeds with the normal outputs. It also
        // replaces any scenario left from a previous case.
        setScenario ("{}");
    }

    // For example, "2.6.75+ref" maps to runtimes/2.6.75_ref/venv, since runtimeFolderName turns
    // '+' into '_' as the next test shows.
    juce::File mainPythonFor (const juce::String& version) const
    {
        return hrl::PlatformPaths::venvPython (engineRoot.getChildFile ("runtimes")
                                                   .getChildFile (VoiceCloneBridge::runtimeFolderName (version))
                                                   .getChildFile ("venv"));
    }

    // The interpreter the bridge reports, and falls back to, when no runtime folder matches the
    // version.
    juce::File fallbackPython() const
    {
        return hrl::PlatformPaths::venvPython (engineRoot.getChildFile (".venv"));
    }

    // A symlink to the real test interpreter, so the fake runner actually executes. The true
    // argument replaces an existing link instead of failing.
    static void linkPython (const juce::File& location)
    {
        location.getParentDirectory().createDirectory();
        ASSERT_TRUE (juce::File (hrl::testutils::pythonPath()).createSymbolicLink (location, true));
    }

    // Tests may change the scenario between runs on the same bridge. It takes effect when the next
    // run starts.
    void setScenario (const juce::String& json)
    {
        ASSERT_TRUE (engineRoot.getChildFile ("fake_scenario.json").replaceWithText (json));
    }

    /** Every run's arguments from the runner script on. */
    juce::var recordedRuns() const
    {
        // Holds one array per run, in launch order. A missing or unreadable file yields a void
        // var.
        return juce::JSON::parse (engineRoot.getChildFile ("recorded_args.json"));
    }

    // Converts every recorded item to a string so the result can be compared directly against an
    // expected StringArray.
    juce::StringArray recordedArgs (int run) const
    {
        juce::StringArray args;
        const auto runs = recordedRuns();
        if (auto* list = runs[run].getArray())
            for (const auto& item : *list)
                args.add (item.toString());
        return args;
    }

    // Polls every 5 ms and returns false once the deadline passes, so a stuck job fails an ASSERT
    // instead of hanging the suite. The default allows 20 seconds.
    static bool waitFor (const std::function<bool()>& condition, int timeoutMs = 20000)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            juce::Thread::sleep (5);
        }
        return true;
    }

    /** Waits until the job has ended and its worker thread has finished,
            so the next start is accepted. */
    static bool waitUntilFinished (VoiceCloneBridge& bridge)
    {
        // Both conditions are required because the state can already be final while the worker
        // thread is still returning. A start in that window would be refused.
        return waitFor ([&]
                        { return ! bridge.isBusy() && ! bridge.isWorkerRunning(); });
    }

    // The bridge call takes english, autoOctave and shift in a different order from this helper. A
    // refused start is reported with its error text and returns false so the caller's ASSERT stops
    // the test.
    bool startTest (VoiceCloneBridge& bridge, bool autoOctave = true, int shift = 0, bool english = true, const juce::File* targetFile = nullptr)
    {
        juce::String error;
        const bool ok = bridge.startSystemTest (project, vocals, targetFile != nullptr ? *targetFile : target, english, autoOctave, shift, error);
        EXPECT_TRUE (ok) << error;
        return ok;
    }

    // Full renders take no auto-octave argument, so only the shift, the language and the reference
    // vary.
    bool startFull (VoiceCloneBridge& bridge, int shift, bool english = true, const juce::File* targetFile = nullptr)
    {
        juce::String error;
        const bool ok = bridge.startFullSong (project, vocals, targetFile != nullptr ? *targetFile : target, english, shift, error);
        EXPECT_TRUE (ok) << error;
        return ok;
    }

    // The folder where both kinds of run write their audio outputs.
    juce::File stems (const char* name) const { return project.getChildFile ("stems").getChildFile (name); }
};
} // namespace

//==============================================================================
TEST_F (VoiceCloneFixture, BackendCheckOrderAndTexts)
{
    // Each case breaks a freshly built engine and names the exact error that should come back.
    struct Case
    {
        const char* name;
        std::function<void()> breakEngine;
        std::function<juce::String()> expected;
    };

    // Cases that remove two parts show which check runs first, because only the earlier check's
    // text is reported.
    const Case cases[] = {
        { "no engine root", [&]
          { engineRoot.deleteRecursively(); },
          []
          { return juce::String ("Shared Harlune engine folder was not found."); } },
        { "no manifest", [&]
          { engineRoot.getChildFile ("engine_manifest.json").deleteFile(); },
          [&]
          { return "Engine manifest is missing: " + engineRoot.getChildFile ("engine_manifest.json").getFullPathName(); } },
        { "not JSON", [&]
          { engineRoot.getChildFile ("engine_manifest.json").replaceWithText ("{ broken"); },
          []
          { return juce::String ("Engine manifest does not declare engineVersion."); } },
        { "blank version", [&]
          { engineRoot.getChildFile ("engine_manifest.json").replaceWithText (manifestText ("  ", contract)); },
          []
          { return juce::String ("Engine manifest does not declare engineVersion."); } },
        { "no contract", [&]
          { engineRoot.getChildFile ("engine_manifest.json").replaceWithText (manifestText ("2.6.75+ref", {})); },
          []
          { return tooOldText; } },
        { "other contract", [&]
          { engineRoot.getChildFile ("engine_manifest.json").replaceWithText (manifestText ("2.6.75+ref", "User-Selectable-Octave-Register-V1")); },
          []
          { return tooOldText; } },
        // The version is checked before the contract.
        { "neither", [&]
          { engineRoot.getChildFile ("engine_manifest.json").replaceWithText (R"({"components": {}})"); },
          []
          { return juce::String ("Engine manifest does not declare engineVersion."); } },
        // The interpreter is checked first and named by its fallback path.
        { "no interpreter and no runner",
          [&]
          {
              // Removing this link leaves no .venv interpreter either, so the message names the
              // fallback path.
              mainPythonFor ("2.6.75+ref").deleteFile();
              engineRoot.getChildFile ("render_direct_singing_voice_conversion.py").deleteFile();
          },
          [&]
          { return "Main AI runtime for Voice Clone is missing: " + fallbackPython().getFullPathName(); } },
        { "no runner and no Seed-VC",
          [&]
          {
              // With both missing, the runner is reported, so the runner check comes before the
              // runtime check for the .seed-vc-venv interpreter.
              engineRoot.getChildFile ("render_direct_singing_voice_conversion.py").deleteFile();
              engineRoot.getChildFile (".seed-vc-venv").deleteRecursively();
          },
          [&]
          { return "Singer replacement runner is missing: " + engineRoot.getChildFile ("render_direct_singing_voice_conversion.py").getFullPathName(); } },
        // ".." would name the folder above "runtimes" as the runtime.
        { "version that climbs out of the runtimes", [&]
          { engineRoot.getChildFile ("engine_manifest.json").replaceWithText (manifestText ("..", contract)); },
          []
          { return juce::String ("Engine manifest declares an engineVersion that is not a valid runtime folder name: .."); } },
        { "no Seed-VC", [&]
          { engineRoot.getChildFile (".seed-vc-venv").deleteRecursively(); },
          []
          { return juce::String ("Seed-VC Voice Clone runtime is not installed. Run the Harlune VST installer again to install/repair the plugin engine."); } },
    };

    // Every case starts from a complete engine, so exactly the listed breakage causes the failure.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        engineRoot.deleteRecursively();
        makeEngine();
        c.breakEngine();

        VoiceCloneBridge::EngineDescription description;
        juce::String error;
        // The static check and a newly built bridge must agree on the text, so the bridge surfaces
        // the check's error unchanged as its status.
        EXPECT_FALSE (VoiceCloneBridge::checkBackend (environment(), description, error));
        EXPECT_EQ (error, c.expected());

        VoiceCloneBridge bridge (environment());
        EXPECT_EQ (bridge.getState(), VoiceCloneBridge::unavailable);
        EXPECT_FALSE (bridge.isBackendAvailable());
        EXPECT_EQ (bridge.getStatusText(), c.expected());
    }

    engineRoot.deleteRecursively();
    makeEngine();
    VoiceCloneBridge bridge (environment());
    EXPECT_EQ (bridge.getState(), VoiceCloneBridge::ready);
    EXPECT_TRUE (bridge.isBackendAvailable());
    EXPECT_EQ (bridge.getStatusText(), readyText);
    EXPECT_FLOAT_EQ (bridge.getProgress(), 0.0f);
    // 999 is the applied shift before any octave selection has been reported.
    // ResultsSurviveTheSameTargetAndClearForAnother shows it returns after a test start.
    EXPECT_EQ (bridge.getAppliedSemitoneShift(), 999);
    // The result list always has nine slots, even before any job has run.
    EXPECT_EQ (bridge.getResultFiles().size(), 9);
}

TEST_F (VoiceCloneFixture, RuntimeNameFallbackInterpreterAndDesktopRoot)
{
    // Surrounding spaces are trimmed and '+', inner spaces and '/' each become '_', so a version
    // can never create nested folders.
    EXPECT_EQ (VoiceCloneBridge::runtimeFolderName (" 2.6.75+cu121 win/x64 "), "2.6.75_cu121_win_x64");
    // Colons and backslashes are replaced the same way.
    EXPECT_EQ (VoiceCloneBridge::runtimeFolderName ("a:b\\c"), "a_b_c");

    // The runtime named after the sanitised version is the main interpreter.
    makeEngine ("2.6.75+cu121 win/x64");
    VoiceCloneBridge::EngineDescription description;
    juce::String error;
    ASSERT_TRUE (VoiceCloneBridge::checkBackend (environment(), description, error)) << error;
    // The expected path uses the POSIX venv layout, bin/python, which matches the Windows skip
    // above.
    EXPECT_EQ (description.mainPython.getFullPathName(),
               engineRoot.getFullPathName() + "/runtimes/2.6.75_cu121_win_x64/venv/bin/python");
    EXPECT_EQ (description.engineVersion, "2.6.75+cu121 win/x64");
    EXPECT_EQ (description.seedVcPython, hrl::PlatformPaths::venvPython (engineRoot.getChildFile (".seed-vc-venv")));
    EXPECT_EQ (description.runnerScript, engineRoot.getChildFile ("render_direct_singing_voice_conversion.py"));

    // Without it, the engine's .venv interpreter is used.
    engineRoot.getChildFile ("runtimes").deleteRecursively();
    linkPython (fallbackPython());
    ASSERT_TRUE (VoiceCloneBridge::checkBackend (environment(), description, error)) << error;
    EXPECT_EQ (description.mainPython, fallbackPython());
    // After a successful check the error stays empty.
    EXPECT_TRUE (error.isEmpty());

    // Without HRL_ENGINE_ROOT the engine lives in the desktop installation.
    const auto desktop = temp.getChildFile ("desktop");
    desktop.createDirectory();
    // Moving the root away makes HRL_ENGINE_ROOT irrelevant, since the next environment names only
    // the desktop root.
    ASSERT_TRUE (engineRoot.moveFileTo (desktop.getChildFile ("engine")));
    // With only HRL_DESKTOP_ROOT set, the engine is found in that folder's "engine" child.
    const auto desktopEnvironment = SystemEnvironment::withVariables ({ { "HRL_DESKTOP_ROOT", desktop.getFullPathName() } });
    ASSERT_TRUE (VoiceCloneBridge::checkBackend (desktopEnvironment, description, error)) << error;
    EXPECT_EQ (description.engineRoot, desktop.getChildFile ("engine"));
}

TEST_F (VoiceCloneFixture, UnavailableBridgeRepeatsTheCheckAtAStart)
{
    // The manifest lacks the contract key, so the bridge starts out unavailable with the too-old
    // text.
    makeEngine ("2.6.75+ref", {});
    VoiceCloneBridge bridge (environment());
    ASSERT_EQ (bridge.getState(), VoiceCloneBridge::unavailable);
    ASSERT_EQ (bridge.getStatusText(), tooOldText);

    // Missing inputs are refused before any backend check: mending the
    // manifest does not change the state yet.
    engineRoot.getChildFile ("engine_manifest.json").replaceWithText (manifestText ("2.6.75+ref", "user-selectable-octave-register-v0"));
    juce::String error;
    // A missing target reference is refused with the input text.
    EXPECT_FALSE (bridge.startSystemTest (project, vocals, temp.getChildFile ("missing.wav"), true, true, 0, error));
    EXPECT_EQ (error, missingInputText);
    // A project folder that does not exist is refused the same way.
    EXPECT_FALSE (bridge.startFullSong (project.getChildFile ("nope"), vocals, target, true, 0, error));
    EXPECT_EQ (error, missingInputText);
    // A missing vocals file is refused the same way.
    EXPECT_FALSE (bridge.startFullSong (project, project.getChildFile ("nope.wav"), target, true, 0, error));
    EXPECT_EQ (error, missingInputText);

    // A start repeats the check and refuses with its text.
    EXPECT_FALSE (bridge.startSystemTest (project, vocals, target, true, true, 0, error));
    EXPECT_EQ (error, tooOldText);
    EXPECT_EQ (bridge.getState(), VoiceCloneBridge::unavailable);
    EXPECT_EQ (bridge.getStatusText(), tooOldText);

    // Once the engine is mended, the next start goes through.
    engineRoot.getChildFile ("engine_manifest.json").replaceWithText (manifestText ("2.6.75+ref", contract));
    // With the exact contract restored, the start repeats the check, succeeds and marks the
    // backend available.
    ASSERT_TRUE (startTest (bridge));
    EXPECT_TRUE (bridge.isBackendAvailable());
    ASSERT_TRUE (waitUntilFinished (bridge));
    EXPECT_EQ (bridge.getState(), VoiceCloneBridge::testComplete);
}

TEST_F (VoiceCloneFixture, CommandLinesOfTestAndFullRender)
{
    makeEngine();
    VoiceCloneBridge bridge (environment());
    const auto p = project.getFullPathName();
    const auto s = project.getChildFile ("stems").getFullPathName();

    // The runs use auto-octave with 12, then no auto-octave with 48 in German, then a full render
    // with -40 in German.
    ASSERT_TRUE (startTest (bridge, true, 12, true));
    ASSERT_TRUE (waitUntilFinished (bridge));
    ASSERT_TRUE (startTest (bridge, false, 48, false));
    ASSERT_TRUE (waitUntilFinished (bridge));
    ASSERT_TRUE (startFull (bridge, -40, false));
    ASSERT_TRUE (waitUntilFinished (bridge));
    ASSERT_EQ (bridge.getState(), VoiceCloneBridge::fullComplete);

    const juce::StringArray common = {
        engineRoot.getChildFile ("render_direct_singing_voice_conversion.py").getFullPathName(),
        "--engine-root",
        engineRoot.getFullPathName(),
        "--performance-reference",
        vocals.getFullPathName(),
        "--target-voice",
        target.getFullPathName(),
    };

    juce::StringArray autoTest (common);
    // A system test adds a raw output, a 12-second preview, a 240-second idle and 900-second
    // maximum bridge limit, and the auto-octave flag in place of a shift.
    autoTest.addArray ({ "--raw-output", s + "/vocals_singer_replaced_systemtest_raw_seedvc.wav", "--performance-source-output", s + "/singer_replacement_systemtest_source.wav", "--output", s + "/vocals_singer_replaced_systemtest.wav", "--manifest", p + "/singer_replacement_systemtest.json", "--device", "auto", "--preview-duration", "12.0", "--chunk-seconds", "20", "--chunk-overlap-seconds", "1.5", "--resume-state", p + "/voice_clone_systemtest_resume.json", "--diffusion-steps", "40", "--silence-threshold-db", "-50", "--source-audio-mix", "0", "--generated-consonant-clarity", "0.08", "--bridge-idle-timeout-seconds", "240", "--bridge-max-runtime-seconds", "900", "--auto-octave-shift", "--ui-language", "en" });
    EXPECT_EQ (recordedArgs (0), autoTest);

    // Without auto-octave the test passes the clamped shift instead.
    juce::StringArray shiftedTest (autoTest);
    shiftedTest.removeString ("--auto-octave-shift");
    // Inserting twice at size()-2 keeps the order: the flag first lands before "--ui-language",
    // then "36" lands between the flag and "--ui-language".
    shiftedTest.insert (shiftedTest.size() - 2, "--semi-tone-shift");
    shiftedTest.insert (shiftedTest.size() - 2, "36");
    shiftedTest.set (shiftedTest.size() - 1, "de");
    EXPECT_EQ (recordedArgs (1), shiftedTest);

    juce::StringArray full (common);
    // The full render has no raw output or preview duration and uses 1200-second idle and
    // 21600-second maximum limits. Its -40 shift is clamped to -36, the same magnitude limit as
    // the test.
    full.addArray ({ "--performance-source-output", s + "/singer_replacement_aligned_performance.wav", "--output", s + "/vocals_singer_replaced_preview.wav", "--manifest", p + "/singer_replacement_10.19.json", "--device", "auto", "--chunk-seconds", "20", "--chunk-overlap-seconds", "1.5", "--resume-state", p + "/voice_clone_full_resume.json", "--diffusion-steps", "40", "--silence-threshold-db", "-50", "--source-audio-mix", "0", "--generated-consonant-clarity", "0.08", "--bridge-idle-timeout-seconds", "1200", "--bridge-max-runtime-seconds", "21600", "--semi-tone-shift", "-36", "--ui-language", "de" });
    EXPECT_EQ (recordedArgs (2), full);

    // A full render never passes the auto-octave flag, whatever the caller had in mind.
    VoiceCloneBridge::JobDescription job;
    job.kind = VoiceCloneBridge::fullSong;
    job.autoOctave = true;
    job.semitoneShift = 7;
    // A default engine description is enough, since only the job arguments are inspected.
    const auto line = VoiceCloneBridge::buildCommandLine ({}, job, VoiceCloneBridge::getJobPaths (VoiceCloneBridge::fullSong, project));
    EXPECT_FALSE (line.contains ("--auto-octave-shift"));
    EXPECT_EQ (line[line.indexOf ("--semi-tone-shift") + 1], "7");
    // Entries 1 to 3 are the Python options for UTF-8 mode and unbuffered output, placed after the
    // first entry and before the script.
    EXPECT_EQ (line.joinIntoString (" ", 1, 3), "-X utf8 -u");
}

TEST_F (VoiceCloneFixture, ResultsSurviveTheSameTargetAndClearForAnother)
{
    makeEngine();
    // A tagged octave-selection line reports -1 octave, a -12 semitone shift and a register delta
    // of -11.25.
    setScenario (R"({"lines": ["VOICE_OCTAVE_SELECTION|{\"appliedOctaves\": -1, \"semiToneShift\": -12, \"registerDeltaSemitones\": -11.25}"]})");
    VoiceCloneBridge bridge (environment());

    ASSERT_TRUE (startTest (bridge));
    ASSERT_TRUE (waitUntilFinished (bridge));
    ASSERT_EQ (bridge.getState(), VoiceCloneBridge::testComplete);
    EXPECT_EQ (bridge.getStatusText(), "12-second Voice Clone test ready - listen before approving the full song");
    EXPECT_FLOAT_EQ (bridge.getProgress(), 1.0f);
    // The applied shift and register delta come from the tagged line, not from the requested shift
    // of 0.
    EXPECT_EQ (bridge.getAppliedSemitoneShift(), -12);
    EXPECT_DOUBLE_EQ (bridge.getRegisterDeltaSemitones(), -11.25);

    // Slot 0 is the target, slots 1 to 4 are the test's outputs and manifest, slots 5 to 7 belong
    // to the full render and slot 8 is the current log.
    const juce::Array<juce::File> afterTest {
        target,
        stems ("vocals_singer_replaced_systemtest.wav"),
        stems ("vocals_singer_replaced_systemtest_raw_seedvc.wav"),
        stems ("singer_replacement_systemtest_source.wav"),
        project.getChildFile ("singer_replacement_systemtest.json"),
        {},
        {},
        {},
        project.getChildFile ("voice_clone_systemtest.log"),
    };
    EXPECT_EQ (bridge.getResultFiles(), afterTest);

    // The full render with the approved test's shift keeps the test's entries.
    setScenario ("{}");
    // Approving the test means passing its applied shift, here -12, to the full render.
    ASSERT_TRUE (startFull (bridge, bridge.getAppliedSemitoneShift()));
    EXPECT_EQ (bridge.getAppliedSemitoneShift(), -12); // only a test start forgets the selection
    ASSERT_TRUE (waitUntilFinished (bridge));
    ASSERT_EQ (bridge.getState(), VoiceCloneBridge::fullComplete);
    EXPECT_EQ (bridge.getStatusText(), "Voice Clone complete - new vocals are ready");

    auto afterFull = afterTest;
    // Only the full render's slots and the log slot change. The test's entries survive because the
    // target is the same.
    afterFull.set (5, stems ("vocals_singer_replaced_preview.wav"));
    afterFull.set (6, stems ("singer_replacement_aligned_performance.wav"));
    afterFull.set (7, project.getChildFile ("singer_replacement_10.19.json"));
    afterFull.set (8, project.getChildFile ("voice_clone_full.log"));
    EXPECT_EQ (bridge.getResultFiles(), afterFull);
    // The second recorded run is this full render, and it received the approved -12.
    EXPECT_EQ (recordedArgs (1)[recordedArgs (1).indexOf ("--semi-tone-shift") + 1], "-12");

    // Another target clears everything at the start; a failing run publishes nothing.
    setScenario (R"({"exitCode": 1, "outputBytes": -1})");
    ASSERT_TRUE (startFull (bridge, 0, true, &otherTarget));
    ASSERT_TRUE (waitUntilFinished (bridge));
    ASSERT_EQ (bridge.getState(), VoiceCloneBridge::failed);
    juce::Array<juce::File> cleared;
    // A resized array holds default File objects, which is what an empty slot looks like.
    cleared.resize (9);
    cleared.set (0, otherTarget);
    // On failure only the target and the log slot stay set, because the log still documents the
    // failed run.
    cleared.set (8, project.getChildFile ("voice_clone_full.log"));
    EXPECT_EQ (bridge.getResultFiles(), cleared);

    // A new test forgets the octave selection; resetResults clears everything.
    setScenario (R"({"hang": true})");
    ASSERT_TRUE (startTest (bridge, true, 0, true, &otherTarget));
    // A test start clears the selection at once, before the runner prints anything.
    EXPECT_EQ (bridge.getAppliedSemitoneShift(), 999);
    EXPECT_DOUBLE_EQ (bridge.getRegisterDeltaSemitones(), 0.0);
    // Results cannot be cleared under a running job, so the new target is still listed.
    bridge.resetResults(); // ignored while busy
    EXPECT_EQ (bridge.getResultFiles()[0], otherTarget);
    bridge.cancelJob();
    ASSERT_TRUE (waitUntilFinished (bridge));
    // Once the worker has finished, resetResults empties every slot, the target included, and
    // returns the state to ready.
    bridge.resetResults();
    juce::Array<juce::File> empty;
    empty.resize (9);
    EXPECT_EQ (bridge.getResultFiles(), empty);
    EXPECT_EQ (bridge.getState(), VoiceCloneBridge::ready);
}

TEST_F (VoiceCloneFixture, StartRightAfterTheFinalStateIsAccepted)
{
    // An approval that follows the test's final state at once must not find the
    // previous worker still returning.
    makeEngine();
    VoiceCloneBridge bridge (environment());
    // The starts alternate test and full. Each one waits only until the job is no longer busy, so
    // the next start can arrive while the previous worker is still returning.
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_TRUE (i % 2 == 0 ? startTest (bridge) : startFull (bridge, -12));
        ASSERT_TRUE (waitFor ([&]
                              { return ! bridge.isBusy(); }));
        EXPECT_EQ (bridge.getState(), i % 2 == 0 ? VoiceCloneBridge::testComplete : VoiceCloneBridge::fullComplete);
    }
    // Waiting for the worker here keeps TearDown from deleting the folders under a running thread.
    ASSERT_TRUE (waitUntilFinished (bridge));
}

TEST_F (VoiceCloneFixture, OutputSizeAndExitCodeDecideTheOutcome)
{
    makeEngine();
    VoiceCloneBridge bridge (environment());

    struct Case
    {
        const char* scenario;
        int state;
        const char* text;
    };

    // 4095 bytes is below the accepted size and 4096 is accepted, so the limit is a 4096-byte
    // minimum. Tagged PROGRESS and HEARTBEAT lines are skipped when the failure text picks the
    // last plain line.
    const Case cases[] = {
        { R"({"outputBytes": 4095, "lines": ["PROGRESS|90|Writing", "render finished", "HEARTBEAT|cpu|3"]})",
          VoiceCloneBridge::failed,
          "Voice Clone failed (exit 0): render finished" },
        { R"({"outputBytes": 4095, "lines": ["PROGRESS|90|Writing"]})",
          VoiceCloneBridge::failed,
          "Voice Clone failed with exit code 0. See the Voice Clone log for details." },
        { R"({"outputBytes": 4096})", VoiceCloneBridge::testComplete, "12-second Voice Clone test ready - listen before approving the full song" },
        { R"({"exitCode": 3, "lines": ["DIRECT_SVC_ERROR: target voice is silent", "Traceback (most recent call last):", "  boom"]})",
          VoiceCloneBridge::failed,
          "Voice Clone failed (exit 3): DIRECT_SVC_ERROR: target voice is silent" },
    };

    // One bridge serves every case, so each outcome must also leave it able to start the next run.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scenario);
        setScenario (c.scenario);
        ASSERT_TRUE (startTest (bridge));
        ASSERT_TRUE (waitUntilFinished (bridge));
        EXPECT_EQ (bridge.getState(), c.state);
        EXPECT_EQ (bridge.getStatusText(), c.text);
    }

    // A failure keeps the progress reached; the log holds the whole output.
    setScenario (R"({"outputBytes": 100, "lines": ["PROGRESS|60|Rendering", "last words"]})");
    ASSERT_TRUE (startTest (bridge));
    ASSERT_TRUE (waitUntilFinished (bridge));
    EXPECT_FLOAT_EQ (bridge.getProgress(), 0.60f);
    // The log stores every output line, tagged or not, each followed by a newline.
    EXPECT_EQ (project.getChildFile ("voice_clone_systemtest.log").loadFileAsString(), "PROGRESS|60|Rendering\nlast words\n");
}

TEST_F (VoiceCloneFixture, OnlyAnOutputWrittenByThisRunCounts)
{
    makeEngine();
    VoiceCloneBridge bridge (environment());

    // The same sequence runs once for system tests and once for full renders against each kind's
    // own output file.
    for (const bool test : { true, false })
    {
        SCOPED_TRACE (test ? "system test" : "full render");
        const auto output = stems (test ? "vocals_singer_replaced_systemtest.wav" : "vocals_singer_replaced_preview.wav");
        // The sibling "<name>.previous.wav" is where an earlier output is kept while a new run may
        // be writing.
        const auto previous = output.getSiblingFile (output.getFileNameWithoutExtension() + ".previous.wav");
        const auto run = [&] (const juce::File& reference)
        { return test ? startTest (bridge, true, 0, true, &reference) : startFull (bridge, 0, true, &reference); };

        // A run with reference A writes its output.
        setScenario (R"({"outputBytes": 8192})");
        ASSERT_TRUE (run (target));
        ASSERT_TRUE (waitUntilFinished (bridge));
        ASSERT_EQ (bridge.getState(), test ? VoiceCloneBridge::testComplete : VoiceCloneBridge::fullComplete);

        // A run with reference B that exits 0 without writing anything fails;
        // A's output stays where it was.
        setScenario (R"({"outputBytes": -1})");
        ASSERT_TRUE (run (otherTarget));
        ASSERT_TRUE (waitUntilFinished (bridge));
        EXPECT_EQ (bridge.getState(), VoiceCloneBridge::failed);
        EXPECT_EQ (bridge.getStatusText(), "Voice Clone failed with exit code 0. See the Voice Clone log for details.");
        // The earlier file is not reported as this run's result.
        EXPECT_EQ (bridge.getResultFiles()[test ? VoiceCloneBridge::testOutputEntry : VoiceCloneBridge::fullOutputEntry], juce::File());
        EXPECT_EQ (output.getSize(), 8192);
        EXPECT_FALSE (previous.exists());

        // A cancelled run that had begun to write: A's output comes back.
        setScenario (R"({"outputBytes": 5000, "hang": true})");
        ASSERT_TRUE (run (otherTarget));
        ASSERT_TRUE (waitFor ([&]
                              { return output.getSize() == 5000; }));
        EXPECT_EQ (previous.getSize(), 8192);
        bridge.cancelJob();
        ASSERT_TRUE (waitUntilFinished (bridge));
        EXPECT_EQ (bridge.getStatusText(), "Voice Clone cancelled");
        // Cancelling moves A's 8192-byte file back over the partial output and removes the backup.
        EXPECT_EQ (output.getSize(), 8192);
        EXPECT_FALSE (previous.exists());

        // A run that writes its own output replaces A's.
        setScenario (R"({"outputBytes": 6000})");
        ASSERT_TRUE (run (otherTarget));
        ASSERT_TRUE (waitUntilFinished (bridge));
        EXPECT_EQ (bridge.getState(), test ? VoiceCloneBridge::testComplete : VoiceCloneBridge::fullComplete);
        EXPECT_EQ (output.getSize(), 6000);
        EXPECT_FALSE (previous.exists());
    }
}

TEST_F (VoiceCloneFixture, ChildThatKeepsPrintingCannotHoldTheJob)
{
    makeEngine();
    // The runner starts a child that keeps printing, which must not keep the job alive or grow the
    // log without bound.
    setScenario (R"({"chatterChild": true})");
    VoiceCloneBridge bridge (environment());
    ASSERT_TRUE (startTest (bridge));

    // A longer 60-second limit allows for the flood of output before the job ends.
    ASSERT_TRUE (waitFor ([&]
                          { return ! bridge.isBusy() && ! bridge.isWorkerRunning(); },
                          60000))
        << "the job did not end";
    EXPECT_EQ (bridge.getState(), VoiceCloneBridge::testComplete) << bridge.getStatusText();
    // The log is capped at a head, two tails and 200 bytes of slack, using the collector's own
    // size constants.
    EXPECT_LE (project.getChildFile ("voice_clone_systemtest.log").getSize(),
               hrl::EngineOutputCollector::defaultLogHeadBytes + 2 * (juce::int64) hrl::EngineOutputCollector::defaultTailBytes + 200);

    // The runner writes the printing child's pid into the engine root.
    const auto chatterPid = engineRoot.getChildFile ("chatter_pid.txt").loadFileAsString().getIntValue();
    ASSERT_GT (chatterPid, 0);
    EXPECT_TRUE (hrl::testutils::waitUntilGone (chatterPid, 5000)) << "the printing child outlived the job";
    // If the child survived, it is killed so it does not outlive the test run.
    if (hrl::testutils::isProcessAlive (chatterPid))
        ::kill (chatterPid, SIGKILL);
}

TEST_F (VoiceCloneFixture, ErrorLineFarBeforeTheEndStillDecidesTheFailureText)
{
    // Only a bounded tail of the output stays in memory; the decisive error
    // line, printed before megabytes of further output, is still quoted, and
    // the log on disk holds everything.
    makeEngine();
    // The error line comes first and is followed by about 4 MB of flood output, far more than the
    // in-memory tail holds.
    setScenario (R"({"lines": ["DIRECT_SVC_ERROR: CUDA out of memory", "PROGRESS|70|Retrying"], "floodBytes": 4000000, "exitCode": 1, "outputBytes": -1})");
    VoiceCloneBridge bridge (environment());
    ASSERT_TRUE (startTest (bridge));
    ASSERT_TRUE (waitUntilFinished (bridge));
    EXPECT_EQ (bridge.getState(), VoiceCloneBridge::failed);
    EXPECT_EQ (bridge.getStatusText(), "Voice Clone failed (exit 1): DIRECT_SVC_ERROR: CUDA out of memory");
    // The last PROGRESS line, 70, still sets the progress even though it came before the flood.
    EXPECT_FLOAT_EQ (bridge.getProgress(), 0.70f);

    const auto log = project.getChildFile ("voice_clone_systemtest.log");
    EXPECT_GT (log.getSize(), 4000000);
    juce::FileInputStream in (log);
    // The log keeps the head of the output, so its first line is the error line.
    EXPECT_EQ (in.readNextLine(), "DIRECT_SVC_ERROR: CUDA out of memory");
}

TEST_F (VoiceCloneFixture, TaggedLinesDriveStatusDeviceAndOctaveWhileTheRunnerRuns)
{
    makeEngine();
    // The runner prints these lines and then waits for a file named "go", so every effect must
    // appear while the process is still running. The object entry shows that lines may also be
    // given as {"line": ...}.
    setScenario (R"({"lines": [
        "PROGRESS|25|CUDA: GPU 0",
        "HEARTBEAT|cuda|42",
        "DEVICE|cuda|ignored",
        {"line": "VOICE_OCTAVE_SELECTION|{\"appliedOctaves\": 2, \"semiToneShift\": 48, \"registerDeltaSemitones\": 23.5}"},
        "CHUNK|3|10",
        "HEARTBEAT|cuda|42"],
        "waitForFile": "go"})");

    VoiceCloneBridge bridge (environment());
    ASSERT_TRUE (startTest (bridge, true, 0, true));

    // All of this is seen while the runner still waits, not at its exit.
    ASSERT_TRUE (waitFor ([&]
                          { return bridge.getStatusText().contains ("| active for 42 s") && bridge.getProgress() > 0.348f; }));
    EXPECT_EQ (bridge.getState(), VoiceCloneBridge::testRunning);
    // The device name comes from the first PROGRESS message. The DEVICE line does not replace it
    // either.
    EXPECT_EQ (bridge.getDeviceName(), "GPU 0"); // the heartbeat does not replace a known name
    // The reported 48 is clamped to 36, the same limit the command line uses.
    EXPECT_EQ (bridge.getAppliedSemitoneShift(), 36);
    EXPECT_DOUBLE_EQ (bridge.getRegisterDeltaSemitones(), 23.5);
    EXPECT_NEAR (bridge.getProgress(), 0.350f, 1.0e-5);
    EXPECT_EQ (bridge.getStatusText(), "Singer replacement is running on GPU/CUDA | active for 42 s");

    // A language switch re-renders the heartbeat text with the same seconds.
    bridge.setUiLanguage (false);
    EXPECT_EQ (bridge.getStatusText(), utf8 ("S\xc3\xa4nger-Austausch l\xc3\xa4uft auf GPU/CUDA | aktiv seit 42 s"));
    bridge.setUiLanguage (true);
    EXPECT_EQ (bridge.getStatusText(), "Singer replacement is running on GPU/CUDA | active for 42 s");

    touch (engineRoot.getChildFile ("go"));
    ASSERT_TRUE (waitUntilFinished (bridge));
    EXPECT_EQ (bridge.getState(), VoiceCloneBridge::testComplete);
    // The device name stays for display after the job; a new start clears it.
    EXPECT_EQ (bridge.getDeviceName(), "GPU 0");
    // With a HEARTBEAT first and no message-derived name, the generic GPU name is shown. The
    // underscore in the PROGRESS message is shown as a space.
    setScenario (R"({"lines": ["HEARTBEAT|cuda|1", "PROGRESS|50|Rendering_now"], "waitForFile": "go2"})");
    ASSERT_TRUE (startTest (bridge, true, 0, true));
    ASSERT_TRUE (waitFor ([&]
                          { return bridge.getStatusText() == "Rendering now"; }));
    EXPECT_EQ (bridge.getDeviceName(), "NVIDIA GPU");

    // A runner message in the job language gives way to the generic text in the other one.
    bridge.setUiLanguage (false);
    EXPECT_EQ (bridge.getStatusText(), "Voice Clone wird verarbeitet...");
    touch (engineRoot.getChildFile ("go2"));
    ASSERT_TRUE (waitUntilFinished (bridge));
}

TEST_F (VoiceCloneFixture, CancelEndsTheRunnerAndItsChildAndKeepsTheLog)
{
    makeEngine();
    // The runner spawns a child, records its pid, prints chunk 1 of 4 and hangs, so cancellation
    // has to end both processes.
    setScenario (R"({"spawnChild": true, "lines": ["PROGRESS|30|Rendering_chunks", "partial output line", "CHUNK|1|4"], "hang": true})");
    VoiceCloneBridge bridge (environment());
    ASSERT_TRUE (startTest (bridge));

    ASSERT_TRUE (waitFor ([&]
                          { return bridge.getStatusText() == "Voice Clone chunk 1/4 active"; }));
    const auto childPid = engineRoot.getChildFile ("child_pid.txt").loadFileAsString().getIntValue();
    ASSERT_GT (childPid, 0);

    juce::String error;
    // A second start is refused while a job runs, whatever its kind or inputs.
    EXPECT_FALSE (bridge.startFullSong (project, vocals, target, true, 0, error));
    EXPECT_EQ (error, "A Voice Clone job is already running.");

    bridge.cancelJob();
    // The kill walks the runner's process tree first, so on a busy machine
    // the worker may already have ended the job when cancelJob returns.
    if (bridge.getState() == VoiceCloneBridge::cancelling)
    {
        EXPECT_EQ (bridge.getStatusText(), "Cancelling Voice Clone...");
        EXPECT_FLOAT_EQ (bridge.getProgress(), 0.30f);
    }
    else
    {
        EXPECT_EQ (bridge.getStatusText(), "Voice Clone cancelled");
    }

    // After cancelling, the bridge returns to ready, resets progress to 0 and keeps the cancelled
    // text.
    ASSERT_TRUE (waitUntilFinished (bridge));
    EXPECT_EQ (bridge.getState(), VoiceCloneBridge::ready);
    EXPECT_EQ (bridge.getStatusText(), "Voice Clone cancelled");
    EXPECT_FLOAT_EQ (bridge.getProgress(), 0.0f);
    EXPECT_TRUE (hrl::testutils::waitUntilGone (childPid, 2000));

    const auto logText = project.getChildFile ("voice_clone_systemtest.log").loadFileAsString();
    // The log is kept after cancelling and holds the child-pid line first, followed by every line
    // printed before the cancel.
    EXPECT_EQ (logText, "CHILD_PID|" + juce::String (childPid) + "\nPROGRESS|30|Rendering_chunks\npartial output line\nCHUNK|1|4\n");
    // The cancelled run publishes no test output in slot 1.
    EXPECT_TRUE (bridge.getResultFiles()[1] == juce::File());
}

TEST_F (VoiceCloneFixture, DestroyingTheBridgeDuringAJobEndsTheRunner)
{
    makeEngine();
    setScenario (R"({"spawnChild": true, "hang": true})");
    const auto pidFile = engineRoot.getChildFile ("child_pid.txt");
    // The pid is read inside the scope, while the child runs, and checked after the bridge is
    // gone.
    int childPid = 0;
    {
        // The bridge's destructor runs at the closing brace while the job still hangs.
        VoiceCloneBridge bridge (environment());
        ASSERT_TRUE (startFull (bridge, 0));
        ASSERT_TRUE (waitFor ([&]
                              { return pidFile.loadFileAsString().getIntValue() > 0; }));
        childPid = pidFile.loadFileAsString().getIntValue();
    }
    // The spawned child must disappear after the bridge is destroyed, and the log written so far
    // must remain.
    EXPECT_TRUE (hrl::testutils::waitUntilGone (childPid, 2000));
    EXPECT_TRUE (project.getChildFile ("voice_clone_full.log").loadFileAsString().startsWith ("CHILD_PID|"));
}

TEST_F (VoiceCloneFixture, ProcessThatCannotStartFails)
{
    makeEngine();
    VoiceCloneBridge bridge (environment());
    // The interpreter vanishes after the check: the launch itself fails.
    mainPythonFor ("2.6.75+ref").deleteFile();
    ASSERT_TRUE (startTest (bridge));
    ASSERT_TRUE (waitUntilFinished (bridge));
    EXPECT_EQ (bridge.getState(), VoiceCloneBridge::failed);
    EXPECT_EQ (bridge.getStatusText(), "Voice Clone process could not be started.");
    // A launch that never started leaves no log file behind.
    EXPECT_FALSE (project.getChildFile ("voice_clone_systemtest.log").exists());
}
#endif
