#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
/** Runs a short-lived external tool with a hard deadline and collects its
        standard output.

        The deadline is real: output is read as it arrives without ever
        blocking past the deadline, and a tool that has not exited when it
        expires is killed (on Linux together with anything it started, as the
        tool runs in a process group of its own). Standard input and standard
        error are not connected. Output beyond maxOutputBytes is discarded.
    */
class TimedChildProcess
{
public:
    enum class Outcome
    {
        notStarted, // the executable could not be launched
        timedOut, // still running at the deadline; it has been killed
        finished // exited before the deadline; output holds what it wrote
    };

    static constexpr int maxOutputBytes = 64 * 1024;

    /** Starts arguments[0] with the remaining arguments and waits up to
            timeoutMs for it to exit. Blocks the calling thread for at most
            about timeoutMs. Any thread. */
    static Outcome run (const juce::StringArray& arguments, int timeoutMs, juce::String& standardOutput);
};
} // namespace hrl
