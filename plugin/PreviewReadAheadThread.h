#pragma once

#include "plugin/PreviewStreamSet.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

namespace hrl
{
/** The preview's read-ahead thread, "HRL Stem Preview Read-Ahead": decodes
        ahead into the FIFOs of the set the message thread last loaded and of
        the set the audio thread still plays, and frees every other set.

        It owns every set: only it deletes them, and only once neither the
        player's loaded pointer nor the audio thread's in-use pointer names
        them, so neither of those threads ever frees or waits. */
class PreviewReadAheadThread : private juce::Thread
{
public:
    /** Message thread. `loaded` is the set the message thread last loaded;
            `inUse` the set the audio thread renders (or is about to). */
    PreviewReadAheadThread (const std::atomic<PreviewStreamSet*>& loaded,
                            const std::atomic<PreviewStreamSet*>& inUse);

    /** Message thread. Stops the thread (bounded wait), then frees every
            set; nothing may render any more. */
    ~PreviewReadAheadThread() override;

    /** Message thread. Starts the thread. */
    void start();

    /** Message thread. Takes ownership of a set that has just been stored
            in `loaded` (store first: a set that is in neither pointer when
            the thread looks is freed). */
    void adopt (std::unique_ptr<PreviewStreamSet> set);

    /** Message thread. Stops the thread within `timeoutMs`. */
    void stop (int timeoutMs);

private:
    void run() override;

    const std::atomic<PreviewStreamSet*>& loaded;
    const std::atomic<PreviewStreamSet*>& inUse;

    juce::CriticalSection setsLock; // guards `sets` between message and read-ahead thread
    std::vector<std::unique_ptr<PreviewStreamSet>> sets;

    JUCE_DECLARE_NON_COPYABLE (PreviewReadAheadThread)
};
} // namespace hrl
