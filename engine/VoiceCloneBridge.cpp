/*
 * Runs a Voice Clone render as a child Python process on a worker thread and publishes its state,
 * progress, status text and result files for other threads to read. checkBackend finds the engine
 * folder, checks its manifest and locates the interpreters and runner script, and refreshBackend
 * stores the outcome. startJob checks the request, copies the job and engine description under
 * statusLock, sets a queued state and hands those copies to runJob on the worker. runJob sets the
 * earlier output aside, launches the command built by buildCommandLine, feeds each output line
 * through handleLine, and at exit either records the results or puts the earlier output back.
 * Atomics hold state, progress and activity time, while statusLock guards the text, device name,
 * results, engine and job.
 */
#include "engine/VoiceCloneBridge.h"

#include "engine/BridgeStatusPublisher.h"
#include "engine/EngineJobControl.h"
#include "engine/EngineLocation.h"
#include "engine/EngineOutputCollector.h"
#include "platform/ChildProcessRunner.h"
#include "platform/PlatformPaths.h"
#include "platform/RegularFile.h"

#include <cmath>

namespace hrl
{
namespace
{
    // checkBackend accepts an engine only when the manifest's
    // components.singerReplacementOctaveSelectionContract, after trimming, equals this string
    // exactly.
    const char* const octaveContract = "user-selectable-octave-register-v1";

    // A target reference that differs only in letter case counts as the same file, so startJob
    // keeps the results listed for it.
    bool pathsEqualIgnoringCase (const juce::File& a, const juce::File& b)
    {
        return a.getFullPathName().equalsIgnoreCase (b.getFullPathName());
    }

    // Every run of a kind writes the same output name. While a run is under
    // way the earlier output waits beside it under this name, so that only a
    // file this run wrote can count as its result, and a run that fails
    // still leaves the earlier output in place.
    juce::File previousOutputFile (const juce::File& output)
    {
        // For example "stems/vocals_singer_replaced_preview.wav" becomes
        // "stems/vocals_singer_replaced_preview.previous.wav" in the same folder.
        return output.getSiblingFile (output.getFileNameWithoutExtension() + ".previous" + output.getFileExtension());
    }

    // Returns false only when a file at the output name cannot be deleted or moved aside; runJob
    // then fails the job before any process is launched.
    bool setPreviousOutputAside (const juce::File& output)
    {
        const auto previous = previousOutputFile (output);

        // Left by a run that never finished (the host ended): the file at the
        // output name was never confirmed, the one set aside was.
        if (previous.existsAsFile())
            return ! output.exists() || output.deleteFile();

        // With no earlier output there is nothing to move, and the call succeeds.
        return ! output.exists() || output.moveFileTo (previous);
    }

