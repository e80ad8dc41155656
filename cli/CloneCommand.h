#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
/** `harlune clone`: Runs a voice-clone test or full render on an existing vocal job folder.
        Main thread of the command-line tool only. */
class CloneCommand
{
public:
    /** Runs the command with the arguments after its name; returns the
            process exit code. */
    static int run (const juce::StringArray& args);
};
} // namespace hrl
