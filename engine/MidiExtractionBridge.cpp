/*
 * Runs the MIDI extraction pipeline. startJob checks the inputs on the message thread, recreates
 * the job folder, publishes `queued` and hands a copied Job and a fresh shared EngineJobControl to
 * the worker. runJob writes the stage-runner script and a copy of separate.py into the job folder,
 * then runs four Python stages in order through runStage. runStage registers each child process
 * for cancelling and feeds its output lines to handleLine, which maps a stage's percentage into
 * that stage's slice of the overall progress. At the end the five MIDI files are header-checked,
 * scratch folders are removed and the results are published under the status lock.
 */
#include "engine/MidiExtractionBridge.h"

#include "engine/BridgeStatusPublisher.h"
#include "engine/EngineJobControl.h"
#include "engine/EngineLocation.h"
#include "engine/EngineOutputCollector.h"
#include "engine/LineFields.h"
#include "platform/ChildProcessRunner.h"
#include "platform/PlatformPaths.h"

#if HARLUNE_HAS_RESOURCES
#include "HarluneResources.h"
#endif

#include <cstring>
#include <iterator>

namespace hrl
{
namespace
{
    // Also the initial value of statusText in the header, so a reset bridge reads exactly like a
    // new one.
    const char* const readyText = "MIDI extraction ready";
    const char* const runnerScriptName = "_midi_stage_runner.py";
    const char* const separationHelperName = "_midi_separate_runtime.py";
    const char* const logFileName = "midi_engine.log";
    // startJob requires each of these under the engine root; runJob copies the first into the job
    // folder as the separation helper and runs the other three from the root.
    const char* const engineScripts[] = { "separate.py", "analyze_midi.py", "analyze_tonal.py", "midi_multi_engine.py" };
    // The order matches ResultIndex from drumsFile to completeFile, so name i becomes result entry
    // drumsFile + i; expectedMidiFiles, the validation loop and restoreFinishedJob all rely on it.
    const char* const midiFileNames[] = { "drums_type1.mid", "bass.mid", "vocal_melody.mid", "chords.mid", "complete_type1.mid" };

    // The cut buildFailureText applies: a 300-character log line becomes its first 280 characters
    // followed by "...".
    constexpr int failureLineLimit = 280;

    /** The second "|" or ":" separated field of a protocol line, or false
            when there is none. An empty field counts as none, so a bare
            "PROGRESS|" moves nothing. */
    bool secondField (const juce::String& line, juce::juce_wchar separator, juce::String& field)
    {
        const auto fields = LineFields::split (line, separator);
        // "PROGRESS|42|x" splits into {"PROGRESS", "42", "x"} and yields "42"; a line with a
        // single field yields an empty text and so false.
        field = fields.size() >= 2 ? fields[1] : juce::String();
        return field.isNotEmpty();
    }

    bool isProtocolLine (const juce::String& line)
    {
        // The same three prefixes readLine acts on, so buildFailureText skips progress and
        // heartbeat chatter and reports the engine's last real message instead.
        return line.startsWith ("PROGRESS|") || line.startsWith ("PROGRESS:") || line.startsWith ("HEARTBEAT|");
    }

