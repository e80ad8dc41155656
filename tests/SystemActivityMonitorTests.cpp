/*
 * Tests the system activity monitor in two layers. First come its pure helpers: the CPU percentage
 * taken from two processor-time samples, the /proc/stat and /proc/meminfo parsers, and the
 * nvidia-smi output parser. Then, outside Windows, a fixture points the monitor at fake proc files
 * and a fake nvidia-smi script first on PATH, and the test pumps the message loop until a snapshot
 * appears. Rewriting the fake stat file between samples gives the second sample a CPU delta needs.
 * The timed child-process runner and the command-line "monitor" command are checked the same way.
 */
#include "platform/SystemStatsReader.h"
#include "platform/TimedChildProcess.h"
#include "services/SystemActivityMonitor.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstdlib>

#if ! JUCE_WINDOWS
#include <csignal>
#endif

namespace
{
using Times = hrl::SystemStatsReader::ProcessorTimes;

#if ! JUCE_WINDOWS
// Gone, or a zombie waiting for a reaper that this container may lack.
bool processIsGone (int pid)
{
    // readPid gives 0 when the pid file is missing or empty, and kill with 0 or a negative pid
    // addresses a group of processes rather than one, so such values never count as gone.
    if (pid <= 0)
        return false;
    // Signal 0 only tests for existence; ESRCH means no such process, while any other error (for
    // example a permission refusal) means it still exists.
    if (kill (pid, 0) != 0)
        return errno == ESRCH;
    // An exited but unreaped process still answers kill; its state letter follows the last ")" of
    // the stat line, because the command name inside the parentheses may itself hold spaces or
    // parentheses.
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
}

// A temporary folder holding a fake nvidia-smi placed first on PATH, and
// fake "stat" and "meminfo" files for the Linux readers. PATH is restored
// afterwards.
class ActivityMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fresh Uuid in the name keeps repeated or concurrent runs from sharing files.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("hrl-monitor-test-" + juce::Uuid().toString());
        toolFolder = folder.getChildFile ("bin");
        procFolder = folder.getChildFile ("proc");
        ASSERT_TRUE (toolFolder.createDirectory());
        ASSERT_TRUE (procFolder.createDirectory());

        oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        // Only the tool folder and the system folders the scripts need, so
        // a real nvidia-smi on the machine never answers instead.
        setenv ("PATH", (toolFolder.getFullPathName() + ":/usr/bin:/bin").toRawUTF8(), 1);

        // This stat is the first sample. The meminfo gives 16 GiB total and 12 GiB available in
        // kB, so the monitor reports 16 GB total and 4 GB used; MemFree plays no part.
        writeStat (1000, 0, 2000, 5000);
        procFolder.getChildFile ("meminfo").replaceWithText ("MemTotal:       16777216 kB\nMemFree:         1000000 kB\nMemAvailable:   12582912 kB\n", false, false, "\n");
    }

    void TearDown() override
    {
        setenv ("PATH", oldPath.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    // Only the aggregate "cpu" line carries the given figures; the cpu0 and intr lines check that
    // the parser picks the aggregate line and ignores the rest.
    void writeStat (juce::uint64 user, juce::uint64 nice, juce::uint64 system, juce::uint64 idle)
    {
        // replaceWithText goes through a temporary file and a rename, so
        // the worker never reads half a file.
        juce::String text;
        text << "cpu  " << (juce::int64) user << " " << (juce::int64) nice << " " << (juce::int64) system << " " << (juce::int64) idle
             << " 0 0 0 0 0 0\ncpu0 1 2 3 4 0 0 0 0 0 0\nintr 12345\n";
        procFolder.getChildFile ("stat").replaceWithText (text, false, false, "\n");
    }

    // The script first records its command-line arguments in args.txt, which lets tests prove the
    // tool ran and check the exact query it received.
    void installTool (const juce::String& body)
    {
        const auto tool = toolFolder.getChildFile ("nvidia-smi");
        tool.replaceWithText ("#!/bin/sh\necho \"$@\" > \"" + folder.getChildFile ("args.txt").getFullPathName() + "\"\n" + body, false, false, "\n");
        tool.setExecutePermission (true);
    }

    int readPid (const juce::String& name) const
    {
        return folder.getChildFile (name).loadFileAsString().trim().getIntValue();
    }

    // Runs the message loop in 10 ms slices between checks, so whatever the monitor posts to the
    // message thread is delivered; false once timeoutMs has passed.
    static bool waitFor (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
        return true;
    }

    // Snapshot fields start negative, so a non-negative RAM total marks the first published
    // sample.
    static bool published (const hrl::SystemActivityMonitor& m) { return m.getSnapshot().ramTotalGb >= 0; }

    juce::File folder, toolFolder, procFolder;
    juce::String oldPath;
};
#endif
} // namespace

