#include "cli/RunCommand.h"

#include <cstdio>

namespace hrl
{
    int RunCommand::run (const juce::StringArray&)
    {
        std::fprintf (stderr, "harlune run: not available in this build\n");
        return 2;
    }
} // namespace hrl
