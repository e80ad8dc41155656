/*
 * Runs one vocal-extraction job at a time for the bridge. startJob checks the song and the engine,
 * creates a job folder and copies everything the worker needs into a Job, then starts runJob on
 * the worker. runJob hashes the song and may adopt an earlier finished job's stems. Otherwise it
 * writes the UTF-8 bootstrap, launches the engine through runEngineProcess, checks the stems
 * against the source and publishes the outcome. The message thread and the queries share state
 * through atomics and statusLock-guarded fields, while the worker reaches the bridge only through
 * context.publish and BridgeStatusPublisher. The previous worker is stopped before a new job
 * starts and in the destructor.
 */
#include "engine/EngineBridge.h"

#include "engine/BridgeStatusPublisher.h"
#include "engine/EngineJobControl.h"
#include "engine/EngineOutputCollector.h"
#include "engine/FinishedJobIndex.h"
#include "engine/JobWorkspace.h"
#include "engine/LineFields.h"
#include "engine/StemTimelineValidator.h"
#include "platform/ChildProcessRunner.h"
#include "platform/FolderTimes.h"

namespace hrl
{
namespace
{
    // Status text published each time an engine search succeeds, including after a cancelled job
    // when the engine is still available.
    const char* const readyText = "AI engine ready - load/drop a song; analysis starts automatically";

    // Runs the engine's runner with UTF-8 standard streams whatever the
    // locale of the host says, so that non-ASCII paths and messages reach
    // the plug-in intact.
    const char* const bootstrapScript =
        "import os\n"
        "import runpy\n"
        "import sys\n"
        "\n"
        "os.environ[\"PYTHONUTF8\"] = \"1\"\n"
        "os.environ[\"PYTHONIOENCODING\"] = \"utf-8\"\n"
        "\n"
        "for _stream in (sys.stdout, sys.stderr):\n"
        "    if _stream is not None and hasattr(_stream, \"reconfigure\"):\n"
        "        try:\n"
        "            _stream.reconfigure(encoding=\"utf-8\", errors=\"backslashreplace\", line_buffering=True)\n"
        "        except (AttributeError, ValueError, OSError):\n"
        "            pass\n"
        "\n"
        "_runner = os.path.abspath(sys.argv[1])\n"
        "sys.path.insert(0, os.path.dirname(_runner))\n"
        "sys.argv = [_runner] + sys.argv[2:]\n"
        "runpy.run_path(_runner, run_name=\"__main__\")\n";

