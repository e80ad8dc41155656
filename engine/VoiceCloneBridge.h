#pragma once

#include <juce_core/juce_core.h>

#include "engine/VoiceCloneLineProtocol.h"
#include "platform/DetachableThread.h"
#include "platform/SystemEnvironment.h"

#include <atomic>
#include <functional>
#include <memory>

namespace hrl
{
class ChildProcessRunner;
class EngineJobControl;

/** Replaces the singer of a vocal job: the engine's singing-voice-conversion
        runner re-renders the job's extracted vocals in the timbre of a target
        voice reference, first as a 12-second system test and, once approved,
        for the whole song.

        The bridge checks the voice-clone runtime itself (at construction and at
        a start while the backend is unavailable), runs exactly one engine
        process per job on its worker thread ("HRL Voice Clone Bridge"), follows
        the runner's tagged output lines (VoiceCloneLineProtocol) and publishes
        state, progress, bilingual status texts, the device name, the octave
        register the engine chose and nine result files, which the caller polls.

        Output is read as soon as it is printed (ChildProcessRunner) and
        streamed to the job's log file; only a bounded tail stays in memory.
        A cancel kills the runner together with every process it started.

        The worker is never killed: a worker still inside a call that blocks
        (a stalled share) when the bridge stops it is let go (see
        DetachableThread). It owns a copy of everything it reads and touches
        the bridge only in its publishing steps, which a stop shuts out.

        Threads: every public operation runs on the message thread unless its
        comment says otherwise; queries may be called from any thread.
    */
class VoiceCloneBridge
{
public:
    /** Job states, published as an atomic integer. */
    enum State
    {
        unavailable = 0, ///< the backend check failed; the status text says why
        ready = 1,
        testQueued = 2,
        testRunning = 3,
        testComplete = 4,
        fullQueued = 5,
        fullRunning = 6,
        fullComplete = 7,
        cancelling = 8,
        failed = 9
    };

    /** Job kinds of the job description. */
    enum JobKind
    {
        noJob = 0,
        systemTest = 1,
        fullSong = 2
    };

    /** Indexes of the nine result entries. */
    enum ResultIndex
    {
        targetReferenceEntry = 0,
        testOutputEntry = 1,
        testRawSeedVcEntry = 2,
        testSourceExcerptEntry = 3,
        testManifestEntry = 4,
        fullOutputEntry = 5,
        fullAlignedPerformanceEntry = 6,
        fullManifestEntry = 7,
        logEntry = 8,
        resultCount = 9
    };

    /** The applied semitone shift before the engine has resolved one. */
    static constexpr int shiftNotResolved = 999;

    /** An output WAV smaller than this counts as missing. */
    static constexpr juce::int64 minimumOutputBytes = 4096;

    /** What the backend check finds. */
    struct EngineDescription
    {
        juce::File engineRoot;
        juce::File mainPython;
        juce::File runnerScript;
        juce::File seedVcPython;
        juce::String engineVersion;
    };

    /** One job as accepted by a start. */
    struct JobDescription
    {
        int kind = noJob;
        juce::File projectFolder;
        juce::File performanceSource;
        juce::File targetVoice;
        bool english = false;
        bool autoOctave = false;
        int semitoneShift = 0; ///< already clamped to -36 .. 36
    };

    /** The files of one job kind inside the project folder. */
    struct JobPaths
    {
        juce::File stemsFolder;
        juce::File outputWav;
        juce::File rawSeedVcWav; ///< system test only
        juce::File performanceSourceOutput;
        juce::File manifest;
        juce::File resumeState;
        juce::File log;
    };

    //==============================================================================
    /** Message thread. Uses the process's real environment and runs the
            backend check. */
    VoiceCloneBridge();

    /** Message thread. Uses the given environment (tests inject fakes) and
            runs the backend check. */
    explicit VoiceCloneBridge (SystemEnvironment environment);

    /** The bound the bridge waits for its worker to end when it stops it. */
    static constexpr int defaultStopTimeoutMs = 5000;

    /** Message thread. Cancels a running job (killing its process tree) and
            stops the worker, waiting at most the stop timeout; a worker still
            blocked then is let go. */
    ~VoiceCloneBridge();

    /** Message thread. Runs the backend check unless a job is busy and
            publishes the outcome as `ready` or `unavailable`. */
    void refreshBackend();

    /** Message thread. Accepts a 12-second system test. With autoOctave the
            engine picks the octave register itself; otherwise semitoneShift
            (clamped to -36 .. 36) is passed on. english is the interface
            language. Returns false with one fixed sentence in error when it
            refuses; clears error on success. */
    bool startSystemTest (const juce::File& projectFolder,
                          const juce::File& performanceSource,
                          const juce::File& targetVoice,
                          bool english,
                          bool autoOctave,
                          int semitoneShift,
                          juce::String& error);

    /** Message thread. Accepts the full-song render with a fixed shift
            (clamped to -36 .. 36), for example the shift the approved test
            applied. Refusals as for startSystemTest. */
    bool startFullSong (const juce::File& projectFolder,
                        const juce::File& performanceSource,
                        const juce::File& targetVoice,
                        bool english,
                        int semitoneShift,
                        juce::String& error);

    /** Message thread. Requests cancellation of a busy job and kills its
            process tree at once; does not wait. No effect when not busy. */
    void cancelJob();

    /** Message thread. Unless busy, clears the nine result entries and the
            octave selection; state and status text stay. */
    void resetResults();

