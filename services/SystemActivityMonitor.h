#pragma once

#include "platform/DetachableThread.h"
#include "platform/SystemStatsReader.h"
#include "services/ActivitySnapshot.h"

#include <juce_core/juce_core.h>

namespace hrl
{
/** Samples processor, memory and graphics-card load about once a second
        on its own low-priority thread ("HRL system activity monitor") and
        publishes the result as one snapshot that the editor polls.

        Processor and memory figures come from the SystemStatsReader; the
        graphics-card figures from the NVIDIA tool, which is asked only every
        third cycle and never waited for longer than 1800 ms, so a hanging
        driver can neither stall the monitor nor hold up its destruction for
        more than about that long. The worker runs on a DetachableThread: should
        a reader or the tool still hang past the 3000 ms stop bound (a driver
        stuck in the kernel), the monitor lets it go instead of killing it; it
        works on its own copy of the readers and publishes nothing after that.
    */
class SystemActivityMonitor
{
public:
    /** How long the GPU tool may run before it is killed. */
    static constexpr int gpuQueryTimeoutMs = 1800;

    /** Starts sampling at once with the given readers (the platform's own
            by default). Message thread. */
    explicit SystemActivityMonitor (SystemStatsReader reader = SystemStatsReader());

    /** Asks the worker to stop and waits for it (up to 3000 ms).
            Message thread. */
    ~SystemActivityMonitor();

    /** The latest published sample, copied under the snapshot lock.
            Any thread (the editor's timer on the message thread). */
    ActivitySnapshot getSnapshot() const;

    /** Processor load between two samples of cumulative times, as a
            percentage clamped to 0..100; false when the interval is empty.
            Any thread. */
    static bool computeCpuPercent (const SystemStatsReader::ProcessorTimes& previous,
                                   const SystemStatsReader::ProcessorTimes& current,
                                   double& percent);

    /** Reads the GPU tool's output ("utilization, used MiB, total MiB,
            name" on the first line) into the four graphics-card fields.
            Leaves them untouched and returns false when the output is empty or
            its first line has fewer than four fields. Any thread. */
    static bool parseGpuQueryOutput (const juce::String& output, ActivitySnapshot& snapshot);

private:
    // The worker's loop, on its own copy of the readers.
    static void sample (SystemStatsReader reader, DetachableThread::Context& context, SystemActivityMonitor& owner);
    static void sampleGpu (ActivitySnapshot& snapshot);

    mutable juce::CriticalSection snapshotLock;
    ActivitySnapshot published; // guarded by snapshotLock

    DetachableThread worker; // last: stopped before the members above go

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SystemActivityMonitor)
};
} // namespace hrl
