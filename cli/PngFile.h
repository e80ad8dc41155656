#pragma once

#include <juce_graphics/juce_graphics.h>

namespace hrl
{
/** Writes images the tool renders. Main thread of the command-line tool. */
class PngFile
{
public:
    /** Replaces `target` with `image` as PNG; false with a reason when the
            file cannot be written. */
    static bool write (const juce::Image& image, const juce::File& target, juce::String& error);
};
} // namespace hrl