TEST (SystemActivityMonitorCpu, BusyShareOfTheDeltas)
{
    double percent = -1;
    // 1,000,000 kernel units of which 600,000 idle, plus 200,000 user.
    EXPECT_TRUE (hrl::SystemActivityMonitor::computeCpuPercent ({ 1000, 5000, 3000 }, { 601000, 1005000, 203000 }, percent));
    // The triples are idle, kernel, user, with kernel including idle: total is 1,000,000 + 200,000
    // = 1,200,000, busy is 1,200,000 − 600,000 = 600,000, so 50 %.
    EXPECT_DOUBLE_EQ (percent, 50.0);

    // Idle growing faster than kernel plus user never goes negative.
    EXPECT_TRUE (hrl::SystemActivityMonitor::computeCpuPercent ({ 0, 100, 100 }, { 900, 600, 200 }, percent));
    // Deltas are idle 900, kernel 500, user 100: busy is 600 − 900 = −300, clamped to 0.
    EXPECT_DOUBLE_EQ (percent, 0.0);

    // An empty interval gives no figure.
    percent = 17;
    // All deltas are zero, so there is no interval to divide by; the result is false and percent
    // is left as it was.
    EXPECT_FALSE (hrl::SystemActivityMonitor::computeCpuPercent ({ 5, 10, 10 }, { 5, 10, 10 }, percent));
    EXPECT_DOUBLE_EQ (percent, 17.0);
}

TEST (SystemActivityMonitorCpu, ProcFilesReadWithWindowsMeaning)
{
    Times t;
    ASSERT_TRUE (hrl::SystemStatsReader::parseProcStat ("cpu  10 2 30 400 5 6 7 8 99 0\ncpu0 1 1 1 1\n", t));
    // The tick scale is not fixed here, so the unit is recovered from user + nice = 10 + 2 = 12
    // ticks and every other field is checked as a multiple of it.
    const auto unit = t.user / 12; // ticks scaled to 100-ns units
    ASSERT_GT (unit, 0u);
    EXPECT_EQ (t.user, 12 * unit); // user + nice (guest is inside user)
    EXPECT_EQ (t.idle, 405 * unit); // idle + iowait
    // 30 + 6 + 7 + 8 + 405 = 456 units; guest (99) is counted nowhere.
    EXPECT_EQ (t.kernel, (30 + 6 + 7 + 8 + 405) * unit); // system + irq + softirq + steal + idle

    // Without an aggregate "cpu" line, or with a non-numeric field, parsing fails.
    EXPECT_FALSE (hrl::SystemStatsReader::parseProcStat ("cpu0 1 2 3 4\n", t));
    EXPECT_FALSE (hrl::SystemStatsReader::parseProcStat ("cpu 1 x 3 4\n", t));

    hrl::SystemStatsReader::MemoryStatus m;
    // Available comes from MemAvailable, not MemFree, and kB values are multiplied by 1024.
    ASSERT_TRUE (hrl::SystemStatsReader::parseMemInfo ("MemTotal: 2048 kB\nMemFree: 10 kB\nMemAvailable: 512 kB\n", m));
    EXPECT_EQ (m.totalBytes, 2048u * 1024u);
    EXPECT_EQ (m.availableBytes, 512u * 1024u);
    // A missing MemAvailable line makes the whole parse fail.
    EXPECT_FALSE (hrl::SystemStatsReader::parseMemInfo ("MemTotal: 2048 kB\n", m));

    // The real machine's files read as well.
    hrl::SystemStatsReader real;
    // A default-constructed reader reads the machine's own figures.
    EXPECT_TRUE (real.readProcessorTimes (t));
    EXPECT_TRUE (real.readMemoryStatus (m));
    EXPECT_GT (m.totalBytes, 0u);
}

