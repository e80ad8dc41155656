#pragma once

#include <juce_core/juce_core.h>

namespace hrl::bench
{
/** Small measurements shared by the benchmarks. Any thread. */
class BenchSupport
{
public:
    /** A "kB" field of /proc/self/status (for example "VmRSS:"), 0 when
            it is not there. */
    static juce::int64 readProcStatusKb (const char* field)
    {
        const auto status = juce::File ("/proc/self/status").loadFileAsString();
        for (auto& line : juce::StringArray::fromLines (status))
            if (line.startsWith (field))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        return 0;
    }
};
} // namespace hrl::bench
