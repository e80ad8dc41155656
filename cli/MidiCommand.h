#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
    /** `harlune midi`: Runs the MIDI extraction on an existing vocal job folder.
        Main thread of the command-line tool only. */
    class MidiCommand
    {
    public:
        /** Runs the command with the arguments after its name; returns the
            process exit code. */
        static int run (const juce::StringArray& args);
    };
} // namespace hrl
