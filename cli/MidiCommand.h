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

    /** Runs one MIDI job to its end with a live progress bar on stderr and
            Ctrl-C as cancel, the way `harlune midi` does; `harlune extract
            --midi` calls it after the vocal job. json receives the result as
            one JSON object (state, statusText and the eight result entries).
            Returns 0 when the job completed, 1 otherwise. */
    static int runJob (const juce::File& source,
                       const juce::File& vocalJobFolder,
                       const juce::String& engineRootPath,
                       const juce::String& engineVersion,
                       juce::String& json);
};
} // namespace hrl
