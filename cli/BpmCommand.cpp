#include "cli/BpmCommand.h"

#include <cstdio>

namespace hrl
{
    int BpmCommand::run (const juce::StringArray&)
    {
        std::fprintf (stderr, "harlune bpm: not available in this build\n");
        return 2;
    }
} // namespace hrl
