/*
 * Sets a folder's modification time, on Windows through a folder handle opened with backup
 * semantics, elsewhere through juce::File; anything but an existing folder fails before any system
 * call.
 */
#include "platform/FolderTimes.h"

#if JUCE_WINDOWS
#include <windows.h>
#endif

namespace hrl
{
bool FolderTimes::setModificationTime (const juce::File& folder, juce::Time time)
{
    if (! folder.isDirectory())
        return false;

#if JUCE_WINDOWS
    const auto handle = CreateFileW (folder.getFullPathName().toWideCharPointer(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;

    // FILETIME counts 100 ns steps since 1601; juce::Time counts
    // milliseconds since 1970.
    const auto ticks = (ULONGLONG) (time.toMilliseconds() + 11644473600000LL) * 10000ULL;
    FILETIME modified;
    modified.dwLowDateTime = (DWORD) (ticks & 0xffffffffULL);
    modified.dwHighDateTime = (DWORD) (ticks >> 32);

    // Null creation and access times leave those two untouched, and the handle is closed whether
    // or not the call succeeded.
    const bool ok = SetFileTime (handle, nullptr, nullptr, &modified) != 0;
    CloseHandle (handle);
    return ok;
#else
    return folder.setLastModificationTime (time);
#endif
}
} // namespace hrl
