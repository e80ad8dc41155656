#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
/** `harlune waveform`: Analyses the frequency-coloured waveform of a song.
        Main thread of the command-line tool only. */
class WaveformCommand
{
public:
    /** Runs the command with the arguments after its name; returns the
            process exit code. */
    static int run (const juce::StringArray& args);
};
} // namespace hrl
