#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
/** One sample of the machine's load, as the activity monitor publishes it.
        A plain value record: copied whole under the monitor's lock. Every
        number is negative while it has not been measured. */
struct ActivitySnapshot
{
    double cpuPercent = -1.0; // 0..100, from the processor-time deltas
    double ramUsedGb = -1.0; // GiB: total minus available physical memory
    double ramTotalGb = -1.0; // GiB: total physical memory
    double gpuPercent = -1.0; // GPU utilisation reported by the GPU tool
    double vramUsedGb = -1.0; // GiB: the tool's used memory (MiB) / 1024
    double vramTotalGb = -1.0; // GiB: the tool's total memory (MiB) / 1024
    juce::String gpuName; // the card's name, empty while unmeasured
};
} // namespace hrl
