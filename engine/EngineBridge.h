#pragma once

#include <juce_core/juce_core.h>

#include "engine/EngineLocation.h"
#include "platform/DetachableThread.h"
#include "platform/SystemEnvironment.h"

#include <atomic>
#include <memory>

namespace hrl
{
class ChildProcessRunner;
class EngineJobControl;

/** Splits a song into a vocal and an instrumental stem by running the
        external engine's RoFormer runner as a child process.

        Owns the engine search, creates and cleans job folders, drives the
        engine process (its own process group, output read as it arrives and
        streamed to "engine.log"), validates the stems against the source's
        timeline and publishes state, progress, a status text and the result
        files for the editor to poll. One job at a time runs on the worker
        thread "HRL AI Engine Bridge"; the thread ends with each job.

        The worker is never killed: a worker still inside a call that blocks
        (a stalled share) when the bridge stops it is let go (see
        DetachableThread). It owns a copy of everything it reads, and its job
        control, and it touches the bridge only in its publishing steps, which
        a stop shuts out.

        Threads: the operations are for the message thread (the tool's main
        thread); the queries are safe from any thread. Nothing calls back
        into the caller.
    */
class EngineBridge
{
public:
    /** Job-state codes published by getState(). */
    enum State
    {
        engineMissing = 0,
        ready = 1,
        queued = 2,
        running = 3,
        cancelling = 4,
        complete = 5,
        failed = 6
    };

    /** What one engine run left behind. */
    struct RunResult
    {
        /** False when the process could not be started. */
        bool launched = false;
        /** The process's exit code (128 + signal when a signal ended it). */
        int exitCode = -1;
        /** The last part of the decoded output (the complete output is in
                the log), from which the failure text is built. */
        juce::String output;
    };

    /** Message thread. Uses the real process environment. Runs the engine
            search, which sets the first state and status text. */
    EngineBridge();

    /** Message thread. Uses the given environment for the engine search
            and the jobs root (tests inject HRL_ENGINE_ROOT and
            HRL_PLUGIN_JOBS_ROOT this way). */
    explicit EngineBridge (SystemEnvironment environment);

    /** The bound the bridge waits for its worker to end when it stops it. */
    static constexpr int defaultStopTimeoutMs = 5000;

    /** Message thread. Cancels a running job (the engine process and
            everything it started are killed) and stops the worker, waiting at
            most the stop timeout; a worker still blocked then is let go. */
    ~EngineBridge();

    //==============================================================================
    /** Message thread. Accepts a job for the song and starts the worker.
            On refusal returns false with the reason in error. */
    bool startJob (const juce::File& source, juce::String& error);

    /** Message thread. When busy: state cancelling, "Cancelling
            extraction...", and the engine process tree is killed at once. */
    void cancelJob();

    /** Message thread. Runs the engine search again, unless a job is busy,
            and publishes its result as state and status text. */
    void refreshEngineStatus();

    /** Message thread, while no job runs. The engine search of
            refreshEngineStatus without publishing a status: true when the
            engine is complete, else false with the reason. */
    bool locateEngine (juce::String& error);

    /** Any thread. The desktop application's folder under this bridge's
            environment. */
    juce::File findDesktopInstallRoot() const;

    /** Message thread. When not busy, forgets the result files. */
    void clearResults();
    /** Any thread. Whether a job may take the stems of an earlier finished
        job of the same audio (FinishedJobIndex) instead of running the
        engine; on by default, off for a forced new run. Read when a job's
        worker starts. */
    void setReuseFinishedJobs (bool shouldReuse) noexcept { reuseFinishedJobs.store (shouldReuse); }
    /** Any thread. True when the last finished job took an earlier job's
        stems instead of running the engine. */
    bool wasReused() const noexcept { return lastJobReused.load(); }
    /** Message thread. When not busy, adopts the stems of a finished job that
            a saved state named, after the caller has checked them: the results
            point at jobFolder's stems and log and the state becomes complete.
            False (and nothing changed) while a job is busy. */
    bool restoreFinishedJob (const juce::File& source, const juce::File& finishedJobFolder);

    //==============================================================================
    /** Any thread. */
    int getState() const noexcept { return state.load(); }
    /** Any thread. 0.0 to 1.0. */
    float getProgress() const noexcept { return progress.load(); }
    /** Any thread. States queued, running and cancelling. */
    bool isBusy() const noexcept;
    /** Any thread. True while the current job's worker has not returned
            (it may still clean up after publishing its end). */
    bool isWorkerRunning() const { return worker.isRunning(); }
    /** Any thread. Changes the bound a stop waits for the worker; tests
            shorten it. */
    void setStopTimeout (int milliseconds) noexcept { worker.setStopTimeout (milliseconds); }
    /** Any thread. An engine is available and no job is busy. */
    bool isReady() const noexcept;
    /** Any thread. Result of the last engine search. */
    bool isEngineAvailable() const noexcept { return engineAvailable.load(); }

