#include "platform/DetachableThread.h"

#include "platform/ModulePin.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace hrl
{
namespace
{
    // The jobs let go by their owners that still run, for every owner in the
    // process. Plain atomics: they need no allocation and no destruction, so
    // a detached job that ends while the process exits (static destruction
    // under way) still finds them, and an unloaded library leaves nothing
    // behind.
    std::atomic<int> detachedRunning { 0 };
    std::atomic<int> detachedTotal { 0 };

    // Waits for detached jobs when the framework shuts down, which in a
    // plug-in happens when the host releases the last plug-in object, on the
    // host's thread and before the host unloads the library. Static
    // destructors would run too late on Windows (inside the loader's lock).
    std::atomic<int> unloadWaitMs { 0 };

    class UnloadGuard : public juce::DeletedAtShutdown
    {
    public:
        UnloadGuard() = default;
        ~UnloadGuard() override
        {
            DetachableThread::waitForDetachedJobs (unloadWaitMs.load());
            clearSingletonInstance();
        }

        JUCE_DECLARE_SINGLETON (UnloadGuard, false)
    };

    JUCE_IMPLEMENT_SINGLETON (UnloadGuard)
} // namespace

struct DetachableThread::Context::Run
{
    std::mutex mutex;
    std::condition_variable ended;
    juce::WaitableEvent exitEvent { true };
    bool exitRequested = false; // guarded by mutex
    bool finished = false; // guarded by mutex
    bool detached = false; // guarded by mutex
    std::atomic<bool> exitFlag { false }; // mirrors exitRequested for lock-free polling

    void requestExit()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            exitRequested = true;
            exitFlag = true;
        }
        exitEvent.signal();
    }

    void finish()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        finished = true;
        if (detached)
            --detachedRunning;
        ended.notify_all();
    }
};

//==============================================================================
DetachableThread::Context::Context (std::shared_ptr<Run> runToUse) : run (std::move (runToUse)) {}

bool DetachableThread::Context::shouldExit() const noexcept { return run->exitFlag.load(); }

bool DetachableThread::Context::waitForExit (int milliseconds) const
{
    run->exitEvent.wait (milliseconds);
    return shouldExit();
}

bool DetachableThread::Context::publish (const std::function<void()>& publishStep) const
{
    const std::lock_guard<std::mutex> lock (run->mutex);
    if (run->exitRequested)
        return false;
    publishStep();
    return true;
}

//==============================================================================
DetachableThread::DetachableThread (const juce::String& threadName, int stopTimeout)
    : name (threadName), stopTimeoutMs (stopTimeout)
{
}

DetachableThread::~DetachableThread() { stop(); }

bool DetachableThread::start (Job job, juce::Thread::Priority priority)
{
    const std::lock_guard<std::mutex> control (controlLock);
    stopLocked();

    auto run = std::make_shared<Run>();
    current = run;

    // The job and everything it captured are released on the job's thread
    // before the job counts as ended, so a detached job's reader and buffers
    // are gone by the time an unload wait sees the count drop.
    // juce::Thread::launch still holds the new thread's start lock when the
    // thread begins, and the thread object deletes itself as soon as the body
    // returns: a short job would destroy that lock while it is held. So the
    // body first waits until launch has returned.
    auto launched = std::make_shared<juce::WaitableEvent> (true);
    auto body = [run, launched, threadName = name, work = std::move (job)]() mutable
    {
        launched->wait (-1);
        juce::Thread::setCurrentThreadName (threadName);
        {
            Context context (run);
            work (context);
        }
        work = nullptr;
        run->finish();
    };

    if (juce::Thread::launch (priority, std::move (body)))
    {
        launched->signal();
        return true;
    }

    run->finish();
    current.reset();
    return false;
}

std::shared_ptr<DetachableThread::Run> DetachableThread::getCurrent() const
{
    const std::lock_guard<std::mutex> control (controlLock);
    return current;
}

void DetachableThread::signalStop()
{
    if (const auto run = getCurrent())
        run->requestExit();
}

bool DetachableThread::stop()
{
    const std::lock_guard<std::mutex> control (controlLock);
    return stopLocked();
}

bool DetachableThread::stopLocked()
{
    if (current == nullptr)
        return true;

    const auto run = std::move (current);
    current.reset();
    run->requestExit();

    std::unique_lock<std::mutex> lock (run->mutex);
    const auto endedInTime = run->ended.wait_for (lock, std::chrono::milliseconds (std::max (0, stopTimeoutMs.load())), [&run]
                                                  { return run->finished; });
    if (endedInTime)
        return true;

    // Let go: the job keeps its own state alive and, with exitRequested set
    // under this lock, can no longer publish. Its code must stay mapped.
    run->detached = true;
    ++detachedRunning;
    ++detachedTotal;
    lock.unlock();
    ModulePin::keepLoaded();
    return false;
}

bool DetachableThread::isRunning() const
{
    const auto run = getCurrent();
    if (run == nullptr)
        return false;
    const std::lock_guard<std::mutex> lock (run->mutex);
    return ! run->finished;
}

bool DetachableThread::waitForJob (int milliseconds) const
{
    const auto run = getCurrent();
    if (run == nullptr)
        return true;

    std::unique_lock<std::mutex> lock (run->mutex);
    const auto done = [&run]
    { return run->finished; };
    if (milliseconds < 0)
    {
        run->ended.wait (lock, done);
        return true;
    }
    return run->ended.wait_for (lock, std::chrono::milliseconds (milliseconds), done);
}

//==============================================================================
int DetachableThread::getDetachedJobCount() { return detachedRunning.load(); }

int DetachableThread::getDetachedJobTotal() { return detachedTotal.load(); }

bool DetachableThread::waitForDetachedJobs (int milliseconds)
{
    // Polled: detached jobs are rare, and this wait runs once, at unload.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) std::max (0, milliseconds);
    while (detachedRunning.load() > 0)
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}

void DetachableThread::guardLibraryUnload (int milliseconds)
{
    unloadWaitMs = std::max (unloadWaitMs.load(), milliseconds);
    UnloadGuard::getInstance();
}
} // namespace hrl