    // Appends text to an existing or new log and returns false only when the file cannot be
    // opened; failures here never stop a job.
    bool appendToLog (const juce::File& log, const juce::String& text)
    {
        juce::FileOutputStream out (log);
        if (out.failedToOpen())
            return false;

        // Positions at the file's current size, so the text lands after everything the engine run
        // already streamed into the log.
        out.setPosition (out.getFile().getSize());
        return out.writeText (text, false, false, "\n");
    }
} // namespace

//==============================================================================
EngineBridge::EngineBridge() : EngineBridge (SystemEnvironment::systemDefault()) {}

// The engine search runs here, so a new bridge starts as ready with readyText or as engineMissing
// with the search's reason, never with an empty status text.
EngineBridge::EngineBridge (SystemEnvironment env)
    : environment (std::move (env))
{
    refreshEngineStatus();
}

EngineBridge::~EngineBridge()
{
    // Cancelling first kills the engine process tree, so the stop below need not wait the whole
    // stop timeout for a running engine.
    if (isBusy())
        cancelRunningJob();

    // After the stop, no publishing step of the worker can run, so the members such steps touch
    // may then be destroyed.
    worker.stop();
}

//==============================================================================
// What one job's worker reads, copied when the job starts: the worker may
// outlive the bridge and must never read the bridge's members.
struct EngineBridge::Job
{
    // The worker's own copy, so a job keeps the environment it started with.
    SystemEnvironment environment;
    // python, script and engineRoot are copied from location under statusLock when the job starts.
    juce::File source, folder, log, python, script, engineRoot;
    juce::String engineVersion, modelId;
    bool reuseFinishedJobs = true;
};

//==============================================================================
bool EngineBridge::isBusy() const noexcept
{
    // Only these three states count as busy; ready, complete, failed and engineMissing all let a
    // new job start.
    const int s = state.load();
    return s == queued || s == running || s == cancelling;
}

bool EngineBridge::isReady() const noexcept
{
    return engineAvailable.load() && ! isBusy();
}

void EngineBridge::setStatus (int newState, float newProgress, const juce::String& text)
{
    // State and progress are stored before the text is taken under the lock, so a reader on
    // another thread may briefly see the new state with the old text.
    state.store (newState);
    // Clamped to the documented range: 1.3 is stored as 1.0 and -0.2 as 0.0.
    progress.store (juce::jlimit (0.0f, 1.0f, newProgress));

    const juce::ScopedLock sl (statusLock);
    statusText = text;
}

juce::String EngineBridge::getStatusText() const
{
    const juce::ScopedLock sl (statusLock);
    return statusText;
}

juce::String EngineBridge::getEngineDescription() const
{
    const juce::ScopedLock sl (statusLock);
    return engineDescription;
}

juce::String EngineBridge::getEngineVersion() const
{
    const juce::ScopedLock sl (statusLock);
    // location is replaced under the same lock by locateEngine and refreshEngineStatus, so every
    // accessor copies under statusLock.
    return location.getEngineVersion();
}

juce::String EngineBridge::getVocalRuntime() const
{
    const juce::ScopedLock sl (statusLock);
    return location.getVocalRuntime();
}

juce::String EngineBridge::getEngineRootPath() const
{
    const juce::ScopedLock sl (statusLock);
    return location.getEngineRoot().getFullPathName();
}

juce::String EngineBridge::getModelId() const
{
    const juce::ScopedLock sl (statusLock);
    return location.getModelId();
}

juce::File EngineBridge::getPythonExecutable() const
{
    const juce::ScopedLock sl (statusLock);
    return location.getPythonExecutable();
}

juce::File EngineBridge::getExtractionScript() const
{
    const juce::ScopedLock sl (statusLock);
    return location.getExtractionScript();
}

juce::Array<juce::File> EngineBridge::getResultFiles() const
{
    const juce::ScopedLock sl (statusLock);
    // Empty Files when cleared or not yet known; during a job, jobFolder and logFile are set while
    // both stems stay empty until the worker publishes complete.
    return { vocalsStem, instrumentalStem, jobFolder, logFile };
}

double EngineBridge::getSecondsSinceLastOutput() const
{
    const auto last = lastActivityMs.load();

    // Returns 0 when idle or when no stamp was ever taken.
    if (! isBusy() || last <= 0)
        return 0.0;

    // Example: a stamp taken 2500 ms ago gives 2.5; jmax keeps the result at 0 if the clock reads
    // earlier than the stamp.
    return juce::jmax (0.0, (double) (juce::Time::currentTimeMillis() - last) / 1000.0);
}

juce::String EngineBridge::getStateName (int stateCode)
{
    // Codes outside 0..6 map to "unknown".
    switch (stateCode)
    {
        case engineMissing:
            return "engineMissing";
        case ready:
            return "ready";
        case queued:
            return "queued";
        case running:
            return "running";
        case cancelling:
            return "cancelling";
        case complete:
            return "complete";
        case failed:
            return "failed";
        default:
            return "unknown";
    }
}

//==============================================================================
juce::File EngineBridge::findDesktopInstallRoot() const
{
    return EngineLocation::findDesktopInstallRoot (environment);
}

bool EngineBridge::locateEngine (juce::String& error)
{
    // The search fills a local copy so the disk is searched without holding the lock; only the
    // assignment is guarded, and neither engineAvailable nor the status changes.
    EngineLocation found;
    const bool ok = found.locateEngine (environment, error);

    const juce::ScopedLock sl (statusLock);
    location = found;
    return ok;
}

void EngineBridge::refreshEngineStatus()
{
    // Skipped while busy, so a running job's state and status text are never overwritten by a
    // search result.
    if (isBusy())
        return;

    juce::String error;
    EngineLocation found;
    const bool ok = found.locateEngine (environment, error);
    // engineAvailable is set before the status, so isReady may turn true a moment before the ready
    // text appears.
    engineAvailable.store (ok);

    // Built outside the lock: the origin label looks at the disk.
    const auto description = found.buildDescription (ok);
    {
        const juce::ScopedLock sl (statusLock);
        location = found;
        engineDescription = description;
    }

    if (ok)
        setStatus (ready, 0.0f, readyText);
    else
        setStatus (engineMissing, 0.0f, error);
}

void EngineBridge::clearResults()
{
    if (isBusy())
        return;

    const juce::ScopedLock sl (statusLock);
    // jobSource and the state are left as they are.
    vocalsStem = instrumentalStem = jobFolder = logFile = juce::File();
}

bool EngineBridge::restoreFinishedJob (const juce::File& source, const juce::File& finishedJobFolder)
{
    if (isBusy())
        return false;

    {
        const juce::ScopedLock sl (statusLock);
        jobSource = source;
        jobFolder = finishedJobFolder;
        // Paths are derived, not checked; the caller is expected to have verified the folder, for
        // example with checkFinishedJob.
        vocalsStem = finishedJobFolder.getChildFile ("stems").getChildFile (vocalsStemName);
        instrumentalStem = finishedJobFolder.getChildFile ("stems").getChildFile (instrumentalStemName);
        logFile = finishedJobFolder.getChildFile (logFileName);
    }
    // A restored job does not count as reused.
    lastJobReused.store (false);
    setStatus (complete, 1.0f, "Extraction complete - restored from the saved project");
    return true;
}

//==============================================================================
bool EngineBridge::startJob (const juce::File& source, juce::String& error)
{
    if (isBusy())
    {
        error = "An extraction job is already running.";
        return false;
    }

    // Example: a 4095-byte source is refused, since minimumFileBytes is 4096.
    if (! source.existsAsFile() || source.getSize() < minimumFileBytes)
    {
        error = "The source audio file is missing or too small.";
        return false;
    }

    if (! engineAvailable.load())
    {
        // One retry of the search; if the engine is still missing, the search's reason, now the
        // status text, becomes the error.
        refreshEngineStatus();

        if (! engineAvailable.load())
        {
            error = getStatusText();
            return false;
        }
    }

    // The previous job's worker publishes its end as its last step and may
    // still be cleaning up. Once stopped it can publish nothing more, so it
    // cannot mix into this job's state.
    worker.stop();

    const auto folder = JobWorkspace::createJobFolder (environment);
    if (! folder.isDirectory())
    {
        error = "The extraction job folder could not be created.";
        return false;
    }

    {
        const juce::ScopedLock sl (statusLock);
        jobSource = source;
        // The stems stay empty until the worker publishes complete, so getResultFiles never pairs
        // this job's folder with an earlier job's stems.
        vocalsStem = instrumentalStem = jobFolder = logFile = juce::File();
        jobFolder = folder;
        logFile = folder.getChildFile (logFileName);
    }

    // Stamped now, so getSecondsSinceLastOutput counts from job start until the engine prints.
    lastActivityMs.store (juce::Time::currentTimeMillis());
    lastJobReused.store (false);
    // From here isBusy is true, so a second startJob is refused before the worker has even
    // started.
    setStatus (queued, 0.0f, "Extraction queued");

    Job job;
    job.environment = environment;
    job.source = source;
    job.folder = folder;
    job.log = folder.getChildFile (logFileName);
    // Read once here; a later setReuseFinishedJobs call does not affect this job.
    job.reuseFinishedJobs = reuseFinishedJobs.load();
    {
        const juce::ScopedLock sl (statusLock);
        job.python = location.getPythonExecutable();
        job.script = location.getExtractionScript();
        job.engineRoot = location.getEngineRoot();
        job.engineVersion = location.getEngineVersion();
        job.modelId = location.getModelId();
    }

    // The lambda holds its own shared_ptr, so the control stays alive for the worker even after
    // jobControl is replaced or the bridge is destroyed.
    auto control = std::make_shared<EngineJobControl>();
    jobControl = control;

    const auto started = worker.start ([this, job, control] (DetachableThread::Context& context)
                                       { runJob (this, context, job, *control); },
                                       juce::Thread::Priority::normal);
    if (! started)
    {
        // The job folder created above is left in place; the state becomes failed with progress 0.
        setStatus (failed, 0.0f, "The engine worker thread could not be started.");
        error = getStatusText();
        return false;
    }

    error.clear();
    return true;
}

void EngineBridge::cancelJob()
{
    if (! isBusy())
        return;

    cancelRunningJob();
}

void EngineBridge::cancelRunningJob()
{
    // Progress is kept, so the bar does not jump while the cancel is carried out.
    setStatus (cancelling, progress.load(), "Cancelling extraction...");

    // jobControl is null only when no job was ever started.
    if (jobControl != nullptr)
        jobControl->cancel();
}

//==============================================================================
bool EngineBridge::writeUtf8Bootstrap (const juce::File& folder)
{
    const auto file = folder.getChildFile (bootstrapFileName);
    // Written as 8-bit text without a byte-order mark and with "\n" endings, replacing any earlier
    // bootstrap in the folder.
    return file.replaceWithText (bootstrapScript, false, false, "\n");
}

bool EngineBridge::parseProgressLine (const juce::String& line, float& fraction, juce::String& message)
{
    const auto trimmed = line.trim();
    if (! trimmed.startsWith ("PROGRESS|"))
        return false;

    // Fewer than three fields, as in "PROGRESS|42", returns false and leaves fraction and message
    // as they were.
    const auto fields = LineFields::split (trimmed, '|');
    if (fields.size() < 3)
        return false;

    // Example: "PROGRESS|42|Separating_vocals" gives 0.42 and "Separating vocals"; a percentage of
    // 150 is clamped to 100 and gives 1.0.
    fraction = (float) juce::jlimit (0, 100, LineFields::leadingInteger (fields[1])) / 100.0f;
    message = fields[2].trim().replaceCharacter ('_', ' ');

    if (message.isEmpty())
        message = "Extracting vocals";

    return true;
}

juce::String EngineBridge::buildFailureText (int exitCode, const juce::String& output)
{
    juce::StringArray lines;
    lines.addLines (output);

    // Walks from the last line backwards, skipping blank and progress lines, so the quoted line is
    // usually the engine's final error message.
    for (int i = lines.size(); --i >= 0;)
    {
        auto line = lines[i].trim();
        if (line.isEmpty() || line.startsWith ("PROGRESS|"))
            continue;

        // Lines over 360 characters are cut to 360 and marked with "...".
        if (line.length() > 360)
            line = line.substring (0, 360) + "...";

        return "Extraction failed (exit " + juce::String (exitCode) + "): " + line;
    }

    // Reached when the output holds only blank or progress lines, or nothing at all.
    return "Extraction failed with exit code " + juce::String (exitCode) + ". See engine.log for details.";
}

void EngineBridge::handleEngineLine (const juce::String& line)
{
    float fraction = 0.0f;
    juce::String message;

    // Once a cancel is under way, late progress must not turn the
    // "Cancelling extraction..." status back into running.
    if (parseProgressLine (line, fraction, message) && state.load() != cancelling)
        setStatus (running, fraction, message);
}

bool EngineBridge::isPresentStem (const juce::File& file)
{
    // A file under 4096 bytes counts as absent, even though it exists.
    return file.existsAsFile() && file.getSize() >= minimumFileBytes;
}

bool EngineBridge::checkFinishedJob (const SystemEnvironment& env, const juce::File& folder, juce::String& error)
{
    // The root check comes first, so a folder outside the jobs root is refused before its stems
    // are looked at.
    if (! JobWorkspace::isJobFolderInRoot (env, folder))
    {
        error = "Not a job folder in the jobs root (" + JobWorkspace::getJobsRoot (env).getFullPathName() + "): " + folder.getFullPathName();
        return false;
    }

    const auto stems = folder.getChildFile ("stems");
    if (! isPresentStem (stems.getChildFile (vocalsStemName)) || ! isPresentStem (stems.getChildFile (instrumentalStemName)))
    {
        error = "The job folder holds no finished vocal extraction (its stems are missing): " + folder.getFullPathName();
        return false;
    }

    error.clear();
    return true;
}

//==============================================================================
EngineBridge::RunResult EngineBridge::runEngineProcess (EngineBridge* owner,
                                                        DetachableThread::Context& context,
                                                        EngineJobControl& control,
                                                        const juce::StringArray& arguments,
                                                        const juce::File& log)
{
    RunResult result;
    ChildProcessRunner runner;
    EngineOutputCollector collector;

    // Stops on the job's own cancel or when the bridge lets the worker go.
    const auto shouldStop = [&context, &control]
    { return control.isCancelled() || context.shouldExit(); };

    // Moves the state from queued to running at 1% unless a cancel is already under way, and
    // restarts the silence timer.
    context.publish ([owner]
                     {
                         owner->lastActivityMs.store (juce::Time::currentTimeMillis());
                         if (owner->state.load() != cancelling)
                             owner->setStatus (running, 0.01f, "Starting external RoFormer engine..."); });

    juce::String error;
    // A stop requested before this point means the engine is never started; launched stays false.
    if (shouldStop() || ! control.attachProcess (runner))
        return result;

    if (! runner.start (arguments, error))
    {
        // The runner is local and about to be destroyed, so the control must not keep it attached.
        control.detachProcess();
        return result;
    }

    result.launched = true;

    // The log is streamed while the engine runs, so the whole output never
    // has to be held in memory. A log that cannot be written does not stop
    // the job.
    juce::String logError;
    // The log error is ignored; readProcess still collects the output tail.
    collector.openLog (log, logError);

    // Each batch of lines restarts the silence timer and feeds handleEngineLine, so progress lines
    // move the status while the engine runs.
    result.exitCode = collector.readProcess (
        runner,
        shouldStop,
        [owner, &context] (const juce::StringArray& lines)
        {
            context.publish ([owner, &lines]
                             {
                                 owner->lastActivityMs.store (juce::Time::currentTimeMillis());
                                 for (auto& line : lines)
                                     owner->handleEngineLine (line); });
        });

    collector.closeLog();
    // Only the tail is kept; buildFailureText quotes its last meaningful line.
    result.output = collector.getTail();

    // Detached before the runner leaves scope, whatever the exit.
    control.detachProcess();
    return result;
}

void EngineBridge::runJob (EngineBridge* owner, DetachableThread::Context& context, const Job& job, EngineJobControl& control)
{
    // Everything below reads only the job's own copies; owner is touched
    // only inside context.publish, which refuses once the bridge has
    // stopped this worker (a new job, or the bridge's destruction).
    const auto shouldStop = [&context, &control]
    { return control.isCancelled() || context.shouldExit(); };

    const BridgeStatusPublisher<EngineBridge> publish (owner, context);

    // A cancelled job returns to ready or engineMissing with progress 0, so a new job can start at
    // once.
    const auto publishCancelled = [owner, &context]
    {
        context.publish ([owner]
                         { owner->setStatus (owner->engineAvailable.load() ? ready : engineMissing, 0.0f, "Extraction cancelled"); });
    };

    const auto cleanupJob = [&job]
    { JobWorkspace::cleanupOldJobs (job.environment, job.folder); };

    const auto& source = job.source;
    const auto& folder = job.folder;

    // Checked again on the worker, since the source or folder may be gone by the time the thread
    // runs.
    if (! source.existsAsFile() || ! folder.isDirectory())
    {
        publish.status (failed, 0.0f, "Extraction job is incomplete before launch.");
        return;
    }

    // The song's content key, for finding an earlier job of the same audio
    // and for letting later jobs find this one.
    const auto key = FinishedJobIndex::computeKey (source, shouldStop);
    if (shouldStop())
    {
        publishCancelled();
        cleanupJob();
        return;
    }

    if (job.reuseFinishedJobs)
    {
        // This job's new folder is passed as well, so the search can tell it apart from the
        // finished jobs.
        const auto earlier = FinishedJobIndex::findFinishedJob (job.environment, source, key, job.engineVersion, job.modelId, folder);

        if (earlier != juce::File())
        {
            // The new folder holds nothing yet; the earlier job becomes the
            // newest, so the cleanup keeps it while it is in use.
            folder.deleteRecursively (false);
            // Stamping the earlier job as newest keeps cleanupOldJobs from removing it while it is
            // in use.
            FolderTimes::setModificationTime (earlier, juce::Time::getCurrentTime());
            // The results point at the earlier folder, and wasReused reports true.
            context.publish ([owner, earlier]
                             {
                                 {
                                     const juce::ScopedLock sl (owner->statusLock);
                                     owner->jobFolder = earlier;
                                     owner->logFile = earlier.getChildFile (logFileName);
                                     owner->vocalsStem = earlier.getChildFile ("stems").getChildFile (vocalsStemName);
                                     owner->instrumentalStem = earlier.getChildFile ("stems").getChildFile (instrumentalStemName);
                                 }
                                 owner->lastJobReused.store (true);
                                 owner->setStatus (complete, 1.0f, "Extraction complete - reused the finished job of the same song"); });
            return;
        }
    }

    // Let go while it searched (a stalled jobs root): the job is over.
    if (context.shouldExit())
        return;

    if (! writeUtf8Bootstrap (folder))
    {
        publish.status (failed, 0.0f, "The UTF-8 engine bootstrap could not be written.");
        cleanupJob();
        return;
    }

    // "-X utf8" and "-u" make the interpreter use UTF-8 and unbuffered output, so lines arrive as
    // printed. The bootstrap receives the runner script as its first argument, and every later
    // argument is passed through to the runner.
    const juce::StringArray arguments {
        job.python.getFullPathName(),
        "-X",
        "utf8",
        "-u",
        folder.getChildFile (bootstrapFileName).getFullPathName(),
        job.script.getFullPathName(),
        "--source",
        source.getFullPathName(),
        "--project",
        folder.getFullPathName(),
        "--engine-root",
        job.engineRoot.getFullPathName(),
        "--device",
        "auto",
        "--onnx-accelerator",
        "off",
        "--passes",
        "2",
    };

    const auto result = runEngineProcess (owner, context, control, arguments, job.log);

    // Checked before launched, so a cancel that prevented the launch is reported as cancelled
    // rather than failed.
    if (shouldStop())
    {
        publishCancelled();
        cleanupJob();
        return;
    }

    if (! result.launched)
    {
        publish.status (failed, 0.0f, "The external AI engine process could not be started.");
        cleanupJob();
        return;
    }

    const auto vocals = folder.getChildFile ("stems").getChildFile (vocalsStemName);
    const auto instrumental = folder.getChildFile ("stems").getChildFile (instrumentalStemName);

    // Success needs exit code 0 and both stems of at least minimumFileBytes; an exit code of 0
    // with a missing stem still goes to the failure text built from the output.
    if (result.exitCode == 0 && isPresentStem (vocals) && isPresentStem (instrumental))
    {
        juce::String failureText, report;

        if (StemTimelineValidator::validateStemTimeline (source, vocals, instrumental, failureText, report))
        {
            appendToLog (job.log, "\n" + report + "\n");
            // Recorded only after validation, so a later job can reuse only stems that passed the
            // timeline check.
            FinishedJobIndex::record (folder, key, job.engineVersion, job.modelId, source.getFileName());
            context.publish ([owner, vocals, instrumental]
                             {
                                 {
                                     const juce::ScopedLock sl (owner->statusLock);
                                     owner->vocalsStem = vocals;
                                     owner->instrumentalStem = instrumental;
                                 }
                                 owner->setStatus (complete, 1.0f, "Extraction complete - vocals and instrumental are ready"); });
        }
        else
        {
            // The failure line goes to the log before it is published; publish.failure keeps the
            // current progress.
            appendToLog (job.log, "\nSTEM_TIMELINE|FAIL|" + failureText + "\n");
            publish.failure (failureText);
        }
    }
    else
    {
        publish.failure (buildFailureText (result.exitCode, result.output));
    }

    // Reached on every path where the engine was launched, whether it succeeded or failed.
    cleanupJob();
}
} // namespace hrl
