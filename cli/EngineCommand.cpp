#include "cli/EngineCommand.h"

#include "cli/CommandLineArgs.h"
#include "engine/EngineBridge.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace hrl
{
namespace
{
    // One JSON string, strictly escaped (control characters as \u00XX; the
    // framework's writer emits "\a", which strict parsers reject), with
    // non-ASCII text left as UTF-8.
    juce::String jsonString (const juce::String& text)
    {
        juce::String out ("\"");
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            if (c == '"' || c == '\\')
                out << "\\" << juce::String::charToString (c);
            else if (c == '\n')
                out << "\\n";
            else if (c == '\r')
                out << "\\r";
            else if (c == '\t')
                out << "\\t";
            else if (c < 0x20 || c == 0x7f)
                out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
            else
                out << juce::String::charToString (c);
        }
        return out + "\"";
    }

    // A flat JSON object on one line from names and already-encoded values.
    juce::String jsonObject (const std::vector<std::pair<juce::String, juce::String>>& members)
    {
        juce::StringArray parts;
        for (auto& m : members)
            parts.add (jsonString (m.first) + ": " + m.second);
        return "{" + parts.joinIntoString (", ") + "}";
    }
} // namespace

int EngineCommand::run (const juce::StringArray& rawArgs)
{
    const CommandLineArgs args (rawArgs, {}, { "--json" });
    if (! args.isValid() || ! args.getPositional().isEmpty())
    {
        const auto problem = args.isValid() ? "unexpected argument: " + args.getPositional()[0] : args.getError();
        std::fprintf (stderr, "harlune engine: %s\nusage: harlune engine [--json]\n", problem.toRawUTF8());
        return 2;
    }

    // The bridge's constructor runs the engine search against the real
    // environment, exactly as the plug-in does when it is loaded.
    EngineBridge bridge;
    const bool available = bridge.isEngineAvailable();

    if (args.hasFlag ("--json"))
    {
        const auto json = jsonObject ({ { "description", jsonString (bridge.getEngineDescription()) },
                                        { "state", jsonString (EngineBridge::getStateName (bridge.getState())) },
                                        { "statusText", jsonString (bridge.getStatusText()) },
                                        { "engineRoot", jsonString (bridge.getEngineRootPath()) },
                                        { "engineVersion", jsonString (bridge.getEngineVersion()) },
                                        { "vocalRuntime", jsonString (bridge.getVocalRuntime()) },
                                        { "modelId", jsonString (bridge.getModelId()) },
                                        { "pythonExecutable", jsonString (bridge.getPythonExecutable().getFullPathName()) },
                                        { "extractionScript", jsonString (bridge.getExtractionScript().getFullPathName()) },
                                        { "available", available ? "true" : "false" } });
        std::printf ("%s\n", json.toRawUTF8());
    }
    else
    {
        auto show = [] (const char* label, const juce::String& value)
        {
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

    return available ? 0 : 1;
}
} // namespace hrl
