/*
 * Runs, on Windows builds only, the system-facing readers of SystemEnvironment, the desktop
 * installation search of EngineLocation, and SystemStatsReader. Registry tests write throwaway
 * values through ScopedTestKey, whose destructor removes the key from both the 64-bit and 32-bit
 * views. They skip rather than fail when the process cannot write under HKEY_LOCAL_MACHINE. The
 * installation-search test also declines to run when the real key already exists, so it never
 * touches an existing entry.
 */
#include "engine/EngineLocation.h"
#include "platform/PlatformPaths.h"
#include "platform/SystemEnvironment.h"
#include "platform/SystemStatsReader.h"

#include <gtest/gtest.h>

#if JUCE_WINDOWS
#include <windows.h>

// The Windows readers of the real system: the registry (against keys the
// tests write under HKEY_LOCAL_MACHINE and remove again), environment-string
// expansion and the kernel's processor and memory figures.
namespace
{
using hrl::SystemEnvironment;

// The same path can hold different values in each view, which the tests use to tell the views
// apart.
REGSAM viewFlag (bool view64) { return view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

/** A key under HKEY_LOCAL_MACHINE in one or both registry views, deleted
        with everything in it when the test ends. */
class ScopedTestKey
{
public:
    explicit ScopedTestKey (const juce::String& path) : keyPath (path) {}

    // The key is deleted in each view. Where it was never created the call fails, and its result
    // is ignored.
    ~ScopedTestKey()
    {
        for (const bool view64 : { true, false })
            RegDeleteKeyExW (HKEY_LOCAL_MACHINE, keyPath.toWideCharPointer(), viewFlag (view64), 0);
    }

    /** Writes a value; false (with the reason) when the key cannot be
            written, for example without administrator rights. */
    bool write (bool view64, const juce::String& name, DWORD type, const void* data, DWORD size, juce::String& error)
    {
        HKEY key = nullptr;
        // The key is created if absent and opened otherwise. The handle is closed before the write
        // status is checked, so neither outcome leaves it open.
        const auto status = RegCreateKeyExW (HKEY_LOCAL_MACHINE, keyPath.toWideCharPointer(), 0, nullptr, 0, KEY_WRITE | viewFlag (view64), nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS)
        {
            error = "cannot create HKLM\\" + keyPath + " (error " + juce::String ((int) status) + ")";
            return false;
        }
        const auto written = RegSetValueExW (key, name.toWideCharPointer(), 0, type, static_cast<const BYTE*> (data), size);
        RegCloseKey (key);
        if (written != ERROR_SUCCESS)
            error = "cannot write " + name + " (error " + juce::String ((int) written) + ")";
        return written == ERROR_SUCCESS;
    }

    bool writeText (bool view64, const juce::String& name, const juce::String& text, bool expandable, juce::String& error)
    {
        // The size includes the terminator: "D:\\x86 copy" has 11 characters, so (11 + 1) × 2 = 24
        // bytes.
        const auto size = (DWORD) ((text.length() + 1) * sizeof (wchar_t));
        return write (view64, name, expandable ? REG_EXPAND_SZ : REG_SZ, text.toWideCharPointer(), size, error);
    }

    // Only the value in the chosen view is deleted, and the other view's value stays in place.
    // Returns false when the key cannot be opened or the deletion fails.
    bool removeValue (bool view64, const juce::String& name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, keyPath.toWideCharPointer(), 0, KEY_WRITE | viewFlag (view64), &key) != ERROR_SUCCESS)
            return false;
        const auto status = RegDeleteValueW (key, name.toWideCharPointer());
        RegCloseKey (key);
        return status == ERROR_SUCCESS;
    }

    // True when the key opens for reading in either view.
    static bool exists (const juce::String& path)
    {
        for (const bool view64 : { true, false })
        {
            HKEY key = nullptr;
            if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, path.toWideCharPointer(), 0, KEY_READ | viewFlag (view64), &key) == ERROR_SUCCESS)
            {
                RegCloseKey (key);
                return true;
            }
        }
        return false;
    }

    const juce::String keyPath;
};

// A placeholder file with the desktop executable's name makes the folder acceptable to
// findDesktopInstallRoot as an installation root.
juce::File makeDesktopRoot (const juce::File& folder)
{
    folder.createDirectory();
    folder.getChildFile (hrl::PlatformPaths::desktopExecutableName()).replaceWithText ("x");
    return folder;
}
} // namespace

