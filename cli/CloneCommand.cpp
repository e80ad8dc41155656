#include "cli/CloneCommand.h"

#include <cstdio>

namespace hrl
{
    int CloneCommand::run (const juce::StringArray&)
    {
        std::fprintf (stderr, "harlune clone: not available in this build\n");
        return 2;
    }
} // namespace hrl
