#pragma once

#include "platform/DetachableThread.h"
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

        It decides when a set is freed: only once neither the player's loaded
        pointer nor the audio thread's in-use pointer names it, so neither of
        those threads ever frees or waits. The thread is never killed: a read
        that blocks past the stop bound (a stalled share) is let go, and the
        sets it is filling stay alive with it until the read returns, while
        the owner goes on. */
class PreviewReadAheadThread
{
public:
    /** Message thread. `loaded` is the set the message thread last loaded;
            `inUse` the set the audio thread renders (or is about to). */
    PreviewReadAheadThread (const std::atomic<PreviewStreamSet*>& loaded,
                            const std::atomic<PreviewStreamSet*>& inUse);

    /** Message thread. Stops the thread (returns within the bound given to
            the last stop, 4,000 ms by default), then releases every set;
            nothing may render any more. */
    ~PreviewReadAheadThread();

    /** Message thread. Starts the thread. */
    void start();

    /** Message thread. Takes ownership of a set that has just been stored
            in `loaded` (store first: a set that is in neither pointer when
            the thread looks is freed). */
    void adopt (std::unique_ptr<PreviewStreamSet> set);

    /** Message thread. Stops the thread within `timeoutMs`; a read still
            blocked then is let go and ends by itself. */
    void stop (int timeoutMs);

private:
    using SetList = std::vector<std::shared_ptr<PreviewStreamSet>>;

    /** The read-ahead job: runs until asked to end; touches this object only
            through the context's publish step. */
    void run (DetachableThread::Context& context, juce::WaitableEvent& wake);

    /** Publish step of the job: moves the sets still named into `live` and
            the others into `retired`. Returns whether any set is owned. */
    bool sortSets (SetList& live, SetList& retired);

    const std::atomic<PreviewStreamSet*>& loaded;
    const std::atomic<PreviewStreamSet*>& inUse;

    juce::CriticalSection setsLock; // guards `sets` between message and read-ahead thread
    SetList sets;

    // Shared with the job, which waits on it between fills: a detached job
    // may still wait on it after this object is gone.
    const std::shared_ptr<juce::WaitableEvent> wakeEvent = std::make_shared<juce::WaitableEvent>();
    DetachableThread worker;

    JUCE_DECLARE_NON_COPYABLE (PreviewReadAheadThread)
};
} // namespace hrl
