#include "plugin/PreviewReadAheadThread.h"

namespace hrl
{
namespace
{
    // How often the thread looks for room in the FIFOs: a FIFO of 65,536
    // frames lasts far longer than this at any rate, and a seek waits at
    // most this long for its first audio.
    constexpr int pollMs = 3;
    constexpr int idlePollMs = 100;
    constexpr int defaultStopTimeoutMs = 4000;
} // namespace

PreviewReadAheadThread::PreviewReadAheadThread (const std::atomic<PreviewStreamSet*>& loadedSet,
                                                const std::atomic<PreviewStreamSet*>& inUseSet)
    : loaded (loadedSet),
      inUse (inUseSet),
      worker ("HRL Stem Preview Read-Ahead", defaultStopTimeoutMs)
{
}

PreviewReadAheadThread::~PreviewReadAheadThread()
{
    stop (worker.getStopTimeout());
}

void PreviewReadAheadThread::start()
{
    worker.start ([this, wake = wakeEvent] (DetachableThread::Context& context)
                  { run (context, *wake); });
}

void PreviewReadAheadThread::stop (int timeoutMs)
{
    worker.setStopTimeout (timeoutMs);
    worker.signalStop();
    wakeEvent->signal();
    worker.stop();
}

void PreviewReadAheadThread::adopt (std::unique_ptr<PreviewStreamSet> set)
{
    {
        const juce::ScopedLock sl (setsLock);
        sets.push_back (std::move (set));
    }
    wakeEvent->signal();
}

bool PreviewReadAheadThread::sortSets (SetList& live, SetList& retired)
{
    const juce::ScopedLock sl (setsLock);
    auto* const loadedNow = loaded.load();
    auto* const inUseNow = inUse.load();
    for (auto it = sets.begin(); it != sets.end();)
    {
        if (it->get() == loadedNow || it->get() == inUseNow)
        {
            live.push_back (*it);
            ++it;
        }
        else
        {
            retired.push_back (std::move (*it));
            it = sets.erase (it);
        }
    }
    return ! sets.empty();
}

void PreviewReadAheadThread::run (DetachableThread::Context& context, juce::WaitableEvent& wake)
{
    SetList live, retired;
    live.reserve (4);

    while (! context.shouldExit())
    {
        bool anySets = false;
        live.clear();
        // Only the publish step touches this object: once the owner has let
        // the job go, the step no longer runs and the job ends.
        if (! context.publish ([&]
                               { anySets = sortSets (live, retired); }))
            break;

        // Closing the files happens here, outside the lock.
        retired.clear();

        // The job holds its own references to the sets it fills, so a read
        // that outlasts the owner still writes into a live set.
        bool worked = false;
        for (auto& set : live)
            worked = set->fillAhead() || worked;

        if (! worked)
            wake.wait (anySets ? pollMs : idlePollMs);
    }
}
} // namespace hrl
