#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

// Rendering helpers for the component tests: everything is painted into
// software images, so no display is needed.
namespace hrl::test::ui
{
/** A fresh software image of the given size, fully transparent. */
inline juce::Image makeImage (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

/** Paints `component` (and its children) at its current size. */
inline juce::Image render (juce::Component& component)
{
    auto image = makeImage (component.getWidth(), component.getHeight());
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

/** Saves `image` as build-folder/artefacts/ui-blocks/`name` for a human
        look; the folder sits next to the test executable. */
inline void saveArtefact (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                            .getParentDirectory()
                            .getChildFile ("artefacts/ui-blocks");
    folder.createDirectory();
    const auto file = folder.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}

/** True when the two colours differ by at most `tolerance` in each of
        red, green and blue. */
inline bool coloursNear (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance
           && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

/** True when the two images hold the same pixels (each channel within
        `tolerance`) in columns [x0, x1) of every row. */
inline bool sameColumns (const juce::Image& a, const juce::Image& b, int x0, int x1, int tolerance = 0)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = x0; x < x1; ++x)
            if (const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y); ! coloursNear (p, q, tolerance) || std::abs (p.getAlpha() - q.getAlpha()) > tolerance)
                return false;
    return true;
}

/** The columns in which the two images differ by more than `tolerance`
        in any channel. */
inline juce::SortedSet<int> differingColumns (const juce::Image& a, const juce::Image& b, int tolerance = 0)
{
    juce::SortedSet<int> columns;
    for (int x = 0; x < a.getWidth(); ++x)
        if (! sameColumns (a, b, x, x + 1, tolerance))
            columns.add (x);
    return columns;
}

/** A left-button mouse event on `component` at `position`, in a gesture
        that was pressed at `downPosition`. */
inline juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::Point<float> downPosition)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                             position,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY,
                             &component,
                             &component,
                             now,
                             downPosition,
                             now,
                             1,
                             position != downPosition);
}
} // namespace hrl::test::ui