TEST (SystemActivityMonitorGpu, ParsesTheFirstLine)
{
    hrl::ActivitySnapshot s;
    // Only the first line counts; MiB figures are divided by 1024 (2048 → 2.0, 8192 → 8.0) and the
    // name is trimmed.
    ASSERT_TRUE (hrl::SystemActivityMonitor::parseGpuQueryOutput ("37, 2048, 8192, NVIDIA GeForce RTX 3070 \n12, 1, 2, Second Card\n", s));
    EXPECT_DOUBLE_EQ (s.gpuPercent, 37.0);
    EXPECT_DOUBLE_EQ (s.vramUsedGb, 2.0);
    EXPECT_DOUBLE_EQ (s.vramTotalGb, 8.0);
    EXPECT_EQ (s.gpuName, "NVIDIA GeForce RTX 3070");

    // Quotes are stripped, a comma inside a quoted name stays part of the name, and "[N/A]" reads
    // as 0.
    ASSERT_TRUE (hrl::SystemActivityMonitor::parseGpuQueryOutput ("\"5\", [N/A], 1024, \"Quadro, Edition\"", s));
    EXPECT_DOUBLE_EQ (s.gpuPercent, 5.0);
    EXPECT_DOUBLE_EQ (s.vramUsedGb, 0.0); // not a number reads as 0
    EXPECT_DOUBLE_EQ (s.vramTotalGb, 1.0);
    EXPECT_EQ (s.gpuName, "Quadro, Edition");

    hrl::ActivitySnapshot untouched;
    // A short first line fails even though a later line has four fields.
    EXPECT_FALSE (hrl::SystemActivityMonitor::parseGpuQueryOutput ("37, 2048, 8192\n1, 2, 3, Card", untouched));
    EXPECT_FALSE (hrl::SystemActivityMonitor::parseGpuQueryOutput (" \n ", untouched));
    // On failure the snapshot keeps its default of −1.
    EXPECT_DOUBLE_EQ (untouched.gpuPercent, -1.0);
}

#if ! JUCE_WINDOWS
TEST_F (ActivityMonitorTest, FiftyPercentOnTheLinuxDeltas)
{
    hrl::SystemActivityMonitor monitor { hrl::SystemStatsReader (procFolder) };
    ASSERT_TRUE (waitFor ([&]
                          { return published (monitor); },
                          3000));

    const auto first = monitor.getSnapshot();
    // The first sample has nothing to subtract from, so only memory is filled in.
    EXPECT_LT (first.cpuPercent, 0.0); // a delta needs two samples
    EXPECT_DOUBLE_EQ (first.ramTotalGb, 16.0);
    EXPECT_DOUBLE_EQ (first.ramUsedGb, 4.0);
    EXPECT_LT (first.gpuPercent, 0.0); // no tool on PATH
    EXPECT_TRUE (first.gpuName.isEmpty());

    // +4000 system and +6000 idle ticks (kernel 10,000 including 6,000 idle)
    // and +2000 user: total 12,000, busy 6,000.
    writeStat (3000, 0, 6000, 11000);
    ASSERT_TRUE (waitFor ([&]
                          { return monitor.getSnapshot().cpuPercent >= 0; },
                          3000));
    EXPECT_DOUBLE_EQ (monitor.getSnapshot().cpuPercent, 50.0);

    // Idle growing faster than the rest reads as 0 %, never negative.
    hrl::SystemStatsReader reader;
    // The counter is shared and atomic because the monitor's worker calls this function while the
    // test thread only reads snapshots.
    auto samples = std::make_shared<std::atomic<int>> (0);
    reader.readProcessorTimes = [samples] (Times& t)
    {
        const auto n = (juce::uint64) (*samples)++;
        // Each call adds idle 900, kernel 600 and user 200: total 800, busy 800 − 900 = −100,
        // clamped to 0 %.
        t = { 900 * n, 100 + 600 * n, 100 + 200 * n };
        return true;
    };
    hrl::SystemActivityMonitor idleMonitor { reader };
    ASSERT_TRUE (waitFor ([&]
                          { return idleMonitor.getSnapshot().cpuPercent >= 0; },
                          3000));
    EXPECT_DOUBLE_EQ (idleMonitor.getSnapshot().cpuPercent, 0.0);
}

