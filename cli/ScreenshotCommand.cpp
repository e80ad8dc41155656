/*
 * Renders the editor of a freshly made processor into a PNG without showing a window. The
 * arguments choose the language, window size, pixel scale and the editor's UI scale. The editor is
 * created, sized, switched to English through its language button when asked, scaled and
 * refreshed. It is then snapshotted at pixel scale times UI scale and written through PngFile. Bad
 * arguments return 2; a missing editor or a failed write returns 1.
 */
#include "cli/ScreenshotCommand.h"

#include "cli/CommandLineArgs.h"
#include "cli/PngFile.h"
#include "ui/HarluneAudioProcessorEditor.h"

#include <cstdio>

namespace hrl
{
namespace
{
    int refuse (const juce::String& text)
    {
        std::fprintf (stderr, "harlune screenshot: %s\n", text.toRawUTF8());
        return 2;
    }
} // namespace

int ScreenshotCommand::run (const juce::StringArray& rawArgs)
{
    const CommandLineArgs args (rawArgs, { "--lang", "--size", "--scale", "--ui-scale" }, {});
    if (! args.isValid())
        return refuse (args.getError());
    if (args.getPositional().size() != 1)
        return refuse ("expected one OUT.png");

    // The default language here is German.
    const auto language = args.getValue ("--lang", "de");
    if (language != "de" && language != "en")
        return refuse ("--lang must be en or de");

    int width = 1420, height = 900;
    if (args.hasValue ("--size"))
    {
        const auto size = args.getValue ("--size");
        // For example, "1420x900" splits into "1420" and "900". The match ignores case, so
        // "1420X900" also works. Without any x the height comes out empty and the size is refused.
        const auto w = size.upToFirstOccurrenceOf ("x", false, true);
        const auto h = size.fromFirstOccurrenceOf ("x", false, true);
        if (! w.containsOnly ("0123456789") || ! h.containsOnly ("0123456789") || w.isEmpty() || h.isEmpty())
            return refuse ("--size must be WIDTHxHEIGHT, for example 1420x900");
        width = w.getIntValue();
        height = h.getIntValue();
    }
    double scale = 1.0;
    juce::String error;
    if (! args.getDouble ("--scale", scale, error))
        return refuse (error);
    if (scale < 0.5 || scale > 4.0)
        return refuse ("--scale must be 0.5..4");
    // A trailing % is dropped, so "125%" reads as 125; only the four listed steps are accepted.
    const auto uiScaleText = args.getValue ("--ui-scale", "100").trimCharactersAtEnd ("%");
    const auto uiScale = uiScaleText.getIntValue();
    if (! uiScaleText.containsOnly ("0123456789") || (uiScale != 75 && uiScale != 100 && uiScale != 125 && uiScale != 150))
        return refuse ("--ui-scale must be 75, 100, 125 or 150");

    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (args.getPositional()[0]);

    HarluneAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    auto* harlune = dynamic_cast<HarluneAudioProcessorEditor*> (editor.get());
    if (harlune == nullptr)
    {
        std::fprintf (stderr, "harlune screenshot: the processor made no editor\n");
        return 1;
    }

    // The size goes through the editor's limits, as a host's request does.
    harlune->setSize (width, height);
    // Fires the button's own click handler, so the language switch takes the same path as a user's
    // click.
    if (language == "en")
        harlune->languageButton.onClick();
    harlune->setWindowScale (uiScale);
    harlune->refreshNow();

    // The window scale is the editor's own transform, which a snapshot of
    // its local area leaves out: the picture gets it here, so it has the
    // pixels the window has on screen.
    const auto image = harlune->createComponentSnapshot (harlune->getLocalBounds(), true, (float) scale * (float) uiScale / 100.0f);
    if (! PngFile::write (image, target, error))
    {
        std::fprintf (stderr, "harlune screenshot: %s\n", error.toRawUTF8());
        return 1;
    }
    // Prints both the image pixels and the window size, which differ by the combined factor.
    std::printf ("%s: %d x %d pixels (window %d x %d)\n", target.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight(), harlune->getWidth(), harlune->getHeight());
    return 0;
}
} // namespace hrl
