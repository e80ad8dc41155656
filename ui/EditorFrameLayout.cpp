/*
 * Cuts the editor's local bounds into fixed strips. The header is cut from the top and the sidebar
 * from the left. The remaining content area is padded and split into a hint strip, a right column
 * of three stacked cards, and, on the left, the result card under the analysis card. The analysis
 * card takes whatever height is left.
 */
#include "ui/EditorFrameLayout.h"

namespace hrl
{
juce::Rectangle<int> EditorFrameLayout::reduced (juce::Rectangle<int> r, int dx, int dy)
{
    // Clamping keeps small rectangles valid: a width of 20 with dx 18 gives max(0, 20 - 36) = 0,
    // not -16.
    return { r.getX() + dx, r.getY() + dy, juce::jmax (0, r.getWidth() - 2 * dx), juce::jmax (0, r.getHeight() - 2 * dy) };
}

EditorFrameLayout EditorFrameLayout::compute (juce::Rectangle<int> bounds)
{
    // juce::Rectangle's removeFrom* already clamp to what is left.
    EditorFrameLayout f;
    auto rest = bounds;
    // The order of the cuts matters: the header spans the full width, so the sidebar only starts
    // below it.
    f.header = rest.removeFromTop (82);
    f.sidebar = rest.removeFromLeft (250);
    f.content = rest;

    f.inner = reduced (f.content, 18, 16);
    auto area = f.inner;
    f.hintStrip = area.removeFromTop (64);
    area.removeFromTop (14);

    f.rightColumn = area.removeFromRight (340);
    area.removeFromRight (16);

    f.resultCard = area.removeFromBottom (312);
    area.removeFromBottom (14);
    // The analysis card is the only card without a fixed height, so it grows or shrinks with the
    // window.
    f.analysisCard = area;

    auto column = f.rightColumn;
    f.processingCard = column.removeFromTop (188);
    column.removeFromTop (14);
    f.engineCard = column.removeFromTop (162);
    column.removeFromTop (14);
    // The MIDI card takes the rest of the column below the processing card (188 px) and the engine
    // card (162 px).
    f.midiCard = column;
    return f;
}
} // namespace hrl
