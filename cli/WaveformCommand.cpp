/*
 * Analyses one song file into waveform columns and prints a short summary or JSON series; it can
 * also paint the editor's waveform panel into a PNG. Arguments are validated first, and the file
 * must exist and be a regular file. The analysis then runs on a DetachableThread while the main
 * thread waits up to a timeout. Results reach the shared variables only through the thread's
 * publish step. A time-out lets the thread go and returns 1; analysis and PNG failures also return
 * 1, and bad arguments return 2.
 */
#include "cli/WaveformCommand.h"

#include "analysis/WaveformAnalysis.h"
#include "cli/CommandLineArgs.h"
#include "cli/JsonText.h"
#include "cli/PngFile.h"
#include "platform/AudioFormatRegistry.h"
#include "platform/DetachableThread.h"
#include "platform/RegularFile.h"
#include "ui/AnalysisWaveformComponent.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdio>

namespace hrl
{
namespace
{
    // Long enough for any song on a slow machine; a source that stops
    // answering is given up on after it.
    constexpr double defaultTimeoutSeconds = 300.0;

    int refuse (const juce::String& text)
    {
        std::fprintf (stderr, "harlune waveform: %s\n", text.toRawUTF8());
        return 2;
    }

    // The panel the plug-in shows, painted offline into an image: the grey
    // pass, then the coloured pass up to `progress`, so the picture is the
    // same pixels a user sees in the editor.
    bool writePng (const WaveformData& data, const juce::String& caption, float progress, const juce::File& target, int width, int height, juce::String& error)
    {
        AnalysisWaveformComponent panel;
        panel.setBounds (0, 0, width, height);
        panel.setWaveformData (data, caption);
        panel.setEngineProgress (progress);

        // The image is cleared at creation, so any area the panel leaves unpainted stays
        // transparent.
        juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            panel.paintEntireComponent (g, true);
        }

        return PngFile::write (image, target, error);
    }

    // Values are rounded to six decimals, working in double, so 0.12345678 becomes 0.123457.
    juce::var seriesToVar (const std::vector<float>& series)
    {
        juce::Array<juce::var> values;
        values.ensureStorageAllocated ((int) series.size());
        for (auto v : series)
            values.add (std::round ((double) v * 1e6) / 1e6);
        return values;
    }

    juce::String toJson (const juce::File& file, const WaveformData& data)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("state", "complete");
        object->setProperty ("file", file.getFileName());
        object->setProperty ("columns", data.getNumColumns());
        object->setProperty ("sampleRate", data.sampleRate);
        object->setProperty ("numChannels", data.numChannels);
        object->setProperty ("amplitude", seriesToVar (data.amplitude));
        object->setProperty ("lowBand", seriesToVar (data.lowBand));
        object->setProperty ("lowMidBand", seriesToVar (data.lowMidBand));
        object->setProperty ("highMidBand", seriesToVar (data.highMidBand));
        object->setProperty ("highBand", seriesToVar (data.highBand));
        return JsonText::fromVar (juce::var (object));
    }

    // Built from quoted strings and needs no analysis data, so it also serves the time-out case.
    juce::String failureJson (const juce::File& file, const juce::String& error)
    {
        return JsonText::object ({ { "state", JsonText::quote ("failed") },
                                   { "file", JsonText::quote (file.getFileName()) },
                                   { "error", JsonText::quote (error) } });
    }
} // namespace

