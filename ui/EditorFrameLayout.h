#pragma once

#include <juce_graphics/juce_graphics.h>

namespace hrl
{
/** The named rectangles of the editor window: header, sidebar, hint strip
    and the five cards. `paint` draws the cards from the same rectangles that
    `resized` lays the components into, so the two can never disagree.
    A plain value; any thread.
*/
struct EditorFrameLayout
{
    juce::Rectangle<int> header, sidebar, content, inner, hintStrip;
    juce::Rectangle<int> analysisCard, resultCard, rightColumn;
    juce::Rectangle<int> processingCard, engineCard, midiCard;

    /** Computes every rectangle from the editor's local bounds. Strips
        never take more than is left, so no size is ever negative. */
    static EditorFrameLayout compute (juce::Rectangle<int> bounds);

    /** A reduction that clamps the size at zero: (x + dx, y + dy,
        max(0, w - 2dx), max(0, h - 2dy)). */
    static juce::Rectangle<int> reduced (juce::Rectangle<int> r, int dx, int dy);
};
} // namespace hrl
