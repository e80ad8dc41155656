#pragma once

#include <juce_core/juce_core.h>

#include "platform/DetachableThread.h"

#include <atomic>
#include <memory>

namespace hrl
{
class ChildProcessRunner;
class EngineJobControl;
class EngineOutputCollector;

/** Turns a finished vocal-extraction job into five Standard MIDI Files by
        running four engine scripts one after the other (stem separation, drum
        and tempo analysis, tonal analysis, engine comparison) through the
        engine's private Python runtime and the plug-in's own stage-runner
        script, then checking that the files carry a MIDI header.

        The whole job lives in the vocal job folder's "midi_extraction"
        sub-folder, which every startJob recreates. State and progress are
        atomics; the status text, the job description and the result files sit
        under the status lock; the running stage's process is registered with
        the job's EngineJobControl, so a cancel from the message thread can end
        it (with every process it started) at once. Nothing calls back into
        the caller: the editor polls.

        The worker ("HRL MIDI Extraction Bridge") is never killed: a worker
        still inside a call that blocks (a stalled share) when the bridge stops
        it is let go (see DetachableThread). It owns a copy of everything it
        reads and touches the bridge only in its publishing steps, which a stop
        shuts out.
    */
class MidiExtractionBridge
{
public:
    /** Job state codes, published through getState. */
    enum State
    {
        ready = 0, ///< idle; also after a cancelled run
        queued = 1, ///< startJob accepted the job; the worker is starting
        running = 2, ///< a stage is running
        cancelling = 3, ///< a cancel was requested; the worker has not finished
        complete = 4, ///< all five MIDI files passed validation
        failed = 5 ///< the job stopped with an error; the status text says why
    };

    /** Indices into getResultFiles. */
    enum ResultIndex
    {
        midiJobFolder = 0,
        midiOutputFolder = 1,
        drumsFile = 2,
        bassFile = 3,
        vocalMelodyFile = 4,
        chordsFile = 5,
        completeFile = 6,
        logFileEntry = 7,
        numResultFiles = 8
    };

    /** Message thread. The thread is made but not started. */
    MidiExtractionBridge();

    /** The bound the bridge waits for its worker to end when it stops it. */
    static constexpr int defaultStopTimeoutMs = 5000;

    /** Message thread. Cancels a running job (killing its stage process
            tree) and stops the worker, waiting at most the stop timeout; a
            worker still blocked then is let go. */
    ~MidiExtractionBridge();

    /** Message thread. Checks the inputs, recreates vocalJobFolder /
            "midi_extraction", publishes `queued` and starts the worker.
            runtimeName is the engine version; the interpreter is
            engine root / "runtimes" / runtimeName / the venv's interpreter.
            Returns false with one fixed sentence in error on refusal. */
    bool startJob (const juce::File& sourceFile,
                   const juce::File& vocalJobFolder,
                   const juce::String& engineRootPath,
                   const juce::String& runtimeName,
                   juce::String& error);

    /** Message thread. While busy: publishes `cancelling`, asks the worker
            to exit and kills the running stage with all its child processes.
            Does not wait. No effect when not busy. */
    void cancelJob();

    /** Message thread. While not busy: clears the results and returns to
            `ready` with progress 0 and "MIDI extraction ready". */
    void resetToReady();

    /** Message thread. While not busy: adopts the five checked MIDI files of
            a finished job that a saved state named (drums, bass, vocal melody,
            chords, complete, all in finishedMidiFolder / "midi") and publishes
            `complete`. False, with nothing changed, while busy or when the
            list does not hold five files. */
    bool restoreFinishedJob (const juce::File& finishedMidiFolder, const juce::Array<juce::File>& midiFiles);
    /** Any thread. The five MIDI files a finished job leaves in
            finishedMidiFolder, in result order. */
    static juce::Array<juce::File> expectedMidiFiles (const juce::File& finishedMidiFolder);
    /** Any thread. State is queued, running or cancelling. */
    bool isBusy() const noexcept;

