#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
/** `harlune preview`: bounces a vocal/instrumental pair (or one file with
        --single) offline through a real processor and writes the output WAV,
        the offline twin of the plug-in's preview.
        Main thread of the command-line tool only. */
class PreviewCommand
{
public:
    /** Runs the command with the arguments after its name; returns the
            process exit code (0 done, 1 failed while rendering, 2 bad input). */
    static int run (const juce::StringArray& args);
};
} // namespace hrl
