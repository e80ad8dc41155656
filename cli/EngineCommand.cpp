#include "cli/EngineCommand.h"

#include <cstdio>

namespace hrl
{
    int EngineCommand::run (const juce::StringArray&)
    {
        std::fprintf (stderr, "harlune engine: not available in this build\n");
        return 2;
    }
} // namespace hrl