    /** Any thread. Copies taken under the status lock. */
    juce::String getStatusText() const;
    juce::String getEngineDescription() const;
    juce::String getEngineVersion() const;
    juce::String getVocalRuntime() const;
    juce::String getEngineRootPath() const;
    juce::String getModelId() const;
    juce::File getPythonExecutable() const;
    juce::File getExtractionScript() const;

    /** Any thread. vocalsStem, instrumentalStem, jobFolder, logFile. */
    juce::Array<juce::File> getResultFiles() const;

    /** Any thread. While busy, seconds since the engine last produced
            output (or since the job started); otherwise 0. */
    double getSecondsSinceLastOutput() const;

    /** Any thread (the worker and the message thread). Stores state,
            progress (clamped to 0..1) and then the text. */
    void setStatus (int newState, float newProgress, const juce::String& text);

    /** Any thread. True when folder is a finished vocal extraction job of
            the jobs root under environment: a job folder directly in the root
            with a job folder name (not a link) whose two stems are present.
            Otherwise false with the reason in error. The later jobs on a song
            (MIDI, voice clone) write into the folder they are given, so a
            folder named from outside is checked with this first. */
    static bool checkFinishedJob (const SystemEnvironment& environment, const juce::File& folder, juce::String& error);

    /** Any thread. The name of a state code ("ready", "complete", ...). */
    static juce::String getStateName (int stateCode);

    //==============================================================================
    // The process protocol, public so that it can be checked on its own.

    /** Any thread. Writes job folder / "hrl_python_utf8_bootstrap.py"
            (UTF-8, no byte-order mark, "\n" endings), replacing an old one. */
    static bool writeUtf8Bootstrap (const juce::File& jobFolder);

    /** Any thread. Reads a "PROGRESS|percent|message" line. True for a
            valid progress line, with the fraction (0..1) and the message
            ("_" turned into blanks, "Extracting vocals" when empty). */
    static bool parseProgressLine (const juce::String& line, float& fraction, juce::String& message);

    /** Any thread. The one-line failure text for a run that ended with
            exitCode, quoting the last meaningful line of output. */
    static juce::String buildFailureText (int exitCode, const juce::String& output);

    /** Any thread (the worker, inside its publishing step). Applies one
            output line: a valid progress line sets state running with its
            fraction and message, unless a cancel is under way. */
    void handleEngineLine (const juce::String& line);

    /** Stem names inside the job folder, the bootstrap and log names. */
    static constexpr const char* vocalsStemName = "vocals_ai_final.wav"; // in "stems"
    static constexpr const char* instrumentalStemName = "instrumental.wav"; // in "stems"
    static constexpr const char* bootstrapFileName = "hrl_python_utf8_bootstrap.py";
    static constexpr const char* logFileName = "engine.log";
    static constexpr juce::int64 minimumFileBytes = 4096;

private:
    template <typename>
    friend class BridgeStatusPublisher;
    struct Job;

    /** Worker thread: the job. Touches owner only inside context.publish. */
    static void runJob (EngineBridge* owner, DetachableThread::Context& context, const Job& job, EngineJobControl& control);

    /** Worker thread: launch, read loop, drain, log. */
    static RunResult runEngineProcess (EngineBridge* owner,
                                       DetachableThread::Context& context,
                                       EngineJobControl& control,
                                       const juce::StringArray& arguments,
                                       const juce::File& logFile);

    void cancelRunningJob();
    static bool isPresentStem (const juce::File& file);

    const SystemEnvironment environment;

    mutable juce::CriticalSection statusLock;

    std::atomic<int> state { engineMissing };
    std::atomic<float> progress { 0.0f };
    std::atomic<bool> engineAvailable { false };
    std::atomic<juce::int64> lastActivityMs { 0 };
    std::atomic<bool> reuseFinishedJobs { true }, lastJobReused { false };

    // Guarded by statusLock.
    juce::String statusText;
    juce::String engineDescription;
    EngineLocation location;
    juce::File jobSource, vocalsStem, instrumentalStem, jobFolder, logFile;

    // Message thread: the current job's cancel switch, shared with its worker.
    std::shared_ptr<EngineJobControl> jobControl;

    // Last member: stopped first in the destructor body, before anything a
    // publishing step touches is destroyed.
    DetachableThread worker { "HRL AI Engine Bridge", defaultStopTimeoutMs };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EngineBridge)
};
} // namespace hrl