    /** Any thread. True while the current job's worker has not returned
            (it may still clean up after publishing its end). */
    bool isWorkerRunning() const { return worker.isRunning(); }

    /** Any thread. Changes the bound a stop waits for the worker; tests
            shorten it. */
    void setStopTimeout (int milliseconds) noexcept { worker.setStopTimeout (milliseconds); }

    /** Any thread. The state code (see State). */
    int getState() const noexcept { return state.load(); }

    /** Any thread. Overall progress, 0.0 to 1.0. */
    float getProgress() const noexcept { return progress.load(); }

    /** Any thread. A copy of the status text. */
    juce::String getStatusText() const;

    /** Any thread. Copies of the eight result entries, in ResultIndex order;
            entries 2 to 6 are set only after a validated run. */
    juce::Array<juce::File> getResultFiles() const;

    /** Any thread. The failure text for a stage: the last line of logText
            that is not empty and not a protocol line ("PROGRESS|", "PROGRESS:",
            "HEARTBEAT|"), cut to 280 characters plus "..." when longer, as
            stageName + " failed (exit " + code + "): " + line; without such a
            line stageName + " failed with exit code " + code + ".". */
    static juce::String buildFailureText (const juce::String& logText,
                                          const juce::String& stageName,
                                          int exitCode);

    /** Any thread. The stage-runner script that is written into every MIDI
            job folder as "_midi_stage_runner.py", byte for byte. */
    static juce::MemoryBlock getStageRunnerScript();

    /** Any thread. True when file is a Standard MIDI File as far as this
            bridge checks: an existing file of at least 24 bytes whose first
            four bytes are "MThd". */
    static bool isValidMidiFile (const juce::File& file);

    /** What one output line of a stage tells the bridge. */
    struct LineReading
    {
        int percent = -1; ///< a progress line's percentage as written; below 0 when there is none
        int heartbeatSeconds = -1; ///< a heartbeat's seconds (0 or more); -1 for any other line
    };

    /** Any thread. Reads a stage's output line: "PROGRESS|n|...",
            "PROGRESS:n:..." or "HEARTBEAT|s|..." after trimming; an empty
            second field gives no progress and a heartbeat of 0 s. Pure. */
    static LineReading readLine (const juce::String& line);

private:
    template <typename>
    friend class BridgeStatusPublisher;
    struct StageResult
    {
        bool succeeded = false;
        int exitCode = -1;
    };

    struct Job;

    /** Worker thread: the pipeline. Touches owner only inside
            context.publish. */
    static void runJob (MidiExtractionBridge* owner, DetachableThread::Context& context, const Job& job, EngineJobControl& control);

    void setStatus (int newState, float newProgress, const juce::String& text);
    static StageResult runStage (MidiExtractionBridge* owner,
                                 DetachableThread::Context& context,
                                 EngineJobControl& control,
                                 const juce::File& runnerScript,
                                 const juce::StringArray& commandLine,
                                 float start,
                                 float span,
                                 const juce::String& stageText,
                                 EngineOutputCollector& output);
    /** Inside the worker's publishing step. */
    void handleLine (const juce::String& line, float start, float span, const juce::String& stageText);

    std::atomic<int> state { ready };
    std::atomic<float> progress { 0.0f };

    juce::CriticalSection statusLock; // status text, job description, result files
    juce::String statusText { "MIDI extraction ready" };
    juce::File sourceFile, engineRoot, pythonExecutable;
    juce::String runtimeName;
    juce::Array<juce::File> resultFiles;

    // Message thread: the current job's cancel switch, shared with its worker.
    std::shared_ptr<EngineJobControl> jobControl;

    // Last member: stopped first in the destructor body, before anything a
    // publishing step touches is destroyed.
    DetachableThread worker { "HRL MIDI Extraction Bridge", defaultStopTimeoutMs };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiExtractionBridge)
};
} // namespace hrl
