#pragma once

#include <juce_core/juce_core.h>

#include "platform/SystemEnvironment.h"

namespace hrl
{
/** Finds the external AI engine installation and checks that everything
        the vocal extraction needs is present.

        A plain value: the vocal extraction bridge keeps one under its status
        lock, runs locateEngine() on the message thread while no job runs and
        copies the fields out for readers. The object itself has no lock, so
        one thread at a time may use it.
    */
class EngineLocation
{
public:
    /** Identifies the engine protocol in the description line. */
    static constexpr const char* protocolName = "hrl.plugin-engine/1";

    /** Used when the manifest names no model. */
    static constexpr const char* defaultModelId = "melband-roformer-v1";

    /** The environment variables and registry entry the search reads. */
    static constexpr const char* engineRootVariable = "HRL_ENGINE_ROOT";
    static constexpr const char* desktopRootVariable = "HRL_DESKTOP_ROOT";
    static constexpr const char* registryKeyPath = "SOFTWARE\\Harlune";
    static constexpr const char* registryValueName = "InstallLocation";

    /** Runs the engine search and fills the fields. Returns true when the
            interpreter, runner script and model checkpoint all exist, and
            clears the error; otherwise sets the error to the one sentence that
            says what is missing. The engine root is stored in every case.
            Whichever thread owns this object (the message thread in the
            bridge). */
    bool locateEngine (const SystemEnvironment& environment, juce::String& error);

    /** The one-line engine description for the editor: origin label,
            version, runtime and model when available, else
            "No compatible external engine found". Touches the file system to
            pick the origin label. Whichever thread owns this object. */
    juce::String buildDescription (bool available) const;

    /** Field getters; whichever thread owns this object. */
    juce::File getEngineRoot() const { return engineRoot; }
    juce::File getPythonExecutable() const { return pythonExecutable; }
    juce::File getExtractionScript() const { return extractionScript; }
    juce::String getEngineVersion() const { return engineVersion; }
    juce::String getVocalRuntime() const { return vocalRuntime; }
    juce::String getModelId() const { return modelId; }

    /** The desktop application's folder: "HRL_DESKTOP_ROOT", then the
            registry's install location (64-bit view, then 32-bit), then the
            program-files candidates, else the default program-files folder.
            Any thread (reads the environment and the file system only). */
    static juce::File findDesktopInstallRoot (const SystemEnvironment& environment);

    /** The install location stored in one registry view, normalised and,
            when expandable, expanded; empty when missing. Any thread. */
    static juce::String readInstallLocation (const SystemEnvironment& environment, bool view64);

    /** Trims, removes one pair of surrounding quotes, turns the foreign
            separator into `separator` and strips trailing separators. The
            product passes the platform's separator ('\' on Windows); tests
            pass either. Pure; any thread. */
    static juce::String normaliseInstallLocation (const juce::String& text, juce::juce_wchar separator);

    /** The program-files candidates in search order, without duplicates,
            ending with the default program-files folder / "Harlune".
            Any thread. */
    static juce::Array<juce::File> getProgramFilesCandidates (const SystemEnvironment& environment);

    /** True for an existing folder holding the desktop executable.
            Any thread. */
    static bool isValidDesktopRoot (const juce::File& folder);

    /** "Desktop/shared engine" when the desktop executable sits beside
            the engine root, else "Plugin standalone engine". Any thread. */
    static juce::String getOriginLabel (const juce::File& engineRoot);

    /** A path text as a file: absolute paths as they are, anything else
            relative to the working directory (so any text gives a file
            without tripping the framework's absolute-path assertion).
            Any thread. */
    static juce::File fileFromPathText (const juce::String& pathText);

    /** True when a runtime name read from the manifest can be used as one
            folder name under the engine's "runtimes" folder: not empty and
            without '/', '\\', ':' (a Windows drive) or "..", so that it can
            never lead outside the engine root. Pure; any thread. */
    static bool isPlainRuntimeName (const juce::String& name);

private:
    juce::File engineRoot;
    juce::File pythonExecutable;
    juce::File extractionScript;
    juce::String engineVersion;
    juce::String vocalRuntime;
    juce::String modelId;
};
} // namespace hrl
