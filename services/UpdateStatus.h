#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
/** What the update checker knows, as one value record copied whole under
        the checker's lock. */
struct UpdateStatus
{
    bool checked = false; // a check has finished, successfully or not
    bool checking = false; // a check is running
    bool updateAvailable = false; // the manifest offers a newer plug-in
    bool engineUpdateAvailable = false; // ... or a newer engine / vocal runtime
    bool important = false; // critical, or below the minimum version
    juce::String installedVersion { "0.9.16" };
    juce::String latestPluginVersion;
    juce::String latestEngineVersion;
    juce::String latestVocalRuntime;
    juce::String downloadUrl; // the manifest's "downloadUrlWindows"
    juce::String releaseNotesUrl;
    juce::String message { "Update check pending" };
    juce::String errorText; // why the last check failed; empty after a success
};
} // namespace hrl
