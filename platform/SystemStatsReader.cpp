/*
 * Samples system-wide processor times and physical memory through two functions the constructor
 * installs. Windows calls GetSystemTimes and GlobalMemoryStatusEx; other platforms read stat and
 * meminfo under a /proc folder, which a test can point elsewhere. The parsers give processor times
 * in 100 ns units and memory in bytes, the same shape the Windows calls give.
 */
#include "platform/SystemStatsReader.h"

#include "platform/PlatformPaths.h"

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace hrl
{
namespace
{
    // Reads a whole small kernel file. /proc files report a size of 0, so
    // the file is read as a stream rather than by its length.
    bool readSmallTextFile (const juce::File& file, juce::String& text)
    {
        juce::FileInputStream in (file);
        if (! in.openedOk())
            return false;

        juce::MemoryOutputStream out;
        // Caps the read at 1 MiB; a file that cannot be opened or reads empty counts as
        // unreadable.
        out.writeFromInputStream (in, 1 << 20);
        text = out.toString();
        return text.isNotEmpty();
    }

    juce::uint64 parseUnsigned (const juce::String& token, bool& ok)
    {
        // Only plain decimal digits pass; a sign, a space or an empty token clears ok and yields
        // 0.
        if (token.isEmpty() || ! token.containsOnly ("0123456789"))
        {
            ok = false;
            return 0;
        }
        juce::uint64 value = 0;
        for (auto c : token)
            value = value * 10 + (juce::uint64) (c - '0');
        return value;
    }

#if ! JUCE_WINDOWS
    juce::uint64 hundredNanosecondsPerTick()
    {
        const auto ticksPerSecond = sysconf (_SC_CLK_TCK);
        // At 100 ticks per second one tick is 10000000 / 100 = 100000 units of 100 ns; a failed
        // query falls back to that value.
        return ticksPerSecond > 0 ? (juce::uint64) (10000000 / ticksPerSecond) : (juce::uint64) 100000;
    }
#endif
} // namespace

SystemStatsReader::SystemStatsReader()
{
#if JUCE_WINDOWS
    readProcessorTimes = [] (ProcessorTimes& times)
    {
        FILETIME idle {}, kernel {}, user {};
        if (! GetSystemTimes (&idle, &kernel, &user))
            return false;

        const auto toUInt64 = [] (const FILETIME& ft)
        { return ((juce::uint64) ft.dwHighDateTime << 32) | (juce::uint64) ft.dwLowDateTime; };

        times.idle = toUInt64 (idle);
        times.kernel = toUInt64 (kernel);
        times.user = toUInt64 (user);
        return true;
    };

    readMemoryStatus = [] (MemoryStatus& status)
    {
        MEMORYSTATUSEX mem {};
        mem.dwLength = sizeof (mem);
        if (! GlobalMemoryStatusEx (&mem))
            return false;

        status.totalBytes = (juce::uint64) mem.ullTotalPhys;
        status.availableBytes = (juce::uint64) mem.ullAvailPhys;
        return true;
    };
#else
    *this = SystemStatsReader (juce::File ("/proc"));
#endif
}

SystemStatsReader::SystemStatsReader (const juce::File& procRoot)
{
    // procRoot is captured by value and each call rereads the file, so every sample is fresh.
    readProcessorTimes = [procRoot] (ProcessorTimes& times)
    {
        juce::String text;
        return readSmallTextFile (procRoot.getChildFile ("stat"), text) && parseProcStat (text, times);
    };

    readMemoryStatus = [procRoot] (MemoryStatus& status)
    {
        juce::String text;
        return readSmallTextFile (procRoot.getChildFile ("meminfo"), text) && parseMemInfo (text, status);
    };
}

bool SystemStatsReader::parseProcStat (const juce::String& text, ProcessorTimes& times)
{
    for (const auto& rawLine : juce::StringArray::fromLines (text))
    {
        auto tokens = juce::StringArray::fromTokens (rawLine.trim(), " \t", {});
        // Only the first aggregate line is used; text without one makes the parse fail.
        tokens.removeEmptyStrings();

        // The aggregate line is "cpu"; the per-core lines are "cpu0", "cpu1"...
        if (tokens.isEmpty() || tokens[0] != "cpu")
            continue;

        // user nice system idle are always present; iowait, irq, softirq
        // and steal exist on every kernel this runs on but count as 0 when
        // missing. guest time is already inside user time.
        if (tokens.size() < 5)
            return false;

        bool ok = true;
        juce::uint64 field[8] = {};
        // Fields past the end of the line read as 0: "cpu 10 2 5 100" fills user, nice, system and
        // idle, and leaves iowait through steal at 0.
        for (int i = 0; i < 8; ++i)
            field[i] = (i + 1 < tokens.size()) ? parseUnsigned (tokens[i + 1], ok) : 0;

        if (! ok)
            return false;

        const auto user = field[0], nice = field[1], system = field[2], idle = field[3];
        const auto iowait = field[4], irq = field[5], softirq = field[6], steal = field[7];

#if JUCE_WINDOWS
        const juce::uint64 scale = 100000;
#else
        const auto scale = hundredNanosecondsPerTick();
#endif
        times.idle = (idle + iowait) * scale;
        // Kernel time includes idle and iowait, so busy time is kernel + user - idle. For "cpu 10
        // 2 5 100" at 100000 per tick: idle 10000000, kernel 10500000, user 1200000.
        times.kernel = (system + irq + softirq + steal + idle + iowait) * scale;
        times.user = (user + nice) * scale;
        return true;
    }
    return false;
}

bool SystemStatsReader::parseMemInfo (const juce::String& text, MemoryStatus& status)
{
    juce::uint64 totalKb = 0, availableKb = 0;
    bool haveTotal = false, haveAvailable = false;

    for (const auto& line : juce::StringArray::fromLines (text))
    {
        // Only MemTotal and MemAvailable lines matter; a later duplicate line overwrites an
        // earlier one.
        const auto key = line.upToFirstOccurrenceOf (":", false, false).trim();
        if (key != "MemTotal" && key != "MemAvailable")
            continue;

        auto tokens = juce::StringArray::fromTokens (line.fromFirstOccurrenceOf (":", false, false).trim(), " \t", {});
        tokens.removeEmptyStrings();
        bool ok = true;
        // A key with no number after it gives an empty first token, which fails the whole parse;
        // "MemTotal: 16384 kB" gives 16384.
        const auto value = parseUnsigned (tokens[0], ok);
        if (! ok)
            return false;

        if (key == "MemTotal")
        {
            totalKb = value;
            haveTotal = true;
        }
        else
        {
            availableKb = value;
            haveAvailable = true;
        }
    }

    // Both keys must be present and the total above zero; availability is clamped to the total, so
    // 16384 kB total with 20000 kB available gives 16777216 bytes each.
    if (! haveTotal || ! haveAvailable || totalKb == 0)
        return false;

    status.totalBytes = totalKb * 1024;
    status.availableBytes = juce::jmin (availableKb, totalKb) * 1024;
    return true;
}

juce::String SystemStatsReader::findGpuQueryTool()
{
    const auto executable = PlatformPaths::nvidiaSmiExecutableName();
#if JUCE_WINDOWS
    auto base = juce::SystemStats::getEnvironmentVariable ("ProgramFiles", {});
    if (base.isEmpty())
        base = PlatformPaths::defaultProgramFilesBase();

    const auto installed = juce::File (base).getChildFile ("NVIDIA Corporation").getChildFile ("NVSMI").getChildFile (executable);
    // Falls back to the bare executable name when the fixed install path holds no such file, so
    // the Windows result is never empty.
    return installed.existsAsFile() ? installed.getFullPathName() : executable;
#else
    auto folders = juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {});
    for (const auto& folder : folders)
    {
        // Relative and empty PATH entries are skipped, and a match also needs execute permission;
        // the first qualifying folder in PATH order wins, and finding none gives an empty text.
        if (! juce::File::isAbsolutePath (folder))
            continue;

        const auto candidate = juce::File (folder).getChildFile (executable);
        if (candidate.existsAsFile() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate.getFullPathName();
    }
    return {};
#endif
}
} // namespace hrl
