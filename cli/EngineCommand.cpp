/*
 * Implements the engine command: it checks the arguments, builds an EngineBridge whose
 * construction runs the engine search, and prints what the bridge reports either as one JSON
 * object or as aligned label and value lines. The exit code is 2 for bad arguments, 0 when the
 * engine is available and 1 otherwise. Availability is read once and reused for the printed value
 * and the exit code.
 */
#include "cli/EngineCommand.h"

#include "cli/CommandLineArgs.h"
#include "engine/EngineBridge.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "cli/JsonText.h"

namespace hrl
{
namespace
{

} // namespace

int EngineCommand::run (const juce::StringArray& rawArgs)
{
    // The first list names options that take a value and is empty here; the second names flags, so
    // --json is the only word this command accepts.
    const CommandLineArgs args (rawArgs, {}, { "--json" });
    if (! args.isValid() || ! args.getPositional().isEmpty())
    {
        // A parse error takes precedence; otherwise the first stray positional is named, so
        // `harlune engine foo` reports "unexpected argument: foo".
        const auto problem = args.isValid() ? "unexpected argument: " + args.getPositional()[0] : args.getError();
        std::fprintf (stderr, "harlune engine: %s\nusage: harlune engine [--json]\n", problem.toRawUTF8());
        // Exit code 2 marks a usage error, as in the other commands.
        return 2;
    }

    // The bridge's constructor runs the engine search against the real
    // environment, exactly as the plug-in does when it is loaded.
    EngineBridge bridge;
    // Read once so the JSON or text output and the exit code cannot disagree.
    const bool available = bridge.isEngineAvailable();

    if (args.hasFlag ("--json"))
    {
        // Each value is passed already encoded: texts go through quote, while "available" is a
        // bare literal, so the object carries a real JSON boolean.
        const auto json = JsonText::object ({ { "description", JsonText::quote (bridge.getEngineDescription()) },
                                              { "state", JsonText::quote (EngineBridge::getStateName (bridge.getState())) },
                                              { "statusText", JsonText::quote (bridge.getStatusText()) },
                                              { "engineRoot", JsonText::quote (bridge.getEngineRootPath()) },
                                              { "engineVersion", JsonText::quote (bridge.getEngineVersion()) },
                                              { "vocalRuntime", JsonText::quote (bridge.getVocalRuntime()) },
                                              { "modelId", JsonText::quote (bridge.getModelId()) },
                                              { "pythonExecutable", JsonText::quote (bridge.getPythonExecutable().getFullPathName()) },
                                              { "extractionScript", JsonText::quote (bridge.getExtractionScript().getFullPathName()) },
                                              { "available", available ? "true" : "false" } });
        std::printf ("%s\n", json.toRawUTF8());
    }
    else
    {
        auto show = [] (const char* label, const juce::String& value)
        {
            // %-18s pads each label to 18 columns so the values line up; the longest label,
            // "Runner script:", has 14 characters.
            std::printf ("%-18s%s\n", label, value.toRawUTF8());
        };
        show ("Engine:", bridge.getEngineDescription());
        show ("Status:", bridge.getStatusText());
        show ("Engine root:", bridge.getEngineRootPath());
        show ("Version:", bridge.getEngineVersion());
        show ("Vocal runtime:", bridge.getVocalRuntime());
        show ("Model:", bridge.getModelId());
        show ("Python:", bridge.getPythonExecutable().getFullPathName());
        show ("Runner script:", bridge.getExtractionScript().getFullPathName());
        show ("Available:", available ? "yes" : "no");
    }

    // An unavailable engine is not a usage error, so it gives 1 rather than 2.
    return available ? 0 : 1;
}
} // namespace hrl
