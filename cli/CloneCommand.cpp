#include "cli/CloneCommand.h"

#include "cli/CommandLineArgs.h"
#include "cli/ConsoleProgress.h"
#include "cli/JsonText.h"
#include "engine/VoiceCloneBridge.h"

#include <cstdio>

namespace hrl
{
namespace
{
    int badArguments (const juce::String& message)
    {
        std::fprintf (stderr, "harlune clone: %s\n", message.toRawUTF8());
        return 2;
    }

    juce::String pathOrEmpty (const juce::File& file)
    {
        return file == juce::File() ? juce::String() : file.getFullPathName();
    }

    // The names of the nine result entries, in the bridge's order.
    const char* const resultNames[VoiceCloneBridge::resultCount] = {
        "targetVoice",
        "testOutput",
        "testRawSeedVc",
        "testSourceExcerpt",
        "testManifest",
        "fullOutput",
        "fullAlignedPerformance",
        "fullManifest",
        "log",
    };

    juce::String toJson (const VoiceCloneBridge& bridge, const juce::String& refusal = {})
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("state", VoiceCloneBridge::getStateName (bridge.getState()));
        object->setProperty ("statusText", bridge.getStatusText());
        object->setProperty ("deviceName", bridge.getDeviceName());
        object->setProperty ("appliedSemitoneShift", bridge.getAppliedSemitoneShift());
        object->setProperty ("registerDeltaSemitones", bridge.getRegisterDeltaSemitones());

        const auto results = bridge.getResultFiles();
        for (int i = 0; i < VoiceCloneBridge::resultCount; ++i)
            object->setProperty (resultNames[i], pathOrEmpty (results[i]));

        if (refusal.isNotEmpty())
            object->setProperty ("error", refusal);

        return JsonText::fromVar (juce::var (object));
    }
} // namespace

int CloneCommand::run (const juce::StringArray& args)
{
    const CommandLineArgs parsed (args,
                                  { "--job", "--reference", "--semitones", "--lang" },
                                  { "--test", "--full", "--auto-octave", "--json" });
    if (! parsed.isValid())
        return badArguments (parsed.getError());
    if (! parsed.getPositional().isEmpty())
        return badArguments ("unexpected argument: " + parsed.getPositional()[0]);
    if (! parsed.hasValue ("--job") || ! parsed.hasValue ("--reference"))
        return badArguments ("--job JOB_FOLDER and --reference VOICE.wav are required");

    const bool test = parsed.hasFlag ("--test");
    const bool full = parsed.hasFlag ("--full");
    if (test == full)
        return badArguments ("give exactly one of --test and --full");
    if (full && parsed.hasFlag ("--auto-octave"))
        return badArguments ("--auto-octave belongs to --test; a full render takes --semitones");

    int semitones = 0;
    juce::String error;
    if (! parsed.getInt ("--semitones", semitones, error))
        return badArguments (error);

    const auto language = parsed.getValue ("--lang", "en");
    if (language != "en" && language != "de")
        return badArguments ("--lang must be en or de");
    const bool english = language == "en";

    const auto jobFolder = juce::File::getCurrentWorkingDirectory().getChildFile (parsed.getValue ("--job"));
    const auto reference = juce::File::getCurrentWorkingDirectory().getChildFile (parsed.getValue ("--reference"));
    const auto vocals = jobFolder.getChildFile ("stems").getChildFile ("vocals_ai_final.wav");
    if (! jobFolder.isDirectory())
        return badArguments ("job folder not found: " + jobFolder.getFullPathName());
    if (! vocals.existsAsFile())
        return badArguments ("the job folder has no extracted vocals: " + vocals.getFullPathName());
    if (! reference.existsAsFile())
        return badArguments ("voice reference not found: " + reference.getFullPathName());

    const bool json = parsed.hasFlag ("--json");

    VoiceCloneBridge bridge;
    bridge.setUiLanguage (english);

    const bool started = test ? bridge.startSystemTest (jobFolder, vocals, reference, english, parsed.hasFlag ("--auto-octave"), semitones, error)
                              : bridge.startFullSong (jobFolder, vocals, reference, english, semitones, error);
    if (! started)
    {
        std::fprintf (stderr, "harlune clone: %s\n", error.toRawUTF8());
        if (json)
            std::printf ("%s\n", toJson (bridge, error).toRawUTF8());
        return 1;
    }

    ConsoleProgress::followBridge (bridge, [&]
                                   { return ! bridge.isBusy() && ! bridge.isThreadRunning(); });

    const auto finalState = bridge.getState();
    const bool complete = finalState == VoiceCloneBridge::testComplete || finalState == VoiceCloneBridge::fullComplete;

    if (json)
    {
        std::printf ("%s\n", toJson (bridge).toRawUTF8());
    }
    else if (complete)
    {
        const auto results = bridge.getResultFiles();
        const auto output = results[test ? VoiceCloneBridge::testOutputEntry : VoiceCloneBridge::fullOutputEntry];
        std::printf ("%s\n", bridge.getStatusText().toRawUTF8());
        std::printf ("output: %s\n", output.getFullPathName().toRawUTF8());
        if (bridge.getAppliedSemitoneShift() != VoiceCloneBridge::shiftNotResolved)
            std::printf ("applied shift: %d semitones (register delta %.2f)\n",
                         bridge.getAppliedSemitoneShift(),
                         bridge.getRegisterDeltaSemitones());
        if (bridge.getDeviceName().isNotEmpty())
            std::printf ("device: %s\n", bridge.getDeviceName().toRawUTF8());
        std::printf ("log: %s\n", results[VoiceCloneBridge::logEntry].getFullPathName().toRawUTF8());
    }

    if (! complete)
        std::fprintf (stderr, "harlune clone: %s\n", bridge.getStatusText().toRawUTF8());

    return complete ? 0 : 1;
}
} // namespace hrl
