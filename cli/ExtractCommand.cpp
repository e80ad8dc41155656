#include "cli/ExtractCommand.h"

#include <cstdio>

namespace hrl
{
    int ExtractCommand::run (const juce::StringArray&)
    {
        std::fprintf (stderr, "harlune extract: not available in this build\n");
        return 2;
    }
} // namespace hrl