    /** Message thread. Unless busy, adopts the checked outputs of earlier
            renders that a saved state named: the 12-second test and/or the full
            render inside projectFolder (either may be an empty file), the
            reference they were made from and the shift the engine applied. The
            state becomes fullComplete or testComplete; false, with nothing
            changed, while busy or when neither render is given. */
    bool restoreFinishedRenders (const juce::File& projectFolder,
                                 const juce::File& testOutput,
                                 const juce::File& fullOutput,
                                 const juce::File& targetVoice,
                                 int semitoneShift,
                                 double registerDelta);
    /** Message thread. Stores the interface language and re-renders a
            heartbeat text, or replaces a runner message that is in the other
            language with the generic processing text. */
    void setUiLanguage (bool english);

    //==============================================================================
    /** Any thread. States 2, 3, 5, 6 and 8. */
    bool isBusy() const noexcept;

    /** Any thread. True while the current job's worker has not returned
            (it may still clean up after publishing its end). */
    bool isWorkerRunning() const { return worker.isRunning(); }

    /** Any thread. Changes the bound a stop waits for the worker; tests
            shorten it. */
    void setStopTimeout (int milliseconds) noexcept { worker.setStopTimeout (milliseconds); }

    /** Runs on the worker at the start of each job, before the job touches
            any file. Tests block in it to stand in for a file system that stops
            answering; empty in the product. Message thread, before a start. */
    using JobEntryHook = std::function<void()>;
    void setJobEntryHook (JobEntryHook hook) { jobEntryHook = std::move (hook); }
    /** Any thread. One of State. */
    int getState() const noexcept { return state.load(); }
    /** Any thread. 0.0 .. 1.0. */
    float getProgress() const noexcept { return progress.load(); }
    /** Any thread. The result of the last backend check. */
    bool isBackendAvailable() const noexcept { return backendAvailable.load(); }
    /** Any thread. The interface language (true = English). */
    bool isUiLanguageEnglish() const noexcept { return uiEnglish.load(); }
    /** Any thread. -36 .. 36, or shiftNotResolved. */
    int getAppliedSemitoneShift() const noexcept { return appliedSemitoneShift.load(); }
    /** Any thread. */
    double getRegisterDeltaSemitones() const noexcept { return registerDeltaSemitones.load(); }

    /** Any thread. Copies taken under the status lock. */
    juce::String getStatusText() const;
    juce::String getDeviceName() const;
    /** Any thread. The nine entries in ResultIndex order. */
    juce::Array<juce::File> getResultFiles() const;
    /** Any thread. The engine description of the last successful check. */
    EngineDescription getEngineDescription() const;

    /** Any thread. Seconds since the running engine last printed output
            (0 when no job is busy). */
    double getSecondsSinceLastOutput() const;

    /** Any thread. A state code's name ("ready", "testRunning", ...). */
    static juce::String getStateName (int stateCode);

    //==============================================================================
    /** Any thread. The backend check: finds the engine root, reads the
            manifest's version and octave contract, derives the interpreters and
            runner script and checks that they exist, in that order. Returns
            false with the first problem's sentence. */
    static bool checkBackend (const SystemEnvironment& environment,
                              EngineDescription& description,
                              juce::String& error);

    /** Any thread. The runtime folder name for an engine version: trimmed,
            with blank, '+', ':', '/' and '\' turned into '_'. */
    static juce::String runtimeFolderName (const juce::String& engineVersion);

    /** Any thread. The file names of a job kind inside projectFolder. */
    static JobPaths getJobPaths (int kind, const juce::File& projectFolder);

    /** Any thread. The engine command line of a job, interpreter first. */
    static juce::StringArray buildCommandLine (const EngineDescription& engine,
                                               const JobDescription& job,
                                               const JobPaths& paths);

private:
    template <typename>
    friend class BridgeStatusPublisher;
    /** Worker thread: the render. Touches owner only inside
            context.publish. */
    static void runJob (VoiceCloneBridge* owner,
                        DetachableThread::Context& context,
                        const JobDescription& jobToRun,
                        const EngineDescription& engineToUse,
                        EngineJobControl& control,
                        const JobEntryHook& entryHook);

    bool startJob (const JobDescription& job, juce::String& error);
    void setStatus (int newState, float newProgress, const juce::String& text);
    void storeProgress (float value) noexcept;
    /** Inside the worker's publishing step. */
    void handleLine (const juce::String& line, int runningState, bool jobEnglish);

    const SystemEnvironment environment;

    std::atomic<int> state { unavailable };
    std::atomic<float> progress { 0.0f };
    std::atomic<bool> backendAvailable { false };
    std::atomic<bool> uiEnglish { false };
    std::atomic<int> appliedSemitoneShift { shiftNotResolved };
    std::atomic<double> registerDeltaSemitones { 0.0 };

    // Guarded by statusLock.
    mutable juce::CriticalSection statusLock;
    juce::String statusText { "Voice Clone engine is not connected" };
    bool deviceStatusFlag = false;
    juce::String heartbeatDevice;
    int heartbeatSeconds = 0;
    juce::String deviceName;
    EngineDescription engine;
    JobDescription job;
    juce::Array<juce::File> results;

    // Message thread: the current job's cancel switch, shared with its
    // worker, and the test hook each job takes a copy of.
    std::shared_ptr<EngineJobControl> jobControl;
    JobEntryHook jobEntryHook;

    // When the running engine last printed output (milliseconds), 0 when none.
    std::atomic<juce::int64> lastOutputMs { 0 };

    // Last member: stopped first in the destructor body, before anything a
    // publishing step touches is destroyed.
    DetachableThread worker { "HRL Voice Clone Bridge", defaultStopTimeoutMs };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoiceCloneBridge)
};
} // namespace hrl
