/*
 * Implements the monitor's sampling loop. The constructor starts a low-priority worker that runs
 * sample until stopped. Each cycle reads processor times and memory through the reader's optional
 * callbacks, queries the GPU tool every third cycle, and publishes a copy of its local snapshot
 * under snapshotLock. getSnapshot copies that value under the same lock. The worker keeps the
 * previous processor times and the GPU countdown as its own local state, so publish is the only
 * place it touches the monitor.
 */
#include "services/SystemActivityMonitor.h"

#include "platform/TimedChildProcess.h"

namespace hrl
{
namespace
{
    constexpr double bytesPerGiB = 1024.0 * 1024.0 * 1024.0;
}

SystemActivityMonitor::SystemActivityMonitor (SystemStatsReader readerToUse)
    : worker ("HRL system activity monitor", 3000)
{
    // The reader is moved into the lambda, so the worker owns its copy. Capturing this lets sample
    // publish into the monitor.
    worker.start ([this, reader = std::move (readerToUse)] (DetachableThread::Context& context)
                  { sample (reader, context, *this); },
                  juce::Thread::Priority::low);
}

SystemActivityMonitor::~SystemActivityMonitor() { worker.stop(); }

ActivitySnapshot SystemActivityMonitor::getSnapshot() const
{
    const juce::ScopedLock sl (snapshotLock);
    return published;
}

bool SystemActivityMonitor::computeCpuPercent (const SystemStatsReader::ProcessorTimes& previous,
                                               const SystemStatsReader::ProcessorTimes& current,
                                               double& percent)
{
    // Unsigned throughout, as the counters are; the kernel time already
    // contains the idle time, so the busy share is total minus idle.
    const juce::uint64 idleDelta = current.idle - previous.idle;
    const juce::uint64 total = (current.kernel - previous.kernel) + (current.user - previous.user);
    if (total == 0)
        return false;

    // Guards against an idle delta larger than the total, which would wrap the unsigned
    // subtraction.
    const juce::uint64 busy = total > idleDelta ? total - idleDelta : 0;
    percent = juce::jlimit (0.0, 100.0, 100.0 * (double) busy / (double) total);
    return true;
}

bool SystemActivityMonitor::parseGpuQueryOutput (const juce::String& output, ActivitySnapshot& snapshot)
{
    const auto text = output.trim();
    if (text.isEmpty())
        return false;

    const auto firstLine = juce::StringArray::fromLines (text)[0];
    juce::StringArray fields;
    // The quote character keeps a quoted field containing commas as one token. The quotes stay in
    // the token, which is why field strips them.
    fields.addTokens (firstLine, ",", "\"");
    if (fields.size() < 4)
        return false;

    const auto field = [&fields] (int index)
    {
        return fields[index].trim().trimCharactersAtStart ("\"").trimCharactersAtEnd ("\"");
    };

    snapshot.gpuPercent = field (0).getDoubleValue();
    // The tool reports MiB without units, so 8192 becomes 8.0 GiB.
    snapshot.vramUsedGb = field (1).getDoubleValue() / 1024.0;
    snapshot.vramTotalGb = field (2).getDoubleValue() / 1024.0;
    snapshot.gpuName = field (3);
    return true;
}

void SystemActivityMonitor::sampleGpu (ActivitySnapshot& snapshot)
{
    // A value of -1 marks unknown. It remains when the tool is absent, times out, fails or gives
    // unparsable output.
    snapshot.gpuPercent = -1.0;
    snapshot.vramUsedGb = -1.0;
    snapshot.vramTotalGb = -1.0;
    snapshot.gpuName.clear();

    const auto executable = SystemStatsReader::findGpuQueryTool();
    if (executable.isEmpty())
        return;

    juce::String output;
    const auto outcome = TimedChildProcess::run ({ executable,
                                                   "--query-gpu=utilization.gpu,memory.used,memory.total,name",
                                                   "--format=csv,noheader,nounits" },
                                                 gpuQueryTimeoutMs,
                                                 output);
    if (outcome != TimedChildProcess::Outcome::finished)
        return;

    parseGpuQueryOutput (output, snapshot);
}

void SystemActivityMonitor::sample (SystemStatsReader reader, DetachableThread::Context& context, SystemActivityMonitor& owner)
{
    // local lives across cycles, so a failed read leaves the previous figures in the next
    // published snapshot.
    ActivitySnapshot local;
    SystemStatsReader::ProcessorTimes previousTimes;
    int gpuCountdown = 0;

    while (! context.shouldExit())
    {
        SystemStatsReader::ProcessorTimes times;
        if (reader.readProcessorTimes && reader.readProcessorTimes (times))
        {
            // A delta needs a previous sample; the first cycle only records one.
            if (previousTimes.kernel != 0 || previousTimes.user != 0)
            {
                double percent = 0.0;
                if (computeCpuPercent (previousTimes, times, percent))
                    local.cpuPercent = percent;
            }
            previousTimes = times;
        }

        SystemStatsReader::MemoryStatus memory;
        if (reader.readMemoryStatus && reader.readMemoryStatus (memory))
        {
            local.ramTotalGb = (double) memory.totalBytes / bytesPerGiB;
            // jmin keeps available from exceeding total, so the unsigned subtraction cannot wrap.
            local.ramUsedGb = (double) (memory.totalBytes - juce::jmin (memory.availableBytes, memory.totalBytes)) / bytesPerGiB;
        }

        if (gpuCountdown > 0)
        {
            --gpuCountdown;
        }
        else
        {
            sampleGpu (local);
            // The next two cycles skip the tool, so it runs on cycles 1, 4, 7 and so on.
            gpuCountdown = 2;
        }

        // The owner is touched only inside publish, which its stop shuts out.
        context.publish ([&owner, &local]
                         {
                             const juce::ScopedLock sl (owner.snapshotLock);
                             owner.published = local; });

        // This returns early when a stop is requested, so the loop re-checks shouldExit without
        // waiting out the full second.
        context.waitForExit (1000);
    }
}
} // namespace hrl
