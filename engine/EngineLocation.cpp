/*
 * Locates the external vocal-extraction engine and checks its files, for the owning bridge.
 * locateEngine picks the engine root from HRL_ENGINE_ROOT or from the "engine" folder under the
 * desktop install root that findDesktopInstallRoot finds. It then reads the manifest, checks the
 * runtime name and requires the interpreter, runner script and model checkpoint in turn. It stops
 * at the first missing piece with a one-sentence error. buildDescription later formats the fields
 * that the last locateEngine left behind.
 */
#include "engine/EngineLocation.h"

#include "platform/PlatformPaths.h"

namespace hrl
{
namespace
{
    const char* const desktopFolderName = "Harlune";
    const char* const manifestFileName = "engine_manifest.json";

    bool isQuote (juce::juce_wchar c)
    {
        return c == '"' || c == '\'';
    }

    bool isSlash (juce::juce_wchar c)
    {
        return c == '/' || c == '\\';
    }

    juce::juce_wchar platformSeparator()
    {
        return juce::File::getSeparatorChar();
    }
} // namespace

juce::File EngineLocation::fileFromPathText (const juce::String& pathText)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (pathText);
}

bool EngineLocation::isPlainRuntimeName (const juce::String& name)
{
    // Example: "cpu" passes, while "../x", "C:x" and even "a..b" fail, because any ".." is
    // refused.
    return name.isNotEmpty() && ! name.containsAnyOf ("/\\:") && ! name.contains ("..");
}

juce::String EngineLocation::normaliseInstallLocation (const juce::String& text, juce::juce_wchar separator)
{
    auto result = text.trim();

    if (result.isNotEmpty() && isQuote (result[0]))
    {
        result = result.substring (1);

        if (result.isNotEmpty() && isQuote (result.getLastCharacter()))
            result = result.dropLastCharacters (1);
    }

    const juce::juce_wchar foreign = (separator == '\\') ? '/' : '\\';
    result = result.replaceCharacter (foreign, separator);

    // Every trailing slash goes, so "C:\" becomes "C:" and a bare "/" becomes empty.
    while (result.isNotEmpty() && isSlash (result.getLastCharacter()))
        result = result.dropLastCharacters (1);

    return result;
}

juce::String EngineLocation::readInstallLocation (const SystemEnvironment& environment, bool view64)
{
    // Without a registry reader the result is empty, which findDesktopInstallRoot treats like a
    // missing value.
    if (! environment.readRegistry)
        return {};

    const auto value = environment.readRegistry (view64, registryKeyPath, registryValueName);

    if (! value.found)
        return {};

    const auto separator = platformSeparator();
    auto location = normaliseInstallLocation (value.text, separator);

    if (value.isExpandable && location.isNotEmpty() && environment.expand)
    {
        const auto expanded = environment.expand (location);

        // The buffer holds 32,768 characters; only a result that fits with
        // room to spare is trusted, anything else keeps the raw text.
        if (expanded.ok
            && expanded.lengthIncludingTerminator >= 1
            && expanded.lengthIncludingTerminator <= SystemEnvironment::expansionBufferChars - 1)
        {
            // Normalised again because the expanded text can bring back quotes, foreign separators
            // or trailing slashes.
            location = normaliseInstallLocation (expanded.text, separator);
        }
    }

    return location;
}

bool EngineLocation::isValidDesktopRoot (const juce::File& folder)
{
    return folder.isDirectory() && folder.getChildFile (PlatformPaths::desktopExecutableName()).existsAsFile();
}

juce::Array<juce::File> EngineLocation::getProgramFilesCandidates (const SystemEnvironment& environment)
{
    juce::Array<juce::File> candidates;

    // Search order is ProgramW6432, ProgramFiles, ProgramFiles(x86). addIfNotAlreadyThere drops a
    // folder that two variables share, which happens when they name the same base.
    for (const auto* name : { "ProgramW6432", "ProgramFiles", "ProgramFiles(x86)" })
    {
        const auto base = environment.getTrimmedVariable (name);

        if (base.isNotEmpty())
            candidates.addIfNotAlreadyThere (fileFromPathText (base).getChildFile (desktopFolderName));
    }

    // The default folder is added unless already present, so the list is never empty and getLast()
    // always has an element.
    candidates.addIfNotAlreadyThere (fileFromPathText (PlatformPaths::defaultProgramFilesBase()).getChildFile (desktopFolderName));
    return candidates;
}

juce::File EngineLocation::findDesktopInstallRoot (const SystemEnvironment& environment)
{
    // The override is returned without the executable check that registry and program-files
    // folders must pass.
    const auto desktopRoot = environment.getTrimmedVariable (desktopRootVariable);

    if (desktopRoot.isNotEmpty())
        return fileFromPathText (desktopRoot);

    for (const auto view64 : { true, false })
    {
        const auto location = readInstallLocation (environment, view64);

        if (location.isNotEmpty())
        {
            const auto folder = fileFromPathText (location);

            if (isValidDesktopRoot (folder))
                return folder;
        }
    }

    const auto candidates = getProgramFilesCandidates (environment);

    for (const auto& candidate : candidates)
        if (isValidDesktopRoot (candidate))
            return candidate;

    // No candidate holds the executable: the last distinct candidate is returned unchecked, and
    // locateEngine then reports the missing engine folder.
    return candidates.getLast();
}

