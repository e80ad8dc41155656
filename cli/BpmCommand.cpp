#include "cli/BpmCommand.h"

#include "analysis/BpmAnalyzer.h"
#include "cli/CommandLineArgs.h"
#include "cli/JsonText.h"

#include <cmath>
#include <cstdio>

namespace hrl
{
namespace
{
    int refuse (const juce::String& text)
    {
        std::fprintf (stderr, "harlune bpm: %s\n", text.toRawUTF8());
        return 2;
    }

    juce::String formatFixed (double value, int decimals)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%.*f", decimals, value);
        return text;
    }

} // namespace

// The BPM line as the editor shows it in English.
juce::String BpmCommand::describe (const TempoResult& result)
{
    if (result.state == TempoResult::analysing)
        return juce::String::fromUTF8 ("BPM: analysing original track \xe2\x80\xa6");
    if (result.state == TempoResult::failed)
        return "BPM: could not be determined reliably";
    if (result.state != TempoResult::detected)
        return "BPM: --";

    const auto percent = juce::jlimit (0, 100, (int) std::round (result.confidence * 100.0));
    juce::String qualifier;
    if (result.variable)
        qualifier = juce::String::fromUTF8 ("variable \xc2\xb1") + formatFixed (result.spreadBpm, 1) + " BPM";
    else if (result.confidence >= 0.82)
        qualifier = "high confidence";
    else if (result.confidence >= 0.62)
        qualifier = "medium confidence";
    else
        qualifier = "low confidence";

    return "BPM: " + formatFixed (result.bpm, 2) + " | confidence " + juce::String (percent) + "% | " + qualifier;
}

namespace
{

    juce::String toJson (const TempoResult& result)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("state", TempoResult::getStateName (result.state));
        object->setProperty ("bpm", result.bpm);
        object->setProperty ("confidence", result.confidence);
        object->setProperty ("spreadBpm", result.spreadBpm);
        object->setProperty ("variable", result.variable);
        object->setProperty ("sectionCount", result.sectionCount);
        object->setProperty ("reason", result.reason);
        object->setProperty ("text", BpmCommand::describe (result));
        return JsonText::fromVar (juce::var (object));
    }
} // namespace

int BpmCommand::run (const juce::StringArray& rawArgs)
{
    const CommandLineArgs args (rawArgs, {}, { "--json" });
    if (! args.isValid())
        return refuse (args.getError());
    if (args.getPositional().size() != 1)
        return refuse ("expected one SONG file");

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args.getPositional()[0]);
    if (! file.existsAsFile())
        return refuse ("file not found: " + file.getFullPathName());

    // The tool runs the same worker thread as the plug-in. The worker ends
    // right after publishing its result, so waiting for it to end (rather
    // than polling, as the editor's timer does) adds no delay.
    BpmAnalyzer analyser;
    analyser.analyseFile (file);
    analyser.waitForThreadToExit (-1);
    const auto result = analyser.getResult();

    if (args.hasFlag ("--json"))
        std::printf ("%s\n", toJson (result).toRawUTF8());
    else
    {
        std::printf ("%s\n", describe (result).toRawUTF8());
        if (result.reason.isNotEmpty())
            std::fprintf (stderr, "harlune bpm: %s\n", result.reason.toRawUTF8());
    }

    return result.state == TempoResult::detected ? 0 : 1;
}
} // namespace hrl
