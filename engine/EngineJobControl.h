#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace hrl
{
class ChildProcessRunner;

/** The cancel switch of one engine job, shared by the bridge that owns the
        job and the job's worker.

        A bridge's worker may outlive the bridge (a call on a stalled share that
        outlasts the bridge's bounded stop lets the worker go), so the worker
        cannot register its running process with the bridge itself. It
        registers it here instead; the worker and the bridge each hold this
        object, so a cancel reaches the process whichever of the two ends
        first, and the worker's registration never touches a bridge that is
        gone.

        Threads: every member may be called from any thread; the process
        registration belongs to the job's worker.
    */
class EngineJobControl
{
public:
    EngineJobControl() = default;

    /** Any thread. Marks the job cancelled and kills the registered
            process together with every process it started. Idempotent. */
    void cancel();

    /** Any thread. True once cancel() was called. */
    bool isCancelled() const noexcept { return cancelled.load(); }

    /** Worker thread. Registers the process that is about to start, so that
            a cancel kills it. False, with nothing registered, when the job is
            already cancelled: the process must then not be started. */
    bool attachProcess (ChildProcessRunner& process);

    /** Worker thread. Forgets the registered process before it is
            destroyed. */
    void detachProcess();

private:
    std::atomic<bool> cancelled { false };
    juce::CriticalSection processLock;
    ChildProcessRunner* process = nullptr; // guarded by processLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EngineJobControl)
};
} // namespace hrl
