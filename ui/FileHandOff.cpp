#include "ui/FileHandOff.h"

#include "engine/JobWorkspace.h"

namespace hrl
{
FileHandOff::FileHandOff()
    : performDrag ([] (const juce::StringArray& paths, juce::Component& source)
                   { return juce::DragAndDropContainer::performExternalDragDropOfFiles (paths, false, &source, nullptr); }),
      reveal ([] (const juce::File& file)
              { file.revealToUser(); })
{
}

bool FileHandOff::dragFile (const juce::File& file, juce::Component& source)
{
    // Marked before the drag: on some systems the drag runs modally and the
    // host may already hold the path when the call returns.
    JobWorkspace::markJobKept (file);
    return performDrag != nullptr && performDrag (juce::StringArray (file.getFullPathName()), source);
}

void FileHandOff::revealFile (const juce::File& file)
{
    JobWorkspace::markJobKept (file);
    if (reveal != nullptr)
        reveal (file);
}
} // namespace hrl
