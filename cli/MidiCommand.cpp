#include "cli/MidiCommand.h"

#include <cstdio>

namespace hrl
{
    int MidiCommand::run (const juce::StringArray&)
    {
        std::fprintf (stderr, "harlune midi: not available in this build\n");
        return 2;
    }
} // namespace hrl
