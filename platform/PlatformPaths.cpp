/*
 * Answers platform-specific names and paths as fixed strings chosen at compile time; only joinPath
 * combines its inputs, and it does so as text alone.
 */
#include "platform/PlatformPaths.h"

namespace hrl
{
juce::File PlatformPaths::venvPython (const juce::File& venvFolder)
{
#if JUCE_WINDOWS
    return venvFolder.getChildFile ("Scripts").getChildFile ("python.exe");
#else
    return venvFolder.getChildFile ("bin").getChildFile ("python");
#endif
}

juce::String PlatformPaths::venvPythonRelativePath()
{
#if JUCE_WINDOWS
    return "Scripts/python.exe";
#else
    return "bin/python";
#endif
}

juce::String PlatformPaths::desktopExecutableName()
{
#if JUCE_WINDOWS
    return "Harlune.exe";
#else
    return "Harlune";
#endif
}

juce::String PlatformPaths::defaultProgramFilesBase()
{
#if JUCE_WINDOWS
    return "C:\\Program Files";
#else
    return "/opt";
#endif
}

juce::String PlatformPaths::nvidiaSmiExecutableName()
{
#if JUCE_WINDOWS
    return "nvidia-smi.exe";
#else
    return "nvidia-smi";
#endif
}

juce::String PlatformPaths::joinPath (const juce::String& base, const juce::String& child)
{
    const auto separator = juce::File::getSeparatorString();
    // An empty base yields the child alone, and a base already ending in the separator gets no
    // second one: on Linux "/opt" and "x" give "/opt/x", and so do "/opt/" and "x".
    if (base.isEmpty())
        return child;
    if (base.endsWith (separator))
        return base + child;
    return base + separator + child;
}
} // namespace hrl