TEST_F (ActivityMonitorTest, WithoutTheToolProcessorAndMemoryStillUpdate)
{
    hrl::SystemActivityMonitor monitor; // the machine's own /proc
    // Two real /proc samples are needed before a CPU figure exists, hence the longer wait.
    ASSERT_TRUE (waitFor ([&]
                          { return monitor.getSnapshot().cpuPercent >= 0; },
                          4000));
    const auto s = monitor.getSnapshot();
    EXPECT_LE (s.cpuPercent, 100.0);
    EXPECT_GT (s.ramTotalGb, 0.0);
    EXPECT_GE (s.ramUsedGb, 0.0);
    EXPECT_LE (s.ramUsedGb, s.ramTotalGb);
    EXPECT_LT (s.gpuPercent, 0.0);
    EXPECT_LT (s.vramUsedGb, 0.0);
    EXPECT_LT (s.vramTotalGb, 0.0);
    EXPECT_TRUE (s.gpuName.isEmpty());
}

TEST_F (ActivityMonitorTest, FakeToolFirstOnPathGivesTheCardFigures)
{
    // Two lines, with the name padded by spaces; only the first line should be used, trimmed.
    installTool ("printf '37, 2048, 8192,  NVIDIA Test Card \\n1, 2, 3, Other\\n'\n");
    hrl::SystemActivityMonitor monitor { hrl::SystemStatsReader (procFolder) };
    ASSERT_TRUE (waitFor ([&]
                          { return published (monitor); },
                          3000));

    const auto s = monitor.getSnapshot();
    EXPECT_DOUBLE_EQ (s.gpuPercent, 37.0);
    EXPECT_DOUBLE_EQ (s.vramUsedGb, 2.0);
    EXPECT_DOUBLE_EQ (s.vramTotalGb, 8.0);
    EXPECT_EQ (s.gpuName, "NVIDIA Test Card");
    // The exact query the monitor passes, taken from what the fake tool wrote to args.txt.
    EXPECT_EQ (folder.getChildFile ("args.txt").loadFileAsString().trim(),
               "--query-gpu=utilization.gpu,memory.used,memory.total,name --format=csv,noheader,nounits");
}

TEST_F (ActivityMonitorTest, ToolWithFewerThanFourFieldsLeavesTheCardUnmeasured)
{
    // Three fields fail the parser, so the card stays unmeasured although the tool ran.
    installTool ("echo '37, 2048, 8192'\n");
    hrl::SystemActivityMonitor monitor { hrl::SystemStatsReader (procFolder) };
    ASSERT_TRUE (waitFor ([&]
                          { return published (monitor); },
                          3000));
    ASSERT_TRUE (folder.getChildFile ("args.txt").existsAsFile()); // the tool did run

    const auto s = monitor.getSnapshot();
    EXPECT_LT (s.gpuPercent, 0.0);
    EXPECT_LT (s.vramUsedGb, 0.0);
    EXPECT_LT (s.vramTotalGb, 0.0);
    EXPECT_TRUE (s.gpuName.isEmpty());
}

