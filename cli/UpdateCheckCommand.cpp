#include "cli/UpdateCheckCommand.h"

#include <cstdio>

namespace hrl
{
    int UpdateCheckCommand::run (const juce::StringArray&)
    {
        std::fprintf (stderr, "harlune update-check: not available in this build\n");
        return 2;
    }
} // namespace hrl
