#include "cli/MidiCommand.h"

#include "cli/CommandLineArgs.h"
#include "cli/ConsoleProgress.h"
#include "engine/EngineBridge.h"
#include "engine/EngineLocation.h"
#include "engine/MidiExtractionBridge.h"
#include "platform/SystemEnvironment.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "cli/JsonText.h"

namespace hrl
{
namespace
{

    juce::String stateName (int state)
    {
        switch (state)
        {
            case MidiExtractionBridge::ready:
                return "ready";
            case MidiExtractionBridge::queued:
                return "queued";
            case MidiExtractionBridge::running:
                return "running";
            case MidiExtractionBridge::cancelling:
                return "cancelling";
            case MidiExtractionBridge::complete:
                return "complete";
            case MidiExtractionBridge::failed:
                return "failed";
            default:
                return "unknown";
        }
    }

    // The eight result entries under their JSON names, in the bridge's order.
    const char* const resultNames[] = { "midiJobFolder", "midiFolder", "drums", "bass", "vocalMelody", "chords", "complete", "log" };

    juce::String resultJson (const juce::String& state, const juce::String& statusText, const juce::Array<juce::File>& files)
    {
        juce::StringArray parts;
        parts.add (JsonText::quote ("state") + ": " + JsonText::quote (state));
        parts.add (JsonText::quote ("statusText") + ": " + JsonText::quote (statusText));
        for (int i = 0; i < MidiExtractionBridge::numResultFiles; ++i)
        {
            const auto file = files[i];
            parts.add (JsonText::quote (resultNames[i]) + ": " + JsonText::quote (file == juce::File() ? juce::String() : file.getFullPathName()));
        }
        return "{" + parts.joinIntoString (", ") + "}";
    }

    int usage (const juce::String& text)
    {
        std::fprintf (stderr, "harlune midi: %s\nusage: harlune midi SONG --job JOB_FOLDER [--json]\n", text.toRawUTF8());
        return 2;
    }

    juce::File fileFromArgument (const juce::String& text)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (text);
    }
} // namespace

int MidiCommand::runJob (const juce::File& source,
                         const juce::File& vocalJobFolder,
                         const juce::String& engineRootPath,
                         const juce::String& engineVersion,
                         juce::String& json)
{
    MidiExtractionBridge bridge;
    juce::String error;

    if (! bridge.startJob (source, vocalJobFolder, engineRootPath, engineVersion, error))
    {
        std::fprintf (stderr, "harlune midi: %s\n", error.toRawUTF8());
        json = resultJson (stateName (bridge.getState()), error, bridge.getResultFiles());
        return 1;
    }

    // Ctrl-C asks the bridge to cancel; the loop then waits until the job
    // has really ended (stage process tree killed, log written).
    ConsoleProgress::followBridge (bridge);

    const int state = bridge.getState();
    const auto statusText = bridge.getStatusText();
    json = resultJson (stateName (state), statusText, bridge.getResultFiles());

    if (state != MidiExtractionBridge::complete)
    {
        std::fprintf (stderr, "harlune midi: %s\n", statusText.toRawUTF8());
        return 1;
    }

    return 0;
}

int MidiCommand::run (const juce::StringArray& rawArgs)
{
    const CommandLineArgs args (rawArgs, { "--job" }, { "--json" });
    if (! args.isValid())
        return usage (args.getError());
    if (args.getPositional().size() != 1)
        return usage ("expected exactly one SONG");
    if (args.getValue ("--job").trim().isEmpty())
        return usage ("--job JOB_FOLDER is required");

    const auto source = fileFromArgument (args.getPositional()[0]);
    const auto jobFolder = fileFromArgument (args.getValue ("--job"));

    // The MIDI job replaces the folder's "midi_extraction" sub-folder, so
    // a folder named on the command line must be a finished vocal job of
    // the jobs root. A missing folder is left to the bridge's own refusal.
    const auto environment = SystemEnvironment::systemDefault();
    juce::String jobError;
    if (jobFolder.isDirectory() && ! EngineBridge::checkFinishedJob (environment, jobFolder, jobError))
    {
        std::fprintf (stderr, "harlune midi: %s\n", jobError.toRawUTF8());
        if (args.hasFlag ("--json"))
            std::printf ("%s\n", resultJson (stateName (MidiExtractionBridge::ready), jobError, {}).toRawUTF8());
        std::fflush (stdout);
        return 1;
    }

    // The same search the plug-in runs; the MIDI job needs only the
    // engine root and version from it, and refuses with its own texts
    // when its runtime or scripts are missing.
    EngineLocation location;
    juce::String searchError;
    location.locateEngine (environment, searchError);

    juce::String json;
    const int code = runJob (source, jobFolder, location.getEngineRoot().getFullPathName(), location.getEngineVersion(), json);

    if (args.hasFlag ("--json"))
    {
        std::printf ("%s\n", json.toRawUTF8());
    }
    else if (code == 0)
    {
        const auto parsed = juce::JSON::parse (json);
        std::printf ("%s\n", parsed["statusText"].toString().toRawUTF8());
        for (int i = MidiExtractionBridge::drumsFile; i <= MidiExtractionBridge::logFileEntry; ++i)
            std::printf ("  %-12s %s\n", resultNames[i], parsed[resultNames[i]].toString().toRawUTF8());
    }

    std::fflush (stdout);
    return code;
}
} // namespace hrl
