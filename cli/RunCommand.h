#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
/** `harlune run`: Drives the whole workflow through the processor's operations.
        Main thread of the command-line tool only. */
class RunCommand
{
public:
    /** Runs the command with the arguments after its name; returns the
            process exit code. */
    static int run (const juce::StringArray& args);
};
} // namespace hrl
