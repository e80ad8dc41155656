#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
/** What the file system says about a path, asked without opening it.

        Songs, stems and voice references are opened only when they are
        regular files: opening a named pipe for reading blocks until a writer
        appears, and a device or a folder is no audio file. Linux asks stat()
        (S_ISREG); Windows asks GetFileAttributesExW and refuses folders,
        devices and the "\\.\" device namespace. Neither opens the path, so
        the check itself never blocks on a pipe.

        The status also tells whether the file changed: its size, modification
        time and (on Linux) its device and inode, so a file replaced by
        another under the same name is told apart even when the size matches.
        A value type; any thread.
    */
class RegularFile
{
public:
    struct Status
    {
        bool exists = false; ///< something is at the path
        bool regular = false; ///< and it is a regular file
        juce::int64 size = -1;
        juce::int64 modifiedTicks = 0; ///< the file system's own ticks (ns on Linux)
        juce::uint64 device = 0, node = 0; ///< 0 where the platform gives none

        /** Same kind, size, modification time and file: nothing was written
                to or replaced at the path in between. */
        bool unchangedSince (const Status& earlier) const noexcept;
    };

    /** Any thread. The status of `file` now; never opens it. */
    static Status inspect (const juce::File& file);

    /** Any thread. True when `file` is a regular file (not a pipe, device,
            socket or folder). */
    static bool isRegular (const juce::File& file);
};
} // namespace hrl
