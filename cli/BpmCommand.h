#pragma once

#include "analysis/TempoResult.h"

#include <juce_core/juce_core.h>

namespace hrl
{
/** `harlune bpm`: Estimates the tempo of a song.
        Main thread of the command-line tool only. */
class BpmCommand
{
public:
    /** Runs the command with the arguments after its name; returns the
            process exit code. */
    static int run (const juce::StringArray& args);

    /** The tempo line as the editor shows it in English. Any thread. */
    static juce::String describe (const TempoResult& result);
};
} // namespace hrl
