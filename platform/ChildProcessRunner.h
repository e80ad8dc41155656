#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace hrl
{
/** Runs one child process with its standard output and standard error
        merged into one pipe and no standard input.

        Unlike juce::ChildProcess, whose read blocks until its buffer is full,
        output is taken as soon as it is available, so a short progress line is
        seen within the caller's poll interval. The child runs in a process
        group of its own (POSIX) or a job object (Windows), so a kill ends it
        together with every process it started.

        Threads: start, readOutput and waitForExit belong to one worker thread;
        killTree, isRunning and getProcessId may be called from any thread at
        any time (a cancel from the message thread).
    */
class ChildProcessRunner
{
public:
    /** Any thread. */
    ChildProcessRunner();

    /** The owning thread. Kills the process tree if it still runs and reaps it. */
    ~ChildProcessRunner();

    /** Worker thread. Starts arguments[0] with the remaining arguments.
            The child inherits the environment and current folder. Returns false
            with a reason when the program could not be started. */
    bool start (const juce::StringArray& arguments, juce::String& error);

    /** Worker thread. Waits at most timeoutMs for output and copies what is
            available (up to maxBytes) into buffer.
            Returns the number of bytes read (> 0); 0 when nothing arrived within
            the timeout while the output may still continue; -1 when the output
            is finished: the pipe was closed, or the child has exited and
            nothing arrived within the timeout (so a grandchild that keeps the
            pipe open cannot hold the reader forever). */
    int readOutput (char* buffer, int maxBytes, int timeoutMs);

    /** Any thread. True while the child itself has not exited. */
    bool isRunning();

    /** Worker thread. Waits for the child to exit; true when it has. */
    bool waitForExit (int timeoutMs);

    /** Any thread. The exit code once the child has exited: its own code, or
            128 + the signal number when a signal ended it (so a killed run never
            reads as success); -1 while it runs or when nothing was started. */
    int getExitCode();

    /** Any thread. Kills the child and every process in its group or job at
            once, with no grace period. Safe to call repeatedly, before start and
            after exit. */
    void killTree();

    /** Any thread. The child's process id; 0 before start. */
    int getProcessId() const noexcept { return processId.load(); }

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    std::atomic<int> processId { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChildProcessRunner)
};
} // namespace hrl
