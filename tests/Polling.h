#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace hrl::testutils
{
/** Polls `condition` every 5 ms for up to timeoutMs; false on time-out. */
inline bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}
} // namespace hrl::testutils
