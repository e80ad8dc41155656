/*
 * Implements the extract command: it takes one song path, checks that the file opens as audio,
 * starts a vocal extraction on an EngineBridge, follows it to its end with console progress and
 * prints the result files. With --midi it then runs MidiCommand::runJob in the new job folder. The
 * result-file array is read by position: 0 vocals, 1 instrumental, 2 job folder, 3 log. Exit codes
 * are 2 for usage errors and 1 when the check, the start or the job fails. Otherwise the code is
 * the MIDI job's result, or 0 without --midi. With --json each path prints exactly one JSON object
 * on stdout.
 */
#include "cli/ExtractCommand.h"

#include "cli/CommandLineArgs.h"
#include "cli/ConsoleProgress.h"
#include "cli/MidiCommand.h"
#include "engine/EngineBridge.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "cli/JsonText.h"
#include "platform/AudioFormatRegistry.h"

namespace hrl
{
namespace
{

    int usage (const juce::String& text)
    {
        // Usage errors exit with 2, apart from the 1 used for runtime failures.
        std::fprintf (stderr, "harlune extract: %s\nusage: harlune extract SONG [--midi] [--fresh] [--json]\n", text.toRawUTF8());
        return 2;
    }

    // The plug-in accepts a song only when it opens as audio before it
    // hands it to the engine; the tool applies the same check and texts.
    bool checkSource (const juce::File& source, juce::String& error)
    {
        // A missing file, or one below the bridge's minimum size, is refused before any decoder is
        // tried.
        if (! source.existsAsFile() || source.getSize() < EngineBridge::minimumFileBytes)
        {
            error = "The selected audio file is missing or too small.";
            return false;
        }

        juce::AudioFormatManager formats;
        // The manager only knows the formats registered here, so this decides which files count as
        // audio.
        hrl::AudioFormatRegistry::registerFormats (formats);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (source));

        // A reader that opens but reports no sample rate or no samples is treated the same as an
        // unreadable file.
        if (reader == nullptr || reader->sampleRate <= 0.0 || reader->lengthInSamples <= 0)
        {
            error = "Unsupported audio file. Use WAV, MP3, FLAC or AIFF.";
            return false;
        }

        return true;
    }

    juce::String pathOrEmpty (const juce::File& file)
    {
        // A default-constructed File means the bridge has no such entry; it becomes an empty
        // string rather than a path.
        return file == juce::File() ? juce::String() : file.getFullPathName();
    }

    // midiJson, when given, is the MIDI job's result object (--midi).
    void printJson (const juce::String& stateName, const juce::String& statusText, const juce::Array<juce::File>& files, bool reused, const juce::String& midiJson = {})
    {
        // juce::Array's operator[] returns a default File for an index it does not hold, so fewer
        // than four result files still yield empty strings here.
        std::vector<std::pair<juce::String, juce::String>> members { { "state", JsonText::quote (stateName) },
                                                                     { "statusText", JsonText::quote (statusText) },
                                                                     { "reused", reused ? "true" : "false" },
                                                                     { "vocals", JsonText::quote (pathOrEmpty (files[0])) },
                                                                     { "instrumental", JsonText::quote (pathOrEmpty (files[1])) },
                                                                     { "jobFolder", JsonText::quote (pathOrEmpty (files[2])) },
                                                                     { "log", JsonText::quote (pathOrEmpty (files[3])) } };
        // The "midi" member is appended last, and only when a MIDI result exists.
        if (midiJson.isNotEmpty())
            members.push_back ({ "midi", midiJson });
        const auto json = JsonText::object (members);
        std::printf ("%s\n", json.toRawUTF8());
        // Flushes so the JSON line reaches a pipe or redirected stdout at once.
        std::fflush (stdout);
    }
} // namespace

int ExtractCommand::run (const juce::StringArray& rawArgs)
{
    const CommandLineArgs args (rawArgs, {}, { "--json", "--midi", "--fresh" });
    if (! args.isValid())
        return usage (args.getError());
    if (args.getPositional().size() != 1)
        return usage ("expected exactly one SONG");

    const bool json = args.hasFlag ("--json");
    const bool midi = args.hasFlag ("--midi");

    // A relative SONG resolves against the working directory; an absolute path is used as given.
    const auto source = juce::File::getCurrentWorkingDirectory().getChildFile (args.getPositional()[0]);

    EngineBridge bridge;
    // Finished jobs of the same audio are reused unless --fresh is given.
    bridge.setReuseFinishedJobs (! args.hasFlag ("--fresh"));
    juce::String error;

    // startJob runs only when the source check passed; either call fills error with the text
    // shown.
    if (! checkSource (source, error) || ! bridge.startJob (source, error))
    {
        std::fprintf (stderr, "harlune extract: %s\n", error.toRawUTF8());
        if (json)
            printJson (EngineBridge::getStateName (bridge.getState()), error, bridge.getResultFiles(), false);
        return 1;
    }

    // Ctrl-C asks the bridge to cancel; the loop then waits until the job
    // has really ended (engine killed, log written).
    ConsoleProgress::followBridge (bridge);

    const int state = bridge.getState();
    const auto statusText = bridge.getStatusText();
    const auto files = bridge.getResultFiles();
    // The reused flag is reported only for a completed job; every other state prints false.
    const auto reused = state == EngineBridge::complete && bridge.wasReused();

    // With --midi the JSON waits for the MIDI job and carries its result.
    if (json && ! (midi && state == EngineBridge::complete))
        printJson (EngineBridge::getStateName (state), statusText, files, reused);

    // A failed or cancelled job ends here with exit 1; in JSON mode its object was already printed
    // above.
    if (state != EngineBridge::complete)
    {
        std::fprintf (stderr, "harlune extract: %s\n", statusText.toRawUTF8());
        return 1;
    }

    // The MIDI job runs in the new vocal job folder with the engine the
    // extraction found, as the plug-in starts it.
    int exitCode = 0;
    juce::String midiJson;
    if (midi)
    {
        // files[2] is the vocal job folder, and the MIDI job's return value becomes this command's
        // exit code.
        exitCode = MidiCommand::runJob (source, files[2], bridge.getEngineRootPath(), bridge.getEngineVersion(), midiJson);
        if (json)
            printJson (EngineBridge::getStateName (state), statusText, files, reused, midiJson);
    }

    // Text mode prints the vocal results even when a chained MIDI job failed.
    if (! json)
    {
        std::printf ("%s\nvocals:       %s\ninstrumental: %s\njob folder:   %s\nlog:          %s\n",
                     statusText.toRawUTF8(),
                     files[0].getFullPathName().toRawUTF8(),
                     files[1].getFullPathName().toRawUTF8(),
                     files[2].getFullPathName().toRawUTF8(),
                     files[3].getFullPathName().toRawUTF8());

        // The MIDI JSON is parsed back so text mode can show the same values.
        if (midi && exitCode == 0)
        {
            const auto result = juce::JSON::parse (midiJson);
            std::printf ("%s\n", result["statusText"].toString().toRawUTF8());
            // These names match keys written by MidiCommand's result object; a key the parse lacks
            // prints as an empty string.
            for (auto* name : { "drums", "bass", "vocalMelody", "chords", "complete", "log" })
                std::printf ("  %-12s %s\n", name, result[name].toString().toRawUTF8());
        }
    }

    // This is 0 without --midi, because every failure path above has already returned.
    return exitCode;
}
} // namespace hrl
