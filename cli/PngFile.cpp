/*
 * Encodes an image as PNG into a file. It deletes the target first because a
 * juce::FileOutputStream appends to an existing file.
 */
#include "cli/PngFile.h"

namespace hrl
{
bool PngFile::write (const juce::Image& image, const juce::File& target, juce::String& error)
{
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
} // namespace hrl
