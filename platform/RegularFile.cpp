/*
 * Reads a path's kind, size, modification time and, on Linux, device and inode by attribute query
 * or stat, never by opening it; unchangedSince compares two such snapshots.
 */
#include "platform/RegularFile.h"

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace hrl
{
bool RegularFile::Status::unchangedSince (const Status& earlier) const noexcept
{
    // Both snapshots must show an existing regular file, so a path that is missing or not regular
    // at either time never counts as unchanged.
    return exists && regular && earlier.exists && earlier.regular && size == earlier.size
           && modifiedTicks == earlier.modifiedTicks && device == earlier.device && node == earlier.node;
}

RegularFile::Status RegularFile::inspect (const juce::File& file)
{
    Status status;
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return status;

#if JUCE_WINDOWS
    // "\\.\" names devices and pipes, never files on a volume.
    if (path.startsWith ("\\\\.\\") || path.startsWith ("//./"))
    {
        // A device-namespace path is reported as existing but not regular, without any query, so
        // isRegular refuses it.
        status.exists = true;
        return status;
    }

    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (! GetFileAttributesExW (path.toWideCharPointer(), GetFileExInfoStandard, &data))
        return status;

    status.exists = true;
    // Regular here means neither the directory nor the device attribute is set; device and node
    // stay 0 on Windows.
    status.regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    status.size = (juce::int64) (((juce::uint64) data.nFileSizeHigh << 32) | data.nFileSizeLow);
    status.modifiedTicks = (juce::int64) (((juce::uint64) data.ftLastWriteTime.dwHighDateTime << 32) | data.ftLastWriteTime.dwLowDateTime);
#else
    struct stat info
    {
    };
    if (stat (path.toRawUTF8(), &info) != 0)
        return status;

    status.exists = true;
    status.regular = S_ISREG (info.st_mode);
    status.size = (juce::int64) info.st_size;
    // Seconds and nanoseconds merge into one nanosecond count: 2 s and 5 ns give 2000000005.
    status.modifiedTicks = (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec;
    status.device = (juce::uint64) info.st_dev;
    status.node = (juce::uint64) info.st_ino;
#endif
    return status;
}

bool RegularFile::isRegular (const juce::File& file) { return inspect (file).regular; }
} // namespace hrl
