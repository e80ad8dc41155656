#include "cli/MonitorCommand.h"

#include <cstdio>

namespace hrl
{
    int MonitorCommand::run (const juce::StringArray&)
    {
        std::fprintf (stderr, "harlune monitor: not available in this build\n");
        return 2;
    }
} // namespace hrl
