#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
/** `harlune screenshot OUT.png [--lang en|de] [--size WxH] [--scale S]`:
        renders the editor of a real processor into a PNG without a display,
        at S times the pixel density (2 looks as on a HiDPI screen).
        Main thread of the command-line tool only. */
class ScreenshotCommand
{
public:
    /** Runs the command with the arguments after its name; returns the
            process exit code. */
    static int run (const juce::StringArray& args);
};
} // namespace hrl
