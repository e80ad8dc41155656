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
} // namespace

PreviewReadAheadThread::PreviewReadAheadThread (const std::atomic<PreviewStreamSet*>& loadedSet,
                                                const std::atomic<PreviewStreamSet*>& inUseSet)
    : juce::Thread ("HRL Stem Preview Read-Ahead"),
      loaded (loadedSet),
      inUse (inUseSet)
{
}

PreviewReadAheadThread::~PreviewReadAheadThread()
{
    stopThread (4000);
}

void PreviewReadAheadThread::start()
{
    startThread();
}

void PreviewReadAheadThread::stop (int timeoutMs)
{
    stopThread (timeoutMs);
}

void PreviewReadAheadThread::adopt (std::unique_ptr<PreviewStreamSet> set)
{
    {
        const juce::ScopedLock sl (setsLock);
        sets.push_back (std::move (set));
    }
    notify();
}

void PreviewReadAheadThread::run()
{
    std::vector<PreviewStreamSet*> live;
    std::vector<std::unique_ptr<PreviewStreamSet>> retired;
    live.reserve (4);

    while (! threadShouldExit())
    {
        bool anySets = false;
        live.clear();
        {
            const juce::ScopedLock sl (setsLock);
            auto* const loadedNow = loaded.load();
            auto* const inUseNow = inUse.load();
            for (auto it = sets.begin(); it != sets.end();)
            {
                if (it->get() == loadedNow || it->get() == inUseNow)
                {
                    live.push_back (it->get());
                    ++it;
                }
                else
                {
                    retired.push_back (std::move (*it));
                    it = sets.erase (it);
                }
            }
            anySets = ! sets.empty();
        }

        // Closing the files happens here, outside the lock.
        retired.clear();

        // Only this thread frees sets, so the pointers stay valid without
        // the lock while the slow reads run.
        bool worked = false;
        for (auto* set : live)
            worked = set->fillAhead() || worked;

        if (! worked)
            wait (anySets ? pollMs : idlePollMs);
    }
}
} // namespace hrl
