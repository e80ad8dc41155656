#include "cli/WaveformCommand.h"

#include <cstdio>

namespace hrl
{
    int WaveformCommand::run (const juce::StringArray&)
    {
        std::fprintf (stderr, "harlune waveform: not available in this build\n");
        return 2;
    }
} // namespace hrl