    /** A path text as a file without tripping the framework's
            absolute-path assertion on relative or empty texts. */
    juce::File fileFromPath (const juce::String& path)
    {
        // Blank or whitespace-only text gives an empty File, which startJob's root.isDirectory
        // check then refuses as an unavailable engine.
        if (path.trim().isEmpty())
            return {};

        // A relative text resolves against the process's current working directory at the time of
        // the call.
        return juce::File::isAbsolutePath (path) ? juce::File (path)
                                                 : juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    /** Writes bytes through a temporary file beside the target, so an
            older file is only replaced by a complete new one. */
    bool replaceFileWith (const juce::File& target, const juce::MemoryBlock& data)
    {
        // An empty script (a build without its resources) would "succeed" every
        // stage without running anything.
        if (data.isEmpty())
            return false;

        // The temporary file is created next to target, so the final replace stays on the same
        // volume; if anything below fails, the temporary is discarded and target keeps its old
        // bytes.
        juce::TemporaryFile temp (target);
        {
            // The inner scope closes the stream before the replace, so the handle is released and
            // every byte written before the file is moved over target.
            juce::FileOutputStream out (temp.getFile());
            if (! out.openedOk() || ! out.write (data.getData(), data.getSize()))
                return false;
            out.flush();
            // flush reports nothing itself; only the stream status shows a failed write-out, which
            // must stop a truncated script from replacing the target.
            if (out.getStatus().failed())
                return false;
        }
        return temp.overwriteTargetFileWithTemporary();
    }
} // namespace

//==============================================================================
// What one job's worker reads, copied when the job starts: the worker may
// outlive the bridge and must never read the bridge's members.
struct MidiExtractionBridge::Job
{
    // Plain copies taken in startJob, so the worker never depends on the bridge's members staying
    // alive or unchanged.
    juce::File source, engineRoot, python, jobFolder, logFile;
};

MidiExtractionBridge::MidiExtractionBridge()
{
    // From construction on, getResultFiles returns eight empty entries, so every ResultIndex is a
    // valid index even before the first job.
    resultFiles.resize (numResultFiles);
}

MidiExtractionBridge::~MidiExtractionBridge()
{
    // Cancelling first kills the running stage and makes shouldStop true, so the worker's output
    // loop can end within the stop timeout that worker.stop waits.
    cancelJob();
    worker.stop();
}

bool MidiExtractionBridge::isBusy() const noexcept
{
    // One load, so all three comparisons see the same state even while the worker publishes.
    const int s = state.load();
    return s == queued || s == running || s == cancelling;
}

juce::String MidiExtractionBridge::getStatusText() const
{
    const juce::ScopedLock sl (statusLock);
    return statusText;
}

juce::Array<juce::File> MidiExtractionBridge::getResultFiles() const
{
    const juce::ScopedLock sl (statusLock);
    return resultFiles;
}

void MidiExtractionBridge::setStatus (int newState, float newProgress, const juce::String& text)
{
    // State and progress are atomics written outside the lock; only the text needs statusLock.
    state.store (newState);
    progress.store (juce::jlimit (0.0f, 1.0f, newProgress));
    const juce::ScopedLock sl (statusLock);
    statusText = text;
}

juce::MemoryBlock MidiExtractionBridge::getStageRunnerScript()
{
#if HARLUNE_HAS_RESOURCES
    // Copies the embedded resource bytes. A build without resources gets an empty block, which
    // replaceFileWith refuses, so every job then fails before its first stage.
    juce::MemoryBlock script (HarluneResources::midi_stage_runner_py, (size_t) HarluneResources::midi_stage_runner_pySize);
#else
    juce::MemoryBlock script;
#endif
    return script;
}

bool MidiExtractionBridge::isValidMidiFile (const juce::File& file)
{
    // Files below 24 bytes are refused without being opened.
    if (! file.existsAsFile() || file.getSize() < 24)
        return false;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    char header[4] {};
    // A short read (fewer than four bytes delivered) counts as invalid as well.
    return in.read (header, 4) == 4 && std::memcmp (header, "MThd", 4) == 0;
}

juce::String MidiExtractionBridge::buildFailureText (const juce::String& logText,
                                                     const juce::String& stageName,
                                                     int exitCode)
{
    const auto lines = juce::StringArray::fromLines (logText);

    // Walks from the last line backwards, so the newest message wins. For example, a tail of
    // "PROGRESS|90|a", "RuntimeError: boom" and "PROGRESS|95|b" with stage "Drum MIDI analysis"
    // and exit 1 gives "Drum MIDI analysis failed (exit 1): RuntimeError: boom".
    for (int i = lines.size(); --i >= 0;)
    {
        auto line = lines[i].trim();
        if (line.isEmpty() || isProtocolLine (line))
            continue;

        if (line.length() > failureLineLimit)
            line = line.substring (0, failureLineLimit) + "...";

        return stageName + " failed (exit " + juce::String (exitCode) + "): " + line;
    }

    return stageName + " failed with exit code " + juce::String (exitCode) + ".";
}

//==============================================================================
bool MidiExtractionBridge::startJob (const juce::File& source,
                                     const juce::File& vocalJobFolder,
                                     const juce::String& engineRootPath,
                                     const juce::String& runtimeNameIn,
                                     juce::String& error)
{
    // Checked before worker.stop, so a running job is refused instead of being stopped by a second
    // start.
    if (isBusy())
    {
        error = "A MIDI extraction job is already running.";
        return false;
    }

    // The previous job's worker publishes its end as its last step and may
    // still be returning. Once stopped it can publish nothing more, so it
    // cannot mix into this job's state.
    worker.stop();

    if (! source.existsAsFile() || source.getSize() < 4096)
    {
        error = "The source audio file is missing or too small.";
        return false;
    }

    if (! vocalJobFolder.isDirectory())
    {
        error = "Run Vocal Extraction first. MIDI Extraction is attached to the current plug-in job.";
        return false;
    }

    // Stored under the lock before validation, so engineRoot and runtimeName describe the latest
    // attempt even when it is refused.
    const auto root = fileFromPath (engineRootPath);
    const auto name = runtimeNameIn.trim();
    // Built from the untrimmed-free name before it is validated, but neither used nor stored until
    // isPlainRuntimeName has accepted the name.
    const auto python = PlatformPaths::venvPython (root.getChildFile ("runtimes").getChildFile (name).getChildFile ("venv"));
    {
        const juce::ScopedLock sl (statusLock);
        engineRoot = root;
        runtimeName = name;
    }

    if (! root.isDirectory() || name.isEmpty())
    {
        error = "The AI engine is not available for MIDI Extraction.";
        return false;
    }

    // The name becomes a folder name below the engine root; a manifest must
    // not be able to point the job at an interpreter anywhere else.
    if (! EngineLocation::isPlainRuntimeName (name))
    {
        error = "The engine manifest names an invalid MIDI runtime (a folder name without path separators or \"..\" is required): " + name;
        return false;
    }

    {
        const juce::ScopedLock sl (statusLock);
        pythonExecutable = python;
    }

    if (! python.existsAsFile())
    {
        error = "The private MIDI/AI Python runtime is missing: " + python.getFullPathName();
        return false;
    }

    // Only existence is checked here; the stage-runner script is written later by the worker.
    for (auto* script : engineScripts)
    {
        if (! root.getChildFile (script).existsAsFile())
        {
            error = "The MIDI engine script is missing: " + juce::String (script);
            return false;
        }
    }

    const auto jobFolder = vocalJobFolder.getChildFile ("midi_extraction");
    // isSymbolicLink also catches a dangling link, which exists reports as absent.
    // deleteRecursively (false) removes a link without following it into its target, and any
    // earlier MIDI results in the folder go with it.
    if (jobFolder.exists() || jobFolder.isSymbolicLink())
        jobFolder.deleteRecursively (false);

    // Both checks are needed: createDirectory can report success while the path still ends up not
    // being a directory.
    if (! jobFolder.createDirectory() || ! jobFolder.isDirectory())
    {
        error = "The MIDI job directory could not be created.";
        return false;
    }

    {
        const juce::ScopedLock sl (statusLock);
        sourceFile = source;
        // Entries 2 to 6 stay empty until the worker publishes a validated run, so no file from an
        // earlier job is reported for this one.
        resultFiles.clearQuick();
        resultFiles.resize (numResultFiles);
        resultFiles.set (midiJobFolder, jobFolder);
        resultFiles.set (midiOutputFolder, jobFolder.getChildFile ("midi"));
        resultFiles.set (logFileEntry, jobFolder.getChildFile (logFileName));
    }

    // Published before the worker starts, so isBusy is already true: a second startJob is refused
    // and cancelJob works while the thread is still starting.
    setStatus (queued, 0.0f, "MIDI extraction queued");

    Job job;
    job.source = source;
    job.engineRoot = root;
    job.python = python;
    job.jobFolder = jobFolder;
    job.logFile = jobFolder.getChildFile (logFileName);

    // A new control for each job. The lambda holds its own shared_ptr, so the worker's switch
    // outlives a replaced jobControl or a destroyed bridge.
    auto control = std::make_shared<EngineJobControl>();
    jobControl = control;

    // this is captured only as runJob's owner argument, which runJob uses only inside publishing
    // steps.
    const auto started = worker.start ([this, job, control] (DetachableThread::Context& context)
                                       { runJob (this, context, job, *control); },
                                       juce::Thread::Priority::normal);
    if (! started)
    {
        // The worker never ran, so `failed` is published directly, and error repeats the published
        // text.
        setStatus (failed, 0.0f, "The MIDI worker thread could not be started.");
        error = getStatusText();
        return false;
    }

    error.clear();
    return true;
}

void MidiExtractionBridge::cancelJob()
{
    if (! isBusy())
        return;

    // Keeps the current progress, so the bar does not jump while the worker winds down.
    setStatus (cancelling, progress.load(), "Cancelling MIDI extraction...");

    // Cancelling makes isCancelled true. runStage checks this before each launch, so no further
    // stage starts, and a running stage process is ended.
    if (jobControl != nullptr)
        jobControl->cancel();
}

void MidiExtractionBridge::resetToReady()
{
    // Ignored while busy, so a running job's results and status are never cleared under it.
    if (isBusy())
        return;

    const juce::ScopedLock sl (statusLock);
    resultFiles.clearQuick();
    resultFiles.resize (numResultFiles);
    progress.store (0.0f);
    state.store (ready);
    statusText = readyText;
}

bool MidiExtractionBridge::restoreFinishedJob (const juce::File& finishedMidiFolder, const juce::Array<juce::File>& midiFiles)
{
    // Only the count of five is checked here; entry i is filed as result drumsFile + i in
    // midiFileNames order.
    if (isBusy() || midiFiles.size() != 5)
        return false;

    {
        const juce::ScopedLock sl (statusLock);
        resultFiles.clearQuick();
        resultFiles.resize (numResultFiles);
        resultFiles.set (midiJobFolder, finishedMidiFolder);
        resultFiles.set (midiOutputFolder, finishedMidiFolder.getChildFile ("midi"));
        for (int i = 0; i < midiFiles.size(); ++i)
            resultFiles.set (drumsFile + i, midiFiles[i]);
        resultFiles.set (logFileEntry, finishedMidiFolder.getChildFile (logFileName));
    }
    // Same text and progress as a fresh run's completion, so a restored job looks identical to a
    // finished one.
    setStatus (complete, 1.0f, "MIDI extraction complete - five MIDI files are ready");
    return true;
}

juce::Array<juce::File> MidiExtractionBridge::expectedMidiFiles (const juce::File& finishedMidiFolder)
{
    juce::Array<juce::File> files;
    for (auto* name : midiFileNames)
        files.add (finishedMidiFolder.getChildFile ("midi").getChildFile (name));
    return files;
}

//==============================================================================
void MidiExtractionBridge::runJob (MidiExtractionBridge* owner, DetachableThread::Context& context, const Job& job, EngineJobControl& control)
{
    // Everything below reads only the job's own copies; owner is touched
    // only inside context.publish, which refuses once the bridge has
    // stopped this worker (a new job, or the bridge's destruction).
    const BridgeStatusPublisher<MidiExtractionBridge> publish (owner, context);

    const auto& source = job.source;
    const auto& root = job.engineRoot;
    const auto& jobFolder = job.jobFolder;

    // Checked again because time has passed since startJob and the files may have changed in
    // between.
    if (! source.existsAsFile() || ! jobFolder.isDirectory())
    {
        publish.status (failed, 0.0f, "MIDI job is incomplete before launch.");
        return;
    }

    const auto runner = jobFolder.getChildFile (runnerScriptName);
    // Rewritten for each job from the embedded bytes, so the runner always matches this build.
    if (! replaceFileWith (runner, getStageRunnerScript()))
    {
        publish.status (failed, 0.0f, "MIDI extraction could not prepare its writable runtime wrapper.");
        return;
    }

    const auto helper = jobFolder.getChildFile (separationHelperName);
    // Any leftover helper is removed before the fresh copy of separate.py is made.
    if (helper.exists())
        helper.deleteFile();

    if (! root.getChildFile ("separate.py").copyFileTo (helper))
    {
        publish.status (failed, 0.0f, "MIDI extraction could not prepare its writable separation helper.");
        return;
    }

    // The whole output goes to the log as it arrives; memory keeps only a
    // tail, which is all the failure text needs.
    EngineOutputCollector output;
    juce::String logError;
    output.openLog (job.logFile, logError);

    struct Stage
    {
        juce::File script;
        juce::StringArray arguments;
        const char* statusText;
        float start, span;
        const char* name;
    };

    const auto jobPath = jobFolder.getFullPathName();
    // Starts and spans tile the overall range: 0.00 + 0.46, 0.46 + 0.16 = 0.62, 0.62 + 0.30 = 0.92
    // and 0.92 + 0.06 = 0.98. Progress therefore peaks at 0.98 until the final publish sets 1.0.
    const Stage stages[] = {
        { helper,
          { "--source", source.getFullPathName(), "--output", jobPath, "--quality", "Hoch", "--device", "auto", "--stem-mode", "detail" },
          "Preparing detailed stems for MIDI",
          0.00f,
          0.46f,
          "MIDI stem separation" },
        { root.getChildFile ("analyze_midi.py"), { "--project", jobPath }, "Detecting tempo and drums MIDI", 0.46f, 0.16f, "Drum MIDI analysis" },
        { root.getChildFile ("analyze_tonal.py"), { "--project", jobPath, "--bass", "--vocals", "--chords" }, "Extracting bass, vocal melody and chords MIDI", 0.62f, 0.30f, "Tonal MIDI analysis" },
        { root.getChildFile ("midi_multi_engine.py"), { "--project", jobPath }, "Comparing MIDI analysis engines", 0.92f, 0.06f, "Multi-engine MIDI comparison" },
    };

    for (int i = 0; i < (int) std::size (stages); ++i)
    {
        const auto& stage = stages[i];

        // Python's -X utf8 forces UTF-8 text I/O and -u unbuffers output, so progress lines arrive
        // as written. The runner receives the stage script as its first argument, followed by the
        // stage's own arguments.
        juce::StringArray commandLine { job.python.getFullPathName(), "-X", "utf8", "-u", runner.getFullPathName(), stage.script.getFullPathName() };
        commandLine.addArray (stage.arguments);

        const auto result = runStage (owner, context, control, runner, commandLine, stage.start, stage.span, stage.statusText, output);

        if (! result.succeeded)
        {
            output.closeLog();

            // A stop during a stage is reported as a return to `ready` rather than as a failure,
            // matching the State documentation.
            if (control.isCancelled() || context.shouldExit())
                publish.status (ready, 0.0f, "MIDI extraction cancelled");
            else
                publish.failure (buildFailureText (output.getTail(), stage.name, result.exitCode));

            return;
        }

        // These working folders and the helper are removed as soon as separation has succeeded,
        // before the analysis stages run.
        if (i == 0)
        {
            jobFolder.getChildFile ("work").deleteRecursively (false);
            jobFolder.getChildFile ("runtime").deleteRecursively (false);
            helper.deleteFile();
        }
    }

    const auto midiFolder = jobFolder.getChildFile ("midi");
    juce::Array<juce::File> midiFiles;

    for (auto* name : midiFileNames)
    {
        const auto file = midiFolder.getChildFile (name);

        // The first missing or invalid file ends the job; the log records which path failed.
        if (! isValidMidiFile (file))
        {
            output.appendText ("\nMIDI_VALIDATION|FAIL|" + file.getFullPathName() + "\n");
            output.closeLog();
            publish.failure ("MIDI extraction finished, but a required Standard MIDI File is missing or invalid: " + file.getFileName());
            return;
        }

        midiFiles.add (file);
    }

    output.appendText ("\nMIDI_VALIDATION|PASS|drums|bass|vocal_melody|chords|complete\n");
    output.closeLog();

    // These scratch folders and the runner are removed only after a fully validated run; after a
    // failure they remain in the job folder.
    jobFolder.getChildFile ("stems").deleteRecursively (false);
    jobFolder.getChildFile ("midi_temp").deleteRecursively (false);
    jobFolder.getChildFile ("_midi_tmp").deleteRecursively (false);
    runner.deleteFile();

    context.publish ([owner, &job, &midiFolder, &midiFiles]
                     {
                         {
                             const juce::ScopedLock sl (owner->statusLock);
                             // The results are set before setStatus stores `complete`, so a poller
                             // that sees `complete` also finds all eight entries filled.
                             owner->resultFiles.set (midiJobFolder, job.jobFolder);
                             owner->resultFiles.set (midiOutputFolder, midiFolder);
                             for (int i = 0; i < midiFiles.size(); ++i)
                                 owner->resultFiles.set (drumsFile + i, midiFiles[i]);
                             owner->resultFiles.set (logFileEntry, job.logFile);
                         }
                         owner->setStatus (complete, 1.0f, "MIDI extraction complete - five MIDI files are ready"); });
}

MidiExtractionBridge::StageResult MidiExtractionBridge::runStage (MidiExtractionBridge* owner,
                                                                  DetachableThread::Context& context,
                                                                  EngineJobControl& control,
                                                                  const juce::File& runnerScript,
                                                                  const juce::StringArray& commandLine,
                                                                  float start,
                                                                  float span,
                                                                  const juce::String& stageText,
                                                                  EngineOutputCollector& output)
{
    StageResult result;

    // Returns the default result, not succeeded with exit code -1, so the failure text reads "exit
    // -1".
    if (! runnerScript.existsAsFile())
    {
        output.appendText ("Missing script: " + runnerScript.getFullPathName() + "\n");
        return result;
    }

    const auto shouldStop = [&context, &control]
    { return control.isCancelled() || context.shouldExit(); };

    // A cancel that arrived between two stages must not launch the next one.
    ChildProcessRunner process;
    // A refused attachProcess also returns without launching; runJob then reports a cancel if one
    // was requested and a failure otherwise.
    if (shouldStop() || ! control.attachProcess (process))
        return result;

    // Each stage begins by publishing its start fraction and text, so the bar moves to the stage's
    // slice even before the first output line arrives.
    context.publish ([owner, start, &stageText]
                     { owner->setStatus (running, start, stageText); });

    juce::String startError;
    if (! process.start (commandLine, startError))
    {
        control.detachProcess();
        output.appendText ("Could not start: " + runnerScript.getFileName() + "\n");
        return result;
    }

    // readProcess ends when the process exits or shouldStop turns true, and hands lines over in
    // batches, each published as one step.
    result.exitCode = output.readProcess (
        process,
        shouldStop,
        [&] (const juce::StringArray& lines)
        {
            context.publish ([&]
                             {
                                 for (const auto& line : lines)
                                     owner->handleLine (line, start, span, stageText); });
        });

    control.detachProcess();

    // A stage stopped mid-run counts as failed even if its process happened to exit with 0.
    result.succeeded = ! shouldStop() && result.exitCode == 0;
    return result;
}

void MidiExtractionBridge::handleLine (const juce::String& rawLine, float start, float span, const juce::String& stageText)
{
    // Once a cancel is requested the published state stays `cancelling`;
    // late lines only go to the log.
    if (state.load() == cancelling)
        return;

    // A negative percentage, such as "PROGRESS|-5", fails the first test and then acts like any
    // other line, because heartbeatSeconds stays -1.
    const auto reading = readLine (rawLine);

    if (reading.percent >= 0)
    {
        // In the tonal stage (start 0.62, span 0.30), "PROGRESS|50" gives 0.62 + 0.5 × 0.30 =
        // 0.77, and "PROGRESS|150" is capped at 100, giving 0.92, the stage's end.
        setStatus (running, start + (float) juce::jmin (reading.percent, 100) / 100.0f * span, stageText);
    }
    else if (reading.heartbeatSeconds >= 0)
    {
        // A heartbeat keeps the current progress and only appends the reported seconds to the
        // stage text.
        setStatus (running,
                   progress.load(),
                   stageText + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 engine active ")) + juce::String (reading.heartbeatSeconds) + " s");
    }
}

MidiExtractionBridge::LineReading MidiExtractionBridge::readLine (const juce::String& rawLine)
{
    // Trimming lets lines with leading white space or a trailing carriage return still match the
    // prefixes.
    const auto line = rawLine.trim();
    juce::String field;
    LineReading reading;

    // For example, "PROGRESS|42|x" gives 42, "PROGRESS:7:y" gives 7, "PROGRESS|abc" gives 0,
    // "HEARTBEAT|-3" gives 0 through jmax, and "HEARTBEAT|" gives 0.
    if (line.startsWith ("PROGRESS|"))
        reading.percent = secondField (line, '|', field) ? LineFields::leadingInteger (field) : -1;
    else if (line.startsWith ("PROGRESS:"))
        reading.percent = secondField (line, ':', field) ? LineFields::leadingInteger (field) : -1;
    else if (line.startsWith ("HEARTBEAT|"))
        reading.heartbeatSeconds = secondField (line, '|', field) ? juce::jmax (0, LineFields::leadingInteger (field)) : 0;

    return reading;
}
} // namespace hrl
