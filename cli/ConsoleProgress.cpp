/*
 * Drives the console side of the tool's job commands. The SIGINT handler only sets an atomic flag;
 * pumpUntil polls it, calls the cancel callback once, and keeps the message loop running in slices
 * (or sleeps when no message manager exists) until the caller's done test is true. update builds a
 * 30-character bar and prints it only when its text changed, redrawn in place on a terminal and as
 * separate lines otherwise; finish ends the line and resets the bar for reuse. followJob combines
 * these: it redraws inside the done test, then draws the final state once more.
 */
#include "cli/ConsoleProgress.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace hrl
{
namespace
{
    // Atomic because it is written in the signal handler and read on the main thread.
    std::atomic<bool> interruptFlag { false };

    // C linkage, as expected of a function handed to std::signal.
    extern "C" void onInterruptSignal (int)
    {
        interruptFlag = true;
    }

    bool stderrIsTerminal()
    {
        return isatty (fileno (stderr)) != 0;
    }
} // namespace

void ConsoleProgress::installInterruptHandler()
{
    std::signal (SIGINT, onInterruptSignal);
}

bool ConsoleProgress::interruptRequested() noexcept
{
    // The flag is never cleared here or by pumpUntil; it stays set until clearInterrupt.
    return interruptFlag.load();
}

void ConsoleProgress::clearInterrupt() noexcept
{
    interruptFlag = false;
}

void ConsoleProgress::update (float progress, const juce::String& text)
{
    constexpr int width = 30;
    const auto clamped = juce::jlimit (0.0f, 1.0f, progress);
    // Example: progress 0.42 fills roundToInt (12.6) = 13 cells and shows " 42%".
    const auto filled = juce::roundToInt (clamped * (float) width);
    const auto line = "[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString (".", width - filled) + "] "
                      + juce::String (juce::roundToInt (clamped * 100.0f)).paddedLeft (' ', 3) + "%  " + text;

    // Skipping unchanged lines keeps redirected output to one line per visible change.
    if (line == lastLine)
        return;
    lastLine = line;

    // The carriage return goes back to the line start and ESC[K erases the rest, so a shorter line
    // leaves no leftover characters.
    if (stderrIsTerminal())
        std::fprintf (stderr, "\r\033[K%s", line.toRawUTF8());
    else
        std::fprintf (stderr, "%s\n", line.toRawUTF8());
    std::fflush (stderr);
    drawnAny = true;
}

void ConsoleProgress::finish()
{
    // Only a terminal line needs ending here; in the other mode every line already ends with a
    // newline.
    if (drawnAny && stderrIsTerminal())
        std::fprintf (stderr, "\n");
    std::fflush (stderr);
    lastLine.clear();
    drawnAny = false;
}

void ConsoleProgress::pumpUntil (const std::function<bool()>& isDone,
                                 const std::function<void()>& onInterrupt,
                                 int sliceMs)
{
    bool interruptHandled = false;
    while (! isDone())
    {
        // interruptHandled limits onInterrupt to one call per loop even though the flag stays set;
        // the loop then keeps running until isDone, so a cancelled job is waited for.
        if (! interruptHandled && interruptRequested())
        {
            interruptHandled = true;
            if (onInterrupt)
                onInterrupt();
        }

        // Dispatching lets callbacks posted to the message thread run while waiting; without a
        // message manager the loop just sleeps for the slice.
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
            mm->runDispatchLoopUntil (sliceMs);
        else
            juce::Thread::sleep (sliceMs);
    }
}

void ConsoleProgress::followJob (const std::function<bool()>& isDone,
                                 const std::function<float()>& progress,
                                 const std::function<juce::String()>& status,
                                 const std::function<void()>& cancel)
{
    ConsoleProgress bar;
    pumpUntil (
        [&]
        {
            // The bar is redrawn on every check, once per slice.
            bar.update (progress(), status());
            return isDone();
        },
        cancel);
    // One more redraw after isDone, so the bar shows the job's last progress and status before the
    // line ends.
    bar.update (progress(), status());
    bar.finish();
}
} // namespace hrl
