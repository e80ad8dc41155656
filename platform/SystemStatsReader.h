#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace hrl
{
/** Reads the machine-wide processor times and physical memory for the
        activity monitor.

        The two readers are plain std::function members so that tests (and
        other platforms) can replace them without subclassing. The default
        constructor installs the platform's own readers: GetSystemTimes and
        GlobalMemoryStatusEx on Windows, /proc/stat and /proc/meminfo on Linux.
        The reader object itself holds no state between calls, so a copy may
        be handed to a worker thread; after construction only the thread that
        owns the copy calls it.
    */
class SystemStatsReader
{
public:
    /** Cumulative processor times, in 100-ns units since boot. The kernel
            time includes the idle time, as GetSystemTimes reports it. */
    struct ProcessorTimes
    {
        juce::uint64 idle = 0;
        juce::uint64 kernel = 0;
        juce::uint64 user = 0;
    };

    /** Physical memory in bytes. */
    struct MemoryStatus
    {
        juce::uint64 totalBytes = 0;
        juce::uint64 availableBytes = 0;
    };

    /** The platform's readers. Any thread. */
    SystemStatsReader();

    /** Linux-style readers over "stat" and "meminfo" inside the given
            folder (normally /proc). Tests point this at a folder of their own
            files. Any thread. */
    explicit SystemStatsReader (const juce::File& procRoot);

    /** Fills the processor times; false when they cannot be read.
            Called by the owner's thread. */
    std::function<bool (ProcessorTimes&)> readProcessorTimes;

    /** Fills the memory figures; false when they cannot be read.
            Called by the owner's thread. */
    std::function<bool (MemoryStatus&)> readMemoryStatus;

    /** Parses the aggregate "cpu" line of a /proc/stat text into times in
            100-ns units with the Windows meaning: idle = idle + iowait,
            kernel = system + irq + softirq + steal + idle, user = user + nice.
            Any thread. */
    static bool parseProcStat (const juce::String& text, ProcessorTimes& times);

    /** Reads MemTotal and MemAvailable (kB) from a /proc/meminfo text.
            Any thread. */
    static bool parseMemInfo (const juce::String& text, MemoryStatus& status);

    /** Where the GPU query tool is: on Windows the NVSMI folder under
            "ProgramFiles" when the file exists, otherwise the bare executable
            name for the system's search; elsewhere the first executable of
            that name on PATH, or an empty string when there is none.
            Any thread. */
    static juce::String findGpuQueryTool();
};
} // namespace hrl
