#include "cli/BpmCommand.h"

#include "analysis/BpmAnalyzer.h"
#include "cli/CommandLineArgs.h"
#include "cli/JsonText.h"
#include "platform/RegularFile.h"

#include <cmath>
#include <cstdio>

namespace hrl
{
namespace
{
    // Long enough for any song on a slow machine; a source that stops
    // answering is given up on after it.
    constexpr double defaultTimeoutSeconds = 120.0;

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
    const CommandLineArgs args (rawArgs, { "--timeout" }, { "--json" });
    if (! args.isValid())
        return refuse (args.getError());
    if (args.getPositional().size() != 1)
        return refuse ("expected one SONG file");

    double timeoutSeconds = defaultTimeoutSeconds;
    juce::String error;
    if (! args.getDouble ("--timeout", timeoutSeconds, error))
        return refuse (error);
    if (! (timeoutSeconds > 0.0 && timeoutSeconds <= 86400.0))
        return refuse ("--timeout must be above 0 and at most 86400 seconds");

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args.getPositional()[0]);
    const auto status = RegularFile::inspect (file);
    if (! status.exists || file.isDirectory())
        return refuse ("file not found: " + file.getFullPathName());
    // A named pipe or a device is never opened: opening a pipe blocks.
    if (! status.regular)
        return refuse ("not a regular file: " + file.getFullPathName());

    // The tool runs the same worker thread as the plug-in. The worker ends
    // right after publishing its result, so waiting for it to end (rather
    // than polling, as the editor's timer does) adds no delay. The wait is
    // bounded: a read that never returns (a stalled network share) makes
    // the tool give up; the worker is then let go, never killed.
    BpmAnalyzer analyser;
    analyser.analyseFile (file);
    if (! analyser.waitForAnalysis ((int) std::ceil (timeoutSeconds * 1000.0)))
    {
        // Nothing is left to wait for: the analyser lets its worker go at
        // once instead of after its usual stop bound.
        analyser.setStopTimeout (0);
        const auto text = "gave up after " + juce::String (timeoutSeconds, 1) + " s: the source did not finish reading";
        std::fprintf (stderr, "harlune bpm: %s\n", text.toRawUTF8());
        if (args.hasFlag ("--json"))
        {
            TempoResult timedOut;
            timedOut.state = TempoResult::failed;
            timedOut.reason = text;
            std::printf ("%s\n", toJson (timedOut).toRawUTF8());
        }
        return 1;
    }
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