TEST_F (ActivityMonitorTest, HangingToolIsKilledAtItsDeadline)
{
    // The tool starts a child of its own that holds the output pipe open, so
    // neither the tool's exit nor end-of-file can end the wait early.
    installTool ("echo $$ > \"" + folder.getChildFile ("tool.pid").getFullPathName() + "\"\n"
                 + "sleep 30 &\necho $! > \"" + folder.getChildFile ("child.pid").getFullPathName() + "\"\n"
                 + "echo '37, 2048, 8192, Card'\nwait\n");

    const auto started = juce::Time::getMillisecondCounter();
    hrl::SystemActivityMonitor monitor { hrl::SystemStatsReader (procFolder) };
    ASSERT_TRUE (waitFor ([&]
                          { return published (monitor); },
                          4000));
    const auto elapsed = juce::Time::getMillisecondCounter() - started;

    // The first snapshot only arrives once the tool is killed, so the elapsed time brackets the
    // tool deadline.
    EXPECT_GE (elapsed, 1700u);
    EXPECT_LT (elapsed, 3000u);
    const auto s = monitor.getSnapshot();
    EXPECT_LT (s.gpuPercent, 0.0); // the partial output of a killed tool is not used
    EXPECT_TRUE (s.gpuName.isEmpty());
    EXPECT_TRUE (processIsGone (readPid ("tool.pid")));
    // The background sleep must also end, within a second, rather than keep holding the pipe.
    EXPECT_TRUE (waitFor ([&]
                          { return processIsGone (readPid ("child.pid")); },
                          1000));
}

TEST_F (ActivityMonitorTest, DestroyingDuringAHangingToolEndsWithinItsDeadline)
{
    // exec makes the shell's own pid the sleep, so tool.pid names the process that must be killed.
    installTool ("echo $$ > \"" + folder.getChildFile ("tool.pid").getFullPathName() + "\"\nexec sleep 30\n");

    auto monitor = std::make_unique<hrl::SystemActivityMonitor> (hrl::SystemStatsReader (procFolder));
    // Destruction starts only once the tool is surely running.
    ASSERT_TRUE (waitFor ([&]
                          { return readPid ("tool.pid") > 0; },
                          2000));

    const auto started = juce::Time::getMillisecondCounter();
    monitor.reset();
    const auto elapsed = juce::Time::getMillisecondCounter() - started;

    EXPECT_LT (elapsed, 2300u); // the 1,800 ms wait, not the 30 s of the tool
    EXPECT_TRUE (processIsGone (readPid ("tool.pid")));
}

#endif

#if ! JUCE_WINDOWS
TEST (TimedChildProcessTest, ReportsStartFailureAndOutput)
{
    juce::String out;
    EXPECT_EQ (hrl::TimedChildProcess::run ({ "/nonexistent/tool" }, 1000, out), hrl::TimedChildProcess::Outcome::notStarted);
    // Only standard output is returned; the line written to standard error is not in out.
    EXPECT_EQ (hrl::TimedChildProcess::run ({ "/bin/sh", "-c", "echo hello; echo oops >&2" }, 2000, out), hrl::TimedChildProcess::Outcome::finished);
    EXPECT_EQ (out, "hello\n");
}

TEST_F (ActivityMonitorTest, CommandLinePrintsOneLinePerSecond)
{
    installTool ("echo '37, 2048, 8192, NVIDIA Test Card'\n");
    juce::ChildProcess tool;
    // The child inherits the fixture's PATH, so the command-line tool finds the fake nvidia-smi.
    ASSERT_TRUE (tool.start (juce::StringArray { HARLUNE_CLI_PATH, "monitor", "--seconds", "2" }));
    // The output is read before waiting, so the child never blocks on a full pipe.
    const auto output = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (10000));
    EXPECT_EQ (tool.getExitCode(), 0u);

    const auto lines = juce::StringArray::fromLines (output.trim());
    ASSERT_EQ (lines.size(), 2);
    EXPECT_TRUE (lines[1].contains ("CPU ")) << output;
    EXPECT_TRUE (lines[1].contains ("37 %")) << output;
    EXPECT_TRUE (lines[1].contains ("NVIDIA Test Card")) << output;

    juce::ChildProcess bad;
    ASSERT_TRUE (bad.start (juce::StringArray { HARLUNE_CLI_PATH, "monitor", "--seconds", "zero" }));
    bad.readAllProcessOutput();
    ASSERT_TRUE (bad.waitForProcessToFinish (5000));
    // A non-numeric --seconds value exits with code 2.
    EXPECT_EQ (bad.getExitCode(), 2u);
}
#endif