bool EngineLocation::locateEngine (const SystemEnvironment& environment, juce::String& error)
{
    const auto rootOverride = environment.getTrimmedVariable (engineRootVariable);
    // HRL_ENGINE_ROOT names the engine folder itself, whereas the desktop root gets "engine"
    // appended.
    engineRoot = rootOverride.isNotEmpty() ? fileFromPathText (rootOverride)
                                           : findDesktopInstallRoot (environment).getChildFile ("engine");

    if (! engineRoot.isDirectory())
    {
        error = "AI engine folder was not found. Install the Harlune Plugin Engine, install the desktop application, or set HRL_ENGINE_ROOT.";
        return false;
    }

    const auto manifest = engineRoot.getChildFile (manifestFileName);

    if (! manifest.existsAsFile())
    {
        error = "Engine manifest is missing: " + manifest.getFullPathName();
        return false;
    }

    // Cleared so that values from an earlier call cannot survive an unreadable or incomplete
    // manifest.
    engineVersion = {};
    vocalRuntime = {};
    modelId = {};

    // Invalid JSON parses to a void value, which leaves all three empty.
    const auto parsed = juce::JSON::parse (manifest.loadFileAsString());

    if (parsed.isObject())
    {
        // A missing property is a void var, whose toString() is empty.
        engineVersion = parsed.getProperty ("engineVersion", {}).toString().trim();
        const auto components = parsed.getProperty ("components", {});

        if (components.isObject())
        {
            vocalRuntime = components.getProperty ("vocalExtractionRuntime", {}).toString().trim();
            modelId = components.getProperty ("vocalExtractionModel", {}).toString().trim();
        }
    }

    if (vocalRuntime.isEmpty())
    {
        error = "Engine manifest does not contain components.vocalExtractionRuntime.";
        return false;
    }

    // The name becomes a folder name below the engine root; a manifest must
    // not be able to point the plug-in at an interpreter anywhere else.
    if (! isPlainRuntimeName (vocalRuntime))
    {
        error = "Engine manifest names an invalid vocal-extraction runtime (a folder name without path separators or \"..\" is required): " + vocalRuntime;
        return false;
    }

    // Example: runtime "cpu" gives <root>/runtimes/vocal-extraction-cpu/venv, inside which
    // PlatformPaths::venvPython names the interpreter.
    pythonExecutable = PlatformPaths::venvPython (engineRoot.getChildFile ("runtimes")
                                                      .getChildFile ("vocal-extraction-" + vocalRuntime)
                                                      .getChildFile ("venv"));
    extractionScript = engineRoot.getChildFile ("extract_vocals_roformer.py");

    if (! pythonExecutable.existsAsFile())
    {
        error = "Private vocal-extraction Python runtime is missing: " + pythonExecutable.getFullPathName();
        return false;
    }

    if (! extractionScript.existsAsFile())
    {
        error = "RoFormer extraction runner is missing: " + extractionScript.getFullPathName();
        return false;
    }

    // The default is filled in only after the earlier checks pass, so a failed search leaves
    // modelId as the manifest gave it.
    if (modelId.isEmpty())
        modelId = defaultModelId;

    const auto models = engineRoot.getChildFile ("vocal_models");
    const auto firstChoice = models.getChildFile (modelId).getChildFile ("vocals_mel_band_roformer.ckpt");
    const auto fallback = models.getChildFile ("vocals_mel_band_roformer.ckpt");
    // The per-model folder wins. The flat fallback is used only when the per-model file is missing
    // and the fallback exists. When both are missing the error names the per-model path.
    const auto checkpoint = (! firstChoice.existsAsFile() && fallback.existsAsFile()) ? fallback : firstChoice;

    if (! checkpoint.existsAsFile())
    {
        error = "Production vocal model is missing: " + firstChoice.getFullPathName();
        return false;
    }

    error.clear();
    return true;
}

juce::String EngineLocation::getOriginLabel (const juce::File& root)
{
    // The label checks whether the desktop executable sits in the engine root's parent, which is
    // the layout findDesktopInstallRoot plus "engine" produces.
    const auto beside = root.getParentDirectory().getChildFile (PlatformPaths::desktopExecutableName());
    return beside.existsAsFile() ? "Desktop/shared engine" : "Plugin standalone engine";
}

juce::String EngineLocation::buildDescription (bool available) const
{
    if (! available)
        return "No compatible external engine found";

    // Example: an empty version gives "... unknown | vocal runtime cpu | model melband-roformer-v1
    // | external process | hrl.plugin-engine/1".
    return getOriginLabel (engineRoot) + " "
           + (engineVersion.isNotEmpty() ? engineVersion : juce::String ("unknown"))
           + " | vocal runtime " + vocalRuntime
           + " | model " + modelId
           + " | external process | " + protocolName;
}
} // namespace hrl
