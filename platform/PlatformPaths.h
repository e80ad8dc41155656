#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
/** Names and paths that differ between the Windows product and other
        platforms. Everything here is a pure function of the platform, so any
        thread may call it.
    */
class PlatformPaths
{
public:
    /** The interpreter inside a Python virtual environment folder:
            venv/Scripts/python.exe on Windows, venv/bin/python elsewhere.
            Any thread. */
    static juce::File venvPython (const juce::File& venvFolder);

    /** The same, relative to the environment folder, with '/' separators.
            Any thread. */
    static juce::String venvPythonRelativePath();

    /** The desktop application's executable name ("Harlune.exe" on
            Windows, "Harlune" elsewhere). Any thread. */
    static juce::String desktopExecutableName();

    /** The fixed program-files base used when no environment variable
            names one ("C:\Program Files" on Windows, "/opt" elsewhere).
            Any thread. */
    static juce::String defaultProgramFilesBase();

    /** The GPU query tool's executable name. Any thread. */
    static juce::String nvidiaSmiExecutableName();

    /** Joins a base folder path and a child name with the platform's
            separator, without touching the file system. Any thread. */
    static juce::String joinPath (const juce::String& base, const juce::String& child);
};
} // namespace hrl
