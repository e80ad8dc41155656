#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
/** `harlune jobs [--json]` lists the job folders under the jobs root with
    their size, age, song and whether (and why) the cleanup keeps them;
    `harlune jobs --remove ID` deletes one of them after checking that it is a
    job folder directly in the jobs root. Main thread of the tool only. */
class JobsCommand
{
public:
    /** Runs the command with the arguments after its name; returns the
        process exit code. */
    static int run (const juce::StringArray& args);
};
} // namespace hrl
