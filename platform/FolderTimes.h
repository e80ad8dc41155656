#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
/** Sets the modification time of a folder.

        juce::File::setLastModificationTime opens the path as a file, which
        Windows refuses for a folder, so on Windows the folder is opened with
        the backup-semantics flag that folders need. */
class FolderTimes
{
public:
    /** Gives the folder the modification time `time`; false if the folder
            does not exist or the system refuses. Any thread. */
    static bool setModificationTime (const juce::File& folder, juce::Time time);
};
} // namespace hrl