int WaveformCommand::run (const juce::StringArray& rawArgs)
{
    const CommandLineArgs args (rawArgs, { "--png", "--width", "--height", "--progress", "--timeout" }, { "--json" });
    if (! args.isValid())
        return refuse (args.getError());
    if (args.getPositional().size() != 1)
        return refuse ("expected one SONG file");

    // Defaults are a 1200 x 240 image and full progress.
    int width = 1200, height = 240;
    double progress = 1.0;
    juce::String error;
    if (! args.getInt ("--width", width, error) || ! args.getInt ("--height", height, error) || ! args.getDouble ("--progress", progress, error))
        return refuse (error);
    // Size and progress options without --png are refused, even though their values would be
    // valid.
    if (! args.hasValue ("--png") && (args.hasValue ("--width") || args.hasValue ("--height") || args.hasValue ("--progress")))
        return refuse ("--width, --height and --progress need --png");
    if (width < 64 || width > 8192 || height < 32 || height > 4096)
        return refuse ("--width must be 64..8192 and --height 32..4096");
    // Written as a negated range test so NaN fails as well; the time-out check below does the
    // same.
    if (! (progress >= 0.0 && progress <= 1.0))
        return refuse ("--progress must be 0..1");
    double timeoutSeconds = defaultTimeoutSeconds;
    if (! args.getDouble ("--timeout", timeoutSeconds, error))
        return refuse (error);
    // For example, --timeout 0 is refused and 86400 (one day) is accepted.
    if (! (timeoutSeconds > 0.0 && timeoutSeconds <= 86400.0))
        return refuse ("--timeout must be above 0 and at most 86400 seconds");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto file = cwd.getChildFile (args.getPositional()[0]);
    // The file is inspected without being opened. A directory is reported as not found.
    const auto status = RegularFile::inspect (file);
    if (! status.exists || file.isDirectory())
        return refuse ("file not found: " + file.getFullPathName());
    // A named pipe or a device is never opened: opening a pipe blocks.
    if (! status.regular)
        return refuse ("not a regular file: " + file.getFullPathName());

    // The analysis runs on a thread of its own so that the wait for it is
    // bounded: a read that never returns (a stalled network share) makes the
    // tool give up, and the thread is let go, never killed.
    WaveformData data;
    bool analysed = false;
    DetachableThread analysis ("HRL source waveform analysis", 1000);
    // file is copied into the thread, and the results are captured by reference but written only
    // inside publish. shouldExit lets the analysis stop early once the thread is told to stop.
    analysis.start ([&data, &analysed, &error, file] (DetachableThread::Context& context)
                    {
                        // The thread works in locals, so a late or abandoned run never writes
                        // partial results to the shared variables.
                        WaveformData local;
                        juce::String localError;
                        const auto ok = WaveformAnalysis::computeWaveform (AudioFormatRegistry::defaultOpener(), file, local, localError, [&context]
                                                                           { return context.shouldExit(); });
                        context.publish ([&]
                                         {
                                             data = std::move (local);
                                             error = localError;
                                             analysed = ok; }); });
    // The wait is in whole milliseconds, rounded up: 300 s becomes 300000 ms and 0.0005 s becomes
    // 1 ms.
    if (! analysis.waitForJob ((int) std::ceil (timeoutSeconds * 1000.0)))
    {
        // Nothing is left to wait for: let the thread go at once.
        analysis.setStopTimeout (0);
        analysis.stop();
        error = "gave up after " + juce::String (timeoutSeconds, 1) + " s: the source did not finish reading";
        std::fprintf (stderr, "harlune waveform: %s\n", error.toRawUTF8());
        if (args.hasFlag ("--json"))
            std::printf ("%s\n", failureJson (file, error).toRawUTF8());
        return 1;
    }

    // A false result after a finished wait means computeWaveform itself failed, and error holds
    // its reason.
    if (! analysed)
    {
        std::fprintf (stderr, "Waveform unavailable: %s\n", error.toRawUTF8());
        if (args.hasFlag ("--json"))
            std::printf ("%s\n", failureJson (file, error).toRawUTF8());
        return 1;
    }

    if (args.hasValue ("--png"))
    {
        const auto target = cwd.getChildFile (args.getValue ("--png"));
        if (! writePng (data, file.getFileName(), (float) progress, target, width, height, error))
        {
            std::fprintf (stderr, "harlune waveform: %s\n", error.toRawUTF8());
            if (args.hasFlag ("--json"))
                std::printf ("%s\n", failureJson (file, error).toRawUTF8());
            return 1;
        }
    }

    if (args.hasFlag ("--json"))
        std::printf ("%s\n", toJson (file, data).toRawUTF8());
    else
        std::printf ("columns: %d | sample rate: %d Hz | channels: %d\n", data.getNumColumns(), data.sampleRate, data.numChannels);
    return 0;
}
} // namespace hrl