TEST (WindowsRegistry, ReadsEachViewAndOnlyStringValues)
{
    // A fresh UUID in the key name keeps concurrent or leftover runs from meeting each other's
    // values.
    ScopedTestKey key ("SOFTWARE\\HarluneTest-" + juce::Uuid().toString());
    juce::String error;
    const DWORD number = 42;
    const auto longText = juce::String::repeatedString ("a", 40000); // 80,000 bytes: beyond the read buffer

    // Only this first write decides whether to skip; once it has succeeded, later write failures
    // are real errors.
    if (! key.writeText (true, "Plain", juce::String::fromUTF8 ("C:\\Programme\\Harlüne"), false, error))
        GTEST_SKIP() << "the registry cannot be written here: " << error;

    ASSERT_TRUE (key.writeText (false, "Plain", "D:\\x86 copy", false, error)) << error;
    ASSERT_TRUE (key.writeText (true, "Expandable", "%ProgramFiles%\\Harlune", true, error)) << error;
    ASSERT_TRUE (key.write (true, "Number", REG_DWORD, &number, sizeof (number), error)) << error;
    ASSERT_TRUE (key.writeText (true, "Long", longText, false, error)) << error;

    const auto read = SystemEnvironment::systemDefault().readRegistry;

    const auto plain64 = read (true, key.keyPath, "Plain");
    EXPECT_TRUE (plain64.found);
    EXPECT_FALSE (plain64.isExpandable);
    EXPECT_EQ (plain64.text, juce::String::fromUTF8 ("C:\\Programme\\Harlüne"));
    EXPECT_EQ (read (false, key.keyPath, "Plain").text, "D:\\x86 copy");

    const auto expandable = read (true, key.keyPath, "Expandable");
    EXPECT_TRUE (expandable.found && expandable.isExpandable);
    EXPECT_EQ (expandable.text, "%ProgramFiles%\\Harlune"); // stored text, not expanded

    // A DWORD is not reported as text, and neither a missing value nor a missing subkey counts as
    // found.
    EXPECT_FALSE (read (true, key.keyPath, "Number").found);
    EXPECT_FALSE (read (true, key.keyPath, "Missing").found);
    EXPECT_FALSE (read (false, key.keyPath, "Expandable").found); // only in the other view
    EXPECT_FALSE (read (true, key.keyPath + "\\Absent", "Plain").found);
    EXPECT_FALSE (read (true, key.keyPath, "Long").found); // too long for the buffer: not a partial text
}

TEST (WindowsRegistry, ExpansionUsesTheProcessEnvironment)
{
    const auto expand = SystemEnvironment::systemDefault().expand;
    const auto systemRoot = juce::SystemStats::getEnvironmentVariable ("SystemRoot", {});
    ASSERT_TRUE (systemRoot.isNotEmpty());

    // A set variable is replaced, while an unset one stays in place with its percent signs.
    const auto expanded = expand ("%SystemRoot%\\Harlune %HRL_SURELY_UNSET_VARIABLE%");
    EXPECT_TRUE (expanded.ok);
    EXPECT_EQ (expanded.text, systemRoot + "\\Harlune %HRL_SURELY_UNSET_VARIABLE%");
    // The reported length counts the terminating null.
    EXPECT_EQ (expanded.lengthIncludingTerminator, expanded.text.length() + 1);
}

TEST (WindowsRegistry, EngineSearchFindsTheDesktopInstallation64BitViewFirst)
{
    const juce::String keyPath = hrl::EngineLocation::registryKeyPath;
    if (ScopedTestKey::exists (keyPath))
        GTEST_SKIP() << "HKLM\\" << keyPath << " exists already (a real installation); it is left alone";

    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("hrl-registry", "", false);
    const auto desktop64 = makeDesktopRoot (temp.getChildFile ("Harlune 64"));
    const auto desktop32 = makeDesktopRoot (temp.getChildFile ("Harlune 32"));

    {
        ScopedTestKey key (keyPath);
        juce::String error;
        // The 64-bit value is wrapped in quotes with a trailing backslash, and the search is
        // expected to return the bare folder, so both must be stripped.
        if (! key.writeText (true, hrl::EngineLocation::registryValueName, "\"" + desktop64.getFullPathName() + "\\\"", false, error))
            GTEST_SKIP() << "the registry cannot be written here: " << error;
        ASSERT_TRUE (key.writeText (false, hrl::EngineLocation::registryValueName, desktop32.getFullPathName(), false, error)) << error;

        auto environment = SystemEnvironment::systemDefault();
        const auto readVariable = environment.getEnv;
        // Hides the desktop root variable so it cannot take precedence over the registry, while
        // every other variable still comes from the real environment.
        environment.getEnv = [readVariable] (const juce::String& name)
        { return name == hrl::EngineLocation::desktopRootVariable ? juce::String() : readVariable (name); };

        EXPECT_EQ (hrl::EngineLocation::findDesktopInstallRoot (environment), desktop64);

        // With the 64-bit value gone, the search falls back to the 32-bit view's value.
        ASSERT_TRUE (key.removeValue (true, hrl::EngineLocation::registryValueName));
        EXPECT_EQ (hrl::EngineLocation::findDesktopInstallRoot (environment), desktop32);
    }

    // The key's scope has ended, so its destructor must have removed it from both views.
    EXPECT_FALSE (ScopedTestKey::exists (keyPath));
    temp.deleteRecursively();
}

TEST (WindowsSystemStats, ProcessorTimesAdvanceAndMemoryIsPlausible)
{
    hrl::SystemStatsReader reader;
    hrl::SystemStatsReader::ProcessorTimes first, second;
    ASSERT_TRUE (reader.readProcessorTimes (first));

    // Burn a little processor time so the counters must move.
    const auto until = juce::Time::getMillisecondCounter() + 100;
    // volatile keeps the loop from being optimised away, so the 100 ms is really spent on the
    // processor.
    volatile double sink = 0;
    while (juce::Time::getMillisecondCounter() < until)
        sink = sink + 1.0;

    ASSERT_TRUE (reader.readProcessorTimes (second));
    EXPECT_GE (first.kernel, first.idle); // kernel time includes idle time
    EXPECT_GT (second.kernel + second.user, first.kernel + first.user);

    hrl::SystemStatsReader::MemoryStatus memory;
    ASSERT_TRUE (reader.readMemoryStatus (memory));
    // A total above 256 MiB and an available amount no larger than the total rule out zeroed or
    // swapped fields.
    EXPECT_GT (memory.totalBytes, (juce::uint64) 256 * 1024 * 1024);
    EXPECT_LE (memory.availableBytes, memory.totalBytes);
}
#endif
