#pragma once

#include <juce_core/juce_core.h>

// Helpers for tests that start real child processes (fake engines in Python).
namespace hrl::testutils
{
inline juce::String pythonPath() { return "/usr/bin/python3"; }

inline juce::File fakeEngineScript (const juce::String& name)
{
    return juce::File (HARLUNE_SOURCE_DIR).getChildFile ("tests/fake_engines").getChildFile (name);
}

/** True while the process exists and is not a zombie: a killed process
        whose parent has not reaped it yet no longer runs. */
inline bool isProcessAlive (int pid)
{
    if (pid <= 0)
        return false;

    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    if (stat.isEmpty())
        return false;

    // The state follows the parenthesised command name.
    const auto state = stat.fromLastOccurrenceOf (")", false, false).trimStart();
    return ! (state.startsWithChar ('Z') || state.startsWithChar ('X'));
}

/** Waits up to timeoutMs for the process to be gone. */
inline bool waitUntilGone (int pid, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (isProcessAlive (pid))
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}
} // namespace hrl::testutils
