#include "platform/DetachableThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace
{
using hrl::DetachableThread;

// Something a job keeps alive; tells when the job let it go.
struct Held
{
    explicit Held (std::atomic<bool>& flag) : destroyed (flag) {}
    ~Held() { destroyed = true; }
    std::atomic<bool>& destroyed;
};

TEST (DetachableThread, AJobThatEndsInTimeIsJoinedAndPublishes)
{
    const auto detachedBefore = DetachableThread::getDetachedJobTotal();
    DetachableThread thread ("HRL test job", 10000);
    int published = 0; // the owner's state, written only inside publish
    bool onJuceThread = false;
    ASSERT_TRUE (thread.start ([&] (DetachableThread::Context& context)
                               {
                                   const auto juceThread = juce::Thread::getCurrentThread() != nullptr;
                                   EXPECT_TRUE (context.publish ([&]
                                                                 { ++published; onJuceThread = juceThread; })); }));
    ASSERT_TRUE (thread.waitForJob (20000));
    EXPECT_TRUE (thread.stop());
    EXPECT_EQ (published, 1);
    EXPECT_TRUE (onJuceThread);
    EXPECT_FALSE (thread.isRunning());
    EXPECT_EQ (DetachableThread::getDetachedJobTotal(), detachedBefore);
}

TEST (DetachableThread, StopWakesAJobWaitingForItsExitRequest)
{
    // The bound is long: the job must end because stop woke it, not because
    // its own wait ran out.
    DetachableThread thread ("HRL test job", 60000);
    std::atomic<bool> sawExit { false };
    ASSERT_TRUE (thread.start ([&] (DetachableThread::Context& context)
                               { sawExit = context.waitForExit (120000); }));
    EXPECT_TRUE (thread.stop());
    EXPECT_TRUE (sawExit.load());
}

TEST (DetachableThread, AJobBlockedPastTheBoundIsLetGoAndNeverPublishes)
{
    const auto totalBefore = DetachableThread::getDetachedJobTotal();
    const auto runningBefore = DetachableThread::getDetachedJobCount();
    juce::WaitableEvent entered, release;
    std::atomic<bool> heldDestroyed { false }, stepRan { false }, publishRefused { false };

    auto thread = std::make_unique<DetachableThread> ("HRL test job", 50);
    auto held = std::make_shared<Held> (heldDestroyed);
    ASSERT_TRUE (thread->start ([&entered, &release, &stepRan, &publishRefused, held] (DetachableThread::Context& context)
                                {
                                    entered.signal();
                                    release.wait (60000); // a read that does not come back
                                    publishRefused = ! context.publish ([&stepRan]
                                                                        { stepRan = true; }); }));
    held.reset();
    ASSERT_TRUE (entered.wait (20000));

    // The owner goes while the job is still blocked: its destructor returns
    // within its bound and the job counts as detached.
    thread.reset();
    EXPECT_FALSE (heldDestroyed.load()); // the job still owns what it uses
    EXPECT_EQ (DetachableThread::getDetachedJobTotal(), totalBefore + 1);
    EXPECT_EQ (DetachableThread::getDetachedJobCount(), runningBefore + 1);
    EXPECT_FALSE (DetachableThread::waitForDetachedJobs (0));

    release.signal();
    ASSERT_TRUE (DetachableThread::waitForDetachedJobs (20000));
    EXPECT_TRUE (publishRefused.load());
    EXPECT_FALSE (stepRan.load());
    EXPECT_TRUE (heldDestroyed.load()); // released before the job counted as ended
}

TEST (DetachableThread, ANewStartLetsAStuckJobGoAndRunsTheNextOne)
{
    juce::WaitableEvent entered, release;
    DetachableThread thread ("HRL test job", 50);
    std::atomic<int> published { 0 };
    ASSERT_TRUE (thread.start ([&] (DetachableThread::Context& context)
                               {
                                   entered.signal();
                                   release.wait (60000);
                                   context.publish ([&]
                                                    { published += 10; }); }));
    ASSERT_TRUE (entered.wait (20000));
    ASSERT_TRUE (thread.start ([&] (DetachableThread::Context& context)
                               { context.publish ([&]
                                                  { published += 1; }); }));
    ASSERT_TRUE (thread.waitForJob (20000));
    release.signal();
    ASSERT_TRUE (DetachableThread::waitForDetachedJobs (20000));
    EXPECT_EQ (published.load(), 1);
}
} // namespace
