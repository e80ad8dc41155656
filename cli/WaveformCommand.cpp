#include "cli/WaveformCommand.h"

#include "analysis/WaveformAnalysis.h"
#include "cli/CommandLineArgs.h"
#include "cli/JsonText.h"
#include "cli/PngFile.h"
#include "platform/AudioFormatRegistry.h"
#include "ui/AnalysisWaveformComponent.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdio>

namespace hrl
{
namespace
{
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

        juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            panel.paintEntireComponent (g, true);
        }

        return PngFile::write (image, target, error);
    }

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

    juce::String failureJson (const juce::File& file, const juce::String& error)
    {
        return JsonText::object ({ { "state", JsonText::quote ("failed") },
                                   { "file", JsonText::quote (file.getFileName()) },
                                   { "error", JsonText::quote (error) } });
    }
} // namespace

int WaveformCommand::run (const juce::StringArray& rawArgs)
{
    const CommandLineArgs args (rawArgs, { "--png", "--width", "--height", "--progress" }, { "--json" });
    if (! args.isValid())
        return refuse (args.getError());
    if (args.getPositional().size() != 1)
        return refuse ("expected one SONG file");

    int width = 1200, height = 240;
    double progress = 1.0;
    juce::String error;
    if (! args.getInt ("--width", width, error) || ! args.getInt ("--height", height, error) || ! args.getDouble ("--progress", progress, error))
        return refuse (error);
    if (! args.hasValue ("--png") && (args.hasValue ("--width") || args.hasValue ("--height") || args.hasValue ("--progress")))
        return refuse ("--width, --height and --progress need --png");
    if (width < 64 || width > 8192 || height < 32 || height > 4096)
        return refuse ("--width must be 64..8192 and --height 32..4096");
    if (! (progress >= 0.0 && progress <= 1.0))
        return refuse ("--progress must be 0..1");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto file = cwd.getChildFile (args.getPositional()[0]);
    if (! file.existsAsFile())
        return refuse ("file not found: " + file.getFullPathName());

    juce::AudioFormatManager formats;
    hrl::AudioFormatRegistry::registerFormats (formats);
    WaveformData data;
    if (! WaveformAnalysis::computeWaveform (formats, file, data, error, []
                                             { return false; }))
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
