#include "engine/EngineJobControl.h"

#include "platform/ChildProcessRunner.h"

namespace hrl
{
void EngineJobControl::cancel()
{
    // The flag is set before the lock is taken, so a worker that registers
    // its process after this kill finds the job cancelled and never starts it.
    cancelled.store (true);

    const juce::ScopedLock lock (processLock);
    if (process != nullptr)
        process->killTree();
}

bool EngineJobControl::attachProcess (ChildProcessRunner& processToAttach)
{
    {
        const juce::ScopedLock lock (processLock);
        process = &processToAttach;
    }

    if (! cancelled.load())
        return true;

    detachProcess();
    return false;
}

void EngineJobControl::detachProcess()
{
    const juce::ScopedLock lock (processLock);
    process = nullptr;
}
} // namespace hrl
