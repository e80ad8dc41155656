#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
/** `harlune engine`: Prints the engine description, status and located paths.
        Main thread of the command-line tool only. */
class EngineCommand
{
public:
    /** Runs the command with the arguments after its name; returns the
            process exit code. */
    static int run (const juce::StringArray& args);
};
} // namespace hrl
