#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
/** `harlune extract`: Runs one vocal extraction (optionally followed by MIDI extraction).
        Main thread of the command-line tool only. */
class ExtractCommand
{
public:
    /** Runs the command with the arguments after its name; returns the
            process exit code. */
    static int run (const juce::StringArray& args);
};
} // namespace hrl