    // Used on every path that ends without a confirmed result, after setPreviousOutputAside
    // succeeded; when nothing was set aside the output name is left empty.
    void restorePreviousOutput (const juce::File& output)
    {
        const auto previous = previousOutputFile (output);
        output.deleteFile(); // whatever this run left there is not a result
        if (previous.existsAsFile())
            previous.moveFileTo (output);
    }
} // namespace

//==============================================================================
VoiceCloneBridge::VoiceCloneBridge() : VoiceCloneBridge (SystemEnvironment::systemDefault()) {}

// results is sized to resultCount before anything sets entries, so each entry index addresses its
// own slot instead of set() appending past the end.
VoiceCloneBridge::VoiceCloneBridge (SystemEnvironment environmentToUse)
    : environment (std::move (environmentToUse))
{
    results.resize (resultCount);
    refreshBackend();
}

// cancelJob signals the current job's control only while a job is busy; stopping the worker
// afterwards makes later publish calls from runJob refuse to touch this object.
VoiceCloneBridge::~VoiceCloneBridge()
{
    cancelJob();
    worker.stop();
}

//==============================================================================
juce::String VoiceCloneBridge::getStateName (int stateCode)
{
    // Any code not listed here, including one outside the state set, yields "unknown".
    switch (stateCode)
    {
        case unavailable:
            return "unavailable";
        case ready:
            return "ready";
        case testQueued:
            return "testQueued";
        case testRunning:
            return "testRunning";
        case testComplete:
            return "testComplete";
        case fullQueued:
            return "fullQueued";
        case fullRunning:
            return "fullRunning";
        case fullComplete:
            return "fullComplete";
        case cancelling:
            return "cancelling";
        case failed:
            return "failed";
        default:
            return "unknown";
    }
}

bool VoiceCloneBridge::isBusy() const noexcept
{
    // A single atomic load keeps the five comparisons on one value; cancelling counts as busy, so
    // no new job starts until the worker publishes its final state.
    const auto s = state.load();
    return s == testQueued || s == testRunning || s == fullQueued || s == fullRunning || s == cancelling;
}

juce::String VoiceCloneBridge::getStatusText() const
{
    const juce::ScopedLock sl (statusLock);
    return statusText;
}

juce::String VoiceCloneBridge::getDeviceName() const
{
    const juce::ScopedLock sl (statusLock);
    return deviceName;
}

juce::Array<juce::File> VoiceCloneBridge::getResultFiles() const
{
    const juce::ScopedLock sl (statusLock);
    return results;
}

VoiceCloneBridge::EngineDescription VoiceCloneBridge::getEngineDescription() const
{
    const juce::ScopedLock sl (statusLock);
    return engine;
}

double VoiceCloneBridge::getSecondsSinceLastOutput() const
{
    // Returns 0 while idle and before the worker records activity, since startJob resets
    // lastOutputMs to 0. Example: last activity 10,000 ms, now 12,500 ms gives 2.5 seconds; jmax
    // keeps a clock step backwards from going negative.
    const auto last = lastOutputMs.load();
    if (! isBusy() || last <= 0)
        return 0.0;
    return juce::jmax (0.0, (double) (juce::Time::currentTimeMillis() - last) / 1000.0);
}

void VoiceCloneBridge::storeProgress (float value) noexcept
{
    // Clamps into [0, 1]; for example 1.3 is stored as 1.0 and -0.2 as 0.0.
    progress.store (juce::jlimit (0.0f, 1.0f, value));
}

// State and progress are atomics written outside the lock; the text is written under statusLock.
// Clearing deviceStatusFlag marks the text as a plain message, not a heartbeat line that
// setUiLanguage would rebuild.
void VoiceCloneBridge::setStatus (int newState, float newProgress, const juce::String& text)
{
    state.store (newState);
    storeProgress (newProgress);

    const juce::ScopedLock sl (statusLock);
    deviceStatusFlag = false;
    statusText = text;
}

//==============================================================================
juce::String VoiceCloneBridge::runtimeFolderName (const juce::String& engineVersion)
{
    // Trims, then replaces spaces, '+', ':', '/' and '\\' with '_'; for example " a b+c:d "
    // becomes "a_b_c_d".
    auto name = engineVersion.trim();
    for (auto c : { ' ', '+', ':', '/', '\\' })
        name = name.replaceCharacter ((juce::juce_wchar) c, '_');
    return name;
}

bool VoiceCloneBridge::checkBackend (const SystemEnvironment& env, EngineDescription& description, juce::String& error)
{
    // A non-empty engine root variable wins; otherwise the "engine" folder below the desktop
    // install root is used.
    const auto rootVariable = env.getTrimmedVariable (EngineLocation::engineRootVariable);
    const auto root = rootVariable.isNotEmpty() ? EngineLocation::fileFromPathText (rootVariable)
                                                : EngineLocation::findDesktopInstallRoot (env).getChildFile ("engine");

    if (! root.isDirectory())
    {
        error = "Shared Harlune engine folder was not found.";
        return false;
    }

    const auto manifestFile = root.getChildFile ("engine_manifest.json");
    if (! manifestFile.existsAsFile())
    {
        error = "Engine manifest is missing: " + manifestFile.getFullPathName();
        return false;
    }

    juce::String engineVersion, contract;
    // Unparseable JSON or a non-object top level leaves engineVersion empty, so the check below
    // reports it as undeclared.
    const auto manifest = juce::JSON::parse (manifestFile.loadFileAsString());
    if (manifest.getDynamicObject() != nullptr)
    {
        engineVersion = manifest.getProperty ("engineVersion", juce::var()).toString().trim();
        const auto components = manifest.getProperty ("components", juce::var());
        if (components.getDynamicObject() != nullptr)
            contract = components.getProperty ("singerReplacementOctaveSelectionContract", juce::var()).toString().trim();
    }

    if (engineVersion.isEmpty())
    {
        error = "Engine manifest does not declare engineVersion.";
        return false;
    }

    // The version names a folder below the engine root; a manifest must not
    // be able to point the job at an interpreter anywhere else.
    if (! EngineLocation::isPlainRuntimeName (runtimeFolderName (engineVersion)))
    {
        error = "Engine manifest declares an engineVersion that is not a valid runtime folder name: " + engineVersion;
        return false;
    }

    // Checked only after the version passed, so a manifest without the contract field fails here
    // with the upgrade message.
    if (contract != octaveContract)
    {
        error = "Shared Voice Clone engine is too old for the octave-register selector. "
                "Install Harlune 11.0.155 / Engine 2.6.75 or newer.";
        return false;
    }

    const auto fallbackPython = PlatformPaths::venvPython (root.getChildFile (".venv"));
    // The versioned runtime at runtimes/<folder name>/venv is preferred; when its interpreter is
    // missing the root's .venv is used instead.
    auto mainPython = PlatformPaths::venvPython (root.getChildFile ("runtimes")
                                                     .getChildFile (runtimeFolderName (engineVersion))
                                                     .getChildFile ("venv"));
    if (! mainPython.existsAsFile())
        mainPython = fallbackPython;

    const auto seedVcPython = PlatformPaths::venvPython (root.getChildFile (".seed-vc-venv"));
    const auto runnerScript = root.getChildFile ("render_direct_singing_voice_conversion.py");

    // Both interpreters are missing at this point, and the error names the fallback path.
    if (! mainPython.existsAsFile())
    {
        error = "Main AI runtime for Voice Clone is missing: " + fallbackPython.getFullPathName();
        return false;
    }

    if (! runnerScript.existsAsFile())
    {
        error = "Singer replacement runner is missing: " + runnerScript.getFullPathName();
        return false;
    }

    if (! seedVcPython.existsAsFile())
    {
        error = "Seed-VC Voice Clone runtime is not installed. "
                "Run the Harlune VST installer again to install/repair the plugin engine.";
        return false;
    }

    // description is written only on success; on every failure it is left as the caller passed it.
    description.engineRoot = root;
    description.mainPython = mainPython;
    description.runnerScript = runnerScript;
    description.seedVcPython = seedVcPython;
    description.engineVersion = engineVersion;
    error.clear();
    return true;
}

void VoiceCloneBridge::refreshBackend()
{
    // Skipped while busy so a running job's state and text are not replaced by ready or
    // unavailable.
    if (isBusy())
        return;

    EngineDescription description;
    juce::String error;
    const bool available = checkBackend (environment, description, error);
    backendAvailable.store (available);

    if (available)
    {
        {
            // engine is replaced under statusLock because startJob copies it under the same lock.
            const juce::ScopedLock sl (statusLock);
            engine = description;
        }
        setStatus (ready, 0.0f, "Voice Clone ready - choose a target voice reference");
    }
    else
    {
        setStatus (unavailable, 0.0f, error);
    }
}

//==============================================================================
VoiceCloneBridge::JobPaths VoiceCloneBridge::getJobPaths (int kind, const juce::File& projectFolder)
{
    // Both kinds write into the same stems folder under different names, so a system test never
    // overwrites the full-song preview. rawSeedVcWav is set only for the test and stays a default
    // File for a full song.
    JobPaths paths;
    paths.stemsFolder = projectFolder.getChildFile ("stems");
    const auto& s = paths.stemsFolder;

    if (kind == systemTest)
    {
        paths.outputWav = s.getChildFile ("vocals_singer_replaced_systemtest.wav");
        paths.rawSeedVcWav = s.getChildFile ("vocals_singer_replaced_systemtest_raw_seedvc.wav");
        paths.performanceSourceOutput = s.getChildFile ("singer_replacement_systemtest_source.wav");
        paths.manifest = projectFolder.getChildFile ("singer_replacement_systemtest.json");
        paths.resumeState = projectFolder.getChildFile ("voice_clone_systemtest_resume.json");
        paths.log = projectFolder.getChildFile ("voice_clone_systemtest.log");
    }
    else
    {
        paths.outputWav = s.getChildFile ("vocals_singer_replaced_preview.wav");
        paths.performanceSourceOutput = s.getChildFile ("singer_replacement_aligned_performance.wav");
        paths.manifest = projectFolder.getChildFile ("singer_replacement_10.19.json");
        paths.resumeState = projectFolder.getChildFile ("voice_clone_full_resume.json");
        paths.log = projectFolder.getChildFile ("voice_clone_full.log");
    }
    return paths;
}

juce::StringArray VoiceCloneBridge::buildCommandLine (const EngineDescription& engineToUse,
                                                      const JobDescription& jobToRun,
                                                      const JobPaths& paths)
{
    // The test flag adds the raw output and a 12-second preview, and picks the shorter idle and
    // total timeouts (240 and 900 seconds against 1200 and 21600).
    const bool test = jobToRun.kind == systemTest;

    juce::StringArray args;
    args.add (engineToUse.mainPython.getFullPathName());
    // Python options placed before the script: UTF-8 mode and unbuffered output, so lines reach
    // the bridge while the runner works.
    args.addArray ({ "-X", "utf8", "-u" });
    args.add (engineToUse.runnerScript.getFullPathName());
    args.addArray ({ "--engine-root", engineToUse.engineRoot.getFullPathName() });
    args.addArray ({ "--performance-reference", jobToRun.performanceSource.getFullPathName() });
    args.addArray ({ "--target-voice", jobToRun.targetVoice.getFullPathName() });
    if (test)
        args.addArray ({ "--raw-output", paths.rawSeedVcWav.getFullPathName() });
    args.addArray ({ "--performance-source-output", paths.performanceSourceOutput.getFullPathName() });
    args.addArray ({ "--output", paths.outputWav.getFullPathName() });
    args.addArray ({ "--manifest", paths.manifest.getFullPathName() });
    args.addArray ({ "--device", "auto" });
    if (test)
        args.addArray ({ "--preview-duration", "12.0" });
    args.addArray ({ "--chunk-seconds", "20" });
    args.addArray ({ "--chunk-overlap-seconds", "1.5" });
    args.addArray ({ "--resume-state", paths.resumeState.getFullPathName() });
    args.addArray ({ "--diffusion-steps", "40" });
    args.addArray ({ "--silence-threshold-db", "-50" });
    args.addArray ({ "--source-audio-mix", "0" });
    args.addArray ({ "--generated-consonant-clarity", "0.08" });
    args.addArray ({ "--bridge-idle-timeout-seconds", test ? "240" : "1200" });
    args.addArray ({ "--bridge-max-runtime-seconds", test ? "900" : "21600" });
    // Only a system test can ask for automatic octave selection; every other run sends an explicit
    // shift clamped by clampShift, and startFullSong always sets autoOctave to false.
    if (test && jobToRun.autoOctave)
        args.add ("--auto-octave-shift");
    else
        args.addArray ({ "--semi-tone-shift", juce::String (VoiceCloneLineProtocol::clampShift (jobToRun.semitoneShift)) });
    args.addArray ({ "--ui-language", jobToRun.english ? "en" : "de" });
    return args;
}

//==============================================================================
bool VoiceCloneBridge::startSystemTest (const juce::File& projectFolder,
                                        const juce::File& performanceSource,
                                        const juce::File& targetVoice,
                                        bool english,
                                        bool autoOctave,
                                        int semitoneShift,
                                        juce::String& error)
{
    JobDescription request;
    request.kind = systemTest;
    request.projectFolder = projectFolder;
    request.performanceSource = performanceSource;
    request.targetVoice = targetVoice;
    request.english = english;
    request.autoOctave = autoOctave;
    request.semitoneShift = semitoneShift;
    return startJob (request, error);
}

bool VoiceCloneBridge::startFullSong (const juce::File& projectFolder,
                                      const juce::File& performanceSource,
                                      const juce::File& targetVoice,
                                      bool english,
                                      int semitoneShift,
                                      juce::String& error)
{
    JobDescription request;
    request.kind = fullSong;
    request.projectFolder = projectFolder;
    request.performanceSource = performanceSource;
    request.targetVoice = targetVoice;
    request.english = english;
    request.autoOctave = false;
    request.semitoneShift = semitoneShift;
    return startJob (request, error);
}

// Refuses while busy, when the project folder or either audio file fails the checks, or when the
// backend stays unavailable, each time with a fixed text or the current status in error.
bool VoiceCloneBridge::startJob (const JobDescription& request, juce::String& error)
{
    if (isBusy())
    {
        error = "A Voice Clone job is already running.";
        return false;
    }

    if (! request.projectFolder.isDirectory() || ! RegularFile::isRegular (request.performanceSource)
        || ! RegularFile::isRegular (request.targetVoice))
    {
        error = "Voice Clone source, target reference or project folder is missing.";
        return false;
    }

    // A backend seen as unavailable is checked once more here, so an engine installed after
    // construction can run; if it still fails, error carries the status text refreshBackend set.
    if (! backendAvailable.load())
    {
        refreshBackend();
        if (! backendAvailable.load())
        {
            error = getStatusText();
            return false;
        }
    }

    // The previous job's worker publishes its final state as its last step and
    // then only returns; a start that comes in that instant (an approval right
    // after the test completed) stops it (it can publish nothing more) instead
    // of failing to start.
    worker.stop();

    const bool test = request.kind == systemTest;
    JobDescription jobToRun;
    EngineDescription engineToUse;
    {
        // job, results and the engine snapshot are changed together under statusLock, so readers
        // see either the old job or the new one.
        const juce::ScopedLock sl (statusLock);
        job = request;
        job.semitoneShift = VoiceCloneLineProtocol::clampShift (request.semitoneShift);
        uiEnglish.store (request.english);
        deviceName.clear();

        if (test)
        {
            // A test resets the resolved shift; a full song keeps the values from the approved
            // test until the runner reports a new selection through handleLine.
            appliedSemitoneShift.store (shiftNotResolved);
            registerDeltaSemitones.store (0.0);
        }

        // Results stay while the target reference is unchanged, so the test files remain listed
        // during the full song; a different reference clears every entry and records the new one.
        if (! pathsEqualIgnoringCase (request.targetVoice, results.getReference (targetReferenceEntry)))
        {
            results.clearQuick();
            results.resize (resultCount);
            results.set (targetReferenceEntry, request.targetVoice);
        }

        // The log path is recorded before the worker starts, so it can be read during the run.
        results.set (logEntry, getJobPaths (request.kind, request.projectFolder).log);
        jobToRun = job;
        engineToUse = engine;
    }

    // Reset so getSecondsSinceLastOutput reports 0 until the worker records the launch.
    lastOutputMs.store (0);
    setStatus (test ? testQueued : fullQueued,
               0.0f,
               test ? "Voice Clone system test queued" : "Full-song Voice Clone queued");

    // Each job gets its own control; the worker lambda holds a shared_ptr to it, so the control
    // outlives jobControl being replaced by the next job.
    auto control = std::make_shared<EngineJobControl>();
    jobControl = control;

    // The lambda captures copies of the job, engine and hook, so runJob never reads the bridge's
    // mutable members.
    const auto started = worker.start ([this, jobToRun, engineToUse, control, hook = jobEntryHook] (DetachableThread::Context& context)
                                       { runJob (this, context, jobToRun, engineToUse, *control, hook); },
                                       juce::Thread::Priority::normal);
    if (! started)
    {
        setStatus (failed, 0.0f, "Voice Clone worker thread could not be started.");
        error = getStatusText();
        return false;
    }

    error.clear();
    return true;
}

//==============================================================================
void VoiceCloneBridge::cancelJob()
{
    // Does nothing while idle. The state stays cancelling until the worker sees the request and
    // publishes "Voice Clone cancelled".
    if (! isBusy())
        return;

    state.store (cancelling);
    storeProgress (progress.load());
    {
        const juce::ScopedLock sl (statusLock);
        deviceStatusFlag = false;
        statusText = "Cancelling Voice Clone...";
    }

    // jobControl is null before the first job has started.
    if (jobControl != nullptr)
        jobControl->cancel();
}

// Ignored while busy, so a running job's result entries are not wiped.
void VoiceCloneBridge::resetResults()
{
    if (isBusy())
        return;

    {
        const juce::ScopedLock sl (statusLock);
        results.clearQuick();
        results.resize (resultCount);
    }
    appliedSemitoneShift.store (shiftNotResolved);
    registerDeltaSemitones.store (0.0);
}

// Fills the result entries from render files passed in, without running anything; a default
// juce::File means that render is absent. Returns false when busy or when both are absent.
bool VoiceCloneBridge::restoreFinishedRenders (const juce::File& projectFolder,
                                               const juce::File& testOutput,
                                               const juce::File& fullOutput,
                                               const juce::File& targetVoice,
                                               int semitoneShift,
                                               double registerDelta)
{
    const bool haveTest = testOutput != juce::File();
    const bool haveFull = fullOutput != juce::File();
    if (isBusy() || (! haveTest && ! haveFull))
        return false;

    {
        const juce::ScopedLock sl (statusLock);
        results.clearQuick();
        results.resize (resultCount);
        results.set (targetReferenceEntry, targetVoice);
        if (haveTest)
        {
            const auto paths = getJobPaths (systemTest, projectFolder);
            results.set (testOutputEntry, testOutput);
            results.set (testRawSeedVcEntry, paths.rawSeedVcWav);
            results.set (testSourceExcerptEntry, paths.performanceSourceOutput);
            results.set (testManifestEntry, paths.manifest);
            results.set (logEntry, paths.log);
        }
        // When both renders are given, the full song's log path replaces the test's and the status
        // becomes fullComplete.
        if (haveFull)
        {
            const auto paths = getJobPaths (fullSong, projectFolder);
            results.set (fullOutputEntry, fullOutput);
            results.set (fullAlignedPerformanceEntry, paths.performanceSourceOutput);
            results.set (fullManifestEntry, paths.manifest);
            results.set (logEntry, paths.log);
        }
    }
    // shiftNotResolved passes through unchanged; any other value is clamped to [-36, 36], e.g. 40
    // becomes 36. A NaN or infinite delta is stored as 0.
    appliedSemitoneShift.store (semitoneShift == shiftNotResolved ? shiftNotResolved : juce::jlimit (-36, 36, semitoneShift));
    registerDeltaSemitones.store (std::isfinite (registerDelta) ? registerDelta : 0.0);
    setStatus (haveFull ? fullComplete : testComplete,
               1.0f,
               haveFull ? "Voice Clone complete - new vocals are ready"
                        : "12-second Voice Clone test ready - listen before approving the full song");
    return true;
}

// The language is stored before the text is rebuilt under the lock; heartbeat text is rebuilt from
// the stored device and seconds, other text according to the flags and job language.
void VoiceCloneBridge::setUiLanguage (bool english)
{
    uiEnglish.store (english);
    const bool busy = isBusy();

    const juce::ScopedLock sl (statusLock);
    statusText = VoiceCloneLineProtocol::textAfterLanguageSwitch (statusText,
                                                                  deviceStatusFlag,
                                                                  heartbeatDevice,
                                                                  heartbeatSeconds,
                                                                  busy,
                                                                  english,
                                                                  job.english);
}

//==============================================================================
void VoiceCloneBridge::handleLine (const juce::String& line, int runningState, bool jobEnglish)
{
    // The context snapshots progress and both language flags so interpretLine decides on values
    // read once.
    VoiceCloneLineProtocol::Context context;
    context.currentProgress = progress.load();
    context.interfaceEnglish = uiEnglish.load();
    context.jobEnglish = jobEnglish;

    const auto outcome = VoiceCloneLineProtocol::interpretLine (line, context);
    if (outcome.action == VoiceCloneLineProtocol::Action::none)
        return;

    // With deviceNameOnlyIfEmpty set, only the first reported name is kept; otherwise each report
    // replaces it.
    if (outcome.deviceName.isNotEmpty())
    {
        const juce::ScopedLock sl (statusLock);
        if (! outcome.deviceNameOnlyIfEmpty || deviceName.isEmpty())
            deviceName = outcome.deviceName;
    }

    // Heartbeat lines set the flag and keep device and seconds, so setUiLanguage can rebuild this
    // text in the other language.
    if (outcome.action == VoiceCloneLineProtocol::Action::heartbeat)
    {
        state.store (runningState);
        storeProgress (outcome.progress);

        // The text is built under the lock from the language stored at
        // that moment, so a concurrent language switch and this update
        // cannot interleave: the later of the two wins.
        const juce::ScopedLock sl (statusLock);
        deviceStatusFlag = true;
        heartbeatDevice = outcome.heartbeatDevice;
        heartbeatSeconds = outcome.heartbeatSeconds;
        statusText = VoiceCloneLineProtocol::deviceText (heartbeatDevice, heartbeatSeconds, uiEnglish.load());
        return;
    }

    // The resolved shift and register delta are stored before the status, so a reader who sees the
    // new text also finds the new values.
    if (outcome.hasOctaveSelection)
    {
        appliedSemitoneShift.store (outcome.appliedSemitoneShift);
        registerDeltaSemitones.store (outcome.registerDeltaSemitones);
    }

    // Every other action replaces state, progress and text through setStatus, which clears the
    // heartbeat flag.
    setStatus (runningState, outcome.progress, outcome.statusText);
}

// Runs on the worker thread and returns only after publishing one final state: failed, cancelled,
// or complete with results.
void VoiceCloneBridge::runJob (VoiceCloneBridge* owner,
                               DetachableThread::Context& context,
                               const JobDescription& jobToRun,
                               const EngineDescription& engineToUse,
                               EngineJobControl& control,
                               const JobEntryHook& entryHook)
{
    // Everything below reads only the job's own copies; owner is touched
    // only inside context.publish, which refuses once the bridge has
    // stopped this worker (a new job, or the bridge's destruction).
    if (entryHook != nullptr)
        entryHook();

    // Stops on the user's cancel or on the worker being asked to exit, whichever comes first.
    const auto shouldStop = [&context, &control]
    { return control.isCancelled() || context.shouldExit(); };

    const BridgeStatusPublisher<VoiceCloneBridge> publish (owner, context);

    // Checked again on the worker because the files may have gone between startJob and this point.
    if (jobToRun.kind == noJob || ! jobToRun.projectFolder.isDirectory()
        || ! RegularFile::isRegular (jobToRun.performanceSource) || ! RegularFile::isRegular (jobToRun.targetVoice))
    {
        publish.status (failed, 0.0f, "Voice Clone job is incomplete before launch.");
        return;
    }

    const bool test = jobToRun.kind == systemTest;
    const int runningState = test ? testRunning : fullRunning;
    const auto paths = getJobPaths (jobToRun.kind, jobToRun.projectFolder);
    // The runner writes every output into the stems folder, so it is created before launch.
    paths.stemsFolder.createDirectory();

    const auto commandLine = buildCommandLine (engineToUse, jobToRun, paths);

    // After a cancel the bridge returns to ready or unavailable, depending on the last backend
    // check.
    auto finishCancelled = [owner, &context]
    {
        context.publish ([owner]
                         { owner->setStatus (owner->backendAvailable.load() ? ready : unavailable, 0.0f, "Voice Clone cancelled"); });
    };

    // A cancel that arrives while the job is still queued must not be
    // overwritten by the "Preparing" text, and no runner is needed for it.
    if (shouldStop())
    {
        finishCancelled();
        return;
    }

    // Done before launch, so that only a file this run writes can be found at the output name
    // afterwards.
    if (! setPreviousOutputAside (paths.outputWav))
    {
        publish.status (failed, 0.0f, "Voice Clone could not set the previous output aside: " + paths.outputWav.getFullPathName());
        return;
    }

    auto runner = std::make_unique<ChildProcessRunner>();
    // A control that refuses the process is treated as cancelled; the earlier output is put back
    // first.
    if (! control.attachProcess (*runner))
    {
        restorePreviousOutput (paths.outputWav);
        finishCancelled();
        return;
    }

    publish.status (runningState,
                    0.02f,
                    test ? "Preparing 12-second Voice Clone system test..." : "Preparing full-song Voice Clone...");

    juce::String launchError;
    // The process is detached from the control and the earlier output restored before the failure
    // is published.
    if (! runner->start (commandLine, launchError))
    {
        control.detachProcess();
        restorePreviousOutput (paths.outputWav);
        publish.status (failed, 0.0f, "Voice Clone process could not be started.");
        return;
    }

    EngineOutputCollector collector;
    juce::String logError;
    collector.openLog (paths.log, logError); // without a log the job still runs
    collector.markActivity();
    // Records the launch as activity so the silence time counts from the start, not from the first
    // line.
    context.publish ([owner, &collector]
                     { owner->lastOutputMs.store (collector.getLastActivityMs()); });
    // Collects the output lines on this thread, so the failure text can be built after the process
    // ends.
    VoiceCloneLineProtocol failureTracker;
    failureTracker.resetFailureTracking();

    // readProcess returns the exit code and hands each batch of output lines to the callback
    // below.
    const int exitCode = collector.readProcess (
        *runner,
        shouldStop,
        [&] (const juce::StringArray& lines)
        {
            for (const auto& line : lines)
                failureTracker.noteOutputLine (line);

            // Once a cancel is requested its state and text stay on show;
            // late output only goes to the log.
            const bool cancelled = control.isCancelled();
            context.publish ([&]
                             {
                                 owner->lastOutputMs.store (collector.getLastActivityMs());
                                 if (! cancelled)
                                     for (const auto& line : lines)
                                         owner->handleLine (line, runningState, jobToRun.english); });
        });

    collector.closeLog();

    // The process is detached from the control before the runner is destroyed, so a late cancel
    // cannot reach a destroyed runner.
    control.detachProcess();
    runner.reset();

    // A cancel wins even over a clean exit: the new output is discarded and the earlier one
    // restored.
    if (shouldStop())
    {
        restorePreviousOutput (paths.outputWav);
        finishCancelled();
        return;
    }

    // Success needs exit code 0 and an output of at least minimumOutputBytes; only then is the
    // set-aside copy deleted.
    if (exitCode == 0 && paths.outputWav.existsAsFile() && paths.outputWav.getSize() >= minimumOutputBytes)
    {
        previousOutputFile (paths.outputWav).deleteFile();
        context.publish ([&]
                         {
                             {
                                 // Result entries change under statusLock, the lock getResultFiles
                                 // reads with; the log entry was already set by startJob.
                                 const juce::ScopedLock sl (owner->statusLock);
                                 auto& results = owner->results;
                                 results.set (targetReferenceEntry, jobToRun.targetVoice);
                                 if (test)
                                 {
                                     results.set (testOutputEntry, paths.outputWav);
                                     results.set (testRawSeedVcEntry, paths.rawSeedVcWav);
                                     results.set (testSourceExcerptEntry, paths.performanceSourceOutput);
                                     results.set (testManifestEntry, paths.manifest);
                                 }
                                 else
                                 {
                                     results.set (fullOutputEntry, paths.outputWav);
                                     results.set (fullAlignedPerformanceEntry, paths.performanceSourceOutput);
                                     results.set (fullManifestEntry, paths.manifest);
                                 }
                             }

                             owner->setStatus (test ? testComplete : fullComplete,
                                               1.0f,
                                               test ? "12-second Voice Clone test ready - listen before approving the full song"
                                                    : "Voice Clone complete - new vocals are ready"); });
        return;
    }

    // On failure the earlier output comes back, progress keeps its last value, and the text is
    // built from the collected lines and the exit code.
    restorePreviousOutput (paths.outputWav);
    context.publish ([&]
                     { owner->setStatus (failed, owner->progress.load(), failureTracker.failureText (exitCode)); });
}
} // namespace hrl
