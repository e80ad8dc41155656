#include "cli/WaveformCommand.h"

#include "analysis/WaveformAnalysis.h"
#include "cli/CommandLineArgs.h"
#include "cli/JsonText.h"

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

    juce::uint8 colourByte (double value)
    {
        return (juce::uint8) juce::jlimit (0, 255, (int) std::round (value));
    }

    // The coloured bars as the waveform panel draws them once the engine
    // job has completed: bar height from the loudness, colour from the
    // band shares (red low, green low-mid, blue high-mid plus high).
    void drawColouredBars (juce::Graphics& g, juce::Rectangle<float> area, const WaveformData& data)
    {
        const auto n = data.getNumColumns();
        if (n == 0)
            return;

        const auto bars = juce::jlimit (48, 1500, (int) std::floor (area.getWidth() / 1.3));
        const auto midY = area.getY() + area.getHeight() * 0.5f;
        const auto maxHalf = area.getHeight() * 0.475f;
        const auto gap = juce::jlimit (1.05f, 1.75f, area.getHeight() * 0.0065f);

        for (int i = 0; i < bars; ++i)
        {
            const auto k = juce::jlimit (0, n - 1, (int) std::floor ((double) n * i / bars));
            const auto a = data.amplitude[(size_t) k];
            if (a <= 0.004f)
                continue;

            const auto x = area.getX() + area.getWidth() * (float) i / (float) (bars - 1);
            const auto half = gap + 0.45f > a * maxHalf ? gap + 0.45f : std::min (maxHalf, a * maxHalf);

            const auto r = juce::jlimit (0.0f, 1.0f, data.lowBand[(size_t) k]);
            const auto gr = juce::jlimit (0.0f, 1.0f, data.lowMidBand[(size_t) k]);
            const auto bl = juce::jlimit (0.0f, 1.0f, data.highMidBand[(size_t) k] + data.highBand[(size_t) k]);
            const auto m = std::max ({ r, gr, bl });
            juce::Colour colour (72, 86, 108);
            if (m > 1e-8f)
            {
                const auto scale = ((double) a * 90.0 + 164.0) / m;
                colour = juce::Colour (colourByte (r * scale), colourByte (gr * scale), colourByte (bl * scale));
            }

            for (const auto& [alpha, thickness] : { std::pair<float, float> { 0.2f, 2.0f }, { 0.96f, 0.85f } })
            {
                g.setColour (colour.withAlpha (alpha));
                g.drawLine (x, midY - gap, x, midY - half, thickness);
                g.drawLine (x, midY + gap, x, midY + half, thickness);
            }
        }

        g.setColour (juce::Colour (3, 7, 12).withAlpha ((juce::uint8) 222));
        g.fillRect (juce::Rectangle<float> (area.getX(), std::floor (midY), area.getWidth(), 1.0f));
    }

    bool writePng (const WaveformData& data, const juce::File& target, int width, int height, juce::String& error)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        {
            juce::Graphics g (image);
            const auto bounds = image.getBounds().toFloat();
            g.setGradientFill (juce::ColourGradient (juce::Colour (5, 9, 15), bounds.getTopLeft(), juce::Colour (11, 18, 29), bounds.getBottomRight(), false));
            g.fillRoundedRectangle (bounds, 11.0f);
            g.setColour (juce::Colour (45, 61, 84));
            g.drawRoundedRectangle (bounds.reduced (0.5f), 11.0f, 1.0f);

            const juce::Rectangle<float> inner (bounds.getX() + 12.0f,
                                                bounds.getY() + 11.0f,
                                                std::max (bounds.getWidth() - 24.0f, 0.0f),
                                                std::max (bounds.getHeight() - 22.0f, 0.0f));
            drawColouredBars (g, inner, data);
        }

        target.deleteFile();
        juce::FileOutputStream stream (target);
        juce::PNGImageFormat png;
        if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
        {
            error = "could not write " + target.getFullPathName();
            return false;
        }
        return true;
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
    const CommandLineArgs args (rawArgs, { "--png", "--width", "--height" }, { "--json" });
    if (! args.isValid())
        return refuse (args.getError());
    if (args.getPositional().size() != 1)
        return refuse ("expected one SONG file");

    int width = 1200, height = 240;
    juce::String error;
    if (! args.getInt ("--width", width, error) || ! args.getInt ("--height", height, error))
        return refuse (error);
    if (! args.hasValue ("--png") && (args.hasValue ("--width") || args.hasValue ("--height")))
        return refuse ("--width and --height need --png");
    if (width < 64 || width > 8192 || height < 32 || height > 4096)
        return refuse ("--width must be 64..8192 and --height 32..4096");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto file = cwd.getChildFile (args.getPositional()[0]);
    if (! file.existsAsFile())
        return refuse ("file not found: " + file.getFullPathName());

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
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
        if (! writePng (data, target, width, height, error))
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
