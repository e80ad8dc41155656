#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace hrl
{
/** Console helpers shared by the tool's job commands: a live progress bar
        on stderr, Ctrl-C turned into a polled cancel request, and a loop that
        keeps the message thread dispatching while a worker runs.
        Main thread of the command-line tool only.
    */
class ConsoleProgress
{
public:
    /** Installs the SIGINT handler; the handler only sets a flag. */
    static void installInterruptHandler();
    /** True once Ctrl-C was pressed (and until clearInterrupt). */
    static bool interruptRequested() noexcept;
    static void clearInterrupt() noexcept;

    /** Draws "[#####.....]  42%  text" on one stderr line, redrawn in place
            when stderr is a terminal and printed once per change otherwise. */
    void update (float progress, const juce::String& text);
    /** Ends the progress line. */
    void finish();

    /** Runs the message loop in slices of sliceMs until isDone returns true.
            onInterrupt runs once when Ctrl-C is seen (typically a cancel). */
    static void pumpUntil (const std::function<bool()>& isDone,
                           const std::function<void()>& onInterrupt,
                           int sliceMs = 50);

    /** Follows one job with a live bar: redraws it from progress and status
        until isDone returns true, calls cancel once on Ctrl-C, and draws the
        final state before ending the line. */
    static void followJob (const std::function<bool()>& isDone,
                           const std::function<float()>& progress,
                           const std::function<juce::String()>& status,
                           const std::function<void()>& cancel);

    /** followJob for one of the engine bridges, with Ctrl-C turned into the
        bridge's cancel: the bar follows the bridge's progress and status
        text until `ended` returns true (by default, until the bridge is no
        longer busy), so a cancelled job is waited for until it has really
        ended. */
    template <typename Bridge>
    static void followBridge (Bridge& bridge, std::function<bool()> ended = {})
    {
        if (! ended)
            ended = [&bridge]
            { return ! bridge.isBusy(); };
        installInterruptHandler();
        followJob (
            ended, [&bridge]
            { return bridge.getProgress(); },
            [&bridge]
            { return bridge.getStatusText(); },
            [&bridge]
            { bridge.cancelJob(); });
    }

private:
    juce::String lastLine;
    bool drawnAny = false;
};
} // namespace hrl
