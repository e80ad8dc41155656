#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace hrl
{
/** Runs one job at a time on a named thread that is never killed.

        juce::Thread::stopThread kills a thread that outlasts its timeout, which
        aborts the process on Linux and leaves locks and heap in an undefined
        state on Windows. A job that may block in a single call (opening or
        reading a file on a stalled share, a request that hangs) therefore runs
        here instead: stop() asks the job to end and waits a bounded time; when
        the job has not ended by then, the owner lets go of it ("detaches") and
        goes on. A detached job keeps everything it uses alive itself (it owns
        its reader, its buffers and a shared pointer to whatever it publishes
        into), ends by itself as soon as its blocking call returns, and can no
        longer publish: Context::publish runs a job's publishing step only while
        its owner is still attached, and stop() waits for a publishing step
        under way, so once stop() has returned the job never touches its owner
        again.

        Threads: each job runs on its own juce::Thread (started with
        juce::Thread::launch and deleted by itself when the job returns),
        named as given. The owner's members may be called from any thread but
        the job's own; start and stop are serialised, so one start or stop
        at a time waits for the previous job. The static members are for any
        thread.

        The library must stay mapped while a detached job still runs. The
        count of running detached jobs is kept for that: waitForDetachedJobs
        waits for them with a bound, and guardLibraryUnload arranges that wait
        for when the framework shuts down in a plug-in (the last plug-in object
        released by the host, before it unloads the library; never inside the
        loader's own lock on Windows, where waiting on a thread deadlocks). A
        job still blocked after that wait makes the module stay loaded for the
        rest of the process (see ModulePin), so its code is never unmapped
        under it; what that job holds stays allocated until its call returns.
    */
class DetachableThread
{
public:
    /** What a running job sees of its owner. */
    class Context
    {
    public:
        /** True once the owner asked the job to end (stop, a new start, or
                the owner's destruction). The job's thread. */
        bool shouldExit() const noexcept;

        /** Sleeps up to `milliseconds`, waking early when the owner asks the
                job to end. Returns shouldExit(). The job's thread. */
        bool waitForExit (int milliseconds) const;

        /** Runs `publishStep` unless the owner has asked the job to end, and
                holds the owner's stop() off while it runs, so the step may
                touch the owner's members. Returns whether it ran. Keep the step
                short: lock, move a result in, unlock. The job's thread. */
        bool publish (const std::function<void()>& publishStep) const;

    private:
        friend class DetachableThread;
        struct Run;
        explicit Context (std::shared_ptr<Run> runToUse);
        std::shared_ptr<Run> run;
    };

    using Job = std::function<void (Context&)>;

    /** `threadName` names every job's thread; stop() waits at most
            `stopTimeoutMs` before it lets a job go. Any thread but the job's. */
    DetachableThread (const juce::String& threadName, int stopTimeoutMs);

    /** stop(): returns within the stop timeout whatever the job does.
            Any thread but the job's. */
    ~DetachableThread();

    /** Stops any running job (as stop() does), then starts `job` on a new
            thread. Returns false when the system could not start a thread (the
            job then never runs). Any thread but the job's. */
    bool start (Job job, juce::Thread::Priority priority = juce::Thread::Priority::normal);

    /** Asks the running job to end and waits up to the stop timeout. Returns
            true when no job runs any more; false when the job was let go
            (it is counted as detached until it ends). Either way the job
            publishes nothing after this returns. Any thread but the job's. */
    bool stop();

    /** Asks the running job to end without waiting. Any thread but the job's. */
    void signalStop();

    /** True while the current job has not returned. Any thread but the job's. */
    bool isRunning() const;

    /** Waits up to `milliseconds` for the current job to return by itself,
            without asking it to end (-1 waits without a bound). Returns true
            when no job runs. Any thread but the job's. */
    bool waitForJob (int milliseconds) const;

    /** The bound stop() waits. Any thread. */
    int getStopTimeout() const noexcept { return stopTimeoutMs.load(); }

    /** Changes the bound stop() waits; tests shorten it. Any thread. */
    void setStopTimeout (int milliseconds) noexcept { stopTimeoutMs = milliseconds; }

    //==============================================================================
    /** The number of jobs whose owner let go and that still run. Any
            thread. */
    static int getDetachedJobCount();

    /** The number of jobs ever let go in this process (for diagnostics and
            tests). Any thread. */
    static int getDetachedJobTotal();

    /** Waits up to `milliseconds` until no detached job runs. Returns true
            when none is left. Any thread but the loader's lock holder. */
    static bool waitForDetachedJobs (int milliseconds);

    /** Makes the framework's shutdown (when the host releases the last
            plug-in object) wait up to `milliseconds` for detached jobs.
            Idempotent. Message thread, once the framework is initialised
            (the processor's constructor). */
    static void guardLibraryUnload (int milliseconds);

private:
    using Run = Context::Run;

    bool stopLocked();
    std::shared_ptr<Run> getCurrent() const;

    const juce::String name;
    std::atomic<int> stopTimeoutMs;
    mutable std::mutex controlLock; // serialises start and stop; guards current
    std::shared_ptr<Run> current;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DetachableThread)
};
} // namespace hrl
